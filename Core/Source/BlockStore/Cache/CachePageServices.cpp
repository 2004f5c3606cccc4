#include "BlockStore/Cache/Cache.h"

// The page services of the request path live in the cache's reservations; the cache offers them
// through its interface.

namespace BlockStore {

std::uint64_t Cache::CalculateRequiredPages(const BlockInterval& blocks)
{
    return reservations->CalculateRequiredPages(blocks);
}

std::uint64_t Cache::TryReserveReadPages(const BlockInterval& blocks)
{
    return reservations->TryReserveReadPages(blocks);
}

std::uint64_t Cache::AwaitReserveWritePages(const BlockInterval& blocks)
{
    return reservations->AwaitReserveWritePages(blocks);
}

std::uint64_t Cache::TryReservePinnedPages(const BlockInterval& blocks)
{
    return reservations->TryReservePinnedPages(blocks);
}

PageDescriptors Cache::AddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                       const BlockInterval& blocks, PagesInUseGuard* guard)
{
    return reservations->AddMissingPages(id, existing, blocks, guard);
}

void Cache::UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages)
{
    reservations->UnmapUnusedPages(id, pages);
}

void Cache::ContinueContraction()
{
    reservations->ContinueContraction();
}

bool Cache::VerifyChecksum(const std::string& checksum, const Block& block)
{
    return reservations->VerifyChecksum(checksum, block);
}

void Cache::CheckBackendAccessible() const
{
    reservations->CheckBackendAccessible();
}

void Cache::CheckShrink()
{
    reservations->CheckShrink();
}

} // namespace BlockStore
