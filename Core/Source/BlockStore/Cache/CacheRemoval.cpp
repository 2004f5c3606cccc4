#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Invalidation, page removal and unpinning.

namespace BlockStore {

void Cache::InvalidateRange(const FileId&, const BlockInterval&, InvalidationStrategy)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DoInvalidateRange(const INodeId&, const BlockInterval&, InvalidationStrategy)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DoRemovePages(const ExtendedObjectId&, const BlockInterval&, InvalidationStrategy)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::RemovePages(const ExtendedObjectId&, const BlockInterval&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DiscardPage(const PageDescriptor&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::Unpin(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::UnpinAll()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::IsUnpinAllRunning()
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
