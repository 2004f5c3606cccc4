/*
 * Keeps the map between file blocks and cache pages in the key store. A mapped page has a logical
 * record, found by file, snapshot and block, and a physical one, found by page; a dirty page has
 * three more, ordered by page, by file and time, and by time alone. Open loads the totals of dirty
 * bytes, cached bytes and pinned pages, the operations adjust them in memory beside the records,
 * and Close writes them back. Operations that remove or rewrite many records collect them during
 * the walk and change them after it. The observer hears when a file gets its first dirty page or
 * loses its last.
 */
#include "BlockStore/Cache/CacheMapper.h"

#include "BlockStore/Cache/CacheMapperInternal.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>

namespace BlockStore {

namespace CacheMapperLocal {

using namespace PageMapRecords;
using CacheMapperInternal::AnyRecord;
using CacheMapperInternal::CountedBytes;
using CacheMapperInternal::Exists;
using CacheMapperInternal::Scan;

// A database of version 3 has no pinned total to require, so Open starts from 0 there; from 4 on a
// missing record is an error.
constexpr CacheVersion firstVersionWithPinnedTotal = 4;

// The id keeps its bits when it turns unsigned for the record keys: -1 would become 4294967295.
std::uint32_t SnapshotOf(const ExtendedObjectId& object)
{
    return static_cast<std::uint32_t>(object.snapshotId);
}

// The last key of the range, or none.
bool LastKey(KeyStore& store, const KeyRange& range, Tuple& key)
{
    // A reverse iterator starts at the range's last key, so a single step answers however many
    // records the range holds.
    auto iterator = store.GetReverseIterator(range);
    if (!iterator->IsValid())
    {
        return false;
    }
    key.Assign(ConstTuple(iterator->GetKey()));
    return true;
}

// The value of a record that must exist. The miss is tested first, so that a damaged database
// found during recovery gives the store's kind of error without passing its termination guard.
Tuple RequiredValue(const KeyStore& store, const ConstTuple& key)
{
    Tuple value;
    if (!CacheRecords::TryReadValue(store, key, value))
    {
        THROW_EXCEPTION(std::out_of_range("Key not found"), key.ToString());
    }
    return value;
}

// A missing counter throws std::out_of_range through RequiredValue instead of reading as 0, which
// would pass for a real total.
std::uint64_t RequiredCounter(const KeyStore& store, const ConstTuple& key)
{
    return CacheRecords::DecodeCounter(RequiredValue(store, key).GetMemRange());
}

// Calls `visit` with the logical record of each block of the interval that has one, in block
// order, until it answers false. A single block, as a small write has, is read by its key: the
// walk of a range costs an iterator over the bookkeeping database and over the transaction's
// waiting writes, where the key costs one look-up.
template <typename Visit>
void ScanBlocks(KeyStore& store, const FileId& objectId, std::uint32_t snapshotId,
                const BlockInterval& interval, Visit&& visit)
{
    // The interval is half open: [7, 8) takes the look-up of block 7, [7, 9) the range walk. The
    // callers drop empty intervals before they come here.
    if (interval.end - interval.first != 1)
    {
        Scan(store, ObjectBlocks(objectId, snapshotId, interval), visit);
        return;
    }
    const Tuple key = LogicalKey(objectId, snapshotId, interval.first);
    Tuple value;
    if (CacheRecords::TryReadValue(store, key, value))
    {
        // The visitor's answer is ignored, as there is no second record to go on to. The casts
        // hand it the same argument types as the walk does.
        visit(static_cast<const ConstTuple&>(key), static_cast<const ConstTuple&>(value));
    }
}

Tuple TracedPage(const PageDescriptor& page)
{
    return MakeTuple(page.objectId, page.blockId, page.pageId, page.modTime, page.storedBytes,
                     ToHexString(page.checksum));
}

} // namespace CacheMapperLocal

using namespace CacheMapperLocal;

// The mapper is not usable yet: the totals are loaded and the modification time provider is made
// in Open.
CacheMapper::CacheMapper(Params params)
    : Logger("DataCache.PageMapper")
    , keyStore(std::move(params.keyStore))
    , transactionContext(std::move(params.transactionContext))
    , cacheObserver(params.cacheObserver)
    , tracer(EventTracerManager::GetTracer("cache.mapper"))
{
    // The totals are members registered by their address, so the destructor has to take them off
    // the context before they are destroyed.
    transactionContext->AddListener(&dirtyBytes);
    transactionContext->AddListener(&cachedBytes);
    transactionContext->AddListener(&pinnedPages);
}

CacheMapper::~CacheMapper()
{
    transactionContext->RemoveListener(&pinnedPages);
    transactionContext->RemoveListener(&cachedBytes);
    transactionContext->RemoveListener(&dirtyBytes);
}

// Throws until the first Open has installed the provider. Close leaves the provider in place, so
// times can still be drawn after it.
std::uint64_t CacheMapper::NextModTime()
{
    if (!modTimeProvider)
    {
        THROW_EXCEPTION(InvalidStateException("CacheMapper is not opened."));
    }
    return modTimeProvider->NextModTime();
}

// Replaces an earlier handler. An empty one turns the calls off, since it is tested before each
// use.
void CacheMapper::SetDirtyPagesRemovedHandler(const DirtyPagesRemovedHandler& handler)
{
    dirtyPagesRemovedHandler = handler;
}

void CacheMapper::InstallModTimeProvider(std::uint64_t start)
{
    modTimeProvider = std::make_unique<ModTimeProvider>(start, SteadyClockNanoseconds);
}

// Called once the walk that gathered the keys is over, so that no iterator stands on a record
// while it is deleted.
void CacheMapper::DeleteKeys(const std::vector<Tuple>& keys)
{
    for (const Tuple& key : keys)
    {
        keyStore->Delete(key.GetMemRange());
    }
}

// Without `reset`, the totals of the last Close are required: a missing one throws
// std::out_of_range and the mapper stays unopened, because `opened` is set last. A database
// without the marker is treated as new, whatever the caller asked for.
void CacheMapper::Open(bool reset, CacheVersion version)
{
    ThrowIfOpened(opened);
    const Tuple marker = MapKey(markerIndex);
    if (!Exists(*keyStore, marker))
    {
        // The marker has no value; its existence is what the next Open tests.
        keyStore->Put(marker.GetMemRange(), MemRange());
        reset = true;
    }
    if (reset)
    {
        dirtyBytes.value = 0;
        cachedBytes.value = 0;
        pinnedPages.value = 0;
        InstallModTimeProvider(0);
        for (const KeyRange& range : AllPageRanges())
        {
            // The keys of one range are copied out first and deleted after its scan, range by
            // range.
            std::vector<Tuple> keys;
            Scan(*keyStore, range, [&](const ConstTuple& key, const ConstTuple&) {
                keys.emplace_back().Assign(key);
                return true;
            });
            DeleteKeys(keys);
        }
        // Totals of an earlier clean close would describe the records just deleted, and an
        // unclean stop before the next Close would then open with them.
        for (const std::uint8_t index : {dirtyBytesIndex, cachedBytesIndex, pinnedPagesIndex})
        {
            keyStore->Delete(MapKey(index).GetMemRange());
        }
    }
    else
    {
        const Tuple dirtyKey = MapKey(dirtyBytesIndex);
        const Tuple cachedKey = MapKey(cachedBytesIndex);
        const Tuple pinnedKey = MapKey(pinnedPagesIndex);
        // The unsigned counter is cast back to the signed value that WriteSignedCounter stored in
        // Close.
        dirtyBytes.value = static_cast<std::int64_t>(RequiredCounter(*keyStore, dirtyKey));
        cachedBytes.value = static_cast<std::int64_t>(RequiredCounter(*keyStore, cachedKey));
        pinnedPages.value =
            version >= firstVersionWithPinnedTotal ? RequiredCounter(*keyStore, pinnedKey) : 0;
        VerifyStoredTotals();
        Tuple newest;
        // Keys in this range sort by time, so the last one holds the newest dirty time, from which
        // the provider goes on. With the newest dirty page at time 900 it starts at 900, with no
        // dirty page at 0.
        InstallModTimeProvider(
            LastKey(*keyStore, AllTimeDirty(), newest) ? DecodeTimeDirtyKey(newest).modTime : 0);
        // The stored totals hold only while the mapper is closed, as the first change of a page
        // would make them stale. Deleted here, they are missing after a stop without Close, and
        // the next Open without a reset fails instead of counting on from wrong numbers.
        keyStore->Delete(dirtyKey.GetMemRange());
        keyStore->Delete(cachedKey.GetMemRange());
        keyStore->Delete(pinnedKey.GetMemRange());
    }
    if (IsEnabled(LogLevel::Info))
    {
        // The time logged is a new one drawn from the provider, so the provider must be installed
        // by now.
        Log(LogLevel::Info, "CacheMapper opened with reset=", reset ? 1 : 0,
            ", dirtyBytes=", dirtyBytes.value, ", cachedBytes=", cachedBytes.value,
            ", pinnedPages=", pinnedPages.value, ", lastModTime=", NextModTime());
    }
    opened = true;
}

// Writes the totals the next Open needs; a second call, or one before Open, does nothing. The page
// records are already in the store and are not touched.
void CacheMapper::Close()
{
    PROFILE_FUNCTION();
    if (!opened)
    {
        return;
    }
    CacheRecords::WriteSignedCounter(*keyStore, MapKey(dirtyBytesIndex), dirtyBytes.value);
    CacheRecords::WriteSignedCounter(*keyStore, MapKey(cachedBytesIndex), cachedBytes.value);
    CacheRecords::WriteCounter(*keyStore, MapKey(pinnedPagesIndex), pinnedPages.value);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "CacheMapper closed with dirtyBytes=", dirtyBytes.value,
            ", cachedBytes=", cachedBytes.value, ", pinnedPages=", pinnedPages.value,
            ", lastModTime=", NextModTime());
    }
    opened = false;
}

// A page that is not mapped gives a default descriptor, not an error. The dirty time has to come
// from the dirty records: callers that need it set `modTime` themselves.
PageDescriptor CacheMapper::LookupPage(std::uint64_t pageId) const
{
    PROFILE_FUNCTION();
    const Tuple key = PhysicalKey(pageId);
    Tuple value;
    if (!CacheRecords::TryReadValue(*keyStore, key, value))
    {
        return PageDescriptor();
    }
    return DecodePhysical(key, value);
}

// 0 means the page is clean. That is unambiguous only because RequireModTime keeps time 0 out of
// the dirty records.
std::uint64_t CacheMapper::GetDirtyTime(std::uint64_t pageId)
{
    Tuple value;
    if (!CacheRecords::TryReadValue(*keyStore, DirtyKey(pageId), value))
    {
        return 0;
    }
    return DirtyTimeOf(value);
}

bool CacheMapper::IsDirty(std::uint64_t pageId)
{
    return Exists(*keyStore, DirtyKey(pageId));
}

// One record is enough for the answer, so the iterator is only asked whether it found a first one.
bool CacheMapper::HasDirtyPages(const FileId& fileId)
{
    return keyStore->GetIterator(ObjectDirty(fileId))->IsValid();
}

// Dirty records are kept by file and carry no snapshot, so the snapshot of `object` plays no part.
bool CacheMapper::HasDirtyPages(const ExtendedObjectId& object)
{
    return HasDirtyPages(object.fileId);
}

// Blocks without a page are left out, so the result can be shorter than the interval. No dirty
// record is read here; a caller that needs the dirty time of a page asks GetDirtyTime.
PageDescriptors CacheMapper::GetPages(const ExtendedObjectId& object,
                                      const BlockInterval& interval) const
{
    PROFILE_FUNCTION();
    PageDescriptors pages;
    if (interval.first >= interval.end)
    {
        return pages;
    }
    ScanBlocks(*keyStore, object.fileId, SnapshotOf(object), interval,
               [&](const ConstTuple& key, const ConstTuple& value) {
                   PageDescriptor page = DecodeLogical(key, value);
                   page.objectId = object.fileId;
                   page.snapshotId = SnapshotOf(object);
                   pages.push_back(std::move(page));
                   return true;
               });
    return pages;
}

// `entry` turns a record of the range into its time and page, which lets the three dirty orders
// share this walk. When `pass` answers true for a record, the record is skipped without a look-up
// and the visitor never sees it. The walk ends when the range does or when the visitor answers
// false.
template <typename Entry>
void CacheMapper::VisitDirtyPages(const KeyRange& range, const PageVisitor& visitor, Entry&& entry,
                                  const PagePass& pass) const
{
    // One record at a time from the store's kept read view, each page looked up and visited
    // between the reads: an iterator built for every step of the write-back's walk was a visible
    // share of the cache actor, and a lookup made while one was open began a read transaction of
    // its own. A visitor that goes on resumes just past the record it was shown.
    std::string from(range.begin.GetMemRange().GetBegin(), range.begin.GetMemRange().GetSize());
    // Kept apart from `from`, whose bytes are the start of the range and are compared with each
    // key while the store is still walking.
    std::string chosen;
    bool resuming = false;
    const MemRange end = range.end.GetMemRange();
    for (;;)
    {
        std::uint64_t modTime = 0;
        std::uint64_t pageId = 0;
        const bool found = keyStore->VisitUntilChosen(
            MemRange(from.data(), from.size()), end,
            [&](const MemRange& key, const MemRange& value) {
                // The range starts at the record shown last, so that one is met again and refused.
                // If the visitor deleted it meanwhile, the first key found differs and is taken:
                // after A of A, B and C was removed, the walk from A goes on with B.
                if (resuming && key.GetSize() == from.size() &&
                    std::equal(key.GetBegin(), key.GetBegin() + key.GetSize(), from.data()))
                {
                    return false;
                }
                std::tie(modTime, pageId) = entry(ConstTuple(key), ConstTuple(value));
                if (pass && pass(modTime, pageId))
                {
                    return false;
                }
                chosen.assign(key.GetBegin(), key.GetSize());
                return true;
            });
        if (!found)
        {
            return;
        }
        // The store's walk has returned by now, so the visitor is free to change records. A dirty
        // record without a physical one reaches it as a default descriptor with only the time set.
        PageDescriptor page = LookupPage(pageId);
        page.modTime = modTime;
        if (!visitor(std::move(page)))
        {
            return;
        }
        // The record just shown becomes the next start; `chosen` takes over the old buffer and is
        // overwritten in the next round.
        from.swap(chosen);
        resuming = true;
    }
}

// Walks in the order of page numbers, not of age. An empty or reversed range visits nothing.
void CacheMapper::TraverseDirtyPages(const PageVisitor& visitor, std::uint64_t fromPageId,
                                     std::uint64_t toPageId) const
{
    PROFILE_FUNCTION();
    if (fromPageId >= toPageId)
    {
        return;
    }
    VisitDirtyPages(DirtyPages(fromPageId, toPageId), visitor,
                    [](const ConstTuple& key, const ConstTuple& value) {
                        // In this order the page is in the key and the time is the value; in the
                        // two orders by time both are in the key.
                        return std::make_pair(DirtyTimeOf(value), PageOf(key));
                    });
}

// Walks oldest first. The page number orders pages of equal time, so a walk can go on in the
// middle of them: a start at time 50 and page 7 leaves out pages 1 to 6 of time 50, but not those
// of time 51.
void CacheMapper::TraverseDirtyPagesByTime(const PageVisitor& visitor, std::uint64_t fromTime,
                                           std::uint64_t fromPageId, std::uint64_t toTime,
                                           const PagePass& pass) const
{
    PROFILE_FUNCTION();
    VisitDirtyPages(
        TimeDirtyFrom(fromTime, fromPageId, toTime), visitor,
        [](const ConstTuple& key, const ConstTuple&) {
            const TimeDirtyEntry entry = DecodeTimeDirtyKey(key);
            return std::make_pair(entry.modTime, entry.pageId);
        },
        pass);
}

// The same walk as TraverseDirtyPagesByTime over the records of one file, in all its snapshots.
void CacheMapper::TraverseObjectDirtyPages(const PageVisitor& visitor,
                                           const ExtendedObjectId& object, std::uint64_t fromTime,
                                           std::uint64_t fromPageId, std::uint64_t toTime,
                                           const PagePass& pass)
{
    VisitDirtyPages(
        ObjectDirtyFrom(object.fileId, fromTime, fromPageId, toTime), visitor,
        [](const ConstTuple& key, const ConstTuple&) {
            const ObjectDirtyEntry entry = DecodeObjectDirtyKey(key);
            return std::make_pair(entry.modTime, entry.pageId);
        },
        pass);
}

// The file's dirty records sort by time and then page, so the last one is the newest, and among
// equal times the one with the highest page number. A file without dirty pages gives a default
// descriptor.
PageDescriptor CacheMapper::GetLatestDirtyPage(const ExtendedObjectId& object)
{
    Tuple newest;
    if (!LastKey(*keyStore, ObjectDirty(object.fileId), newest))
    {
        return PageDescriptor();
    }
    const ObjectDirtyEntry entry = DecodeObjectDirtyKey(newest);
    PageDescriptor page = LookupPage(entry.pageId);
    page.modTime = entry.modTime;
    return page;
}

void CacheMapper::TraverseDirtyObjects(const PageObserver& observer)
{
    // Collected first: the observer may change the records the scan walks.
    std::vector<std::uint64_t> newestPages;
    FileId current;
    // Tells the first record apart from the rest: without it, a first file equal to the default
    // FileId would find `newestPages` empty and write to its missing last element.
    bool any = false;
    Scan(*keyStore, AllObjectDirty(), [&](const ConstTuple& key, const ConstTuple&) {
        const ObjectDirtyEntry entry = DecodeObjectDirtyKey(key);
        if (!any || entry.objectId != current)
        {
            newestPages.push_back(entry.pageId);
            current = entry.objectId;
            any = true;
        }
        else
        {
            // Records of a file lie together in time order, so each later one replaces the page
            // noted before. From (A, 5, page 1), (A, 9, page 2), (B, 3, page 7) the list becomes
            // pages 2 and 7.
            newestPages.back() = entry.pageId;
        }
        return true;
    });
    for (const std::uint64_t pageId : newestPages)
    {
        // Looked up only now, so the observer gets the page as earlier calls of it left the
        // records, and a default descriptor if the page was unmapped by then.
        observer(LookupPage(pageId));
    }
}

// Writes both records of the page, as look-ups by block and by page must agree. No total is
// adjusted: a caller that changes the size or the pinned flag has to count the difference itself.
void CacheMapper::SavePageDescriptor(const PageDescriptor& page)
{
    TracePage("CacheMapper::SavePageDescriptor", page);
    const Tuple logicalKey = LogicalKey(page);
    const Tuple logicalValue = LogicalValue(page);
    const Tuple physicalKey = PhysicalKey(page.pageId);
    const Tuple physicalValue = PhysicalValue(page);
    keyStore->Put(logicalKey.GetMemRange(), logicalValue.GetMemRange());
    keyStore->Put(physicalKey.GetMemRange(), physicalValue.GetMemRange());
}

// Only writes records. The bytes of the pages are not added to the totals here; UpdateStoredSize
// counts them as the difference from the stored record.
void CacheMapper::MapPages(const ExtendedObjectId&, const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    TracePages("CacheMapper::MapPages", pages);
    for (const PageDescriptor& page : pages)
    {
        SavePageDescriptor(page);
    }
}

void CacheMapper::UpdateStoredSize(const ExtendedObjectId&, const PageDescriptors& pages)
{
    TracePages("CacheMapper::UpdateStoredSize", pages);
    for (PageDescriptor page : pages)
    {
        // Read before the save below overwrites it, as the difference is taken from the stored
        // size. A page listed twice is therefore counted right: the second time it is compared
        // with the size just saved.
        const PageDescriptor stored = LookupPage(page.pageId);
        const bool dirty = IsDirty(page.pageId);
        // Signed, since a page can shrink: from 4096 counted bytes to 1024 the change is -3072. A
        // dirty page moves both totals by it.
        const std::int64_t change =
            CountedBytes(page.storedBytes) - CountedBytes(stored.storedBytes);
        cachedBytes.value += change;
        if (dirty)
        {
            dirtyBytes.value += change;
        }
        // The stored flag wins over the caller's, because a flag changed here would leave
        // `pinnedPages` out of step with the records.
        page.pinned = stored.pinned;
        SavePageDescriptor(page);
    }
}

// Rewrites the records as given, without touching a total. The descriptor must therefore carry the
// stored size and pinned flag that are already counted.
void CacheMapper::UpdatePageVersion(const PageDescriptor& page)
{
    TracePage("CacheMapper::UpdatePageVersion", page);
    SavePageDescriptor(page);
}

// The unconditional form of TryUnmapPages: the observer sees each page before its records are
// deleted and has no say in it.
void CacheMapper::UnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                             const PageObserver& observer)
{
    PROFILE_FUNCTION();
    TryUnmapPages(object, interval, [&observer](const PageDescriptor& page) {
        observer(page);
        return true;
    });
}

// Unmaps whatever page the block had, then maps the fresh one and marks it dirty. The block may
// have had no page before.
void CacheMapper::ReplaceBlockPage(const ExtendedObjectId& object, const PageDescriptor& fresh,
                                   const PageObserver& observer)
{
    PROFILE_FUNCTION();
    TracePage("CacheMapper::ReplaceBlockPage", fresh);
    // Checked before anything is unmapped, so a page without a time is refused with the old
    // mapping intact.
    RequireModTime(fresh);
    // The block's page is of this file: while it was dirty, so was the file, and a walk of the
    // file's dirty records would only say so again. The fresh page, marked below in the same
    // transaction, keeps the file from being told clean in between.
    bool leftDirty = false;
    DoTryUnmapPages(object, BlockInterval{fresh.blockId, fresh.blockId + 1}, fresh.pageId,
                    [&](const PageDescriptor& page) {
                        leftDirty = leftDirty || page.modTime != 0;
                        observer(page);
                        return true;
                    });
    // The look-up runs only when no dirty page was removed. The answer decides whether MarkDirty
    // reports the file as newly dirty.
    const bool fileWasDirty = leftDirty || HasDirtyPages(object.fileId);
    PageDescriptor mapped = fresh;
    // The pin of the old page was taken off `pinnedPages` when it was unmapped. A flag carried
    // over in `fresh` would be stored without being counted.
    mapped.pinned = false;
    SavePageDescriptor(mapped);
    // Only the cached bytes are added here; MarkDirty adds the dirty ones. If 4096 clean bytes
    // make way for 1000, `cachedBytes` falls by 3096 in all and `dirtyBytes` rises by 1000.
    cachedBytes.value += CountedBytes(mapped.storedBytes);
    MarkDirty(mapped, fileWasDirty);
}

// The handler decides page by page; a page it answers false for keeps its records and stays in the
// totals.
void CacheMapper::TryUnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                                const TryUnmapHandler& handler)
{
    PROFILE_FUNCTION();
    DoTryUnmapPages(object, interval, PageDescriptor::noPage, handler);
}

// `keptDirtyPage` names a page that the caller promises is dirty, or will be within the same
// transaction, so that the file is not reported clean; PageDescriptor::noPage promises nothing.
void CacheMapper::DoTryUnmapPages(const ExtendedObjectId& object, const BlockInterval& interval,
                                  std::uint64_t keptDirtyPage, const TryUnmapHandler& handler)
{
    Trace("CacheMapper::TryUnmapPages", object.fileId, SnapshotOf(object), interval.first,
          interval.end);
    std::vector<Tuple> deletions;
    std::vector<std::uint64_t> removedDirtyPages;
    if (interval.first < interval.end)
    {
        // A dirty page leaves five records: room for those of a few pages up front, instead of a
        // reallocation, and a move of every key so far, at the second, third and fifth.
        constexpr std::size_t RecordsOfDirtyPage = 5;
        // An interval of one block reserves 5 keys, one of 100 blocks 20, since the count is
        // capped at four pages.
        deletions.reserve(RecordsOfDirtyPage * std::min<std::size_t>(interval.Size(), 4));
        ScanBlocks(*keyStore, object.fileId, SnapshotOf(object), interval,
                   [&](const ConstTuple& key, const ConstTuple& value) {
                       PageDescriptor page = DecodeLogical(key, value);
                       page.objectId = object.fileId;
                       page.snapshotId = SnapshotOf(object);
                       // Set before the handler is called, so that it can tell a dirty page (its
                       // time) from a clean one (0). The same value decides below which records
                       // go.
                       page.modTime = GetDirtyTime(page.pageId);
                       if (!handler(page))
                       {
                           return true;
                       }
                       const std::int64_t bytes = CountedBytes(page.storedBytes);
                       cachedBytes.value -= bytes;
                       deletions.emplace_back().Assign(key);
                       deletions.push_back(PhysicalKey(page.pageId));
                       // A clean page leaves two keys to delete. The time is part of two of the
                       // three dirty keys, so they can be rebuilt without another read.
                       if (page.modTime != 0)
                       {
                           deletions.push_back(DirtyKey(page.pageId));
                           deletions.push_back(
                               ObjectDirtyKey(object.fileId, page.modTime, page.pageId));
                           deletions.push_back(TimeDirtyKey(page.modTime, page.pageId));
                           removedDirtyPages.push_back(page.pageId);
                           dirtyBytes.value -= bytes;
                       }
                       if (page.pinned)
                       {
                           --pinnedPages.value;
                       }
                       return true;
                   });
    }
    // Has to come before the look for remaining dirty pages, which would otherwise find the ones
    // being removed.
    DeleteKeys(deletions);
    if (dirtyPagesRemovedHandler)
    {
        // Called even when no dirty page was removed, then with an empty list.
        dirtyPagesRemovedHandler(removedDirtyPages);
    }
    // Without a removed dirty page the file is as dirty or clean as before, so there is nothing to
    // report.
    if (removedDirtyPages.empty())
    {
        return;
    }
    // The look-up of the object's dirty records walks the bookkeeping database; a dirty page the
    // caller keeps and that was not among those removed answers it for free.
    const bool keptStaysDirty = keptDirtyPage != PageDescriptor::noPage &&
                                std::find(removedDirtyPages.begin(), removedDirtyPages.end(),
                                          keptDirtyPage) == removedDirtyPages.end();
    if (!keptStaysDirty && !HasDirtyPages(object.fileId))
    {
        NotifyFileClean(object.fileId);
    }
}

// Unmaps each page that is neither dirty nor pinned and that the handler agrees to, and returns
// how many went. Both record ranges sort by page number, so they are walked side by side, which
// spares a dirty look-up per page.
std::uint64_t CacheMapper::UnmapAllEvictable(const TryUnmapHandler& handler)
{
    PROFILE_FUNCTION();
    std::vector<Tuple> deletions;
    std::uint64_t unmapped = 0;
    auto dirty = keyStore->GetIterator(AllDirty());
    const auto dirtyPage = [&dirty] {
        return dirty->IsValid() ? PageOf(ConstTuple(dirty->GetKey())) : PageDescriptor::noPage;
    };
    Scan(*keyStore, AllPhysical(), [&](const ConstTuple& key, const ConstTuple& value) {
        const PageDescriptor page = DecodePhysical(key, value);
        // Dirty records of pages without a physical record are passed over.
        while (dirty->IsValid() && dirtyPage() < page.pageId)
        {
            dirty->MoveNext();
        }
        // The page is dirty and stays. With dirty pages 2 and 5, page 1 is offered to the handler,
        // page 2 matches and moves the dirty iterator to 5, page 3 is offered, and page 5 matches
        // again.
        if (dirty->IsValid() && dirtyPage() == page.pageId)
        {
            dirty->MoveNext();
            return true;
        }
        // A pinned page is kept without asking the handler.
        if (page.pinned || !handler(page))
        {
            return true;
        }
        // The only total to change, since dirty and pinned pages never get this far. For the same
        // reason no file can become clean here.
        cachedBytes.value -= CountedBytes(page.storedBytes);
        deletions.emplace_back().Assign(key);
        deletions.push_back(LogicalKey(page));
        ++unmapped;
        return true;
    });
    // Ends the second walk before records are deleted.
    dirty.reset();
    DeleteKeys(deletions);
    return unmapped;
}

// Unmaps pages from the highest mapped one down, over at most `count` page numbers. Unused numbers
// between pages count as reclaimed too: with pages 20, 19, 16 and 12 and a count of 6, the first
// three go and 6 is returned. If page 16 is dirty, the walk stops there with 4 reclaimed, the
// numbers 20 to 17.
CacheMapperBase::TryUnmapResult CacheMapper::TryUnmapSection(std::uint64_t count,
                                                             const TryUnmapHandler& handler)
{
    PROFILE_FUNCTION();
    TryUnmapResult result;
    Tuple lastDirty;
    // The highest dirty page is enough: on the way down it is the first dirty one met, and the
    // walk ends at it.
    const std::uint64_t highestDirty =
        LastKey(*keyStore, AllDirty(), lastDirty) ? PageOf(lastDirty) : PageDescriptor::noPage;
    if (count == 0)
    {
        return result;
    }
    std::vector<Tuple> deletions;
    bool stopped = false;
    bool any = false;
    std::uint64_t top = 0;
    std::uint64_t lowestUnmapped = 0;
    for (auto iterator = keyStore->GetReverseIterator(AllPhysical()); iterator->IsValid();
         iterator->MoveNext())
    {
        const ConstTuple key(iterator->GetKey());
        const PageDescriptor page = DecodePhysical(key, ConstTuple(iterator->GetValue()));
        if (!any)
        {
            // Distances are measured from the highest mapped page, wherever that lies.
            top = page.pageId;
            any = true;
        }
        const std::uint64_t distance = top - page.pageId;
        // This page lies below the section, so the whole section is free. `stopPageId` keeps its
        // default, as no page was in the way.
        if (distance >= count)
        {
            result.reclaimedPages = count;
            stopped = true;
            break;
        }
        // A dirty page stops the walk before the handler is asked. A refused page ends it as well,
        // rather than being skipped, because the reclaimed numbers must form one unbroken run from
        // the top.
        if (page.pageId == highestDirty || !handler(page))
        {
            result.stopPageId = page.pageId;
            result.reclaimedPages = distance;
            stopped = true;
            break;
        }
        // Unlike in UnmapAllEvictable, a pin does not protect the page; the lost pins are reported
        // to the caller in `unpinnedPages`.
        if (page.pinned)
        {
            ++result.unpinnedPages;
            --pinnedPages.value;
        }
        cachedBytes.value -= CountedBytes(page.storedBytes);
        deletions.emplace_back().Assign(key);
        deletions.push_back(LogicalKey(page));
        lowestUnmapped = distance;
    }
    // With pages 3 and 2 and a count of 10, the lowest distance is 1 and 2 pages are reported.
    // With no mapped page the result keeps its defaults.
    if (any && !stopped)
    {
        // Every mapped page from the top down was unmapped: they are what the walk reclaimed.
        result.reclaimedPages = std::min(count, lowestUnmapped + 1);
    }
    DeleteKeys(deletions);
    return result;
}

// The flag tested is the one in the caller's descriptor. Pages must therefore come with their
// stored flag and once each, as every descriptor without the flag raises the total.
std::uint64_t CacheMapper::PinPages(const PageDescriptors& pages)
{
    TracePages("CacheMapper::PinPages", pages);
    std::uint64_t pinned = 0;
    for (const PageDescriptor& page : pages)
    {
        if (page.pinned)
        {
            continue;
        }
        PageDescriptor copy = page;
        copy.pinned = true;
        SavePageDescriptor(copy);
        ++pinnedPages.value;
        ++pinned;
    }
    if (pinned != 0 && IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Newly pinned ", pinned, " pages of requested ", pages.size(),
            " pages.");
    }
    return pinned;
}

// Unpins the pinned pages among the first `limit` records of the range. The result is the number
// scanned, or `limit` + 1 when records were left: for a limit of 100 it is 101 with 250 records
// and 100 with exactly 100.
std::uint64_t CacheMapper::UnpinScan(const KeyRange& range, std::uint64_t limit,
                                     const PinnedPageObserver& observer,
                                     const std::function<void(const PageDescriptor&)>& onScanned)
{
    std::vector<std::uint64_t> unpinned;
    std::uint64_t scanned = 0;
    bool more = false;
    Scan(*keyStore, range, [&](const ConstTuple& key, const ConstTuple& value) {
        // Tested before the record is counted, as only the sight of one more record proves that
        // some are left.
        if (scanned == limit)
        {
            more = true;
            return false;
        }
        ++scanned;
        const PageDescriptor page = DecodeLogical(key, value);
        if (page.pinned)
        {
            --pinnedPages.value;
            // The observer gets the page as it was, with the pinned flag still set, and whether it
            // is dirty.
            observer(page, IsDirty(page.pageId));
            unpinned.push_back(page.pageId);
        }
        onScanned(page);
        return true;
    });
    // The records are rewritten only after the scan has ended, so it never walks over its own
    // changes.
    for (const std::uint64_t pageId : unpinned)
    {
        PageDescriptor page = LookupPage(pageId);
        page.pinned = false;
        SavePageDescriptor(page);
    }
    return more ? limit + 1 : scanned;
}

// Covers the live blocks of the file only; pages of its snapshots keep their pins. The count from
// the scan is not needed here.
void CacheMapper::UnpinPages(const FileId& fileId, const PinnedPageObserver& observer)
{
    PROFILE_FUNCTION();
    Trace("CacheMapper::UnpinPages", fileId);
    UnpinScan(ObjectBlocks(fileId, PageDescriptor::liveSnapshot, WholeObjectBlockInterval),
              PageDescriptor::noPage, observer, [](const PageDescriptor&) {});
}

std::uint64_t CacheMapper::UnpinNextPages(ExtendedObjectId& cursor, std::uint64_t limit,
                                          const PinnedPageObserver& observer)
{
    // A nil file in the cursor starts at the first live record.
    const KeyRange range =
        cursor.fileId.IsNil()
            ? AllLive()
            : LiveFrom(cursor.fileId, static_cast<std::uint32_t>(cursor.snapshotId));
    return UnpinScan(range, limit, observer, [&cursor](const PageDescriptor& page) {
        // The cursor carries the block number in its snapshot field. The casts keep the bits:
        // block 3000000000 is held as -1294967296 and turns back into 3000000000 for the next
        // range. It moves with every record scanned, pinned or not, and stays put when there was
        // none.
        cursor = ExtendedObjectId(page.objectId, static_cast<std::int32_t>(page.blockId));
    });
}

// Counted from the records of this object and snapshot; `pinnedPages` is the total over all files
// and cannot answer for one.
std::uint64_t CacheMapper::GetPinnedPages(const ExtendedObjectId& object)
{
    PROFILE_FUNCTION();
    std::uint64_t pinned = 0;
    Scan(*keyStore, ObjectBlocks(object.fileId, SnapshotOf(object), WholeObjectBlockInterval),
         [&](const ConstTuple& key, const ConstTuple& value) {
             if (DecodeLogical(key, value).pinned)
             {
                 ++pinned;
             }
             return true;
         });
    return pinned;
}

std::uint64_t CacheMapper::MarkPagesDirty(const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    TracePages("CacheMapper::MarkPagesDirty", pages);
    // All pages are checked before the first is marked, so one without a time leaves no part of
    // the list marked.
    for (const PageDescriptor& page : pages)
    {
        RequireModTime(page);
    }
    std::uint64_t newlyDirty = 0;
    // Once one of its pages is marked here, a file is dirty for the rest of the call: asking the
    // records again for each page would cost a look-up of the file's dirty records per page.
    std::vector<FileId> markedFiles;
    for (const PageDescriptor& page : pages)
    {
        const bool marked =
            std::find(markedFiles.begin(), markedFiles.end(), page.objectId) != markedFiles.end();
        const bool fileWasDirty = marked || HasDirtyPages(page.objectId);
        if (!marked)
        {
            markedFiles.push_back(page.objectId);
        }
        // Only pages that were clean count. A page listed twice, or already dirty, just gets its
        // newer time.
        newlyDirty += MarkDirty(page, fileWasDirty) ? 1 : 0;
    }
    return newlyDirty;
}

void CacheMapper::RequireModTime(const PageDescriptor& page)
{
    // A dirty record at time 0 would read as clean and be counted again by the next marking.
    if (page.modTime == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("A dirty page needs a modification time"),
                        ToString(page));
    }
}

// Answers whether the page was clean before. Marking a dirty page moves it in time: page 7, dirty
// at 50 and marked at 80, loses its records of time 50, gets those of 80 and leaves `dirtyBytes`
// as it was.
bool CacheMapper::MarkDirty(const PageDescriptor& page, bool fileWasDirty)
{
    const std::uint64_t previousTime = GetDirtyTime(page.pageId);
    if (previousTime != 0)
    {
        // The time is part of two keys, so the new records would not overwrite the old ones and
        // the walks by time would show the page twice.
        DeleteDirtyRecords(page.objectId, previousTime, page.pageId);
    }
    else
    {
        dirtyBytes.value += CountedBytes(page.storedBytes);
    }
    const Tuple dirtyKey = DirtyKey(page.pageId);
    const Tuple dirtyValue = DirtyValue(page.modTime);
    keyStore->Put(dirtyKey.GetMemRange(), dirtyValue.GetMemRange());
    keyStore->Put(ObjectDirtyKey(page.objectId, page.modTime, page.pageId).GetMemRange(),
                  MemRange());
    keyStore->Put(TimeDirtyKey(page.modTime, page.pageId).GetMemRange(), MemRange());
    // Told only after the records are written, so an observer that asks the mapper finds the file
    // dirty.
    if (!fileWasDirty && cacheObserver != nullptr)
    {
        cacheObserver->OnFileDirty(page.objectId);
    }
    return previousTime == 0;
}

// Each page must be dirty, at the time in its descriptor: its bytes leave `dirtyBytes` without a
// look at the records. The pages stay mapped, so `cachedBytes` does not change.
void CacheMapper::MarkPagesClean(const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    TracePages("CacheMapper::MarkPagesClean", pages);
    // A file can only be left clean by its last page here, so only that page asks whether the
    // file has dirty pages left: the look-up costs more than removing a page's records.
    std::vector<bool> lastOfItsFile(pages.size(), false);
    std::unordered_set<FileId> later;
    for (std::size_t i = pages.size(); i-- > 0;)
    {
        // Going backwards, the first sight of a file is its last page in the list. For pages of
        // files A, B and A the flags become false, true and true.
        lastOfItsFile[i] = later.insert(pages[i].objectId).second;
    }
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        const PageDescriptor& page = pages[i];
        ExecuteSafe([&] {
            RemoveDirtyRecords(page, lastOfItsFile[i]);
            dirtyBytes.value -= CountedBytes(page.storedBytes);
        });
    }
}

// `modTime` must be the time the page was marked with; with another one, the two keys that contain
// it would not match the records.
void CacheMapper::DeleteDirtyRecords(const FileId& objectId, std::uint64_t modTime,
                                     std::uint64_t pageId)
{
    keyStore->Delete(DirtyKey(pageId).GetMemRange());
    keyStore->Delete(ObjectDirtyKey(objectId, modTime, pageId).GetMemRange());
    keyStore->Delete(TimeDirtyKey(modTime, pageId).GetMemRange());
}

void CacheMapper::RemoveDirtyRecords(const PageDescriptor& page, bool checkFileClean)
{
    DeleteDirtyRecords(page.objectId, page.modTime, page.pageId);
    // Called once per page here, while DoTryUnmapPages hands over all its removed pages in one
    // call.
    if (dirtyPagesRemovedHandler)
    {
        dirtyPagesRemovedHandler({page.pageId});
    }
    // Pages are mostly cleaned oldest first, many in one transaction: the file's records before
    // this page are then deleted ones the transaction's view steps over on each look from the
    // file's start, while a look just past the page finds its younger pages at once.
    if (checkFileClean &&
        !keyStore->GetIterator(ObjectDirtyFrom(page.objectId, page.modTime, page.pageId + 1, 0))
             ->IsValid() &&
        !HasDirtyPages(page.objectId))
    {
        // Reached only when neither look found a record, the one past this page nor the one over
        // the whole file, which also catches older pages still dirty.
        NotifyFileClean(page.objectId);
    }
}

// A mapper without an observer is allowed; the notice is then dropped.
void CacheMapper::NotifyFileClean(const FileId& fileId)
{
    if (cacheObserver != nullptr)
    {
        cacheObserver->OnFileClean(fileId);
    }
}

template <typename... Values>
void CacheMapper::Trace(const char* operation, const Values&... values) const
{
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string_view(operation), values...);
    }
}

void CacheMapper::TracePage(const char* operation, const PageDescriptor& page) const
{
    // Asked first, so that the tuple and its checksum text are built only while a trace is being
    // recorded.
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string_view(operation), TracedPage(page));
    }
}

// Records just the first and the last page, which keeps the cost the same for a list of any
// length. The test for an empty list has to come first, as it has neither.
void CacheMapper::TracePages(const char* operation, const PageDescriptors& pages) const
{
    if (!pages.empty() && tracer->IsRecording())
    {
        tracer->Trace(std::string_view(operation), TracedPage(pages.front()),
                      TracedPage(pages.back()));
    }
}

} // namespace BlockStore
