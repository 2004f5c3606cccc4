// Kills a child that changes the cache's bookkeeping over LMDB in cache transactions (allocator,
// LRU eviction and page map) and writes the pages' bytes to the page file, then reopens the files
// through the recovery opens and checks that every committed transaction is there whole and none
// in part: the pages mapped, their dirty state, the allocator's free list and locked pages, the
// page map's totals against its records, and the bytes of every mapped page.

#include "BlockStore/Cache/ActorRunner.h"
#include "BlockStore/Cache/AllocatorRecords.h"
#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/PageMapFixture.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/KilledChild.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace CacheBookkeepingCrashTestLocal {

using namespace BlockStore;

constexpr CacheVersion cacheVersion = 4;
constexpr std::uint64_t pageSize = 4096;
constexpr std::uint64_t pageCount = 48;

enum class Kind : std::int32_t
{
    Reserve = 1, // a page from the allocator, not yet mapped
    Map,         // the reserved page mapped, locked and dirty, its bytes written before
    Clean,       // a dirty page marked clean and unlocked
    Remove,      // a mapped page unmapped and freed
};

enum class Phase : std::int32_t
{
    Committing, // the transaction is about to commit
    Committed,
    Holding, // held inside the commit of the transaction, until killed
};

struct Report
{
    Phase phase;
    Kind kind;
    std::int64_t transaction;
    std::uint64_t page;
    std::uint32_t object;
    std::uint32_t block;
};

// The bytes of a mapped page, which tell its block apart from every other block.
std::string PageBytes(std::uint32_t object, std::uint32_t block)
{
    std::string bytes(pageSize, '\0');
    const std::string tag = "object " + std::to_string(object) + " block " + std::to_string(block);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = tag[i % tag.size()];
    }
    return bytes;
}

PageDescriptor Descriptor(std::uint64_t page, std::uint32_t object, std::uint32_t block)
{
    PageDescriptor descriptor;
    descriptor.objectId = FileId(1, object);
    descriptor.blockId = block;
    descriptor.pageId = page;
    descriptor.storedBytes = static_cast<std::uint32_t>(pageSize);
    descriptor.checksum = "sum";
    descriptor.version = Version(1, object * 1000 + block);
    return descriptor;
}

// The cache's files in one folder and the bookkeeping over them, as the cache puts them together.
struct CacheFiles
{
    explicit CacheFiles(const boost::filesystem::path& folder)
        : pageFile(cacheVersion, (folder / "store").string(), pageSize)
        , store(std::make_shared<TransactionKeyStore>(
              [folder](PersistentKeyStore::ResourcePolicy policy) {
                  auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
                  lmdb->Open(folder / "meta", policy);
                  return std::static_pointer_cast<KeyStore>(lmdb);
              }))
        , transaction(std::make_shared<CacheTransaction>(store))
        , allocator(CacheAllocator::Params{
              cacheVersion, std::make_unique<LRUEviction>(store, transaction), store, transaction})
        , mapper(CacheMapper::Params{store, transaction, nullptr})
    {
        allocator.SetPageCountProvider(&pageFile);
    }

    CacheStore pageFile;
    std::shared_ptr<TransactionKeyStore> store;
    std::shared_ptr<CacheTransaction> transaction;
    CacheAllocator allocator;
    CacheMapper mapper;
};

struct MappedPage
{
    std::uint32_t object;
    std::uint32_t block;
    bool dirty;
};

// What the committed transactions made of the bookkeeping.
struct Model
{
    void Apply(const Report& report)
    {
        switch (report.kind)
        {
        case Kind::Reserve:
            reserved.insert(report.page);
            freed.erase(report.page);
            break;
        case Kind::Map:
            reserved.erase(report.page);
            mapped[report.page] = {report.object, report.block, true};
            break;
        case Kind::Clean:
            mapped[report.page].dirty = false;
            break;
        case Kind::Remove:
            mapped.erase(report.page);
            freed.insert(report.page);
            break;
        }
    }

    std::map<std::uint64_t, MappedPage> mapped;
    std::set<std::uint64_t> reserved;
    std::set<std::uint64_t> freed;
};

class CacheBookkeepingCrashTest : public ::testing::Test
{
protected:
    // Runs cache operations chosen by a fixed sequence of random numbers, reporting each
    // transaction before and after its commit; with `holdAt` set, holds inside the commit of that
    // transaction (after its first record reached the database transaction) until killed.
    [[noreturn]] static void RunChild(const boost::filesystem::path& folder, int fd,
                                      std::int64_t holdAt)
    {
        ActorRunner runner;
        CacheFiles files(folder);
        std::int64_t current = 0;
        int recordsApplied = 0;
        const auto report = [fd](Phase phase, Kind kind, std::int64_t transaction,
                                 const PageDescriptor& page) {
            const Report sent{phase,
                              kind,
                              transaction,
                              page.pageId,
                              static_cast<std::uint32_t>(page.objectId.GetCounter()),
                              page.blockId};
            if (::write(fd, &sent, sizeof(sent)) != static_cast<ssize_t>(sizeof(sent)))
            {
                ::_exit(2);
            }
        };
        Kind currentKind = Kind::Reserve;
        PageDescriptor currentPage;
        if (holdAt > 0)
        {
            DebugPointManager::Enable();
            // The wait action of the store's batch holds here instead of sleeping.
            SetDebugWaitSleep([&](std::chrono::seconds) {
                if (current == holdAt && ++recordsApplied == 2)
                {
                    report(Phase::Holding, currentKind, current, currentPage);
                    for (;;)
                    {
                        ::pause();
                    }
                }
            });
        }

        runner.Run([&] {
            files.pageFile.Open(false);
            files.pageFile.Resize(pageCount);
            {
                TransactionScope scope(files.transaction.get());
                files.allocator.Open(false);
                files.mapper.Open(false, cacheVersion);
                scope.Commit();
            }
            if (holdAt > 0)
            {
                DebugPointManager::Instance().GetControl()->Arm("DbWriteBatch.ApplyAll", "Wait3", 0,
                                                                1);
            }

            // The child's own view, to choose operations that make sense.
            std::map<std::uint64_t, PageDescriptor> mapped;
            std::mt19937 random(4141);
            const auto commit = [&](TransactionScope& scope, Kind kind,
                                    const PageDescriptor& page) {
                currentKind = kind;
                currentPage = page;
                report(Phase::Committing, kind, current, page);
                scope.Commit();
                report(Phase::Committed, kind, current, page);
            };
            for (std::uint32_t step = 0;; ++step)
            {
                const unsigned choice = random() % 10;
                const bool full = mapped.size() + 1 >= pageCount;
                if ((choice < 5 && !full) || mapped.empty())
                {
                    // A new block: the page is reserved, its bytes written outside any
                    // transaction, then it is mapped as dirty.
                    PageDescriptor page;
                    {
                        ++current;
                        TransactionScope scope(files.transaction.get());
                        page.pageId = files.allocator.New(1).at(0).pageId;
                        commit(scope, Kind::Reserve, page);
                    }
                    page = Descriptor(page.pageId, 1 + step % 7, step);
                    const std::string bytes = PageBytes(1 + step % 7, step);
                    CurrentActor()->Await(
                        files.pageFile.Save(page.pageId, 0, MemRange(bytes.data(), bytes.size())));
                    {
                        ++current;
                        TransactionScope scope(files.transaction.get());
                        files.allocator.Lock({page});
                        PageDescriptor unsized = page;
                        unsized.storedBytes = PageDescriptor::unsetSize;
                        const ExtendedObjectId object(page.objectId);
                        files.mapper.MapPages(object, {unsized});
                        files.mapper.UpdateStoredSize(object, {page});
                        page.modTime = files.mapper.NextModTime();
                        files.mapper.MarkPagesDirty({page});
                        commit(scope, Kind::Map, page);
                    }
                    mapped[page.pageId] = page;
                    continue;
                }
                auto chosen = mapped.begin();
                std::advance(chosen, random() % mapped.size());
                PageDescriptor page = chosen->second;
                ++current;
                TransactionScope scope(files.transaction.get());
                if (choice < 8 && page.modTime != 0)
                {
                    files.mapper.MarkPagesClean({page});
                    files.allocator.Unlock({page});
                    commit(scope, Kind::Clean, page);
                    chosen->second.modTime = 0;
                }
                else
                {
                    files.mapper.UnmapPages(ExtendedObjectId(page.objectId),
                                            BlockInterval{page.blockId, page.blockId + 1},
                                            [](const PageDescriptor&) {});
                    files.allocator.Delete({page});
                    commit(scope, Kind::Remove, page);
                    mapped.erase(chosen);
                }
            }
        });
        ::_exit(3);
    }

    struct Outcome
    {
        Model committed;
        // The transaction that may or may not have reached the database.
        std::optional<Report> inFlight;
        // The transaction the child held inside its commit.
        std::optional<Report> held;
    };

    // Kills the child after `reports` reports, or once it holds.
    static Outcome Crash(const boost::filesystem::path& folder, int reports, std::int64_t holdAt)
    {
        boost::filesystem::create_directories(folder);
        KilledChild child([&](int fd) {
            // Nothing may leave the child: the test runner's copy would go on in it.
            try
            {
                RunChild(folder, fd, holdAt);
            }
            catch (...)
            {}
            ::_exit(4);
        });
        Model committed;
        std::optional<Report> inFlight;
        std::optional<Report> held;
        Report report{};
        for (int n = 0; !held && n < reports && child.Read(report); ++n)
        {
            if (report.phase == Phase::Committing)
            {
                inFlight = report;
            }
            else if (report.phase == Phase::Committed)
            {
                committed.Apply(report);
                inFlight.reset();
            }
            else
            {
                EXPECT_EQ(report.transaction, holdAt);
                held = report;
            }
        }
        child.Kill();
        // Reports written before the kill: what was committed then is committed now.
        while (!held && child.Read(report))
        {
            if (report.phase == Phase::Committing)
            {
                inFlight = report;
            }
            else if (report.phase == Phase::Committed)
            {
                committed.Apply(report);
                inFlight.reset();
            }
        }
        EXPECT_EQ(held.has_value(), holdAt > 0);
        // A commit held inside its database transaction never completes.
        if (held)
        {
            inFlight.reset();
        }
        return {committed, inFlight, held};
    }

    // How the recovered files differ from the model; empty when they agree.
    static std::string Differences(CacheFiles& files, const CachePageCheck& allocatorCheck,
                                   const Model& model, ActorRunner& runner)
    {
        std::ostringstream differences;
        std::map<std::uint64_t, MappedPage> found;
        for (auto it = files.store->GetIterator(PageMapRecords::AllPhysical()); it->IsValid();
             it->MoveNext())
        {
            const PageDescriptor page = PageMapRecords::DecodePhysical(ConstTuple(it->GetKey()),
                                                                       ConstTuple(it->GetValue()));
            found[page.pageId] = {static_cast<std::uint32_t>(page.objectId.GetCounter()),
                                  page.blockId, files.mapper.IsDirty(page.pageId)};
        }
        for (const auto& [page, expected] : model.mapped)
        {
            const auto it = found.find(page);
            if (it == found.end() || it->second.object != expected.object ||
                it->second.block != expected.block || it->second.dirty != expected.dirty)
            {
                differences << "page " << page << " is not mapped as committed\n";
                continue;
            }
            PageDescriptor descriptor = files.mapper.LookupPage(page);
            if (!allocatorCheck(descriptor, expected.dirty))
            {
                differences << "the allocator disagrees about page " << page << "\n";
            }
            std::string bytes(pageSize, '\0');
            BasicMutableBuffer buffer(bytes.data(), bytes.size());
            runner.Run([&] { files.pageFile.Load(page, 0, &buffer); });
            if (bytes != PageBytes(expected.object, expected.block))
            {
                differences << "page " << page << " holds other bytes\n";
            }
        }
        if (found.size() != model.mapped.size())
        {
            differences << found.size() << " pages mapped, " << model.mapped.size()
                        << " committed\n";
        }
        std::set<std::uint64_t> freed;
        for (auto it = files.store->GetIterator(AllocatorRecords::AllFreePages()); it->IsValid();
             it->MoveNext())
        {
            freed.insert(AllocatorRecords::FreePageOf(ConstTuple(it->GetKey())));
        }
        if (freed != model.freed)
        {
            differences << "the free list differs\n";
        }
        std::uint64_t dirty = 0;
        for (const auto& [page, state] : model.mapped)
        {
            dirty += state.dirty ? 1 : 0;
        }
        if (files.allocator.GetLockedPageCount() != dirty ||
            files.allocator.GetEvictablePageCount() !=
                model.mapped.size() - dirty + model.reserved.size())
        {
            differences << "locked " << files.allocator.GetLockedPageCount() << " and evictable "
                        << files.allocator.GetEvictablePageCount() << " pages\n";
        }
        differences << PageMapFixtureLocal::RecordProblems(*files.store, files.mapper);
        return differences.str();
    }

    // Reopens the files as the cache's recovery does and checks them against the committed
    // transactions, or against those and the one in flight.
    static void CheckRecovery(const boost::filesystem::path& folder, const Model& committed,
                              const std::optional<Report>& inFlight)
    {
        ActorRunner runner;
        CacheFiles files(folder);
        const CachePageCheck pageFileCheck =
            runner.Run([&] { return files.pageFile.OpenForRecovery(); });
        EXPECT_FALSE(files.pageFile.WasClosedGracefully());
        CachePageCheck allocatorCheck;
        {
            TransactionScope scope(files.transaction.get());
            auto [version, check] = files.allocator.OpenForRecovery();
            EXPECT_EQ(version, cacheVersion);
            allocatorCheck = check;
            files.mapper.OpenForRecovery(version);
            scope.Commit();
        }
        const std::string asCommitted = Differences(files, allocatorCheck, committed, runner);
        if (!asCommitted.empty())
        {
            ASSERT_TRUE(inFlight) << asCommitted;
            Model withInFlight = committed;
            withInFlight.Apply(*inFlight);
            const std::string asInFlight = Differences(files, allocatorCheck, withInFlight, runner);
            EXPECT_EQ(asInFlight, "") << "as committed:\n" << asCommitted;
        }
        for (const auto& [page, state] : committed.mapped)
        {
            EXPECT_TRUE(pageFileCheck(PageOnlyDescriptor(page), state.dirty));
        }

        // The recovered bookkeeping goes on working and closes cleanly.
        {
            TransactionScope scope(files.transaction.get());
            const PageDescriptors pages = files.allocator.New(1);
            EXPECT_EQ(pages.size(), 1u);
            files.allocator.Close();
            files.mapper.Close();
            scope.Commit();
        }
        runner.Run([&] { files.pageFile.Close(); });
    }
};

TEST_F(CacheBookkeepingCrashTest, EveryCommittedTransactionSurvivesAKillBetweenCommits)
{
    for (const int reports : {9, 40, 131})
    {
        SCOPED_TRACE(reports);
        ScopedTempFolder folder;
        const Outcome outcome = Crash(folder.Path(), reports, 0);
        CheckRecovery(folder.Path(), outcome.committed, outcome.inFlight);
    }
}

TEST_F(CacheBookkeepingCrashTest, ATransactionKilledInsideItsCommitLeavesNothing)
{
    // One transaction of each kind, and one deep into the run.
    std::set<Kind> heldKinds;
    for (const std::int64_t holdAt : {20, 21, 22, 24, 90})
    {
        SCOPED_TRACE(holdAt);
        ScopedTempFolder folder;
        // The child holds long before this many reports.
        const Outcome outcome = Crash(folder.Path(), 10000, holdAt);
        ASSERT_TRUE(outcome.held);
        heldKinds.insert(outcome.held->kind);
        CheckRecovery(folder.Path(), outcome.committed, std::nullopt);
    }
    EXPECT_EQ(heldKinds, (std::set<Kind>{Kind::Reserve, Kind::Map, Kind::Clean, Kind::Remove}));
}

} // namespace CacheBookkeepingCrashTestLocal
