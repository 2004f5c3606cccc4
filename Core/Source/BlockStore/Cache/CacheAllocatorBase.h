#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/EvictionStrategyBase.h"
#include "BlockStore/Cache/PageDescriptor.h"

#include <cstdint>
#include <utility>

namespace BlockStore {

class CacheResizeHelper;

// Hands out the pages of the page file and takes them back. Every page id below the page file's
// page count is in exactly one state: never used (at or above the initialized page count), free
// (a free-page record), evictable or locked (held by the eviction strategy). Mutating operations
// run inside a cache transaction; used from the cache actor only.
class CacheAllocatorBase
{
public:
    virtual ~CacheAllocatorBase() = default;

    virtual void SetEvictionFilter(EvictionStrategyBase::EvictionFilter filter) = 0;
    // Loads the state (or starts empty when `reset` is set, or when there is none) and returns the
    // version the records were written with. Throws InvalidStateException when already open.
    virtual CacheVersion Open(bool reset) = 0;
    // Open(false), rebuilding the state from the records when that fails. Also returns a check of
    // each page the page map holds: false when the allocator disagrees (the page is free, or its
    // locked state is not what the page's dirty and pinned flags call for).
    virtual std::pair<CacheVersion, CachePageCheck> OpenForRecovery() = 0;
    virtual void Close() = 0;
    // Gives up the page ids at and above `pageCount`, which must be never used or free.
    virtual void Shrink(std::uint64_t pageCount) = 0;
    // Up to `count` pages, free ones first, then never-used ones, then evicted ones; fewer only
    // when the eviction filter refuses pages. Each is evictable afterwards.
    virtual PageDescriptors New(std::uint64_t count) = 0;
    // As New, but each page is locked afterwards, as Lock would leave it: a page that is to be
    // locked at once skips the eviction order's records on its way.
    virtual PageDescriptors NewLocked(std::uint64_t count) = 0;
    // How many evicted pages New has given out since the allocator was made, rolled back
    // transactions included: a page whose data another block's records may still name.
    virtual std::uint64_t GetEvictedPageCount() const = 0;
    virtual void Touch(const PageDescriptors& pages) = 0;
    // Frees the pages; returns how many of them were locked.
    virtual std::uint64_t Delete(const PageDescriptors& pages) = 0;
    // Returns how many pages went from evictable to locked.
    virtual std::uint64_t Lock(const PageDescriptors& pages) = 0;
    virtual void Unlock(const PageDescriptors& pages) = 0;
    virtual std::uint64_t GetFreePageCount() = 0;
    virtual std::uint64_t GetLockedPageCount() = 0;
    virtual std::uint64_t GetEvictablePageCount() = 0;
    virtual std::uint64_t GetInitializedPageCount() = 0;
    virtual void Upgrade(CacheVersion storedVersion) = 0;
    // The highest page id in use; all ones when none is.
    virtual std::uint64_t GetLastUsedPageId() = 0;
    virtual void SetResizeHelper(CacheResizeHelper* helper) = 0;
    virtual void SetPageCountProvider(CachePageCountProvider* provider) = 0;
};

} // namespace BlockStore
