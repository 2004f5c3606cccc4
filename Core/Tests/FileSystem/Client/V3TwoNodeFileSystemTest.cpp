// Two version-3 file-system actors, each over its own client key store and synchroniser, meeting
// at node 0: what one node does reaches the other, and what both did to one name settles the same
// way on both.

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/Common/ConflictException.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/V3/NodeZeroRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace V3TwoNodeFileSystemTestLocal {

using boost::filesystem::path;
using FsActorTest::V3FileSystemNode;

class V3TwoNodeFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (std::uint32_t id : {1u, 2u})
        {
            V3Test::NodeZeroRig::Node& store = rig.AddClient(id);
            stores.push_back(&store);
            nodes.push_back(std::make_unique<V3FileSystemNode>(system, std::to_string(id),
                                                               store.keyStore, store.synchronizer, id));
        }
    }

    void TearDown() override { nodes.clear(); }

    template <typename Method, typename... Args>
    auto Call(V3FileSystemNode& node, Method method, Args&&... args)
    {
        return node.Call(method, std::forward<Args>(args)...);
    }

    // One synchroniser run; a push that meets the other node's at node 0 is refused, and the
    // next run settles it.
    void Sync(std::size_t node)
    {
        try
        {
            rig.Synchronize(*stores[node]);
        }
        catch (const ConflictException&)
        {
            rig.Synchronize(*stores[node]);
        }
    }

    // Both nodes up to date: each pushes what it has and pulls what the other pushed.
    void SyncBoth()
    {
        Sync(0);
        Sync(1);
        Sync(0);
    }

    std::vector<std::string> Names(V3FileSystemNode& node, const std::string& dir)
    {
        std::vector<std::string> names;
        for (const FsEntry& entry : Call(node, &FileSystem::ReadDir, path(dir)))
        {
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FileId IdOf(V3FileSystemNode& node, const std::string& entryPath)
    {
        return Call(node, &FileSystem::GetEntry, path(entryPath), GetFlags::Type{0}).fileId;
    }

    // The name the entry's backward record holds, as a lookup by id reads it.
    std::string NameById(V3FileSystemNode& node, const FileId& id)
    {
        return Call(node, &FileSystem::GetEntryById, FileContext(id, id, -1)).name;
    }

    // Directories: a file's size and times live in the node's own in-memory file store, which
    // the other node cannot read.
    void CreateDir(V3FileSystemNode& node, const std::string& dirPath)
    {
        Call(node, &FileSystem::Close, Call(node, &FileSystem::CreateDir, path(dirPath)));
    }

    V3FileSystemNode& A() { return *nodes[0]; }
    V3FileSystemNode& B() { return *nodes[1]; }

    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V3)};
    TestActorSystem system;
    V3Test::NodeZeroRig rig{system};
    std::vector<V3Test::NodeZeroRig::Node*> stores;
    std::vector<std::unique_ptr<V3FileSystemNode>> nodes;
};

TEST_F(V3TwoNodeFileSystemTest, BothCreateOneNameTheirsKeepsItOursIsRenamedOnBothNodes)
{
    CreateDir(A(), "d");
    SyncBoth();
    ASSERT_TRUE(Call(B(), &FileSystem::DirExists, path("d")));

    CreateDir(A(), "d/x");
    CreateDir(B(), "d/x");
    const FileId first = IdOf(A(), "d/x");
    const FileId second = IdOf(B(), "d/x");
    ASSERT_NE(first, second);
    // A reaches node 0 first: B's pull meets A's entry under its own name.
    SyncBoth();

    for (V3FileSystemNode* node : {&A(), &B()})
    {
        EXPECT_EQ(Names(*node, "d"), (std::vector<std::string>{"x", "x_conflicted"}));
        EXPECT_EQ(IdOf(*node, "d/x"), first);
        EXPECT_EQ(IdOf(*node, "d/x_conflicted"), second);
        EXPECT_EQ(NameById(*node, second), "x_conflicted");
        EXPECT_EQ(NameById(*node, first), "x");
    }
}

TEST_F(V3TwoNodeFileSystemTest, ARenameReachesTheOtherNodeAsOneMoveAndADeleteAsADeletion)
{
    CreateDir(A(), "d");
    CreateDir(A(), "d/old");
    SyncBoth();
    const FileId id = IdOf(B(), "d/old");
    B().host->calls.clear();

    Call(A(), &FileSystem::Move, path("d/old"), path("d/new"), false);
    SyncBoth();
    EXPECT_EQ(Names(B(), "d"), std::vector<std::string>{"new"});
    EXPECT_EQ(IdOf(B(), "d/new"), id);
    const std::vector<std::string> moved = B().host->calls;
    EXPECT_EQ(std::count_if(moved.begin(), moved.end(),
                            [](const std::string& call) {
                                return call.rfind("FileRemoved d/old", 0) == 0;
                            }),
              1)
        << testing::PrintToString(moved);
    EXPECT_EQ(std::count_if(moved.begin(), moved.end(),
                            [](const std::string& call) {
                                return call.find("d/new") != std::string::npos;
                            }),
              0)
        << testing::PrintToString(moved);

    B().host->calls.clear();
    Call(A(), &FileSystem::DeleteDir, path("d/new"));
    SyncBoth();
    EXPECT_FALSE(Call(B(), &FileSystem::DirExists, path("d/new")));
    const std::vector<std::string> deleted = B().host->calls;
    EXPECT_NE(std::find_if(deleted.begin(), deleted.end(),
                           [](const std::string& call) {
                               return call.rfind("FileRemoved d/new", 0) == 0;
                           }),
              deleted.end())
        << testing::PrintToString(deleted);
}

} // namespace V3TwoNodeFileSystemTestLocal
