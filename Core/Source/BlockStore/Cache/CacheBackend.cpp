#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Backend limits, backend writes and statistics.

namespace BlockStore {

void Cache::SetBackendPutLimit(std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::SetBackendGetLimit(std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::EnableBackendWrites()
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DisableBackendWrites()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t Cache::RejectWaitingWriteIos(const std::exception_ptr&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::ReportFailure(const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

CachePerformance Cache::GetPerformance()
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
