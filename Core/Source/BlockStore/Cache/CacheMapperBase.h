#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/ModTimeProvider.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace BlockStore {

// Told about every page an unmapping operation reports.
using PageObserver = std::function<void(const PageDescriptor&)>;
// Answers whether to unmap the page offered.
using TryUnmapHandler = std::function<bool(const PageDescriptor&)>;
// Told about a pinned page being unpinned and whether it is dirty.
using PinnedPageObserver = std::function<void(const PageDescriptor&, const bool&)>;
// Takes one page of a traversal; answers whether to go on.
using PageVisitor = std::function<bool(PageDescriptor&&)>;
// Told the time and id of a page a traversal reaches, before its records are read; answers true
// to step past the page as a visitor answering true would, without reading them.
using PagePass = std::function<bool(std::uint64_t modTime, std::uint64_t pageId)>;
// Told the page ids of dirty pages whose dirty records were removed other than by re-dirtying.
using DirtyPagesRemovedHandler = std::function<void(const std::vector<std::uint64_t>&)>;
// Answers whether a mapped page (and whether it is dirty) is sound and stays.
using PageChecker = std::function<bool(const PageDescriptor&, const bool&)>;
// Removes a page the checker rejected from the page map.
using PageRemover = std::function<void(const PageDescriptor&)>;

// The cache's index of its pages: which block of which file (or snapshot) each page holds, its
// stored size, checksum, version, pinning and dirtiness, kept in the bookkeeping database with
// three running totals in memory. Every operation that writes records or changes a total runs
// inside the caller's cache transaction, which makes the records durable or discards them and
// restores the totals. Used from the cache actor only.
class CacheMapperBase : public ModTimeProviderBase
{
public:
    struct TryUnmapResult
    {
        // Pages reclaimed from the top of the page-id range.
        std::uint64_t reclaimedPages = 0;
        // Pinned pages among the unmapped ones.
        std::uint64_t unpinnedPages = 0;
        // The page at which the scan stopped; all ones when it did not stop at a page.
        std::uint64_t stopPageId = PageDescriptor::noPage;
    };

    ~CacheMapperBase() override = default;

    virtual void SetDirtyPagesRemovedHandler(const DirtyPagesRemovedHandler& handler) = 0;

    // Opens over the records; a database without the page map's marker is reset whatever
    // `reset` says. Throws InvalidStateException when already open, and the store's
    // std::out_of_range or std::bad_cast when the totals of a clean close are missing or short
    // (the previous process did not close the page map), InvalidStateException when they cannot
    // describe the records.
    virtual void Open(bool reset, CacheVersion version) = 0;
    // Opens like Open and, when that fails, rebuilds the totals from the records while checking
    // them against each other; damaged records are dropped with a warning, and an error line
    // names the files whose unflushed data went with them.
    virtual void OpenForRecovery(const CacheVersion& version) = 0;
    // Offers every mapped page to the checker and has the remover take each rejected one, and
    // each dirty page whose indexes are broken or that the recovery found damaged without asking
    // the checker; an error line names the files whose unflushed data went with them.
    virtual void CheckPages(const PageChecker& checker, const PageRemover& remover) = 0;
    // Removes a damaged page with all its records and its share of the totals.
    virtual void RemoveInconsistentPage(const PageDescriptor& page) = 0;
    // Calls the observer once per file with dirty pages, with the file's newest dirty page
    // (its modTime left 0).
    virtual void TraverseDirtyObjects(const PageObserver& observer) = 0;
    // Writes the totals (the clean-close mark); does nothing when not open.
    virtual void Close() = 0;

    // The mapped blocks of the interval, ascending, without checksums.
    virtual PageDescriptors GetPages(const ExtendedObjectId& object,
                                     const BlockInterval& interval) const = 0;
    // Stores the pages' records; no total changes.
    virtual void MapPages(const ExtendedObjectId& object, const PageDescriptors& pages) = 0;
    // Unmaps every page of the interval, reporting each to the observer.
    virtual void UnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                            const PageObserver& observer) = 0;
    // Moves a block of the object to `fresh`, a written page of that block that no record names
    // yet, as a write over the block's dirty page does: unmaps whatever page the block has now
    // (reporting it to the observer, as UnmapPages does), then maps the fresh page unpinned with
    // its stored size, counted in the totals, and marks it dirty at its modTime. The observer of
    // the cache hears the file dirty only when it had no dirty page before, and never clean: a
    // dirty page the block leaves answers for the file, which is looked up only when the block's
    // page was clean or gone. Throws InvalidArgumentException, changing nothing, when the fresh
    // page has no modTime.
    virtual void ReplaceBlockPage(const ExtendedObjectId& object, const PageDescriptor& fresh,
                                  const PageObserver& observer) = 0;
    // Unmaps the pages of the interval that the handler accepts; it sees their dirty times.
    virtual void TryUnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                               const TryUnmapHandler& handler) = 0;
    // Unmaps the clean, unpinned pages the handler accepts; returns how many.
    virtual std::uint64_t UnmapAllEvictable(const TryUnmapHandler& handler) = 0;
    // Unmaps pages from the top of the page-id range, below `count` pages from the top, until a
    // dirty page or the handler's refusal stops it.
    virtual TryUnmapResult TryUnmapSection(std::uint64_t count, const TryUnmapHandler& handler) = 0;
    // Sets the pages' stored sizes and moves the totals; keeps each page's stored pinning.
    virtual void UpdateStoredSize(const ExtendedObjectId& object, const PageDescriptors& pages) = 0;
    virtual void UpdatePageVersion(const PageDescriptor& page) = 0;
    // Pins the pages whose descriptor is not pinned; returns how many. Stores each descriptor
    // whole, so callers pass complete ones.
    virtual std::uint64_t PinPages(const PageDescriptors& pages) = 0;
    // Unpins every live page of the file.
    virtual void UnpinPages(const FileId& fileId, const PinnedPageObserver& observer) = 0;
    virtual std::uint64_t GetPinnedPages(const ExtendedObjectId& object) = 0;
    // Unpins up to `limit` live records from the cursor on (inclusive) and moves the cursor to
    // the last one scanned; returns the records scanned, or limit + 1 when more remain.
    virtual std::uint64_t UnpinNextPages(ExtendedObjectId& cursor, std::uint64_t limit,
                                         const PinnedPageObserver& observer) = 0;
    // The page's descriptor, or the empty one when the page has no record; never throws for
    // that.
    virtual PageDescriptor LookupPage(std::uint64_t pageId) const = 0;
    // The page's modification time, 0 when it is clean.
    virtual std::uint64_t GetDirtyTime(std::uint64_t pageId) = 0;
    // Marks the pages dirty at their descriptors' modTime (moving pages that are dirty already);
    // returns how many were clean.
    virtual std::uint64_t MarkPagesDirty(const PageDescriptors& pages) = 0;
    // Removes the pages' dirty records; the descriptors carry the dirty times. Failures of single
    // pages are logged and skipped.
    virtual void MarkPagesClean(const PageDescriptors& pages) = 0;
    // Whether any page of the object's file is dirty, whatever its snapshot.
    // The traversals hand each dirty page to the visitor with its modTime until the visitor
    // answers false. A time bound `toTime` covers times below it; 0 means no bound. A dirty
    // record without a physical record comes as the empty descriptor with the record's time.
    //
    // The dirty pages fromPageId to toPageId - 1 in page order; none unless fromPageId < toPageId.
    virtual void TraverseDirtyPages(const PageVisitor& visitor, std::uint64_t fromPageId,
                                    std::uint64_t toPageId) const = 0;
    // The dirty pages from (fromTime, fromPageId) on, in (time, page) order. A page `pass`
    // (when given) steps past is not looked up and not handed to the visitor.
    virtual void TraverseDirtyPagesByTime(const PageVisitor& visitor, std::uint64_t fromTime,
                                          std::uint64_t fromPageId, std::uint64_t toTime,
                                          const PagePass& pass = {}) const = 0;
    // The newest dirty page of the object's file with its time, or the empty descriptor.
    virtual PageDescriptor GetLatestDirtyPage(const ExtendedObjectId& object) = 0;
    virtual bool HasDirtyPages(const ExtendedObjectId& object) = 0;
    // TraverseDirtyPagesByTime over the dirty pages of the object's file only.
    virtual void TraverseObjectDirtyPages(const PageVisitor& visitor,
                                          const ExtendedObjectId& object, std::uint64_t fromTime,
                                          std::uint64_t fromPageId, std::uint64_t toTime,
                                          const PagePass& pass = {}) = 0;
    virtual std::int64_t GetDirtyBytes() = 0;
    virtual std::int64_t GetCachedBytes() = 0;
    virtual std::uint64_t GetPinnedPageCount() = 0;
    // Nothing to upgrade in the page map's records.
    virtual void Upgrade() = 0;
    virtual bool IsDirty(std::uint64_t pageId) = 0;
};

} // namespace BlockStore
