// The file-system actor's pinning over the real actor on the in-memory file store and the client
// metadata store, with a recording preload manager under "Preloader".

#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Metadata/FsNotification.h"
#include "Support/FileSystem/PinningFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace PinningFileSystemActorTestLocal {

using FsActorTest::ProbedFileSystemActor;
using PinningTest::FakePinningPreloadManager;
using Calls = std::vector<std::string>;

// The preloader exists from the start, but the file-system actor learns of it only through Init,
// so a test can look at the behaviour before and after that step. Requests go through `w.world`,
// and their effects are read back from the preloader's log and from the stored setting.
class PinningFileSystemActorTest : public ::testing::Test
{
protected:
    PinningFileSystemActorTest()
    {
        // EXPECT is used because ASSERT returns from the function and cannot stand in a
        // constructor; after a failed start the rest of the setup still runs.
        EXPECT_TRUE(w.Start());
        preloader =
            w.world.system.CreateActorOf(w.world.system.GetDefaultDispatcher(), "Preloader", [] {
                return std::make_unique<FakePinningPreloadManager>();
            });
        // Lets the queued creation work finish before a test body sends its first request.
        w.world.system.RunUntilIdle();
    }

    // Creates the directory and closes its handle at once. The id is what the tests go on with, to
    // name the entry in expected calls and settings.
    FileId Dir(const std::string& path)
    {
        const FileHandle handle = w.world.Call(&FileSystem::CreateDir, FileSystem::path(path));
        w.world.Call(&FileSystem::Close, handle);
        return handle.fileId;
    }
    FileId File(const std::string& path)
    {
        const FileHandle handle =
            w.world.Call(&FileSystem::Create, FileSystem::path(path), FileSystem::LockingOptions());
        w.world.Call(&FileSystem::Close, handle);
        return handle.fileId;
    }
    // The actor is given a weak reference, while the fixture's `preloader` member keeps the strong
    // one for the whole test.
    void Init() { w.world.Call(&FileSystemControl::InitPinningManager, ActorRefWeak(preloader)); }
    FileId Pin(const std::string& path)
    {
        return w.world.Call(&FileSystem::Pin, FileSystem::path(path)).fileId;
    }
    bool IsPinned(const std::string& path)
    {
        return w.world.Call(&FileSystem::IsPinned, FileSystem::path(path));
    }
    // Runs inside the preloader actor, which owns the list. The swap leaves the list empty, so
    // each look compares just the calls made since the previous one.
    Calls TakeCalls()
    {
        return ActorsTest::RunInActor<FakePinningPreloadManager>(w.world.system, preloader,
                                                                 [](FakePinningPreloadManager& p) {
                                                                     Calls calls;
                                                                     calls.swap(p.calls);
                                                                     return calls;
                                                                 });
    }
    // Reads the saved setting and not the manager's own list, so a test can tell a pin held in
    // memory from one that was also written.
    std::vector<std::string> Stored()
    {
        return ActorsTest::RunInActor<RecordingConfigManager>(
            w.world.system, w.world.configManager,
            [](RecordingConfigManager& c) { return PinningTest::StoredRoots(c); });
    }
    // Builds the log text the fake preloader writes for a start, such as "Start <id> pin"; the
    // type word tells pin, unpin and pre-hydration apart.
    static std::string Start(const FileId& id, const std::string& type)
    {
        return "Start " + id.ToString() + " " + type;
    }

    // Declared before `preloader`, so the actor reference is released before the world whose
    // system runs that actor.
    FsEntriesTest::FsEntriesWorld w;
    ActorRef preloader;
};

// One long scenario in which the steps depend on each other: A stays the single pinned root from
// the Pin after Init until the last Unpin.
TEST_F(PinningFileSystemActorTest, PinUnpinAndTheirQueries)
{
    const FileId a = Dir("A");
    const FileId f = File("A/f");
    const FileId b = Dir("B");

    // Before the preload manager is known, the entry is looked up and nothing is pinned.
    EXPECT_EQ(Pin("A"), a);
    // Pin has just answered with a's id although nothing was pinned, so the returned id proves
    // nothing; the empty root list does.
    EXPECT_TRUE(w.world.Call(&FileSystem::GetPinnedRootIds).empty());

    Init();
    EXPECT_EQ(Pin("A"), a);
    EXPECT_EQ(w.world.Call(&FileSystem::GetPinnedRootIds), std::vector<FileId>{a});
    EXPECT_EQ(w.world.Call(&FileSystemExtended::GetPinnedRootsInfo),
              (std::vector<PinnedEntryInfo>{{"A", a, PinnedEntryKind::Ordinary}}));
    // The file is covered through its parent: A alone is listed as a root, yet A/f counts as
    // pinned.
    EXPECT_TRUE(IsPinned("A/f"));
    EXPECT_FALSE(IsPinned("B"));
    // A single start for the directory; the file inside it gets no call of its own.
    EXPECT_EQ(TakeCalls(), Calls{Start(a, "pin")});
    EXPECT_EQ(Stored(), std::vector<std::string>{a.ToString()});

    // A/f is pinned through A and is no root itself, so it cannot be released alone. For an
    // unknown path the query throws as well, where a plain false would hide the mistake.
    EXPECT_THROW(w.world.Call(&FileSystem::Unpin, FileSystem::path("A/f")), InvalidStateException);
    EXPECT_THROW(IsPinned("missing"), InvalidPathException);
    EXPECT_THROW(Pin("missing"), InvalidPathException);

    // A write to a pinned file asks the file store to pin its blocks; its pin state holds.
    const auto write = [this](const std::string& path) {
        const FileHandle handle =
            w.world.Call(&FileSystem::Open, FileSystem::path(path), DesiredAccess::Write,
                         FileSystem::LockingOptions(), false);
        const std::string data = "some bytes";
        w.world.Call(&FileSystem::Write, FileContext(handle), MemRange(data.data(), data.size()),
                     std::uint64_t{0});
        w.world.Call(&FileSystem::Close, handle);
        // The store keeps one set of last options, so they are read right after this write and
        // before any other file work.
        return ActorsTest::RunInActor<RecordingFileStore>(
            w.world.system, w.world.fileStore,
            [](RecordingFileStore& store) { return store.lastOptions; });
    };
    EXPECT_TRUE(write("A/f").Has(FileStore::RequestOption::Pin));
    File("B/g");
    // The same write outside the pinned tree carries no Pin option, which shows that the option
    // follows from the entry's pin state.
    EXPECT_FALSE(write("B/g").Has(FileStore::RequestOption::Pin));
    // Nothing since the first start of A has reached the preloader: neither the refused requests,
    // nor the new file, nor the two writes.
    EXPECT_TRUE(TakeCalls().empty());

    // A move out of the pinned tree unpins the file once the actor's follow-up ran.
    w.world.Call(&FileSystem::Move, FileSystem::path("A/f"), FileSystem::path("B/f"), false);
    // The order is part of the check: first the pinned parent that lost the file is restarted,
    // then the file itself is started with the type "unpin".
    EXPECT_EQ(TakeCalls(), (Calls{"RestartParent " + a.ToString(), Start(f, "unpin")}));

    EXPECT_EQ(w.world.Call(&FileSystem::Unpin, FileSystem::path("A")).fileId, a);
    // The file f was released by the move, so unpinning A starts one unpin, for A alone.
    EXPECT_EQ(TakeCalls(), Calls{Start(a, "unpin")});
    EXPECT_TRUE(Stored().empty());
    (void)b;
}

// Pinning needs a mount, a running cache and metadata that is not stale. Each loss of a condition
// stops the preloader, and the roots are started again once all of them hold.
TEST_F(PinningFileSystemActorTest, MountCacheAndFullSyncPausePinning)
{
    const FileId a = Dir("A");
    Init();
    Pin("A");
    // Drops the start made by Pin, so that the lists below hold the calls of the state changes
    // alone.
    TakeCalls();

    w.world.Call(&FileSystemControl::OnUnmounted, std::optional<MountError>());
    w.world.Call(&FileSystemControl::SetCacheRunning, false);
    w.world.Call(&FileSystemControl::OnMounted, MountOptions());
    // The third stop comes from mounting again while the cache is still off: a mount alone does
    // not resume the pins, and the start follows when the cache runs.
    EXPECT_EQ(TakeCalls(), (Calls{"StopAll", "StopAll", "StopAll"}));
    w.world.Call(&FileSystemControl::SetCacheRunning, true);
    EXPECT_EQ(TakeCalls(), Calls{Start(a, "pin")});

    // All metadata invalidated: pinning stops for the unpinning of the cache, then repins.
    w.world.Call(&StaleMetadataObserver::OnStaleMetadataInvalidated);
    EXPECT_EQ(TakeCalls(), (Calls{"StopAll", Start(a, "pin")}));

    // Stale metadata holds pinning back.
    w.world.Call(&StaleMetadataObserver::OnStaleMetadataDetected);
    EXPECT_EQ(TakeCalls(), Calls{"StopAll"});
    const FileId b = Dir("B");
    Pin("B");
    // The pin is accepted and stored while pinning is held back, but its start is postponed; the
    // setting therefore holds two roots and the log no call.
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Stored().size(), 2U);

    // The full sync that the stale metadata started ends, and its end is reported as an
    // invalidation: pinning goes on with both pins, and the next invalidation repins as usual.
    w.world.Call(&StaleMetadataObserver::OnStaleMetadataInvalidated);
    Calls calls = TakeCalls();
    // Both lists are sorted because the order in which the two roots are started is not part of
    // the check.
    std::sort(calls.begin(), calls.end());
    Calls expected{"StopAll", Start(a, "pin"), Start(b, "pin")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    w.world.Call(&StaleMetadataObserver::OnStaleMetadataInvalidated);
    // Again one stop and two starts, now without any stale metadata before it.
    EXPECT_EQ(TakeCalls().size(), 3U);
}

TEST_F(PinningFileSystemActorTest, CreationsDeletionsAndRemoteChangesReachThePins)
{
    const FileId a = Dir("A");
    const FileId c = Dir("C");
    Init();
    Pin("A");
    Pin("C");
    TakeCalls();

    // This directory lies under the pinned A and D lies outside every pin; the id of A/sub is the
    // one that the first notification below names.
    Dir("A/sub");
    Dir("D");

    // A deleted root leaves the setting, and so does a root a move replaces.
    w.world.Call(&FileSystem::DeleteDir, FileSystem::path("C"));
    EXPECT_EQ(Stored(), std::vector<std::string>{a.ToString()});
    File("x");
    File("t");
    Pin("t");
    EXPECT_EQ(Stored().size(), 2U);
    // The last argument lets the move replace t. The pin belonged to t's old id, so it goes with
    // that entry, and x does not inherit it by taking over the name.
    w.world.Call(&FileSystem::Move, FileSystem::path("x"), FileSystem::path("t"), true);
    EXPECT_EQ(Stored(), std::vector<std::string>{a.ToString()});
    EXPECT_EQ(w.world.Call(&FileSystem::GetPinnedRootIds), std::vector<FileId>{a});
    TakeCalls();

    // Another client's changes come as notifications.
    const FileId sub =
        w.world.Call(&FileSystem::GetEntry, FileSystem::path("A/sub"), GetFlags::Type{0}).fileId;
    // The notification is handed to the actor from inside it, so no request of this client is
    // involved in the change.
    w.world.Inside([&](ProbedFileSystemActor& actor) {
        actor.OnMetadataNotification(std::make_unique<MetadataNotification>(sub));
    });
    // The changed directory is started by its own id, although the root that covers it is A.
    EXPECT_EQ(TakeCalls(), Calls{Start(sub, "pin")});
    w.world.Inside([&](ProbedFileSystemActor& actor) {
        // The deletion is only reported here, not requested, and still the root must leave both
        // the list and the setting.
        actor.OnMetadataNotification(std::make_unique<FileIdDeletedNotification>(a));
    });
    EXPECT_TRUE(w.world.Call(&FileSystem::GetPinnedRootIds).empty());
    EXPECT_TRUE(Stored().empty());
    (void)c;
}

// With a share granted on A/A1 alone, A is merely a folder on the way to it, which is why pinning
// A is refused.
TEST_F(PinningFileSystemActorTest, RestrictedViewFoldersCannotBePinned)
{
    Dir("A");
    Dir("A/A1");
    const FsEntry shared =
        w.world.Call(&FileSystem::GetEntry, FileSystem::path("A/A1"), GetFlags::Type{0});
    // The share is tied to the entry by file id and link id together, so both are taken from the
    // looked-up entry.
    FsManager::EntryKey key;
    key.fileId = shared.fileId;
    key.linkId = shared.linkId;
    w.Grant({w.ShareOf(key, Permissions{Permissions::Full})});
    // Fatal on purpose: without the virtual root the checks below would test an ordinary tree.
    ASSERT_TRUE(w.world.Call(&FileSystemControl::IsVirtualRoot));
    Init();

    try
    {
        Pin("A");
        // Reached only when Pin did not throw; an exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE() << "a folder of the restricted view was pinned";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Restricted-view folders cannot be pinned."),
                  std::string::npos);
    }
    // The virtual root may be pinned: its shares are preloaded, the root itself is not.
    EXPECT_EQ(Pin(""), FileId::Root());
    EXPECT_EQ(TakeCalls(), Calls{Start(shared.fileId, "pin")});
    const std::vector<PinnedEntryInfo> entries =
        w.world.Call(&FileSystemExtended::GetPinnedRootsInfo);
    // Fatal because the next lines index the second entry; the first is the root that was asked
    // for, the second the share added for it.
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].fileId, shared.fileId);
    EXPECT_EQ(entries[1].kind, PinnedEntryKind::Artificial);
}

TEST_F(PinningFileSystemActorTest, PreHydrationStartsOnlyOnceThePreloadActorIsKnown)
{
    const FileId a = Dir("A");
    EXPECT_EQ(w.world.Call(&FileSystem::PreHydrate, FileSystem::path("A")).fileId, a);
    // PreHydrate answers with the id even without a preload actor, so the missing call and the
    // empty root list show that nothing began.
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(w.world.Call(&FileSystemExtended::GetPreHydrationRoots).empty());

    // Pre-hydration has its own initialisation, apart from Init; the same fake serves both, and
    // the type in its log tells them apart.
    w.world.Call(&FileSystemControl::InitPreHydrationManager, ActorRefWeak(preloader));
    EXPECT_EQ(w.world.Call(&FileSystem::PreHydrate, FileSystem::path("A")).fileId, a);
    EXPECT_EQ(TakeCalls(), Calls{Start(a, "pre-hydration")});
    EXPECT_THROW(w.world.Call(&FileSystem::PreHydrate, FileSystem::path("missing")),
                 InvalidPathException);
}

} // namespace PinningFileSystemActorTestLocal
