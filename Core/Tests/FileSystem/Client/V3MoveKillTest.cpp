// A version-3 file system over LMDB killed inside a move onto an existing entry, at every step
// of the move in turn, and reopened: the entries are as before the move or as after it, each
// under exactly one name, and the key store's checksum holds.

#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "Common/KilledChild.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/V3/NodeZeroRig.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace V3MoveKillTestLocal {

using boost::filesystem::path;
using FsActorTest::V3FileSystemNode;

enum Stage : int
{
    Ready = 1,
    Held = 2,
    MoveDone = 3,
};

// A file system over the LMDB database of the folder, on its own system.
struct LmdbFileSystem
{
    explicit LmdbFileSystem(const boost::filesystem::path& folder)
        : database(folder)
    {
        keyStore = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [this] {
            return V3::KeyStoreActor::Create(V3Test::NodeZeroRig::ClientParams(1, database.store));
        });
        system.RunUntilIdle();
        node = std::make_unique<V3FileSystemNode>(system, "", keyStore, ActorRef(), 1);
    }

    ~LmdbFileSystem()
    {
        node.reset();
        system.StopActor(keyStore, 10);
        system.RunUntilIdle();
    }

    // Name -> id of every forward record of the root, and each entry's name as its backward
    // record holds it: the records alone, since file sizes lived in the killed node's memory.
    std::map<std::string, FileId> Root(std::map<std::string, std::string>& nameById)
    {
        std::map<std::string, FileId> entries;
        auto done = ActorsTest::SendCall(
            0, node->actor, &FsActorTest::FsActorProbe::RunInside, std::function<void()>([&] {
                auto& actor = dynamic_cast<FsActorTest::ProbedFileSystemActor&>(
                    dynamic_cast<LocalActorRef&>(*node->actor).GetHost()->GetActor());
                for (const QueryDirItem& item : actor.fileSystemManager->QueryDir(FileId::Root()))
                {
                    entries[item.name] = item.fileId;
                    FileId parent;
                    std::string name;
                    actor.fileSystemManager->TryGetEntryInfo(item.fileId, FsEntryHints(),
                                                             &parent, &name);
                    nameById[item.fileId.ToString()] = name;
                }
            }));
        system.RunUntilIdle();
        done.get();
        return entries;
    }

    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V3)};
    TestActorSystem system;
    V3Test::LmdbDatabase database;
    ActorRef keyStore;
    std::unique_ptr<V3FileSystemNode> node;
};

void Report(int fd, int stage)
{
    if (::write(fd, &stage, sizeof(stage)) != sizeof(stage))
    {
        ::_exit(2);
    }
}

// The child: "a" and "b" in the root, then "a" moved onto "b", the actors stepped one batch at a
// time; after `steps` batches it reports and waits to be killed.
[[noreturn]] void RunChild(int fd, const boost::filesystem::path& folder, int steps)
{
    LmdbFileSystem fs(folder);
    for (const char* name : {"a", "b"})
    {
        fs.node->Call(&FileSystem::Close,
                      fs.node->Call(&FileSystem::Create, path(name), FileSystem::LockingOptions()));
    }
    Report(fd, Ready);
    std::future<MoveOutcome> moved =
        ActorsTest::SendCall(0, fs.node->actor, &FileSystem::Move, path("a"), path("b"), true);
    for (int step = 0; step < steps; ++step)
    {
        if (moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        {
            Report(fd, MoveDone);
            ::pause();
        }
        fs.system.RunOneBatch();
    }
    Report(fd, moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? MoveDone
                                                                                    : Held);
    ::pause();
    ::_exit(3);
}

TEST(V3MoveKillTest, AMoveOntoAnEntryKilledAtAnyStepLeavesEachEntryUnderOneName)
{
    bool reachedTheEnd = false;
    for (int steps = 0; steps < 64 && !reachedTheEnd; ++steps)
    {
        SCOPED_TRACE("killed after " + std::to_string(steps) + " steps");
        ScopedTempFolder folder;
        int last = 0;
        {
            KilledChild child([&](int fd) { RunChild(fd, folder.Path(), steps); });
            int stage = 0;
            while (last != Held && last != MoveDone && child.Read(stage))
            {
                last = stage;
            }
            child.Kill();
        }
        ASSERT_TRUE(last == Held || last == MoveDone) << "the child ended at stage " << last;
        reachedTheEnd = last == MoveDone;

        LmdbFileSystem reopened(folder.Path());
        EXPECT_TRUE(reopened.database.problems.empty())
            << testing::PrintToString(reopened.database.problems);
        std::map<std::string, std::string> nameById;
        const std::map<std::string, FileId> root = reopened.Root(nameById);
        // Before the move both files; after it the moved one alone under the target's name.
        ASSERT_TRUE(root.size() == 2 || root.size() == 1) << root.size();
        EXPECT_EQ(root.count("b"), 1u);
        if (root.size() == 2)
        {
            EXPECT_EQ(root.count("a"), 1u);
            EXPECT_NE(root.at("a"), root.at("b"));
        }
        for (const auto& [name, id] : root)
        {
            EXPECT_EQ(nameById[id.ToString()], name);
        }
        if (reachedTheEnd)
        {
            EXPECT_EQ(root.size(), 1u) << "the move returned, yet both entries remain";
        }
    }
    EXPECT_TRUE(reachedTheEnd);
}

} // namespace V3MoveKillTestLocal
