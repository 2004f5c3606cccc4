#pragma once

#include "BlockStore/Cache/PageDescriptor.h"

#include <cstdint>
#include <functional>

namespace BlockStore {

// The descriptor of a page handed out or evicted: the page id and every other field empty.
inline PageDescriptor PageOnlyDescriptor(std::uint64_t page)
{
    PageDescriptor descriptor;
    descriptor.pageId = page;
    return descriptor;
}

// Decides which pages in use the page allocator gives up first when no free or never-used page is
// left. Every page in use is either evictable or locked (dirty or pinned pages, never evicted).
// Owned and called only by the page allocator, inside cache transactions.
class EvictionStrategyBase
{
public:
    // Whether a page may be evicted now; the strategy skips a page it refuses.
    using EvictionFilter = std::function<bool(std::uint64_t page)>;
    // Told the page ids that a recovery dropped from the strategy's records.
    using DroppedPageCallback = std::function<void(std::uint64_t page)>;

    virtual ~EvictionStrategyBase() = default;

    // Loads the state kept by the last Close, or starts empty when `reset` is set. Throws when
    // the state was not closed in order.
    virtual void Open(bool reset) = 0;
    // Open(false); when that fails, rebuilds the state from the per-page records, dropping those
    // that disagree or lie at or above `pageCount`, and tells `dropped` the ids of the pages that
    // are no longer in use because of it.
    virtual void OpenForRecovery(std::uint64_t pageCount, const DroppedPageCallback& dropped) = 0;
    // Stores the counters for the next Open.
    virtual void Close() = 0;
    virtual void SetEvictionFilter(EvictionFilter filter) = 0;

    // Makes the page evictable and most recently used.
    virtual void Add(std::uint64_t page) = 0;
    // Makes a page the strategy does not know locked, as Add then Lock would, without giving it
    // a place in the eviction order.
    virtual void AddLocked(std::uint64_t page) = 0;
    // Makes an evictable page most recently used; a locked page stays as it is.
    virtual void Touch(std::uint64_t page) = 0;
    // Forgets the page; true when it was evictable.
    virtual bool Delete(std::uint64_t page) = 0;
    // Up to `count` pages for reuse, least recently used first, among those the filter accepts.
    // Every page looked at, chosen or refused, becomes most recently used.
    virtual PageDescriptors EvictPages(std::uint64_t count) = 0;
    virtual bool IsEvictable(std::uint64_t page) = 0;
    // Evictable -> locked; true when the state changed.
    virtual bool Lock(std::uint64_t page) = 0;
    // Locked -> evictable and most recently used. Only for locked pages.
    virtual void Unlock(std::uint64_t page) = 0;
    virtual std::uint64_t GetLockedPageCount() = 0;
    virtual std::uint64_t GetEvictablePageCount() = 0;
    // The highest page id in use; all ones when none is.
    virtual std::uint64_t GetLastUsedPageId() = 0;
};

} // namespace BlockStore
