/*
 * Supplies tests of the page map with an in-memory world to run it in and a checker for what it
 * leaves behind. A test makes a mapper over the shared store, transaction and observer, then
 * changes it inside committed transactions. The checker then reads the raw records back from the
 * store and compares them with each other and with the mapper's running totals. It only collects
 * text, so one run can show several broken rules at once.
 */
#pragma once

#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/Interfaces/CacheObserver.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "BlockStore/Cache/TransactionScope.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace PageMapFixtureLocal {

// Records what the page map tells the cache observer, in order: ("dirty" | "clean", file).
struct RecordingCacheObserver final : BlockStore::CacheObserver
{
    void OnFileDirty(const FileId& id) override { events.emplace_back("dirty", id); }
    void OnFileClean(const FileId& id) override { events.emplace_back("clean", id); }
    void OnFileUnpinned(const FileId& id) override { events.emplace_back("unpinned", id); }
    // This event concerns no single file, so it carries a default FileId to fit the pair.
    void OnAllUnpinned() override { events.emplace_back("all unpinned", FileId()); }

    std::vector<std::pair<std::string, FileId>> events;
};

// A live page of file (1, object) for `block` on `page`, with a set size and a checksum.
inline BlockStore::PageDescriptor
MakePage(std::uint64_t object, std::uint32_t block, std::uint64_t page,
         std::uint32_t storedBytes = 100,
         std::uint32_t snapshotId = BlockStore::PageDescriptor::liveSnapshot)
{
    BlockStore::PageDescriptor descriptor;
    descriptor.objectId = FileId(1, object);
    descriptor.snapshotId = snapshotId;
    descriptor.pageId = page;
    descriptor.blockId = block;
    descriptor.storedBytes = storedBytes;
    // Checksum and version both follow from the page number, so pages with different numbers
    // differ in both: page 10 gets "c10" and Version(1, 11).
    descriptor.checksum = "c" + std::to_string(page);
    descriptor.version = Version(1, page + 1);
    return descriptor;
}

// What the records say when checked against each other: an empty text when every page has one
// logical and one physical record that agree, the dirty records and both dirty indexes agree,
// and the mapper's three totals equal the sums of the records; otherwise one line per problem.
inline std::string RecordProblems(KeyStore& store, BlockStore::CacheMapper& mapper)
{
    using namespace BlockStore;
    using namespace BlockStore::PageMapRecords;
    std::ostringstream problems;
    // Physical records are loaded first, by page id, so that each logical record can be looked up
    // by the page it names.
    std::map<std::uint64_t, PageDescriptor> physical;
    for (auto it = store.GetIterator(AllPhysical()); it->IsValid(); it->MoveNext())
    {
        const PageDescriptor page =
            DecodePhysical(ConstTuple(it->GetKey()), ConstTuple(it->GetValue()));
        physical[page.pageId] = page;
    }
    std::size_t logicalCount = 0;
    for (const KeyRange& range : {AllLive(), AllSnapshots()})
    {
        for (auto it = store.GetIterator(range); it->IsValid(); it->MoveNext())
        {
            ++logicalCount;
            const PageDescriptor logical =
                DecodeLogical(ConstTuple(it->GetKey()), ConstTuple(it->GetValue()));
            const auto found = physical.find(logical.pageId);
            if (found == physical.end() || found->second.objectId != logical.objectId ||
                found->second.snapshotId != logical.snapshotId ||
                found->second.blockId != logical.blockId ||
                found->second.storedBytes != logical.storedBytes ||
                found->second.pinned != logical.pinned)
            {
                problems << "logical " << logical << " disagrees with its physical record\n";
            }
        }
    }
    // The loop above starts from logical records, so it misses a physical record that no logical
    // one names, and two agreeing logical records for one page. The counts show both: the latter
    // gives 2 logical for 1 physical.
    if (logicalCount != physical.size())
    {
        problems << logicalCount << " logical records for " << physical.size()
                 << " physical ones\n";
    }
    std::int64_t cached = 0;
    std::int64_t dirty = 0;
    std::uint64_t pinned = 0;
    std::size_t dirtyCount = 0;
    for (const auto& [pageId, page] : physical)
    {
        // A page mapped before its size is known adds no bytes: sizes 100, unset and 50 give 150
        // cached bytes.
        const std::int64_t bytes =
            page.storedBytes == PageDescriptor::unsetSize ? 0 : page.storedBytes;
        cached += bytes;
        pinned += page.pinned ? 1 : 0;
        Tuple value;
        if (CacheRecords::TryReadValue(store, DirtyKey(pageId), value))
        {
            ++dirtyCount;
            dirty += bytes;
            const std::uint64_t time = DirtyTimeOf(value);
            // Time 0 is a problem in itself, even if both index entries exist for it.
            if (time == 0 || !store.Exists(TimeDirtyKey(time, pageId).GetMemRange()) ||
                !store.Exists(ObjectDirtyKey(page.objectId, time, pageId).GetMemRange()))
            {
                problems << "dirty page " << pageId << " lacks an index at time " << time << "\n";
            }
        }
    }
    // The lookups above start from mapped pages and cannot see leftovers. If a page marked dirty
    // at 100 moved to 200 but kept its old time entry, the lookup at 200 would succeed, while this
    // count finds 2 entries for 1 dirty page.
    const auto count = [&store](const KeyRange& range) {
        std::size_t n = 0;
        for (auto it = store.GetIterator(range); it->IsValid(); it->MoveNext())
        {
            ++n;
        }
        return n;
    };
    if (count(AllDirty()) != dirtyCount || count(AllObjectDirty()) != dirtyCount ||
        count(AllTimeDirty()) != dirtyCount)
    {
        problems << "dirty records and indexes differ in number: D " << count(AllDirty()) << ", O "
                 << count(AllObjectDirty()) << ", T " << count(AllTimeDirty())
                 << ", dirty mapped pages " << dirtyCount << "\n";
    }
    if (mapper.GetCachedBytes() != cached || mapper.GetDirtyBytes() != dirty ||
        mapper.GetPinnedPageCount() != pinned)
    {
        problems << "totals (" << mapper.GetCachedBytes() << ", " << mapper.GetDirtyBytes() << ", "
                 << mapper.GetPinnedPageCount() << ") differ from the records (" << cached << ", "
                 << dirty << ", " << pinned << ")\n";
    }
    return problems.str();
}

// A page map's surroundings: the in-memory bookkeeping store and the cache's transaction over it,
// and an observer that records what the page map tells it.
struct PageMapWorld
{
    std::unique_ptr<BlockStore::CacheMapper> MakeMapper()
    {
        // The mapper is not opened here; the caller does that, inside Commit. It is given the
        // observer's address, so it must not outlive this world.
        return std::make_unique<BlockStore::CacheMapper>(
            BlockStore::CacheMapper::Params{bookkeeping.store, transaction, &observer});
    }

    // Runs `change` in one committed cache transaction.
    template <typename Change>
    void Commit(Change&& change)
    {
        // If `change` throws, Commit is not reached. A fatal gtest assertion inside a lambda only
        // returns from the lambda, so the commit still follows.
        BlockStore::TransactionScope scope(transaction.get());
        change();
        scope.Commit();
    }

    bool HasRecord(const ConstTuple& key) { return bookkeeping.store->Exists(key.GetMemRange()); }

    // Must stay declared before `transaction`, whose initializer reads bookkeeping.store.
    BookkeepingStore bookkeeping;
    std::shared_ptr<BlockStore::CacheTransaction> transaction =
        std::make_shared<BlockStore::CacheTransaction>(bookkeeping.store);
    RecordingCacheObserver observer;
};

// As a base class, the world is destroyed after the members of a derived test, so a mapper held
// there goes before the observer it points to.
class PageMapFixture : public ::testing::Test, protected PageMapWorld
{};

} // namespace PageMapFixtureLocal
