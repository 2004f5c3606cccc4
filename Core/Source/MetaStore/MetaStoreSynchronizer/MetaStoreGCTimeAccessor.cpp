/*
 * Answers GC time queries by reading the store afresh, so a newly committed record shows at the
 * next call, and refuses filters and collection runs by throwing.
 */
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCTimeAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCStore.h"

void MetaStoreGCTimeAccessor::RegisterGCFilter(const StageGCFilter& /*filter*/)
{
    THROW_EXCEPTION(NotImplementedException());
}

Version MetaStoreGCTimeAccessor::GetGCTime()
{
    return store.GetGCTime();
}

std::uint64_t MetaStoreGCTimeAccessor::PerformGC(const Version& /*until*/)
{
    THROW_EXCEPTION(NotImplementedException());
}
