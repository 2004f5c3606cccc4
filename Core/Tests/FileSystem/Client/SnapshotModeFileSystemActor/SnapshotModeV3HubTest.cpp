// The snapshot-mode actor of a version-3 node mounted on one snapshot, over the node's own
// snapshot key store, against the stand-in hub's process: the start registers no procedures
// (the version-3 store serves none), the view stays the root alone until the store reports the
// snapshot synchronised, and then the calls reach the child.

#include "Actors/ExternalQuery.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/RecordingSnapshotChild.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingHostOS.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/V3/V3Node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SnapshotModeV3HubTestLocal {

// The actor under test with a recording child; the log is read by the test only after an
// awaited call, so the actor's thread has written it by then.
class FrontOverRecordingChild final : public SnapshotModeFileSystemActor
{
public:
    FrontOverRecordingChild(const FileSystemContext& context, std::shared_ptr<CallLog> childLog)
        : SnapshotModeFileSystemActor(context, FileSystemParams(), FileStoreBuilder(),
                                      ShareAccessList())
        , childLog(std::move(childLog))
    {}

protected:
    std::unique_ptr<Actor> MakeChild(const Config::SettingList&) const override
    {
        return std::make_unique<RecordingSnapshotChild>(childLog);
    }

private:
    std::shared_ptr<CallLog> childLog;
};

class SnapshotModeV3HubTest : public HubCertificatesTest
{
protected:
    SnapshotModeV3HubTest()
    {
        options.version = KeyStackVersion::V1.GetValue();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        options.storeFolder = scratch.Path() / "hub";
        hub = std::make_unique<TestHubProcess>(options, shared->Hub());
    }

    ~SnapshotModeV3HubTest() override
    {
        snapshotNode.reset();
        writer.reset();
        hub.reset();
    }

    std::unique_ptr<V3Test::V3Node> MakeNode(std::uint32_t index, std::uint8_t mountKind)
    {
        HubTest::HubClient login(*shared, options.filespaceId, hub->Port());
        V3Test::V3NodeParams params;
        params.certificates = shared;
        params.filespaceId = options.filespaceId;
        params.port = hub->Port();
        params.sessionToken =
            login.Login(HubTest::HubJwtMaker(options.tokenKeyFile)
                            .Make("user" + std::to_string(index), options.filespaceId));
        params.nodeIndex = index;
        params.stateFolder = scratch.Path() / ("node" + std::to_string(index));
        params.mountKind = mountKind;
        auto node = std::make_unique<V3Test::V3Node>(std::move(params));
        node->Open();
        return node;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::V3};
    ScratchFolder scratch;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::unique_ptr<V3Test::V3Node> writer;
    std::unique_ptr<V3Test::V3Node> snapshotNode;
};

} // namespace SnapshotModeV3HubTestLocal

using namespace SnapshotModeV3HubTestLocal;

TEST_F(SnapshotModeV3HubTest, TheRootAloneUntilTheSnapshotKeyStoreReportsItSynchronised)
{
    writer = MakeNode(1, 0);
    writer->Put(V3Test::UserKey("f"), "1");
    writer->Synchronize();
    const SnapshotList created = ExternalQuery<>::AwaitCall(
        0, writer->HubSnapshots(), &SnapshotManagerBase::CreateSnapshot, std::string("before"));
    ASSERT_EQ(created.size(), 1U);
    const std::uint32_t snapshot = created.back().id;

    // The node lists the snapshot when it opens, but holds none of its data before it pulls.
    snapshotNode = MakeNode(3, 1);
    ActorSystem& system = snapshotNode->System();
    const auto startLog = std::make_shared<CallLog>();
    const auto childLog = std::make_shared<CallLog>();
    system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                         [startLog] { return std::make_unique<RecordingConfigManager>(startLog); });
    FileSystemContext context;
    context.metaStore = snapshotNode->KeyStore();
    context.hostOs = std::make_shared<RecordingHostOS>();
    context.snapshotMode = static_cast<std::uint8_t>(SnapshotMode::singleSnapshot);
    context.snapshotId = snapshot;
    const ActorRef front =
        system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [context, childLog] {
            return std::make_unique<FrontOverRecordingChild>(context, childLog);
        });

    // The first call waits for the start, and fails when the start did.
    EXPECT_TRUE(
        ExternalQuery<>::AwaitCall(0, front, &FileSystem::ReadDir, boost::filesystem::path("/"))
            .empty());
    EXPECT_TRUE(
        ExternalQuery<>::AwaitCall(0, front, &FileSystem::DirExists, boost::filesystem::path("")));
    EXPECT_TRUE(childLog->entries.empty()) << "forwarded before the snapshot was synchronised";

    // The store tells once the pulled data cover the snapshot; from then on the calls reach the
    // child, for good.
    snapshotNode->Synchronize();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (childLog->entries.empty())
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never heard synchronised";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ExternalQuery<>::AwaitCall(0, front, &FileSystem::ReadDir, boost::filesystem::path("/"));
    }
    EXPECT_EQ(childLog->Calls(), std::vector<std::string>{"ReadDir"});
    EXPECT_EQ(startLog->Calls(),
              std::vector<std::string>{"ConfigManager.RegisterActor(FileSystem)"});
    system.StopActor(front, 30);
}
