#pragma once

#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/Interfaces/CacheObserver.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStore.h"

#include <memory>
#include <set>
#include <vector>

class EventTracer;

namespace BlockStore {

// The page map over the cache's transactional key store (records: PageMapRecords). Its totals
// are transactional counters registered with the cache transaction for the map's lifetime; they
// reach the database only at Close, and their absence at the next Open marks an unclean stop.
// The cache observer hears when a file gains its first dirty page and loses its last one.
class CacheMapper final : public CacheMapperBase, public Logger
{
public:
    struct Params
    {
        std::shared_ptr<KeyStore> keyStore;
        std::shared_ptr<CacheTransactionContext> transactionContext;
        // Not owned; may be null.
        CacheObserver* cacheObserver = nullptr;
    };

    explicit CacheMapper(Params params);
    ~CacheMapper() override;

    CacheMapper(const CacheMapper&) = delete;
    CacheMapper& operator=(const CacheMapper&) = delete;

    // REQUIRES: open.
    std::uint64_t NextModTime() override;
    void SetDirtyPagesRemovedHandler(const DirtyPagesRemovedHandler& handler) override;
    void Open(bool reset, CacheVersion version) override;
    void OpenForRecovery(const CacheVersion& version) override;
    void CheckPages(const PageChecker& checker, const PageRemover& remover) override;
    void RemoveInconsistentPage(const PageDescriptor& page) override;
    void TraverseDirtyObjects(const PageObserver& observer) override;
    void Close() override;
    PageDescriptors GetPages(const ExtendedObjectId& object,
                             const BlockInterval& interval) const override;
    void MapPages(const ExtendedObjectId& object, const PageDescriptors& pages) override;
    void UnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                    const PageObserver& observer) override;
    void ReplaceBlockPage(const ExtendedObjectId& object, const PageDescriptor& fresh,
                          const PageObserver& observer) override;
    void TryUnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                       const TryUnmapHandler& handler) override;
    std::uint64_t UnmapAllEvictable(const TryUnmapHandler& handler) override;
    TryUnmapResult TryUnmapSection(std::uint64_t count, const TryUnmapHandler& handler) override;
    void UpdateStoredSize(const ExtendedObjectId& object, const PageDescriptors& pages) override;
    void UpdatePageVersion(const PageDescriptor& page) override;
    std::uint64_t PinPages(const PageDescriptors& pages) override;
    void UnpinPages(const FileId& fileId, const PinnedPageObserver& observer) override;
    std::uint64_t GetPinnedPages(const ExtendedObjectId& object) override;
    std::uint64_t UnpinNextPages(ExtendedObjectId& cursor, std::uint64_t limit,
                                 const PinnedPageObserver& observer) override;
    PageDescriptor LookupPage(std::uint64_t pageId) const override;
    std::uint64_t GetDirtyTime(std::uint64_t pageId) override;
    std::uint64_t MarkPagesDirty(const PageDescriptors& pages) override;
    void MarkPagesClean(const PageDescriptors& pages) override;
    void TraverseDirtyPages(const PageVisitor& visitor, std::uint64_t fromPageId,
                            std::uint64_t toPageId) const override;
    void TraverseDirtyPagesByTime(const PageVisitor& visitor, std::uint64_t fromTime,
                                  std::uint64_t fromPageId, std::uint64_t toTime,
                                  const PagePass& pass = {}) const override;
    PageDescriptor GetLatestDirtyPage(const ExtendedObjectId& object) override;
    bool HasDirtyPages(const ExtendedObjectId& object) override;
    void TraverseObjectDirtyPages(const PageVisitor& visitor, const ExtendedObjectId& object,
                                  std::uint64_t fromTime, std::uint64_t fromPageId,
                                  std::uint64_t toTime, const PagePass& pass = {}) override;
    std::int64_t GetDirtyBytes() override { return dirtyBytes.value; }
    std::int64_t GetCachedBytes() override { return cachedBytes.value; }
    std::uint64_t GetPinnedPageCount() override { return pinnedPages.value; }
    void Upgrade() override {}
    bool IsDirty(std::uint64_t pageId) override;

    // Writes the page's logical and physical records whole; no total changes.
    void SavePageDescriptor(const PageDescriptor& page);

private:
    // TryUnmapPages; a page in `keptDirtyPage` that the unmapping leaves answers for the object's
    // dirty state (noPage: none does).
    void DoTryUnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                         std::uint64_t keptDirtyPage, const TryUnmapHandler& handler);
    // Throws InvalidStateException when the totals of a clean close cannot describe the records.
    void VerifyStoredTotals();
    // The thorough recovery's walks. Each drops the records it finds damaged with a warning and
    // goes on; a page whose records cannot all be dropped here (it is still in the allocator's
    // hands) is put into damagedPages for the page check's remover.
    // Drops each logical record that does not decode or disagrees with its page's record.
    void DropDamagedLogicalRecords();
    // Drops each physical record that does not decode and sets cachedBytes and pinnedPages from
    // the others, as stored; a page that is not its block's page is damaged.
    void SumPhysicalRecords();
    // Drops each dirty record without its time, indexes, page or size, naming its file in
    // `droppedDirty` (a nil id when no record names it); sums dirtyBytes over the others and
    // starts the modification times above the newest of them.
    void RecoverDirtyPages(std::set<FileId>& droppedDirty);
    // Drops each index entry without the dirty record it indexes.
    void DropStrayDirtyIndexes();
    void DropDamaged(const ConstTuple& key, const char* why, std::vector<Tuple>& deletions) const;
    // An error line naming the files whose unflushed data the recovery dropped; none when empty.
    void ReportDroppedDirtyData(const std::set<FileId>& files) const;
    void RecoverThoroughly();
    // Deletes the page's three dirty records (addressed by its modTime), tells the removal
    // handler, and, with `checkFileClean`, the observer when the file has no dirty page left.
    void RemoveDirtyRecords(const PageDescriptor& page, bool checkFileClean = true);
    // Writes the page's dirty records at its modTime (moving them when it is dirty already) and
    // tells the observer of a file that `fileWasDirty` says had no dirty page; true when the
    // page was clean.
    bool MarkDirty(const PageDescriptor& page, bool fileWasDirty);
    // Throws InvalidArgumentException for a page without a modTime.
    static void RequireModTime(const PageDescriptor& page);
    void DeleteDirtyRecords(const FileId& objectId, std::uint64_t modTime, std::uint64_t pageId);
    bool HasDirtyPages(const FileId& fileId);
    // The unpinning scan of the live records in `range`, at most `limit` of them; `onScanned`
    // sees each scanned descriptor.
    std::uint64_t UnpinScan(const KeyRange& range, std::uint64_t limit,
                            const PinnedPageObserver& observer,
                            const std::function<void(const PageDescriptor&)>& onScanned);
    // Hands each page of a scan of dirty keys (the time and page taken from the key or value
    // by `entry`) to the visitor until it answers false; a page `pass` steps past is not looked
    // up.
    template <typename Entry>
    void VisitDirtyPages(const KeyRange& range, const PageVisitor& visitor, Entry&& entry,
                         const PagePass& pass = {}) const;
    void InstallModTimeProvider(std::uint64_t start);
    void DeleteKeys(const std::vector<Tuple>& keys);
    void NotifyFileClean(const FileId& fileId);
    template <typename... Values>
    void Trace(const char* operation, const Values&... values) const;
    void TracePage(const char* operation, const PageDescriptor& page) const;
    void TracePages(const char* operation, const PageDescriptors& pages) const;

    TransactionalCounter<std::int64_t> dirtyBytes;
    TransactionalCounter<std::int64_t> cachedBytes;
    TransactionalCounter<std::uint64_t> pinnedPages;
    std::unique_ptr<ModTimeProvider> modTimeProvider;
    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<CacheTransactionContext> transactionContext;
    CacheObserver* cacheObserver;
    DirtyPagesRemovedHandler dirtyPagesRemovedHandler;
    bool opened = false;
    // Pages the thorough recovery found damaged, until the page check has removed them.
    std::set<std::uint64_t> damagedPages;
    EventTracer* tracer;
};

// Throws InvalidStateException "CacheMapper is already opened." when `opened` is set.
void ThrowIfOpened(bool opened);

// Whether two descriptors agree on object, snapshot, block, page and stored bytes.
bool PagesAgree(const PageDescriptor& a, const PageDescriptor& b);

// Returns when the logical page `a` and the physical page `b` agree on object, snapshot, block,
// page and stored bytes; otherwise throws InvalidStateException "Mapper found inconsistency
// between physical and page layouts. " with the text forms of b and a.
void CheckEqualPages(const PageDescriptor& a, const PageDescriptor& b);

} // namespace BlockStore
