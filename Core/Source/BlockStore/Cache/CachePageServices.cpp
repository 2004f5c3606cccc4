#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Page services of the request path: reserving, adding and freeing pages, checksums.

namespace BlockStore {

std::uint64_t Cache::CalculateRequiredPages(const BlockInterval&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t Cache::TryReserveReadPages(const BlockInterval&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t Cache::AwaitReserveWritePages(const BlockInterval&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t Cache::TryReservePinnedPages(const BlockInterval&)
{
    THROW_EXCEPTION(NotImplementedException());
}

PageDescriptors Cache::AddMissingPages(const ExtendedObjectId&, PageDescriptors*,
                                       const BlockInterval&, PagesInUseGuard*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::UnmapUnusedPages(const ExtendedObjectId&, PageDescriptors&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::ContinueContraction()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::VerifyChecksum(const std::string&, const Block&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::CheckBackendAccessible() const
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::CheckShrink()
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
