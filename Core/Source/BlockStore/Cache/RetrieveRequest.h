#pragma once

#include "Actors/PromiseMessage.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/Interfaces/BlockVersion.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Common/Block.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace BlockStore {

// The read-through of one block interval of one cached object: serves the blocks whose pages are
// in the page file, sends one get below for every run of blocks it cannot serve (all sent before
// any is awaited), stores what comes back into pages, and counts hits and misses. Built, executed
// once and read by the cache's Retrieve on the cache actor's fiber.
class RetrieveRequest
{
public:
    // Throws InvalidArgumentException "Pinning not supported for snapshots" when pinning is
    // asked for a snapshot.
    RetrieveRequest(CacheBase* cache, const RetrieveParams& params);
    // Hands the reserved pages left back to the cache; checks the pinned-page limit when this
    // request pinned pages.
    ~RetrieveRequest();

    RetrieveRequest(const RetrieveRequest&) = delete;
    RetrieveRequest& operator=(const RetrieveRequest&) = delete;

    // The blocks of the interval that exist, ordered by index; empty in fetch-only mode. Throws
    // ObjectStoreInaccessibleException when a get is needed while the store below cannot be
    // reached, and the first failure of the gets (in issue order) after all of them ended;
    // nothing fetched is stored then.
    BlockVector AwaitExecute();

    const std::vector<std::uint8_t>& GetServedFromCache() const { return servedFromCache; }
    std::vector<std::uint8_t> TakeServedFromCache() { return std::move(servedFromCache); }
    std::uint64_t GetHitBlocks() const { return hitBlocks; }
    std::uint64_t GetMissBlocks() const { return missBlocks; }
    std::uint64_t GetHitBytes() const { return hitBytes; }
    std::uint64_t GetMissBytes() const { return missBytes; }
    std::uint64_t GetHitTime() const { return hitTime; }
    std::uint64_t GetMissTime() const { return missTime; }
    std::uint64_t GetPinnedPages() const { return pinnedPages; }
    std::uint64_t GetPinFailedPages() const { return pinFailedPages; }
    std::uint64_t GetReservedPages() const { return reservedPages; }
    bool IsPinned() const { return pinned; }

private:
    struct BackendGet
    {
        std::unique_ptr<GetRequest> request;
        FutureRef<std::vector<Block>> future;
        BlockVector blocks;
    };

    void ReservePages();
    void AwaitProcessHitsAndIssueGets(PageDescriptors& pages, PagesInUseGuard* guard);
    bool AwaitProcessHit(const PageDescriptor& page);
    bool AwaitLoadFromStore(const PageDescriptor& page);
    void IssueGet(std::uint32_t up);
    void AwaitGets();
    void AwaitAndProcessGets(PagesInUseGuard* guard);
    void UpdateCache(PagesInUseGuard* guard);
    void StoreRun(std::size_t begin, std::size_t end, PagesInUseGuard* guard);
    void StoreRetrievedBlocks(std::size_t begin, std::size_t end, PageDescriptors& pages,
                              PageDescriptors& saved, PageDescriptors& failed);
    // Sets the page's stored bytes, checksum and version from the block about to be written
    // into it.
    void DescribeCachePage(const Block& block, const Version& version, PageDescriptor& page);
    // Touches the pages, or locks and pins them for a pinned request.
    void RecordUse(const PageDescriptors& pages);
    void SetFlag(std::int64_t index, std::uint8_t value);

    CacheBase* cache;
    SecureString key;
    ExtendedObjectId objectId;
    BlockInterval interval;
    bool pin;
    std::uint64_t reservedPages = 0;
    BlockVector blocks;
    BlockVector retrievedBlocks;
    BlockVersions retrievedVersions;
    std::uint32_t nextBlock;
    std::vector<std::unique_ptr<BackendGet>> backendGets;
    std::vector<std::uint8_t> servedFromCache;
    std::uint64_t hitBlocks = 0;
    std::uint64_t missBlocks = 0;
    std::uint64_t hitBytes = 0;
    std::uint64_t missBytes = 0;
    std::uint64_t pinnedPages = 0;
    std::uint64_t pinFailedPages = 0;
    bool pinned = false;
    std::uint64_t hitTime = 0;
    std::uint64_t missTime = 0;
    bool fetchOnly;
    bool prefetch;
};

} // namespace BlockStore
