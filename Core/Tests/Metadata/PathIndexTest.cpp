#include "Common/LogCapture.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/StageChainTestSupport.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/MetadataTestSupport.h"

#include <memory>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PathIndexTestLocal {

using namespace MetadataTest;
using namespace StageChainTest;

namespace {

// The metadata store's path index over the forward records of filespace version 11, on the
// in-memory store and on LMDB: the store keeps the backward records itself.
class PathIndexTest : public ::testing::TestWithParam<bool>
{
protected:
    PathIndexTest()
        : helper(NodeKvHelper::Create(FilespaceVersion::V11))
        , chain(GetParam(), [] {
            return std::vector<std::shared_ptr<MetaStoreStage>>{
                std::make_shared<MetaStoreIndex>(Logger("MetaStore"))};
        })
    {
        RegisterIndex();
    }

    // As the file-system actor does on every store it opens.
    void RegisterIndex()
    {
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper = helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        chain.Store().RegisterIndex(index);
    }

    const NodeKvHelper::FwdBase& Fwd() const { return helper->GetFwdHelper(); }

    Tuple Value(const std::string& name, const LinkId& link, std::uint8_t type = 1) const
    {
        return Fwd().MakeValue(FwdValueParams(Bytes(name), link, FileId(NodeId(3u), 30), type,
                                              Bytes("key"), std::nullopt, Bytes("chain"),
                                              MemRange(), false));
    }

    // The backward records of the link as "key" -> "value" texts.
    Contents Backward(const LinkId& link)
    {
        return chain.Read(NodeKvHelper::BwdBase::MakeBwdRange(link));
    }

    // The record the index must hold for a forward record.
    Contents Expected(const Tuple& key, const Tuple& value) const
    {
        const KeyValue bwd = Fwd().MakeBwdKeyValue({key, value});
        return {{Text(bwd.key), Text(bwd.value)}};
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    std::shared_ptr<const NodeKvHelper> helper;
    StageChain chain;
};

INSTANTIATE_TEST_SUITE_P(Backends, PathIndexTest, ::testing::Bool(), BackendName);

TEST_P(PathIndexTest, BackwardRecordsFollowPutsMovesAndDeletes)
{
    const Tuple key = NodeKvHelper::FwdBase::MakeKey(F, Bytes("name-key-1"));
    const Tuple value = Value("first", L);
    auto batch = chain.Store().CreateWriteBatch();
    batch->Put(key, value);
    chain.Store().Commit(batch);
    EXPECT_EQ(Backward(L), Expected(key, value));

    // A rename in place replaces the backward value.
    const Tuple renamed = Value("second", L);
    batch = chain.Store().CreateWriteBatch();
    batch->Put(key, renamed);
    chain.Store().Commit(batch);
    EXPECT_EQ(Backward(L), Expected(key, renamed));

    // A move to another parent replaces the backward key.
    const FileId otherParent(NodeId(7u), 0x0999);
    const Tuple moved = NodeKvHelper::FwdBase::MakeKey(otherParent, Bytes("name-key-2"));
    batch = chain.Store().CreateWriteBatch();
    batch->Delete(key);
    batch->Put(moved, renamed);
    chain.Store().Commit(batch);
    chain.Reopen();
    RegisterIndex();
    EXPECT_EQ(Backward(L), Expected(moved, renamed));

    batch = chain.Store().CreateWriteBatch();
    batch->Delete(moved);
    chain.Store().Commit(batch);
    EXPECT_TRUE(Backward(L).empty());
}

TEST_P(PathIndexTest, AMalformedRemoteForwardRecordDoesNotFailTheCommit)
{
    LogCapture capture("Metadata.PathIndex");
    const Tuple goodKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("name-key-1"));
    const Tuple goodValue = Value("good", L);
    const Tuple badKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("name-key-2"));
    const Tuple shortNameKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("short"));
    const FileId badLink(NodeId(9u), 6);

    MetaStoreUpdates updates(MetaStoreUpdates::UpdateOrigin::RemoteData);
    updates.SetRange(BoxedRange::ForKeySpace(KeySpaces::App));
    updates.AddPut(BoxedKey(KeySpaces::App, goodKey), BoxedValue::FromValue(goodValue));
    updates.AddPut(BoxedKey(KeySpaces::App, badKey),
                   BoxedValue::FromValue(TupleFromHex("11 02 6E 6D")));
    updates.AddPut(BoxedKey(KeySpaces::App, shortNameKey),
                   BoxedValue::FromValue(Value("x", badLink)));
    std::vector<MetaStoreUpdates*> sets{&updates};
    chain.Store().PrepareUpdates(sets);
    chain.Store().CommitUpdates(sets);

    // Every record is stored; only the good one is indexed.
    const Contents all = chain.ReadAll();
    EXPECT_EQ(all.count(Text(goodKey)), 1u);
    EXPECT_EQ(all.count(Text(badKey)), 1u);
    EXPECT_EQ(all.count(Text(shortNameKey)), 1u);
    EXPECT_EQ(Backward(L), Expected(goodKey, goodValue));
    EXPECT_TRUE(Backward(badLink).empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Malformed forward record"));

    // Deleting a malformed record later is not refused either.
    auto batch = chain.Store().CreateWriteBatch();
    batch->Delete(badKey);
    chain.Store().Commit(batch);
    EXPECT_EQ(chain.ReadAll().count(Text(badKey)), 0u);
}

} // namespace

} // namespace PathIndexTestLocal
