/*
 * Runs the version 3 file node manager against a store held by a test harness. Tests place global
 * and per-node local records in the store, build the manager for node 1 on the harness's owner,
 * and send every manager call through that owner. Results are then checked twice: by what the
 * manager returns or caches, and by the keys and values left in the store. The cases cover
 * loading, writing, deleting, clearing local records and the operations that are refused.
 */
#include "Metadata/V3/FileNodeManager.h"

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileNodeTestSupport.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileNodeManagerTestLocal {

using namespace MetadataTest;
using FileNodeTest::FileNodeHarness;
using Records = FileNodeManager::AllMetadataRecords;

namespace {

// Sizes 100, 150 and 170 differ so that a result shows which record it came from.
const FileMetadata Global{100, 1, 2, {}};
const FileMetadata OwnLocal{150, 1, 3, {}};
const FileMetadata OtherLocal{170, 1, 4, {}};

// A helper whose global keys cannot be built, as for an id that has none.
class NoGlobalKeys : public V3::FileMetadataKvHelper
{
public:
    Tuple MakeGlobalMetadataKey(const FileId& id) const override
    {
        // Thrown while the key is being built, so a manager using this helper fails before it has
        // a range to query.
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
};

class V3FileNodeManagerTest : public ::testing::Test
{
protected:
    ~V3FileNodeManagerTest() override
    {
        // A manager still alive is destroyed on the owner it was built with, while the harness
        // exists. A test that never built one has nothing to release.
        if (manager)
        {
            harness.OnOwner([this](ResumableActor&) { manager.reset(); });
        }
    }

    FileNodeManager::Params Params(std::int32_t snapshotId = -1,
                                   std::shared_ptr<const FileMetadataKvHelperBase> helper =
                                       std::make_shared<V3::FileMetadataKvHelper>())
    {
        // The manager always acts as node 1, so local records of node 2 in the tests belong to
        // somebody else. Tests vary the snapshot id and the metadata helper.
        return FileNodeManager::Params(
            Logger("FileNodeManager"), nullptr, NodeId(1u), snapshotId, std::move(helper),
            NodeKvHelper::Create(FilespaceVersion::V3), harness.tiering,
            CreateLayoutKvHelper(FilespaceVersion::V3), FileNodeManager::DefaultCacheCapacity);
    }

    // The manager of node 1 built by the factory on the owner, which sends its queries.
    void Build(FileNodeManager::Params params, ActorRef metaStore = nullptr)
    {
        // Without an explicit actor the queries go to the harness's own store; a test passes
        // another one to prove that no query is sent.
        const ActorRef store = metaStore ? metaStore : harness.client.actor;
        harness.OnOwner([&](ResumableActor& owner) {
            manager = CreateFileNodeManager(FilespaceVersion::V3, std::move(params), store, &owner);
        });
        ASSERT_NE(dynamic_cast<V3::FileNodeManager*>(manager.get()), nullptr);
    }

    template <typename Work>
    auto Run(Work work)
    {
        // Each call runs on the owner that was handed to the factory, and the result of the work
        // is returned to the test.
        return harness.OnOwner([&](ResumableActor&) { return work(*manager); });
    }

    Tuple GlobalKey(const FileId& id) const { return helper.MakeGlobalMetadataKey(id); }
    Tuple LocalKey(std::uint32_t node, const FileId& id) const
    {
        return helper.MakeLocalMetadataKey(NodeId(node), id);
    }
    Tuple Value(const FileMetadata& metadata) const { return helper.MakeMetadataValue(metadata); }

    // Every version-3 metadata record of the store, by key text.
    std::vector<std::string> Keys()
    {
        // Reads the global range first, then everything under 133 from the lowest to the highest
        // second element, which takes in the local records of all nodes. Expected lists must
        // therefore name global keys before local ones.
        std::vector<std::string> keys;
        for (const TupleRange& range :
             {helper.MakeGlobalMetadataRange(),
              TupleRange(MakeTuple(std::uint8_t{133}, TupleElement::Min()),
                         MakeTuple(std::uint8_t{133}, TupleElement::Max()))})
        {
            for (const auto& [key, value] : harness.Read(range))
            {
                keys.push_back(key);
            }
        }
        return keys;
    }

    // Declared ahead of the helper and harness so that version 3 is in force when they are built
    // and until they are gone.
    const ScopedFilespaceVersion version{FilespaceVersion::V3};
    const ScopedKeyStackVersion stack{KeyStackVersion::V1};
    const V3::FileMetadataKvHelper helper;
    FileNodeHarness harness;
    std::unique_ptr<FileNodeManager> manager;
};

TEST_F(V3FileNodeManagerTest, LoadsTheGlobalRecordAndThisNodesLocalRecord)
{
    // F has a global record and locals of both nodes, L lacks a local of node 1, and file 9 of
    // node 7 has a local of node 1 but no global record.
    harness.Write({{GlobalKey(F), Value(Global)},
                   {LocalKey(1, F), Value(OwnLocal)},
                   {LocalKey(2, F), Value(OtherLocal)},
                   {GlobalKey(L), Value(Global)},
                   {LocalKey(2, L), Value(OtherLocal)},
                   {LocalKey(1, FileId(NodeId(7u), 9)), Value(OwnLocal)}});
    Build(Params());
    const struct
    {
        const char* name;
        FileId id;
        std::optional<Records> loaded;
    } cases[] = {
        {"global and own local", F, Records{{{NodeId(1u), OwnLocal}}, Global}},
        {"another node's local record is not read", L, Records{{}, Global}},
        {"a local record without a global one", FileId(NodeId(7u), 9), std::nullopt},
        {"no record", FileId(NodeId(7u), 10), std::nullopt},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // The global record decides whether a file exists: file 9 loads as nothing in spite of its
        // local record. For L the local map is empty, as node 2's record is ignored.
        EXPECT_EQ(Run([&](FileNodeManager& m) { return m.LoadMetadata(row.id); }), row.loaded);
    }
    // The inherited reads take this node's local record as the file's metadata.
    FileMetadata effective;
    EXPECT_TRUE(Run([&](FileNodeManager& m) { return m.GetFileMetadata(F, &effective); }));
    // The effective size is 150 from the local record, not 100 from the global one.
    EXPECT_EQ(effective, OwnLocal);
}

TEST_F(V3FileNodeManagerTest, AMalformedRecordThrowsAndAnUnbuildableKeyAsksNothing)
{
    harness.Write({{GlobalKey(F), MakeTuple(std::uint8_t{1})}});
    Build(Params());
    // A damaged record must surface as an exception, since an empty result would make the file
    // look absent.
    EXPECT_THROW(Run([](FileNodeManager& m) { return m.LoadMetadata(F); }), KeyValueParseException);

    // The holding actor serves no key store: a query sent to it would fail or never end.
    manager.reset();
    Build(Params(-1, std::make_shared<NoGlobalKeys>()), harness.holder);
    // The exception from the key helper is turned into "no metadata", and getting an answer at all
    // shows the lookup stopped before any query.
    EXPECT_EQ(Run([](FileNodeManager& m) { return m.LoadMetadata(F); }), std::nullopt);
}

TEST_F(V3FileNodeManagerTest, RecordsWrittenByTheInheritedOperationsAreVersion3Records)
{
    Build(Params());
    Run([](FileNodeManager& m) { m.Create(F); });
    // The update goes to node 1's local record only. The checks below find size 0 still in the
    // global record and 5000 in the local one.
    Run([](FileNodeManager& m) {
        m.UpdateLocalMetadata(F, FileMetadataOperation(1, 9, 4096, 5000, TieringData{}));
    });
    const auto global = harness.Read(TupleRange(GlobalKey(F), GlobalKey(F)));
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(helper.ParseMetadataValue(global.begin()->second).size, 0u);
    const auto local = harness.Read(TupleRange(LocalKey(1, F), LocalKey(1, F)));
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(helper.ParseMetadataValue(local.begin()->second).size, 5000u);

    // A manager with an empty cache reads both back.
    manager.reset();
    Build(Params());
    FileMetadata effective;
    // The cache of the first manager is gone, so 5000 can only come from the stored local record.
    ASSERT_TRUE(Run([&](FileNodeManager& m) { return m.GetFileMetadata(F, &effective); }));
    EXPECT_EQ(effective.size, 5000u);
}

TEST_F(V3FileNodeManagerTest, DeleteRemovesBothRecordsOfTheFileInOneBatch)
{
    harness.Write({{GlobalKey(F), Value(Global)},
                   {LocalKey(1, F), Value(OwnLocal)},
                   {LocalKey(2, F), Value(OtherLocal)},
                   {GlobalKey(L), Value(Global)}});
    Build(Params());
    // Fills the cache, so that the next checks show Delete dropping the entry and not just the
    // records.
    ASSERT_TRUE(Run([](FileNodeManager& m) { return m.GetFileMetadata(F, nullptr); }));

    Run([](FileNodeManager& m) { m.Delete(F); });
    // Checked ahead of the read below, so that the read cannot affect what the cache is seen to
    // hold.
    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.IsCached(F); }));
    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.GetFileMetadata(F, nullptr); }));
    // Delete takes the global record and node 1's local record of F. Node 2's local record of F
    // stays, as does the other file.
    EXPECT_EQ(Keys(),
              (std::vector<std::string>{GlobalKey(L).ToString(), LocalKey(2, F).ToString()}));

    // A file without records: still committed, nothing else touched.
    Run([](FileNodeManager& m) { m.Delete(FileId(NodeId(7u), 10)); });
    EXPECT_EQ(Keys().size(), 2u);
}

TEST_F(V3FileNodeManagerTest, CreateFromMetadataIsRefusedAndWritesNothing)
{
    Build(Params());
    // The refusal must come before any write, which the empty key list afterwards confirms.
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                  Run([](FileNodeManager& m) {
                      m.CreateFromMetadata(F, Global, ObjectLayout::NoBasePointer());
                  });
              }),
              "CreateFromMetadata should only be used with filespace V10+.");
    EXPECT_TRUE(Keys().empty());
}

TEST_F(V3FileNodeManagerTest, ClearLocalMetadataDeletesThisNodesLocalRecordsAndTheCache)
{
    std::vector<std::pair<Tuple, Tuple>> records = {{GlobalKey(F), Value(Global)},
                                                    {LocalKey(2, F), Value(OtherLocal)}};
    // Five more files with a local record of node 1, and F below makes six, so clearing has to go
    // through a whole range and not one key.
    for (std::uint64_t counter = 1; counter <= 5; ++counter)
    {
        records.push_back({LocalKey(1, FileId(NodeId(7u), counter)), Value(OwnLocal)});
    }
    records.push_back({LocalKey(1, F), Value(OwnLocal)});
    harness.Write(records);
    Build(Params());
    // Loads F into the cache, as clearing must also forget the local metadata held there.
    ASSERT_TRUE(Run([](FileNodeManager& m) { return m.GetFileMetadata(F, nullptr); }));

    Run([](FileNodeManager& m) { m.ClearLocalMetadata(); });
    EXPECT_EQ(Keys(),
              (std::vector<std::string>{GlobalKey(F).ToString(), LocalKey(2, F).ToString()}));
    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.IsCached(F); }));
    // The file survives with its global record alone; from here on its size is 100 again instead
    // of 150.
    EXPECT_EQ(Run([](FileNodeManager& m) { return m.LoadMetadata(F); }), (Records{{}, Global}));

    // Nothing left to delete: only the cache goes.
    ASSERT_TRUE(Run([](FileNodeManager& m) { return m.GetFileMetadata(F, nullptr); }));
    Run([](FileNodeManager& m) { m.ClearLocalMetadata(); });
    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.IsCached(F); }));
    EXPECT_EQ(Keys().size(), 2u);
}

TEST_F(V3FileNodeManagerTest, ASnapshotWithLocalRecordsIsRefusedBeforeAnythingIsDeleted)
{
    // Built with snapshot id 5, the number that must appear in the message below.
    Build(Params(5));
    // Without local records of this node a snapshot clears like the live filespace.
    harness.Write({{LocalKey(2, F), Value(OtherLocal)}});
    EXPECT_NO_THROW(Run([](FileNodeManager& m) { m.ClearLocalMetadata(); }));

    // Two local records of node 1 join the one of node 2, which the first clear left in place.
    harness.Write({{LocalKey(1, F), Value(OwnLocal)}, {LocalKey(1, L), Value(OwnLocal)}});
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { Run([](FileNodeManager& m) { m.ClearLocalMetadata(); }); }),
              "Activating snapshot 5 with local metadata is not supported");
    // One record of node 2 plus two of node 1 make three. A smaller count would mean that
    // something was deleted before the refusal.
    EXPECT_EQ(Keys().size(), 3u);
}

} // namespace
} // namespace V3FileNodeManagerTestLocal
