// The snapshot-mode actor of a version-3 node mounted on one snapshot, over the node's own
// snapshot key store, against the stand-in hub's process: the start registers no procedures
// (the version-3 store serves none), the view stays the root alone until the store reports the
// snapshot synchronised, and then the calls reach the child. With its real child and a file
// store reading the snapshot, the node reads the files and listings as they were when the
// snapshot was taken, while the writer has moved on, and refuses every change.

#include "Actors/ExternalQuery.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/RecordingSnapshotChild.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingHostOS.h"
#include "Support/FileSystem/V3ChainDataPath.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/V3/V3Node.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        return V3Test::OpenHubNode(*shared, options.filespaceId, hub->Port(), options.tokenKeyFile,
                                   scratch.Path(), index, mountKind);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::V3};
    ScratchFolder scratch;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::unique_ptr<V3Test::V3Node> writer;
    std::unique_ptr<V3Test::V3Node> snapshotNode;
};

// The file-system actors run on a TestActorSystem of the test's own, beside the nodes' systems,
// and reach the nodes' key stores across them: the writer, a version-3 file-system actor over
// the writer node's store, and the snapshot node's front with its real child. Each has the real
// data path of its node; the two share the objects, so what the snapshot node reads comes from
// the records of the snapshot and the objects they name, never from a cache of the writer.
class SnapshotModeV3ReadTest : public SnapshotModeV3HubTest
{
protected:
    using path = boost::filesystem::path;

    ~SnapshotModeV3ReadTest() override
    {
        snapshotFs.reset();
        writerFs.reset();
    }

    template <typename Method, typename... Args>
    auto OnFront(Method method, Args&&... args)
    {
        return snapshotFs->Call(method, std::forward<Args>(args)...);
    }

    void StartWriter()
    {
        writer = MakeNode(1, 0);
        writerPath =
            std::make_unique<FsActorTest::V3ChainDataPath>(shared, "1", writer->KeyStore(), 1);
        writerFs = std::make_unique<FsActorTest::V3FileSystemNode>(
            system, "1", writer->KeyStore(), writer->Synchronizer(), 1, writerPath->fileStore);
    }

    // The writer's file holds exactly `content` afterwards, uploaded and pushed to the hub.
    void WriteFile(const std::string& filePath, const std::string& content)
    {
        FileHandle handle;
        if (writerFs->Call(&FileSystem::FileExists, path(filePath)))
        {
            writerFs->Call(&FileSystem::SetEndOfFile, path(filePath), std::uint64_t{0});
            handle = writerFs->Call(&FileSystem::Open, path(filePath),
                                    DesiredAccess::Type(DesiredAccess::Read | DesiredAccess::Write),
                                    FileSystem::LockingOptions(), false);
        }
        else
        {
            handle =
                writerFs->Call(&FileSystem::Create, path(filePath), FileSystem::LockingOptions());
        }
        writerFs->Call(&FileSystem::Write, FileContext(handle),
                       MemRange(content.data(), content.size()), std::uint64_t{0});
        writerFs->Call(&FileSystem::Close, handle);
    }

    void PushWriter()
    {
        writerPath->Upload();
        writer->Synchronize();
    }

    // The snapshot node (node 3), its data path reading the snapshot, and its front
    // "FileSystem3" with the real child over both.
    void StartSnapshotNode(std::uint32_t snapshot)
    {
        snapshotNode = MakeNode(3, 1);
        snapshotPath = std::make_unique<FsActorTest::V3ChainDataPath>(
            shared, "3", snapshotNode->KeyStore(), 3, static_cast<std::int32_t>(snapshot));
        snapshotFs = std::make_unique<FsActorTest::V3FileSystemNode>(
            system, "3", snapshotNode->KeyStore(), snapshotNode->Synchronizer(), 3,
            snapshotPath->fileStore,
            FsActorTest::V3FileSystemNode::SnapshotMount{SnapshotMode::singleSnapshot, snapshot});
    }

    // Pulls until the front shows more than the root alone; fails the test after 60 seconds.
    void AwaitSnapshotShown()
    {
        snapshotNode->Synchronize();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (OnFront(&FileSystem::ReadDir, path("/")).empty())
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the snapshot never showed";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::vector<std::string> Names(const std::vector<FsEntry>& entries)
    {
        std::vector<std::string> names;
        for (const FsEntry& entry : entries)
        {
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The whole file as the actor reads it, up to one block past the size it reports.
    template <typename Caller>
    static std::string Content(Caller&& call, const std::string& filePath)
    {
        const std::uint64_t size =
            call(&FileSystem::GetEntry, path(filePath), GetFlags::Type{0}).size;
        const FileHandle handle =
            call(&FileSystem::Open, path(filePath), DesiredAccess::Type(DesiredAccess::Read),
                 FileSystem::LockingOptions(), false);
        std::string data(size + FsActorTest::V3DataPathShared::BlockSize, '\0');
        BasicMutableBuffer buffer(data.data(), data.size());
        data.resize(call(&FileSystem::Read, FileContext(handle), &buffer, std::uint64_t{0}));
        call(&FileSystem::Close, handle);
        return data;
    }

    std::string FrontContent(const std::string& filePath)
    {
        return Content([this](auto... args) { return OnFront(args...); }, filePath);
    }

    std::string WriterContent(const std::string& filePath)
    {
        return Content([this](auto... args) { return writerFs->Call(args...); }, filePath);
    }

    TestActorSystem system;
    FsActorTest::V3DataPathShared shared{system};
    std::unique_ptr<FsActorTest::V3ChainDataPath> writerPath;
    std::unique_ptr<FsActorTest::V3ChainDataPath> snapshotPath;
    std::unique_ptr<FsActorTest::V3FileSystemNode> writerFs;
    std::unique_ptr<FsActorTest::V3FileSystemNode> snapshotFs;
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

TEST_F(SnapshotModeV3ReadTest, TheSnapshotNodeReadsTheFilesAsTheyWereAndChangesNothing)
{
    StartWriter();
    writerFs->Call(&FileSystem::Close, writerFs->Call(&FileSystem::CreateDir, path("docs")));
    // Over two blocks of the data path.
    const std::string big(9000, 'b');
    WriteFile("docs/a", "one");
    WriteFile("docs/b", big);
    WriteFile("docs/c", "gone later");
    PushWriter();
    const SnapshotList created = ExternalQuery<>::AwaitCall(
        0, writer->HubSnapshots(), &SnapshotManagerBase::CreateSnapshot, std::string("before"));
    ASSERT_EQ(created.size(), 1U);
    const std::uint32_t snapshot = created.back().id;

    // After the snapshot: a grows, b's first block is written over in place, c goes, d comes.
    WriteFile("docs/a", "two, and longer");
    {
        const std::string block(4096, 'x');
        const FileHandle handle =
            writerFs->Call(&FileSystem::Open, path("docs/b"),
                           DesiredAccess::Type(DesiredAccess::Read | DesiredAccess::Write),
                           FileSystem::LockingOptions(), false);
        writerFs->Call(&FileSystem::Write, FileContext(handle),
                       MemRange(block.data(), block.size()), std::uint64_t{0});
        writerFs->Call(&FileSystem::Close, handle);
    }
    writerFs->Call(&FileSystem::Delete, path("docs/c"));
    WriteFile("docs/d", "new");
    PushWriter();
    ASSERT_EQ(WriterContent("docs/a"), "two, and longer");
    ASSERT_EQ(WriterContent("docs/b"), std::string(4096, 'x') + std::string(9000 - 4096, 'b'));
    ASSERT_EQ(Names(writerFs->Call(&FileSystem::ReadDir, path("docs"))),
              (std::vector<std::string>{"a", "b", "d"}));

    StartSnapshotNode(snapshot);
    AwaitSnapshotShown();
    EXPECT_EQ(Names(OnFront(&FileSystem::ReadDir, path("/"))), std::vector<std::string>{"docs"});
    EXPECT_EQ(Names(OnFront(&FileSystem::ReadDir, path("docs"))),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(OnFront(&FileSystem::GetEntry, path("docs/a"), GetFlags::Type{0}).size, 3U);
    EXPECT_EQ(FrontContent("docs/a"), "one");
    EXPECT_EQ(FrontContent("docs/b"), big);
    EXPECT_EQ(FrontContent("docs/c"), "gone later");
    EXPECT_FALSE(OnFront(&FileSystem::FileExists, path("docs/d")));

    // Every change is refused before it reaches the snapshot's file system, and loses nothing.
    const FileHandle handle =
        OnFront(&FileSystem::Open, path("docs/a"), DesiredAccess::Type(DesiredAccess::Read),
                FileSystem::LockingOptions(), false);
    const std::string data = "three";
    EXPECT_EQ(ThrownMessage<FileReadOnlyException>([&] {
                  OnFront(&FileSystem::Write, FileContext(handle),
                          MemRange(data.data(), data.size()), std::uint64_t{0});
              }),
              "The file is read-only.");
    OnFront(&FileSystem::Close, handle);
    EXPECT_EQ(ThrownMessage<CannotCreateEntryException>(
                  [&] { OnFront(&FileSystem::CreateDir, path("docs/new")); }),
              "Cannot create an item in snapshot mode.");
    EXPECT_THROW(OnFront(&FileSystem::Delete, path("docs/a")), FileReadOnlyException);
    EXPECT_EQ(FrontContent("docs/a"), "one");
    EXPECT_EQ(Names(OnFront(&FileSystem::ReadDir, path("docs"))),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(WriterContent("docs/a"), "two, and longer");
}
