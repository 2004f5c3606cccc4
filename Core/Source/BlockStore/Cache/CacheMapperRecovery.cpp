#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheMapperInternal.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <vector>

// The page map's recovery after a stop without Close: the thorough rebuild of the totals from the
// records, and the page-by-page check through which the cache removes damaged pages.

namespace BlockStore {

namespace CacheMapperRecoveryLocal {

using namespace PageMapRecords;
using CacheMapperInternal::AnyRecord;
using CacheMapperInternal::CountedBytes;
using CacheMapperInternal::Exists;
using CacheMapperInternal::Scan;

// Runs `decode`; false when the record it reads does not decode.
template <typename Decode>
bool Decodes(Decode&& decode)
{
    try
    {
        decode();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string TextOf(const ConstTuple& record)
{
    std::string text = "(undecodable)";
    Decodes([&] { text = record.ToString(); });
    return text;
}

bool PointsToPage(const KeyStore& store, const ConstTuple& logicalKey, std::uint64_t pageId)
{
    Tuple value;
    PageDescriptor logical;
    return CacheRecords::TryReadValue(store, logicalKey, value) &&
           Decodes([&] { ApplyLogicalValue(value, logical); }) && logical.pageId == pageId;
}

std::uint64_t WallClockNanoseconds()
{
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return static_cast<std::uint64_t>(now.time_since_epoch().count()) * 1000;
}

} // namespace CacheMapperRecoveryLocal

using namespace CacheMapperRecoveryLocal;

void ThrowIfOpened(bool opened)
{
    if (opened)
    {
        THROW_EXCEPTION(InvalidStateException("CacheMapper is already opened."));
    }
}

bool PagesAgree(const PageDescriptor& a, const PageDescriptor& b)
{
    return a.objectId == b.objectId && a.snapshotId == b.snapshotId && a.blockId == b.blockId &&
           a.pageId == b.pageId && a.storedBytes == b.storedBytes;
}

void CheckEqualPages(const PageDescriptor& a, const PageDescriptor& b)
{
    if (!PagesAgree(a, b))
    {
        THROW_EXCEPTION(
            InvalidStateException("Mapper found inconsistency between physical and page layouts. "),
            ToString(b), ToString(a));
    }
}

void CacheMapper::VerifyStoredTotals()
{
    // Totals of a clean close are trusted for as long as the cache runs; these bounds cost a few
    // seeks, and totals outside them send the open to the thorough recovery, which recounts.
    // Records with zero totals are sound: pages mapped before their size is known count nothing.
    const bool anyPage = AnyRecord(*keyStore, AllPhysical());
    const bool anyDirty = AnyRecord(*keyStore, AllDirty());
    const bool plausible =
        cachedBytes.value >= 0 && dirtyBytes.value >= 0 && dirtyBytes.value <= cachedBytes.value &&
        (cachedBytes.value == 0 || anyPage) && (dirtyBytes.value == 0 || anyDirty) &&
        (pinnedPages.value == 0 || anyPage);
    if (!plausible)
    {
        THROW_EXCEPTION(InvalidStateException("The stored page map totals are not plausible"),
                        dirtyBytes.value, cachedBytes.value, pinnedPages.value);
    }
}

void CacheMapper::RemoveInconsistentPage(const PageDescriptor& page)
{
    TracePage("CacheMapper::RemoveInconsistentPage", page);
    const std::uint64_t dirtyTime = GetDirtyTime(page.pageId);
    if (dirtyTime != 0)
    {
        // The stored time addresses the indexes, whatever time the caller's copy carries.
        PageDescriptor dirtyPage = page;
        dirtyPage.modTime = dirtyTime;
        RemoveDirtyRecords(dirtyPage);
        dirtyBytes.value -= CountedBytes(page.storedBytes);
    }
    // As stored, also when unset: the thorough recovery added it that way.
    cachedBytes.value -= static_cast<std::int64_t>(page.storedBytes);
    if (page.pinned)
    {
        --pinnedPages.value;
    }
    // A page removed because its block's record names another page leaves that record alone.
    const Tuple logicalKey = LogicalKey(page);
    if (PointsToPage(*keyStore, logicalKey, page.pageId))
    {
        keyStore->Delete(logicalKey.GetMemRange());
    }
    keyStore->Delete(PhysicalKey(page.pageId).GetMemRange());
}

void CacheMapper::OpenForRecovery(const CacheVersion& version)
{
    const bool openedNormally = ExecuteGuarded(
        [&] {
            Open(false, version);
            return true;
        },
        [](std::exception_ptr) { return false; });
    if (!openedNormally)
    {
        RecoverThoroughly();
    }
}

void CacheMapper::RecoverThoroughly()
{
    ThrowIfOpened(opened);
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Mapper ReOpen failed. Doing a thorough recovery.");
    }
    // Every damaged record is dropped and the walk goes on: a recovery that gave up would cost
    // the whole cache, with every sound dirty page in it.
    damagedPages.clear();
    std::set<FileId> droppedDirty;
    DropDamagedLogicalRecords();
    SumPhysicalRecords();
    RecoverDirtyPages(droppedDirty);
    DropStrayDirtyIndexes();
    ReportDroppedDirtyData(droppedDirty);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Recovered stats: dirtyBytes=", dirtyBytes.value,
            " cachedBytes=", cachedBytes.value, " modTime=", NextModTime());
    }
    opened = true;
}

void CacheMapper::DropDamaged(const ConstTuple& key, const char* why,
                              std::vector<Tuple>& deletions) const
{
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Dropping page map record ", TextOf(key), ": ", why);
    }
    deletions.emplace_back().Assign(key);
}

void CacheMapper::DropDamagedLogicalRecords()
{
    std::vector<Tuple> deletions;
    for (const KeyRange& range : {AllLive(), AllSnapshots()})
    {
        Scan(*keyStore, range, [&](const ConstTuple& key, const ConstTuple& value) {
            PageDescriptor logical;
            PageDescriptor physical;
            const bool decodes = Decodes([&] {
                logical = DecodeLogical(key, value);
                physical = LookupPage(logical.pageId);
            });
            if (!decodes)
            {
                DropDamaged(key, "it or its page's record does not decode", deletions);
            }
            else if (!PagesAgree(logical, physical))
            {
                DropDamaged(key, "its page's record names another block", deletions);
            }
            return true;
        });
    }
    DeleteKeys(deletions);
}

void CacheMapper::SumPhysicalRecords()
{
    std::int64_t sum = 0;
    std::uint64_t pinned = 0;
    std::vector<Tuple> deletions;
    Scan(*keyStore, AllPhysical(), [&](const ConstTuple& key, const ConstTuple& value) {
        PageDescriptor physical;
        if (!Decodes([&] { physical = DecodePhysical(key, value); }))
        {
            DropDamaged(key, "it does not decode", deletions);
            return true;
        }
        // Counted as stored, as the page check's removal subtracts it.
        sum += static_cast<std::int64_t>(physical.storedBytes);
        pinned += physical.pinned ? 1 : 0;
        if (!PointsToPage(*keyStore, LogicalKey(physical), physical.pageId))
        {
            // Left for the page check, whose remover also frees the page for the allocator.
            if (IsEnabled(LogLevel::Warning))
            {
                Log(LogLevel::Warning, "Page ", physical.pageId,
                    " is not its block's page; it goes with the page check: ", physical);
            }
            damagedPages.insert(physical.pageId);
        }
        return true;
    });
    DeleteKeys(deletions);
    cachedBytes.value = sum;
    pinnedPages.value = pinned;
}

void CacheMapper::RecoverDirtyPages(std::set<FileId>& droppedDirty)
{
    dirtyBytes.value = 0;
    std::uint64_t newest = 0;
    // The files the object index names for each page: what a dirty record without its page held.
    std::map<std::uint64_t, std::vector<FileId>> indexedFiles;
    Scan(*keyStore, AllObjectDirty(), [&](const ConstTuple& key, const ConstTuple&) {
        ObjectDirtyEntry entry;
        if (Decodes([&] { entry = DecodeObjectDirtyKey(key); }))
        {
            indexedFiles[entry.pageId].push_back(entry.objectId);
        }
        return true;
    });
    std::vector<Tuple> deletions;
    Scan(*keyStore, AllDirty(), [&](const ConstTuple& key, const ConstTuple& value) {
        std::uint64_t pageId = PageDescriptor::noPage;
        if (!Decodes([&] { pageId = PageOf(key); }))
        {
            DropDamaged(key, "it does not decode", deletions);
            return true;
        }
        std::uint64_t modTime = 0;
        const bool timed = Decodes([&] { modTime = DirtyTimeOf(value); }) && modTime != 0;
        const PageDescriptor page = LookupPage(pageId);
        const bool hasPage = page.pageId != PageDescriptor::noPage && !page.objectId.IsNil() &&
                             page.blockId != PageDescriptor::unsetSize;
        if (timed && hasPage && page.storedBytes != PageDescriptor::unsetSize &&
            Exists(*keyStore, TimeDirtyKey(modTime, pageId)) &&
            Exists(*keyStore, ObjectDirtyKey(page.objectId, modTime, pageId)))
        {
            dirtyBytes.value += page.storedBytes;
            newest = std::max(newest, modTime);
            return true;
        }
        // Bytes whose dirty state cannot be vouched for are never served as clean ones: the
        // page goes with the page check, and its indexes with the walk over them.
        DropDamaged(key, "its time, indexes, page or size are lost", deletions);
        if (hasPage)
        {
            damagedPages.insert(pageId);
            droppedDirty.insert(page.objectId);
        }
        else
        {
            const std::vector<FileId>& files = indexedFiles[pageId];
            droppedDirty.insert(files.begin(), files.end());
            if (files.empty())
            {
                droppedDirty.insert(FileId());
            }
        }
        return true;
    });
    DeleteKeys(deletions);
    if (newest == 0)
    {
        newest = WallClockNanoseconds();
    }
    InstallModTimeProvider(newest);
}

void CacheMapper::DropStrayDirtyIndexes()
{
    std::vector<Tuple> deletions;
    const auto indexes = [&](std::uint64_t modTime, std::uint64_t pageId) {
        return modTime != 0 && GetDirtyTime(pageId) == modTime;
    };
    Scan(*keyStore, AllTimeDirty(), [&](const ConstTuple& key, const ConstTuple&) {
        TimeDirtyEntry entry;
        if (!Decodes([&] { entry = DecodeTimeDirtyKey(key); }) ||
            !indexes(entry.modTime, entry.pageId))
        {
            DropDamaged(key, "no dirty record of its time", deletions);
        }
        return true;
    });
    Scan(*keyStore, AllObjectDirty(), [&](const ConstTuple& key, const ConstTuple&) {
        ObjectDirtyEntry entry;
        if (!Decodes([&] { entry = DecodeObjectDirtyKey(key); }) ||
            !indexes(entry.modTime, entry.pageId) ||
            LookupPage(entry.pageId).objectId != entry.objectId)
        {
            DropDamaged(key, "no dirty record of its time and file", deletions);
        }
        return true;
    });
    DeleteKeys(deletions);
}

void CacheMapper::ReportDroppedDirtyData(const std::set<FileId>& files) const
{
    if (!files.empty())
    {
        Log(LogLevel::Error, "Dropped unflushed data of damaged cache records of files ",
            std::vector<FileId>(files.begin(), files.end()));
    }
}

void CacheMapper::CheckPages(const PageChecker& checker, const PageRemover& remover)
{
    std::set<FileId> droppedDirty;
    KeyRange range = AllPhysical();
    for (bool restart = true; restart;)
    {
        restart = false;
        PageDescriptor rejected;
        Scan(*keyStore, range, [&](const ConstTuple& key, const ConstTuple& value) {
            PageDescriptor page = DecodePhysical(key, value);
            const std::uint64_t modTime = GetDirtyTime(page.pageId);
            bool broken = damagedPages.contains(page.pageId);
            if (modTime != 0)
            {
                page.modTime = modTime;
                broken = broken || !Exists(*keyStore, TimeDirtyKey(modTime, page.pageId)) ||
                         !Exists(*keyStore, ObjectDirtyKey(page.objectId, modTime, page.pageId));
            }
            if (!broken && checker(page, modTime != 0))
            {
                return true;
            }
            rejected = std::move(page);
            restart = true;
            return false;
        });
        if (restart)
        {
            if (rejected.modTime != 0)
            {
                droppedDirty.insert(rejected.objectId);
            }
            // The remover changes the records under the scan, so the scan starts again after the
            // removed page; starting past it also ends the walk when a remover leaves it in place.
            remover(rejected);
            restart = rejected.pageId != PageDescriptor::noPage;
            range = PhysicalFrom(rejected.pageId + 1);
        }
    }
    damagedPages.clear();
    ReportDroppedDirtyData(droppedDirty);
}

} // namespace BlockStore
