#pragma once

#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/DirtyPageIterator.h"

#include <cstdint>
#include <utility>

namespace BlockStore {

class CacheBase;

// Where a chronological walk over the cache's dirty pages stands, and the one-page fetch from it.
class PageTraversalContext
{
public:
    // The cache must outlive the context.
    explicit PageTraversalContext(CacheBase* cache)
        : cache(cache)
    {}

    // The first dirty page from the cursor on, modified before `toTime` (0: no bound), that is
    // not being uploaded; the cursor moves past it. Stops at the first page in line that is being
    // uploaded and then answers the empty entry.
    DirtyPageEntry Fetch(std::uint64_t toTime);
    // The visitor Fetch hands the page map: it takes at most one page.
    PageVisitor GetVisitor();

    // Back to the oldest dirty page, or to just past the held pages in line before every other
    // page when no held page has left that state since a walk passed them: the walk would only
    // step over them again, and a file held until its last page is up holds all its pages.
    // Modification times only grow, so no dirty page can have come before them meanwhile. When
    // the flushing-page table keeps the held state's departures (KeepDepartures), only those
    // that left a page dirty and not held inside the run send the cursor back to the oldest.
    void Rewind();
    // Where the next Rewind puts the cursor, as (time, page id), if no held page in the run it
    // skips leaves that state first (and the start of the dirty pages before any walk).
    std::pair<std::uint64_t, std::uint64_t> GetRewindPoint() const
    {
        return {heldRunEnd.time, heldRunEnd.pageId};
    }

    // Puts the cursor before every dirty page whose (time, page id) is not below the given pair.
    void SetCursor(std::uint64_t time, std::uint64_t pageId)
    {
        fromTime = time;
        fromPageId = pageId;
        inHeldRun = false;
    }
    // As Fetch, over the dirty pages of the object's file only, without a time bound.
    DirtyPageEntry FetchObject(const ExtendedObjectId& object);

private:
    // Where the leading run of held pages ends, and the count of departures from the held state
    // when it was seen (see Rewind).
    struct HeldRunEnd
    {
        std::uint64_t time = 0;
        std::uint64_t pageId = 0;
        std::uint64_t departures = 0;
    };

    CacheBase* cache;
    std::uint64_t fromTime = 0;
    std::uint64_t fromPageId = 0;
    DirtyPageEntry current;
    // Whether the cursor has met only held pages since the last Rewind.
    bool inHeldRun = false;
    HeldRunEnd heldRunEnd;
};

// Hands the write-back the cache's dirty pages one at a time, oldest modification first, and only
// pages older than `lag` at the last restart unless forced. Each Next costs one short scan of the
// time index; there is no queue in memory, so pages dirtied again simply show up later in line.
// Driven from the cache actor only.
class ChronologicalPageIterator : public DirtyPageIterator
{
public:
    static constexpr std::uint64_t noLimit = 0xFFFFFFFFFFFFFFFFull;
    // Every this many restarts the age limit is lifted once, so a steady stream of fresh pages
    // ahead of the cursor cannot keep old ones waiting for ever.
    static constexpr std::uint64_t unlimitedRestartPeriod = 1000;

    // The cache must outlive the iterator.
    explicit ChronologicalPageIterator(CacheBase* cache)
        : cache(cache)
        , context(cache)
    {}

    // Stores the flag and restarts: while forced the age limit is off.
    void SetForce(const bool& value);
    void Restart() override;
    // The next page in chronological order; when none is left from the cursor on, restarts and
    // tries once more. The empty entry when there is still none.
    DirtyPageEntry Next() override;

    void SetLag(std::uint64_t value) { lag = value; }
    std::uint64_t GetLag() const { return lag; }
    std::uint64_t GetLimit() const { return limit; }
    std::uint64_t GetRestarts() const { return restarts; }

private:
    CacheBase* cache;
    std::uint64_t lag = 0;
    bool force = false;
    PageTraversalContext context;
    std::uint64_t limit = noLimit;
    std::uint64_t restarts = 0;
};

} // namespace BlockStore
