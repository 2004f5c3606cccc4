#pragma once

#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Common/Block.h"

#include <cstdint>
#include <vector>

namespace BlockStore {

// How AwaitStoreBlocks writes its pages.
enum class SavePolicy : std::uint8_t
{
    // One write at a time, each awaited before the next starts; a write carries the pages ahead
    // whose numbers follow each other, and the pages saved after a failure are those before the
    // first page that fails, as if every page went alone.
    OneAtATime = 0,
    // Every write started at once, all awaited together.
    AllAtOnce = 1,
};

// Writes one run of consecutive blocks of one live object into the cache as dirty pages: reserves
// pages, maps a page to every block that has none, writes the blocks into the page file and then
// records the written pages (size, checksum, modification time, dirty, locked, pinned). A block
// whose page is dirty is written into a fresh page instead, and its mapping moves there in the
// transaction that records the write: until then the dirty page holds the only copy of an
// acknowledged write, which a process killed during the page write would otherwise lose.
// Uploading the pages is the write-back's work. Runs on the cache actor's fiber.
class UpdateRequest
{
public:
    // REQUIRES: the blocks have consecutive indexes, in order, and outlive the request.
    UpdateRequest(CacheBase* cache, const UpdateParams& params);
    // Hands the reserved pages left back to the cache; checks the pinned-page limit when this
    // request pinned pages.
    ~UpdateRequest();

    UpdateRequest(const UpdateRequest&) = delete;
    UpdateRequest& operator=(const UpdateRequest&) = delete;

    // Throws what the reservation throws (nothing is mapped then), InvalidStateException when the
    // cache could not give every block a page (nothing is mapped or written then), and the first
    // page-file error after recording the pages written before it and unmapping the pages this
    // request added but did not write.
    UpdateOutcome AwaitExecute();

    // A pinned reservation when pinning, else (or when that fails) an ordinary write reservation,
    // which may wait for uploads to free pages.
    void ReservePages();
    // Writes block i into the page of its block; moves each written page from `pages` to the end
    // of `saved` and drops it from `newPages`. Throws the first write error; the pages not
    // written stay in `pages`.
    void AwaitStoreBlocks(PageDescriptors* pages, PageDescriptors* saved, PageDescriptors* newPages,
                          SavePolicy policy);
    // Records the written pages: new modification times, stored sizes, checksums, dirty marks,
    // the flushing states of pages whose upload is running, locks and pins. A written fresh page
    // takes its block's mapping over from the dirty page it replaces, which is freed.
    void UpdatePagesMetadata(PageDescriptors* saved);

    std::uint64_t GetReservedPages() const { return reservedPages; }
    std::uint64_t GetBlocksWritten() const { return blocksWritten; }
    std::uint64_t GetBytesWritten() const { return bytesWritten; }

private:
    // A dirty page and the fresh page that takes the block's new data.
    struct Replacement
    {
        PageDescriptor old;
        std::uint64_t fresh = PageDescriptor::noPage;
    };

    // Gives every dirty page of `pages` a fresh, unmapped, locked page in its place, held by
    // `guard`. REQUIRES: a cache transaction runs. Throws InvalidStateException when the
    // allocator has fewer pages than asked.
    void MoveDirtyPagesAside(PageDescriptors* pages, PagesInUseGuard* guard);
    // The replacement whose fresh page is `pageId`, or null.
    const Replacement* FindReplacement(std::uint64_t pageId) const;
    // Frees the fresh pages among `unrecorded`, which no record names, and gives their units
    // back to the reservation. REQUIRES: a cache transaction runs.
    void FreeUnwrittenFreshPages(const PageDescriptors& unrecorded);
    void SavePages(PageDescriptors* pages, PageDescriptors* saved, PageDescriptors* newPages);
    void SavePagesAsync(PageDescriptors* pages, PageDescriptors* saved, PageDescriptors* newPages);
    // Block i's data and aux area, as its page holds them.
    MemRange RawRangeOf(std::size_t blockIndex) const;
    // Steps 3 to 5 of a written page: it leaves `pages` for `saved` and `newPages`.
    void OnPageSaved(std::size_t blockIndex, PageDescriptors* pages, PageDescriptors* saved,
                     PageDescriptors* newPages);

    CacheBase* cache;
    FileId objectId;
    Block* blocks;
    std::uint64_t count;
    bool truncate;
    bool pin;
    bool lockFrontend;
    BlockInterval interval;
    std::uint64_t reservedPages = 0;
    std::uint64_t blocksWritten = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t pinnedPages = 0;
    std::uint64_t pinFailedPages = 0;
    bool pinned = false;
    // Whether UpdatePagesMetadata committed its records.
    bool recorded = false;
    std::vector<Replacement> replacements;
};

} // namespace BlockStore
