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
#include <map>
#include <stdexcept>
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

    // The records under the directory at the path, found from the root record by record.
    std::map<std::string, FileId> Records(V3FileSystemNode& node, const std::string& dir)
    {
        FileId id = FileId::Root();
        for (const auto& part : path(dir))
        {
            const std::map<std::string, FileId> level = node.Records(id);
            const auto found = level.find(part.string());
            if (found == level.end())
            {
                throw std::runtime_error("no record of " + dir);
            }
            id = found->second;
        }
        return node.Records(id);
    }

    static std::vector<std::string> NamesOf(const std::map<std::string, FileId>& records)
    {
        std::vector<std::string> names;
        for (const auto& [name, id] : records)
        {
            names.push_back(name);
        }
        return names;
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
    ASSERT_EQ(Records(B(), "").count("d"), 1u);

    CreateDir(A(), "d/x");
    CreateDir(B(), "d/x");
    const FileId first = Records(A(), "d").at("x");
    const FileId second = Records(B(), "d").at("x");
    ASSERT_NE(first, second);
    // A reaches node 0 first: B's pull meets A's entry under its own name.
    SyncBoth();

    for (V3FileSystemNode* node : {&A(), &B()})
    {
        const std::map<std::string, FileId> records = Records(*node, "d");
        EXPECT_EQ(NamesOf(records), (std::vector<std::string>{"x", "x_conflicted"}));
        if (records.size() == 2)
        {
            EXPECT_EQ(records.at("x"), first);
            EXPECT_EQ(records.at("x_conflicted"), second);
        }
        EXPECT_EQ(node->BwdName(second), "x_conflicted");
        EXPECT_EQ(node->BwdName(first), "x");
    }
}

TEST_F(V3TwoNodeFileSystemTest, ARenameReachesTheOtherNodeAsOneMoveAndADeleteAsADeletion)
{
    CreateDir(A(), "d");
    CreateDir(A(), "d/old");
    SyncBoth();
    const FileId id = Records(B(), "d").at("old");
    B().host->calls.clear();

    Call(A(), &FileSystem::Move, path("d/old"), path("d/new"), false);
    SyncBoth();
    const std::map<std::string, FileId> moved = Records(B(), "d");
    EXPECT_EQ(NamesOf(moved), std::vector<std::string>{"new"});
    EXPECT_EQ(moved.count("new") == 1 ? moved.at("new") : FileId(), id);
    EXPECT_EQ(B().BwdName(id), "new");
    // The host hears of the entry once, gone from the old name and there under the new one.
    EXPECT_EQ(B().host->calls, (std::vector<std::string>{"FileRemoved d/old " + id.ToString(),
                                                         "FileChanged d/new " + id.ToString()}));

    B().host->calls.clear();
    Call(A(), &FileSystem::DeleteDir, path("d/new"));
    SyncBoth();
    EXPECT_TRUE(Records(B(), "d").empty());
    EXPECT_EQ(B().BwdName(id), "");
    EXPECT_EQ(B().host->calls, std::vector<std::string>{"FileRemoved d/new " + id.ToString()});
}

} // namespace V3TwoNodeFileSystemTestLocal
