// Two version-3 nodes, each a file-system actor over the real file store and data path, its own
// client key store and synchroniser, meeting at node 0: when both change the length of one file
// before either saw the other's change, both end with one size and the bytes of that size, and
// the layout that lost is marked for collection on both.

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/V3ChainDataPath.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/V3/NodeZeroRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace V3TwoNodeSizeChangeTestLocal {

using boost::filesystem::path;
using FsActorTest::V3ChainDataPath;
using FsActorTest::V3DataPathShared;
using FsActorTest::V3FileSystemNode;
using ObjectLayout::Pointer;

// What one node does to the file: write `length` bytes of `fill` from offset 0, or, with a zero
// fill, cut the file to `length`.
struct Change
{
    char fill = 0;
    std::uint64_t length = 0;
};

struct Scenario
{
    const char* name;
    Change onA;
    Change onB;
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario)
{
    return out << scenario.name;
}

// The file before the changes: a little over two blocks of the data path.
const std::string Original(9000, 'o');

std::string Apply(std::string content, const Change& change)
{
    if (change.fill == 0)
    {
        content.resize(change.length);
        return content;
    }
    if (content.size() < change.length)
    {
        content.resize(change.length, '\0');
    }
    content.replace(0, change.length, std::string(change.length, change.fill));
    return content;
}

class V3TwoNodeSizeChangeTest : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        for (std::uint32_t id : {1u, 2u})
        {
            V3Test::NodeZeroRig::Node& store = rig.AddClient(id);
            stores.push_back(&store);
            const std::string suffix = std::to_string(id);
            paths.push_back(std::make_unique<V3ChainDataPath>(shared, suffix, store.keyStore, id));
            nodes.push_back(std::make_unique<V3FileSystemNode>(
                system, suffix, store.keyStore, store.synchronizer, id, paths.back()->fileStore));
        }
    }

    void TearDown() override
    {
        nodes.clear();
        paths.clear();
    }

    // One synchroniser run; a push that meets the other node's at node 0 is refused, and the
    // next run settles it. That run goes outside the handler: the actors run on this thread,
    // and an actor that awaits while the thread handles an exception is refused.
    void Sync(std::size_t node)
    {
        bool refused = false;
        try
        {
            rig.Synchronize(*stores[node]);
        }
        catch (const ConflictException&)
        {
            refused = true;
        }
        if (refused)
        {
            rig.Synchronize(*stores[node]);
        }
    }

    // A's changes reach node 0 first; B settles them against its own and pushes the outcome,
    // which A pulls.
    void SyncBoth()
    {
        Sync(0);
        Sync(1);
        Sync(0);
    }

    void Write(std::size_t node, const Change& change)
    {
        V3FileSystemNode& fs = *nodes[node];
        if (change.fill == 0)
        {
            fs.Call(&FileSystem::SetEndOfFile, path("f"), change.length);
        }
        else
        {
            const std::string data(change.length, change.fill);
            const FileHandle handle =
                fs.Call(&FileSystem::Open, path("f"),
                        DesiredAccess::Type(DesiredAccess::Read | DesiredAccess::Write),
                        FileSystem::LockingOptions(), false);
            fs.Call(&FileSystem::Write, FileContext(handle), MemRange(data.data(), data.size()),
                    std::uint64_t{0});
            fs.Call(&FileSystem::Close, handle);
        }
        // The node's write-back: the data cache uploads what the close handed down.
        paths[node]->Upload();
    }

    std::uint64_t Size(std::size_t node)
    {
        return nodes[node]->Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0}).size;
    }

    // The file's bytes as the node reads them, up to one block past the end it reports.
    std::string Content(std::size_t node)
    {
        V3FileSystemNode& fs = *nodes[node];
        const FileHandle handle =
            fs.Call(&FileSystem::Open, path("f"), DesiredAccess::Type(DesiredAccess::Read),
                    FileSystem::LockingOptions(), false);
        std::string data(Size(node) + V3DataPathShared::BlockSize, '\0');
        BasicMutableBuffer buffer(data.data(), data.size());
        data.resize(fs.Call(&FileSystem::Read, FileContext(handle), &buffer, std::uint64_t{0}));
        fs.Call(&FileSystem::Close, handle);
        return data;
    }

    std::optional<Tuple> Stored(std::size_t node, const Tuple& key)
    {
        return Stored(stores[node]->keyStore, key);
    }

    std::optional<Tuple> Stored(const ActorRef& keyStore, const Tuple& key)
    {
        auto iterator = ActorsTest::Call(system, keyStore, &TupleKeyStore::GetIterator,
                                         KeyRangeQuery(TupleRange(key, key)));
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        Tuple value;
        value.Assign(iterator->GetValue());
        return value;
    }

    Pointer RootPointer(std::size_t node, const FileId& file)
    {
        const std::optional<Tuple> value = Stored(node, layout.MakeRootPointerKey(file));
        if (!value)
        {
            throw std::runtime_error("no root pointer on node " + std::to_string(node));
        }
        return layout.ParseRootPointerValue(*value).value();
    }

    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V3)};
    const ObjectLayout::V3::LayoutKvHelper layout;
    TestActorSystem system;
    V3Test::NodeZeroRig rig{system};
    V3DataPathShared shared{system};
    std::vector<V3Test::NodeZeroRig::Node*> stores;
    std::vector<std::unique_ptr<V3ChainDataPath>> paths;
    std::vector<std::unique_ptr<V3FileSystemNode>> nodes;
};

TEST_P(V3TwoNodeSizeChangeTest, BothNodesHoldTheWinnersSizeAndBytesAndTheLosersLayoutIsMarked)
{
    const Scenario& scenario = GetParam();
    {
        const FileHandle created =
            nodes[0]->Call(&FileSystem::Create, path("f"), FileSystem::LockingOptions());
        nodes[0]->Call(&FileSystem::Close, created);
    }
    Write(0, Change{'o', Original.size()});
    SyncBoth();
    ASSERT_EQ(Content(1), Original);
    const FileId file = nodes[1]->Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0}).fileId;
    const Pointer original = RootPointer(0, file);

    Write(0, scenario.onA);
    Write(1, scenario.onB);
    const std::string onA = Apply(Original, scenario.onA);
    const std::string onB = Apply(Original, scenario.onB);
    ASSERT_EQ(Content(0), onA);
    ASSERT_EQ(Content(1), onB);
    const Pointer ours = RootPointer(1, file);
    const Pointer theirs = RootPointer(0, file);
    ASSERT_NE(ours, theirs);

    SyncBoth();

    // A reached node 0 first: its change stands on both nodes, B's layout is garbage.
    for (std::size_t node : {0u, 1u})
    {
        SCOPED_TRACE("node " + std::to_string(node));
        EXPECT_EQ(Size(node), onA.size());
        EXPECT_EQ(Content(node), onA);
        EXPECT_EQ(RootPointer(node, file), theirs);
        const std::optional<Tuple> marker = Stored(node, layout.MakeObjectRecordKey(file, ours));
        EXPECT_TRUE(marker.has_value());
        if (marker)
        {
            EXPECT_EQ(marker->ToString(), layout.MakeObjectRecordValue(ours).ToString());
        }
        EXPECT_FALSE(Stored(node, layout.MakeObjectRecordKey(file, theirs)).has_value());
    }
    // Neither layout keeps the first one's object. A shrink marks it by its root, a descriptor
    // with its header size, and that marker stands at node 0 over a data marker of the same
    // object: the data form would tell the collector nothing of the object's header.
    ASSERT_TRUE(original.IsDescriptor());
    const std::optional<Tuple> first =
        Stored(rig.Hub().keyStore, layout.MakeObjectRecordKey(file, original));
    ASSERT_TRUE(first.has_value());
    if (scenario.onA.fill == 0 || scenario.onB.fill == 0)
    {
        EXPECT_EQ(first->ToString(), layout.MakeObjectRecordValue(original).ToString());
    }
}

const auto ScenarioName = [](const ::testing::TestParamInfo<Scenario>& info) {
    return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(SizeChanges, V3TwoNodeSizeChangeTest,
                         ::testing::Values(Scenario{
                             "BothGrowToDifferentLengths", {'a', 12000}, {'b', 17000}}),
                         ScenarioName);

// A shrink marks the first layout's object for collection as a descriptor (type 2 with its
// header size), the growing node marks the same object as data (type 1): one collection-record
// key, two values, which node 0 treats as a conflict even when one was written after the other
// was seen. Node 0 settles it (the descriptor marker stands); before, nothing took it, the
// growing node kept its own marker and node 0 refused its push at every run.
INSTANTIATE_TEST_SUITE_P(SizeChangesWithAShrink, V3TwoNodeSizeChangeTest,
                         ::testing::Values(Scenario{"AShrinksBGrows", {0, 3000}, {'b', 14000}},
                                           Scenario{"AGrowsBShrinks", {'a', 14000}, {0, 3000}}),
                         ScenarioName);

} // namespace V3TwoNodeSizeChangeTestLocal
