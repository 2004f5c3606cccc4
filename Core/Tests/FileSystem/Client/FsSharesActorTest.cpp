#include "FileSystem/Client/FileSystemHelper.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace FsSharesActorTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

// Records the share follow-ups that notification processing posts to the actor.
class SharesActor : public ProbedFileSystemActor
{
public:
    using ProbedFileSystemActor::ProbedFileSystemActor;

    void OnShareMoved(const FileId& id, const FileId& oldParentId,
                      const FileId& newParentId) override
    {
        posted.push_back("moved " + id.ToString() + " " + oldParentId.ToString() + " " +
                         newParentId.ToString());
    }
    void OnShareEntryChanged(const FileId& id) override
    {
        posted.push_back("changed " + id.ToString());
    }

    Calls posted;
};

// The user first holds the root; the test then narrows the access to the folder "top/s".
class FsSharesActorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.host = host;
        // The root's reserved id depends on the world's key stack: made only now.
        world.options.shares = FsActorTest::FullRootShares();
        ASSERT_TRUE(world.Start<SharesActor>());
        top = Make(FsEntry::Type::Directory, "top");
        shared = Make(FsEntry::Type::Directory, "top/s");
        file = Make(FsEntry::Type::File, "top/f");
    }

    SharesActor& Actor() { return world.ActorOfHost<SharesActor>(); }

    FsManager::EntryKey Make(FsEntry::Type type, const std::string& path)
    {
        return world.Inside<std::function<FsManager::EntryKey(SharesActor&)>, SharesActor>(
            [&](SharesActor& actor) { return actor.CreateEntryRecord(type, path, ""); });
    }

    void Notify(std::function<std::unique_ptr<FsNotification>()> make)
    {
        world.Inside<std::function<void(SharesActor&)>, SharesActor>(
            [&](SharesActor& actor) { actor.OnMetadataNotification(make()); });
    }

    // The share of "top/s" with the access the user has to it now.
    ShareAccess ShareOfS()
    {
        ShareAccess share;
        share.id = shared.linkId;
        share.access = world.Inside<std::function<ShareAccess::Access(SharesActor&)>, SharesActor>(
            [&](SharesActor& actor) {
                return actor.fileSystemHelper->GetAccessData(shared.linkId);
            });
        return share;
    }

    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FsActorWorld world;
    FsManager::EntryKey top;
    FsManager::EntryKey shared;
    FsManager::EntryKey file;
};

TEST_F(FsSharesActorTest, NarrowedAccessRestrictsTheViewAndTellsTheHostItsTopPaths)
{
    host->calls.clear();
    world.Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList{ShareOfS()});
    EXPECT_TRUE(world.Call(&FileSystemControl::IsVirtualRoot));
    EXPECT_EQ(host->calls, (Calls{"VisiblePathsChanged [] [top,top/s]", "SharesChanged 1 1"}));

    // The same list again changes no view: the host hears nothing.
    host->calls.clear();
    world.Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList{ShareOfS()});
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(FsSharesActorTest, MovesAndDeletionsOfTheViewsFoldersArePostedToTheActor)
{
    const std::uint8_t directory = 2;
    const std::uint8_t plainFile = 1;
    const FileId root = FileId::Root();
    // Before the view is restricted nothing is relevant.
    Notify(
        [&] { return std::make_unique<PathDelNotification>(shared.fileId, top.fileId, "s", 2); });
    EXPECT_TRUE(Actor().posted.empty());

    world.Call(&Auth::AccessChangeObserver::OnAccessChanged, ShareAccessList{ShareOfS()});
    Notify([&] {
        return std::make_unique<PathMovedNotification>(shared.fileId, "s", directory, root,
                                                       top.fileId);
    });
    Notify(
        [&] { return std::make_unique<PathDelNotification>(top.fileId, root, "top", directory); });
    // An entry that is neither a share nor a folder leading to one.
    Notify([&] {
        return std::make_unique<PathDelNotification>(file.fileId, top.fileId, "f", plainFile);
    });
    // A kind that never concerns the view.
    Notify([&] { return std::make_unique<PathChangedNotification>(shared.fileId, directory); });
    world.system.RunUntilIdle();

    EXPECT_EQ(Actor().posted, (Calls{"moved " + shared.fileId.ToString() + " " +
                                         top.fileId.ToString() + " " + root.ToString(),
                                     "changed " + top.fileId.ToString()}));
}

} // namespace FsSharesActorTestLocal
