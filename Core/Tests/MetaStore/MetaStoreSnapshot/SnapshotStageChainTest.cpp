/*
 * Runs a ClientSnapshot stage inside a whole store, once for each value of a boolean backend
 * parameter. Live records enter through a commit, while snapshot copies are put directly into the
 * key store underneath. Both are read back through the store's iterator, where the query's
 * snapshot id alone selects which set is seen.
 */
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageTestSupport.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotStageChainTestLocal {

namespace {

using namespace SnapshotStageTest;
using StageChainTest::Contents;
using StageChainTest::StageChain;
using StageChainTest::T;

// The snapshot stage in a real store over the key store adapter, with snapshot copies written
// straight into the key store as the synchroniser would leave them.
class SnapshotChain : public ::testing::TestWithParam<bool>
{
protected:
    SnapshotChain()
        : chain(GetParam(), [] {
            return std::vector<std::shared_ptr<MetaStoreStage>>{std::make_shared<ClientSnapshot>(
                Logger("SnapshotTest"),
                std::make_unique<ListedSnapshots>(
                    std::vector<SnapshotList>{{Snapshot(7, 2), Snapshot(8, 1)}}),
                MetaStoreSnapshotParams())};
        })
    {}

    void PutRaw(const BoxedKey& key, const std::string& value)
    {
        // Key and value are stored in their boxed form, so the stages above can decode them like
        // records they had written themselves.
        const BoxedValue boxed = BoxedValue::FromValue(T(value));
        chain.GetKeyStore()->Put(key.GetBoxedKey().GetMemRange(),
                                 boxed.GetBoxedValue().GetMemRange());
    }

    Contents ReadSnapshot(std::uint32_t snapshot)
    {
        KeyRangeQuery query(
            TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
        // The range spans every plain key, so the snapshot id is what narrows the read.
        query.snapshotId = snapshot;
        Contents contents;
        for (auto records = chain.Store().GetIterator(query); records->IsValid();
             records->MoveNext())
        {
            contents.emplace(StageChainTest::Text(records->GetKey()),
                             StageChainTest::Text(records->GetValue()));
        }
        return contents;
    }

    StageChain chain;
};

TEST_P(SnapshotChain, ReadsEachSnapshotApartFromTheLiveData)
{
    chain.Commit({{"a", "live-a"}, {"b", "live-b"}});
    PutRaw(Snap(7, "a"), "seven-a");
    PutRaw(Snap(7, "c"), "seven-c");
    PutRaw(Snap(8, "a"), "eight-a");

    EXPECT_EQ(chain.ReadAll(), (Contents{{"a", "live-a"}, {"b", "live-b"}}));
    EXPECT_EQ(ReadSnapshot(7), (Contents{{"a", "seven-a"}, {"c", "seven-c"}}));
    EXPECT_EQ(ReadSnapshot(8), (Contents{{"a", "eight-a"}}));
    // Snapshot 9 is neither listed nor stored, and reading it gives an empty result instead of an
    // exception.
    EXPECT_TRUE(ReadSnapshot(9).empty());
}

TEST_P(SnapshotChain, TheStoreLoadsTheListWhenItOpens)
{
    std::vector<std::string> journal;
    const auto entries =
        chain.Store().RegisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&journal));
    ASSERT_EQ(entries.size(), 2u);
    // The listing names 7 before 8, yet 8 comes back first: its hub counter is 1, against 2 for
    // snapshot 7.
    EXPECT_EQ(entries[0].id, 8u);
    EXPECT_EQ(entries[1].id, 7u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SnapshotChain, ::testing::Bool(), StageChainTest::BackendName);

} // namespace

} // namespace SnapshotStageChainTestLocal
