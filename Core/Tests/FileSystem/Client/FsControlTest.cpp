/*
 * Tests how the control interface informs others: observers of the root point, and the host about
 * the connection and the visible shares. The fixture gives the world a recording host and full
 * root shares before it starts, and the tests then drive the actor through world.Call. Results are
 * read from two logs, the strings in `heard` and the calls kept by the host, and both are compared
 * in order. The logs grow until cleared, so a test with several phases empties them in between.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FsControlTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

class FsControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture and the world share this one object, which lets the tests read the calls the
        // actor makes on it.
        world.host = host;
        // The root's reserved id depends on the world's key stack: made only now.
        world.options.shares = FsActorTest::FullRootShares();
        ASSERT_TRUE(world.Start());
    }

    ProbedFileSystemActor& Actor() { return world.ActorOfHost(); }

    // A root-point observer that writes "<name>:<root point>" to `heard`.
    RootPointChangedEvent::Handler Observer(const std::string& name)
    {
        // A std::function cannot be compared for equality, so a handler is known by its shared
        // pointer. Each call here makes a new one, even for a name used before.
        return std::make_shared<const std::function<void(const std::string&)>>(
            [this, name](const std::string& rootPoint) {
                heard.push_back(name + ":" + rootPoint);
            });
    }

    // Declared before the world and so destroyed after it: observers still registered there write
    // to this vector through `this`.
    std::vector<std::string> heard;
    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FsActorWorld world;
};

TEST_F(FsControlTest, RootPointObserversHearTheRootPointAtEachRegistrationAndChange)
{
    world.Call(&FileSystemControl::OnRootPointSet, std::string("R"));
    const RootPointChangedEvent::Handler first = Observer("first");
    const RootPointChangedEvent::Handler second = Observer("second");

    world.Call(&FileSystemControl::RegisterRootPointObserver, first);
    world.Call(&FileSystemControl::RegisterRootPointObserver, second);
    // Kept once, told again with every other observer.
    world.Call(&FileSystemControl::RegisterRootPointObserver, first);
    world.Call(&FileSystemControl::OnRootPointSet, std::string("S"));
    // Registering `first` tells it R; registering `second` tells both; registering `first` again
    // tells both once more, each once. The change to S adds one line for each, seven in all.
    EXPECT_EQ(heard, (Calls{"first:R", "first:R", "second:R", "first:R", "second:R", "first:S",
                            "second:S"}));

    heard.clear();
    world.Call(&FileSystemControl::DeregisterRootPointObserver, first);
    // Removing an unknown handler does no harm: `second` still hears the next change.
    world.Call(&FileSystemControl::DeregisterRootPointObserver, Observer("never registered"));
    world.Call(&FileSystemControl::OnRootPointSet, std::string("T"));
    EXPECT_EQ(heard, (Calls{"second:T"}));
}

TEST_F(FsControlTest, TheObjectStoreConnectionIsKeptAndToldToTheHost)
{
    EXPECT_TRUE(world.Call(&FileSystemControl::IsObjectStoreConnected));
    world.Call(&FileSystemControl::SetObjectStoreConnected, false);
    EXPECT_FALSE(world.Call(&FileSystemControl::IsObjectStoreConnected));
    world.Call(&FileSystemControl::SetObjectStoreConnected, true);
    EXPECT_TRUE(world.Call(&FileSystemControl::IsObjectStoreConnected));
    // Each change makes two calls, the visible paths before the connection state. The queries in
    // between add none.
    EXPECT_EQ(host->calls, (Calls{"VisiblePathsChanged [] []", "ConnectionStateChanged 0",
                                  "VisiblePathsChanged [] []", "ConnectionStateChanged 1"}));
}

TEST_F(FsControlTest, ARevokedShareMakesItsEntriesUnreadableAndTheRootVirtual)
{
    world.Inside([](ProbedFileSystemActor& actor) {
        actor.CreateEntryRecord(FsEntry::Type::Directory, "d", "");
        actor.CreateEntryRecord(FsEntry::Type::File, "d/f", "");
    });
    EXPECT_EQ(
        world.Call(&FileSystem::GetEntry, boost::filesystem::path("d/f"), GetFlags::Type(2)).name,
        "f");
    EXPECT_FALSE(world.Call(&FileSystemControl::IsVirtualRoot));
    // Drops the calls made so far, so that the check at the end can only see what the access
    // change caused.
    host->calls.clear();

    // The user keeps only a share of an entry elsewhere.
    ShareAccess other;
    other.id = FileId(NodeId(9u), 9);
    other.access.key = SecureString(32, 'O');
    other.access.permissions = Permissions{Permissions::Full};
    // The list replaces the former shares as a whole. The root share is not in it, so the access
    // to "d/f" that came from the root is gone.
    world.Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList{other});

    EXPECT_TRUE(world.Call(&FileSystemControl::IsVirtualRoot));
    EXPECT_ANY_THROW(
        world.Call(&FileSystem::GetEntry, boost::filesystem::path("d/f"), GetFlags::Type(2)));
    // The view became restricted: the host hears it, with the visible shares.
    ASSERT_FALSE(host->calls.empty());
    // Only the last call is pinned; others may come before it.
    EXPECT_EQ(host->calls.back(), "SharesChanged 1 1");
}

} // namespace FsControlTestLocal
