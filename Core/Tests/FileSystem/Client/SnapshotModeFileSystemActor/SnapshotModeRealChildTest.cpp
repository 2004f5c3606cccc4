// The snapshot-mode actor with the children it builds itself: a file-system actor over the served
// snapshot, or the all-snapshots tree, each started over the file-system tests' neighbours.

#include "Actors/ActorState.h"
#include "Actors/LocalActorRef.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeWorld.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFileSystemActor.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace SnapshotModeRealChildTestLocal {

// The recording metadata store that also lists snapshot 7, synchronised.
class ListingMetaStore final : public CallableActor<RecordingMetaStore, SnapshotObservable>
{
public:
    using CallableActor::CallableActor;

    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        handlers.push_back(std::move(handler));
        return {SnapshotModeWorld::Entry(7, true)};
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        std::erase_if(handlers,
                      [&](const auto& registered) { return registered->IsEqual(*handler); });
    }

    std::vector<std::shared_ptr<SnapshotHandler>> handlers;
};

class SnapshotModeRealChildTest : public testing::Test
{
protected:
    SnapshotModeRealChildTest()
    {
        FsActorTest::FsActorWorldOptions options;
        options.recordingStore = true;
        world = std::make_unique<FsActorTest::FsActorWorld>(options);
        TestActorSystem& system = world->system;
        store = system.CreateActorOf(
            system.GetDefaultDispatcher(), "SnapshotMetaStore",
            [log = world->log] { return std::make_unique<ListingMetaStore>(log); });
        system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager",
            [log = world->log] { return std::make_unique<RecordingConfigManager>(log); });
        system.RunUntilIdle();
    }

    // Starts the snapshot-mode actor as "FileSystem" in the mode; returns whether it runs.
    bool Start(SnapshotMode mode)
    {
        FileSystemContext context = world->Context();
        context.metaStore = store;
        context.snapshotMode = static_cast<std::uint8_t>(mode);
        context.snapshotId =
            mode == SnapshotMode::singleSnapshot ? 7 : FileSystemContext::LiveSnapshot;
        const FileStoreBuilder fileStores = [this](std::uint32_t) {
            ++fileStoresBuilt;
            return std::unique_ptr<Actor>();
        };
        world->actor =
            world->system.CreateActorOf(world->system.GetDefaultDispatcher(), "FileSystem", [&] {
                return std::make_unique<SnapshotModeFileSystemActor>(
                    context, FsActorTest::FsActorWorld::Params(), fileStores,
                    FsActorTest::FullRootShares());
            });
        world->system.RunUntilIdle();
        return world->IsRunning();
    }

    const Actor& ChildOf(const std::string& name) const
    {
        const auto& self = dynamic_cast<LocalActorRef&>(*world->actor).GetHost()->GetActor();
        const ActorRef child = self.GetChild(name);
        EXPECT_TRUE(child) << name;
        return dynamic_cast<LocalActorRef&>(*child).GetHost()->GetActor();
    }

    std::unique_ptr<FsActorTest::FsActorWorld> world;
    ActorRef store;
    int fileStoresBuilt = 0;
};

} // namespace SnapshotModeRealChildTestLocal

using namespace SnapshotModeRealChildTestLocal;

TEST_F(SnapshotModeRealChildTest, OneSnapshotIsServedByAFileSystemActorThatHandsOutNoSnapshotActor)
{
    ASSERT_TRUE(Start(SnapshotMode::singleSnapshot));
    const Actor& child = ChildOf("SingleSnapshotFileSystem");
    EXPECT_EQ(typeid(child), typeid(FileSystemActor));
    try
    {
        world->Call(&SnapshotActorProvider::GetFSActor, std::uint32_t{7});
        FAIL() << "a file-system actor handed out a snapshot actor";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_EQ(PlainWhat(error), "This operation is not implemented.");
    }
    EXPECT_EQ(fileStoresBuilt, 0);
}

TEST_F(SnapshotModeRealChildTest, AllSnapshotsAreServedByTheSnapshotsTree)
{
    ASSERT_TRUE(Start(SnapshotMode::allSnapshots));
    const Actor& child = ChildOf("AllSnapshotsFileSystem");
    EXPECT_EQ(typeid(child), typeid(SnapshotsFileSystemActor));
    // The tree's own answer for the live view's id comes back through the front.
    EXPECT_THROW(world->Call(&SnapshotActorProvider::GetFSActor, FileSystemContext::LiveSnapshot),
                 InvalidArgumentException);
}
