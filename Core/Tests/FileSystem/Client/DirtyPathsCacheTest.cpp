// The dirty-paths cache inside a scripted owner actor on the virtual clock, over a block cache
// stand-in whose answer can be held back and a path table whose lookups can suspend: the subtree
// answers, the events and notifications that keep it current or stale, and the interleavings in
// which an event arrives while a reload is suspended.

#include "FileSystem/Client/DirtyPathsCache.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FsNotification.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/PathTable.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace DirtyPathsCacheTestLocal {
namespace {

FileId Id(std::uint64_t counter)
{
    return FileId(1, counter);
}

// The block cache: answers the dirty set as it stood when the query arrived, after `holdMs` of
// virtual time when that is set.
class HeldDataCache : public RecordingDataCache
{
public:
    HeldDataCache()
        : RecordingDataCache(std::make_shared<CallLog>())
    {}

    std::unordered_set<FileId> GetDirtyObjects() override
    {
        ++asked;
        if (fail)
        {
            THROW_EXCEPTION(InvalidStateException("cache refused"));
        }
        const std::unordered_set<FileId> answer = dirty;
        if (holdMs > 0)
        {
            Sleep(holdMs);
        }
        return answer;
    }

    std::unordered_set<FileId> dirty;
    std::int64_t holdMs = 0;
    int asked = 0;
    bool fail = false;
};

class DirtyPathsCacheTest : public ::testing::Test
{
protected:
    DirtyPathsCacheTest()
    {
        dataCacheRef = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
            auto actor = std::make_unique<HeldDataCache>();
            dataCache = actor.get();
            return actor;
        });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        std::promise<void> built;
        owner->Tell(std::make_unique<ScriptMessage>([this, &built](ResumableActor& self) {
                        paths.owner = &self;
                        cache = std::make_unique<DirtyPathsCache>(&self, &paths, dataCacheRef);
                        built.set_value();
                    }),
                    nullptr);
        system.RunUntilIdle();
        built.get_future().get();
    }

    // Starts the work as a call of the owner and runs the actors until idle; the future is ready
    // only when the work did not stay suspended.
    template <typename Work>
    auto Begin(Work work)
    {
        auto future = ActorsTest::SendScript(owner, std::move(work));
        system.RunUntilIdle();
        return future;
    }

    template <typename Work>
    auto InOwner(Work work)
    {
        auto future = Begin(std::move(work));
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("the owner's call did not complete");
        }
        return future.get();
    }

    ~DirtyPathsCacheTest() override
    {
        // The cache's mutex belongs to the owner: gone before it.
        InOwner([this] { cache.reset(); });
        system.StopActor(owner, 10);
        system.StopActor(dataCacheRef, 10);
        system.Stop(10);
    }

    bool Dirty(const std::string& query)
    {
        return InOwner([this, query] { return cache->HasDirtyPathsUnder(query); });
    }

    // The file is dirty in the block cache at the path.
    void MakeDirty(std::uint64_t counter, const std::string& path)
    {
        paths.paths[counter] = path;
        dataCache->dirty.insert(Id(counter));
    }

    void Notify(const FsNotification& notification)
    {
        InOwner([&] { cache->OnNotification(notification); });
    }

    TestActorSystem system;
    HeldDataCache* dataCache = nullptr;
    ActorRef dataCacheRef;
    ActorRef owner;
    FsTest::PathTable paths;
    std::unique_ptr<DirtyPathsCache> cache;
};

} // namespace

TEST_F(DirtyPathsCacheTest, ANewCacheAsksTheBlockCacheOnceAndThenAnswersFromItsMaps)
{
    MakeDirty(1, "a/b/c");
    EXPECT_TRUE(cache->IsStale());
    EXPECT_TRUE(Dirty("a"));
    EXPECT_FALSE(cache->IsStale());
    EXPECT_FALSE(Dirty("x"));
    EXPECT_TRUE(Dirty("a/b"));
    EXPECT_EQ(dataCache->asked, 1);
    EXPECT_EQ(paths.lookups, 1);
}

TEST_F(DirtyPathsCacheTest, SubtreeAnswersFollowPathElementsNotText)
{
    struct Case
    {
        std::vector<std::string> dirty;
        std::string query;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"a/b/c"}, "a", true},
        {{"a/b/c"}, "a/b", true},
        {{"a/b/c"}, "a/b/c", true},
        {{"a/b/c"}, "a/bc", false},
        {{"a/b/c"}, "a/b.txt", false},
        {{"a/b/c"}, "a/b/c/d", false},
        {{"a/b/c"}, "x", false},
        // Siblings that sort between the directory and its children in plain text order.
        {{"a/b/c", "a/b.txt", "a/b-old"}, "a/b", true},
        {{"a/b.txt", "a/b-old"}, "a/b", false},
        {{"dir.txt", "dir/file"}, "dir", true},
        {{"dir.txt"}, "dir", false},
        {{"dir.txt"}, "dir.txt", true},
        // The root, however written, covers every dirty file and only them.
        {{"a/b/c"}, "", true},
        {{"a/b/c"}, "/", true},
        {{}, "", false},
        // Paths as callers write them: a leading or trailing separator, doubled separators, and
        // names in another letter case (the filespace resolves names without regard to case).
        {{"a/b/c"}, "/a/b/", true},
        {{"a/b/c"}, "a//b", true},
        {{"a/b/c"}, "A/B", true},
        {{"Docs/Report.docx"}, "docs", true},
        {{"a/b/c", "B/x"}, "A", true},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.query);
        dataCache->dirty.clear();
        paths.paths.clear();
        std::uint64_t counter = 1;
        for (const std::string& path : each.dirty)
        {
            MakeDirty(counter++, path);
        }
        Notify(PathChangedNotification(Id(999), 2));
        EXPECT_EQ(Dirty(each.query), each.expected);
    }
}

TEST_F(DirtyPathsCacheTest,
       DirtyAndCleanEventsKeepACurrentCacheCurrentAndAreLeftToTheReloadOtherwise)
{
    paths.paths = {{1, "a/one"}, {2, "b/two"}};
    // Stale: recorded nowhere; the reload reads the block cache instead.
    InOwner([this] {
        cache->AddFile(Id(1));
        cache->RemoveFile(Id(2));
    });
    EXPECT_EQ(paths.lookups, 0);
    dataCache->dirty = {Id(2)};
    EXPECT_FALSE(Dirty("a"));
    EXPECT_TRUE(Dirty("b"));

    InOwner([this] { cache->AddFile(Id(1)); });
    EXPECT_TRUE(Dirty("a"));
    InOwner([this] { cache->RemoveFile(Id(2)); });
    EXPECT_FALSE(Dirty("b"));
    // An id that is not cached changes nothing.
    InOwner([this] { cache->RemoveFile(Id(77)); });
    EXPECT_TRUE(Dirty("a"));
    EXPECT_EQ(dataCache->asked, 1);

    // An id that names no entry fails the event and records nothing.
    EXPECT_THROW(InOwner([this] { cache->AddFile(Id(55)); }), InvalidKeyException);
    EXPECT_FALSE(cache->IsStale());
    InOwner([this] { cache->RemoveFile(Id(55)); });
    EXPECT_TRUE(Dirty("a"));
}

TEST_F(DirtyPathsCacheTest, TwoDirtyIdsAtOnePathStayDirtyUntilBothAreClean)
{
    // A file replaced under its name before the old one's notification arrived.
    paths.paths = {{1, "x/report"}, {2, "x/report"}};
    EXPECT_FALSE(Dirty("x"));
    InOwner([this] {
        cache->AddFile(Id(1));
        cache->AddFile(Id(2));
        cache->RemoveFile(Id(1));
    });
    EXPECT_TRUE(Dirty("x"));
    InOwner([this] { cache->RemoveFile(Id(2)); });
    EXPECT_FALSE(Dirty("x"));
}

TEST_F(DirtyPathsCacheTest, PathNotificationsMakeTheCacheStaleOnlyWhenDirtyFilesMayHaveMoved)
{
    constexpr std::uint8_t File = 1;
    constexpr std::uint8_t Dir = 2;
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<FsNotification>()> make;
        bool stale;
    };
    const FileId dirty = Id(1);
    const FileId clean = Id(2);
    const std::vector<Case> cases = {
        {"a renamed directory with nothing dirty below",
         [&] { return std::make_unique<PathMovedNotification>(Id(3), "d", Dir, Id(4), Id(5)); },
         true},
        {"a changed directory",
         [&] { return std::make_unique<PathChangedNotification>(Id(3), Dir); }, true},
        {"an entry of unknown type deleted",
         [&] { return std::make_unique<PathDelNotification>(Id(3), Id(4), "n", 0); }, true},
        {"a clean file changed",
         [&] { return std::make_unique<PathChangedNotification>(clean, File); }, false},
        {"a clean file moved",
         [&] { return std::make_unique<PathMovedNotification>(clean, "c", File, Id(4), Id(5)); },
         false},
        {"a dirty file changed",
         [&] { return std::make_unique<PathChangedNotification>(dirty, File); }, true},
        {"a dirty file deleted",
         [&] { return std::make_unique<PathDelNotification>(dirty, Id(4), "f", File); }, true},
        {"metadata of a dirty file", [&] { return std::make_unique<MetadataNotification>(dirty); },
         false},
        {"an attribute of a directory",
         [&] { return std::make_unique<AttrNotification>(Id(3), "x"); }, false},
        {"a deleted id", [&] { return std::make_unique<FileIdDeletedNotification>(dirty); }, false},
        {"a statistic", [&] { return std::make_unique<DataSizeChangedNotification>(5); }, false},
    };
    MakeDirty(1, "a/f");
    paths.paths[2] = "a/g";
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(Dirty("a"));
        ASSERT_FALSE(cache->IsStale());
        const int asked = dataCache->asked;
        Notify(*each.make());
        EXPECT_EQ(cache->IsStale(), each.stale);
        EXPECT_TRUE(Dirty("a"));
        EXPECT_EQ(dataCache->asked, asked + (each.stale ? 1 : 0));
    }
}

TEST_F(DirtyPathsCacheTest, AReloadSkipsIdsThatNameNoEntryAndRetriesAfterAnyOtherFailure)
{
    MakeDirty(1, "a/f");
    dataCache->dirty.insert(Id(99));
    EXPECT_TRUE(Dirty("a"));
    EXPECT_FALSE(cache->IsStale());

    Notify(PathChangedNotification(Id(3), 2));
    dataCache->fail = true;
    EXPECT_THROW(Dirty("a"), InvalidStateException);
    EXPECT_TRUE(cache->IsStale());
    dataCache->fail = false;
    paths.brokenIds = {1};
    EXPECT_THROW(Dirty("a"), std::runtime_error);
    EXPECT_TRUE(cache->IsStale());
    paths.brokenIds.clear();
    EXPECT_TRUE(Dirty("a"));
    EXPECT_FALSE(cache->IsStale());
}

TEST_F(DirtyPathsCacheTest, UpdateFilePathMovesTheDirtyMarkOnlyWhenThePathChanged)
{
    MakeDirty(1, "old/f");
    EXPECT_TRUE(Dirty("old"));
    const int lookups = paths.lookups;
    InOwner([this] { cache->UpdateFilePath(Id(1)); });
    EXPECT_TRUE(Dirty("old"));
    EXPECT_EQ(paths.lookups, lookups + 1);

    paths.paths[1] = "new/f";
    InOwner([this] { cache->UpdateFilePath(Id(1)); });
    EXPECT_FALSE(Dirty("old"));
    EXPECT_TRUE(Dirty("new"));
    // An id that is not cached is not even looked up; a failed lookup changes nothing.
    InOwner([this] { cache->UpdateFilePath(Id(7)); });
    paths.brokenIds = {1};
    EXPECT_THROW(InOwner([this] { cache->UpdateFilePath(Id(1)); }), std::runtime_error);
    EXPECT_TRUE(Dirty("new"));
    EXPECT_FALSE(cache->IsStale());
    EXPECT_EQ(dataCache->asked, 1);
}

TEST_F(DirtyPathsCacheTest, AMoveMakesTheCacheStaleOnlyWhenItsSourceHeldDirtyData)
{
    MakeDirty(1, "src/f");
    paths.paths[2] = "other/g";
    InOwner([this] { cache->OnPathMoved("src"); });
    // Stale: nothing to look at, and no reload for it.
    EXPECT_EQ(dataCache->asked, 0);
    EXPECT_TRUE(Dirty("src"));

    InOwner([this] { cache->OnPathMoved("/other/"); });
    EXPECT_FALSE(cache->IsStale());
    InOwner([this] { cache->OnPathMoved("/src/"); });
    EXPECT_TRUE(cache->IsStale());
    paths.paths[1] = "dst/f";
    EXPECT_TRUE(Dirty("dst"));
    EXPECT_FALSE(Dirty("src"));
}

// A reload is suspended while the block cache answers and while it resolves paths; what arrives
// then must not be lost when the reload ends. An event before the reload asked the block cache is
// in its answer; one after it is not, and only a second reload can see it.
TEST_F(DirtyPathsCacheTest, EventsWhileAReloadWaitsForTheBlockCacheAreNotLost)
{
    struct Case
    {
        const char* what;
        bool dirtyBefore;
        bool dirtyAfter;
    };
    const std::vector<Case> cases = {
        {"a file turning dirty after the answer was taken", false, true},
        {"a file turning clean after the answer was taken", true, false},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.what);
        Notify(PathChangedNotification(Id(999), 2));
        paths.paths[5] = "work/file";
        dataCache->dirty.clear();
        if (each.dirtyBefore)
        {
            dataCache->dirty.insert(Id(5));
        }
        dataCache->holdMs = 100;
        const int asked = dataCache->asked;
        auto query = Begin([this] { return cache->HasDirtyPathsUnder("work"); });
        ASSERT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

        // The block cache changes its mind and tells the owner while the answer is on its way.
        if (each.dirtyAfter)
        {
            dataCache->dirty.insert(Id(5));
            InOwner([this] { cache->AddFile(Id(5)); });
        }
        else
        {
            dataCache->dirty.erase(Id(5));
            InOwner([this] { cache->RemoveFile(Id(5)); });
        }
        dataCache->holdMs = 0;
        system.AdvanceTime(100);
        ASSERT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(query.get(), each.dirtyAfter);
        EXPECT_EQ(dataCache->asked, asked + 2);
        EXPECT_FALSE(cache->IsStale());
        EXPECT_EQ(Dirty("work"), each.dirtyAfter);
    }
}

TEST_F(DirtyPathsCacheTest, ARenameWhileAReloadResolvesPathsIsNotLost)
{
    MakeDirty(1, "d/f");
    paths.holdIds = {1};
    paths.holdMs = 50;
    auto query = Begin([this] { return cache->HasDirtyPathsUnder("e"); });
    ASSERT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The reload has read "d/f"; the directory is renamed to "e" before its answer arrives.
    paths.paths[1] = "e/f";
    paths.holdIds.clear();
    Notify(PathMovedNotification(Id(3), "e", 2, Id(4), Id(4)));
    system.AdvanceTime(50);
    ASSERT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(query.get());
    EXPECT_FALSE(Dirty("d"));
    EXPECT_EQ(dataCache->asked, 2);
}

TEST_F(DirtyPathsCacheTest, AnEventWaitingForTheReloadsLockIsAppliedAfterIt)
{
    MakeDirty(1, "a/f");
    paths.paths[2] = "b/g";
    paths.holdIds = {1};
    paths.holdMs = 50;
    auto query = Begin([this] { return cache->HasDirtyPathsUnder("a"); });
    // The reload holds the lock while it resolves: the event waits, then finds the cache current.
    dataCache->dirty.insert(Id(2));
    auto event = Begin([this] { cache->AddFile(Id(2)); });
    EXPECT_EQ(event.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    system.AdvanceTime(50);
    ASSERT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(query.get());
    ASSERT_EQ(event.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    event.get();
    paths.holdIds.clear();
    EXPECT_TRUE(Dirty("b"));
    EXPECT_EQ(dataCache->asked, 1);
}

} // namespace DirtyPathsCacheTestLocal
