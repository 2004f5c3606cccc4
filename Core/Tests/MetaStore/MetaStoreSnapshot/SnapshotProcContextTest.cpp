#include "MetaStore/MetaStoreSnapshot/SnapshotProcContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/StageProcHost.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotProcContextTestLocal {

namespace {

using namespace SnapshotStageTest;

// An inner context that records the AddResult call it gets (the records' keys included) and
// answers with a set outcome; its other operations answer fixed values.
class RecordingProcContext final : public StageProcContext
{
public:
    void SetStatus(const ConstTuple&) override { ++statusSet; }

    AddResultOutcome AddResult(const BoxedRange& range, const ConstBoxedKey& startKey,
                               StageIterator* records, bool limited, bool force) override
    {
        seenRange = range;
        seenStart = BoxedKey(startKey);
        seenRecords = records;
        seenFlags = {limited, force};
        seenKeys.clear();
        for (records->MoveFirst(); records->IsValid(); records->MoveNext())
        {
            seenKeys.push_back(BoxedKey(records->GetKey()));
        }
        return answer;
    }

    void SetResult(const ConstTuple&) override { ++resultSet; }
    std::uint64_t AddKeyValue(const ConstTuple&, const ConstTuple&) override { return 11; }
    std::uint64_t GetResultSize() const override { return 22; }
    bool IsTimeUp() const override { return true; }

    AddResultOutcome answer;
    BoxedRange seenRange;
    BoxedKey seenStart;
    StageIterator* seenRecords = nullptr;
    std::pair<bool, bool> seenFlags;
    std::vector<BoxedKey> seenKeys;
    int statusSet = 0;
    int resultSet = 0;
};

TEST(SnapshotProcContextTest, LiveReadsSeeExactlyTheInnerContext)
{
    RecordingProcContext inner;
    inner.answer = AddResultOutcome{true, Plain("k")};
    SnapshotProcContext context(&inner);
    TaggedRecords records({Record(Plain("a")), Record(Plain("b"))}, -1);

    const AddResultOutcome outcome =
        context.AddResult(Span(Plain("a"), Plain("z")), Plain("r"), &records, true, false);

    EXPECT_EQ(inner.seenRange, Span(Plain("a"), Plain("z")));
    EXPECT_EQ(inner.seenStart, Plain("r"));
    EXPECT_EQ(inner.seenRecords, &records);
    EXPECT_EQ(inner.seenFlags, std::make_pair(true, false));
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.resumeKey, Plain("k"));

    context.SetStatus(ConstTuple());
    context.SetResult(ConstTuple());
    EXPECT_EQ(inner.statusSet, 1);
    EXPECT_EQ(inner.resultSet, 1);
    EXPECT_EQ(context.AddKeyValue(ConstTuple(), ConstTuple()), 11u);
    EXPECT_EQ(context.GetResultSize(), 22u);
    EXPECT_TRUE(context.IsTimeUp());
}

TEST(SnapshotProcContextTest, SnapshotReadsAreRewrittenBothWays)
{
    RecordingProcContext inner;
    inner.answer = AddResultOutcome{true, Snap(4, "k")};
    SnapshotProcContext context(&inner);
    TaggedRecords records({Record(Plain("a")), Record(Plain("b"))}, 4);

    const AddResultOutcome outcome =
        context.AddResult(Span(Plain("a"), Plain("b")), Plain("r"), &records, false, true);

    EXPECT_EQ(inner.seenRange, Span(Snap(4, "a"), Snap(4, "b")));
    EXPECT_EQ(inner.seenStart, Snap(4, "r"));
    EXPECT_EQ(inner.seenKeys, (std::vector<BoxedKey>{Snap(4, "a"), Snap(4, "b")}));
    EXPECT_EQ(inner.seenFlags, std::make_pair(false, true));
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.resumeKey, Plain("k"));

    // Without the flag the outcome comes back as it came.
    inner.answer = AddResultOutcome{false, BoxedKey()};
    const AddResultOutcome complete =
        context.AddResult(Span(Plain("a"), Plain("b")), Plain("r"), &records, false, false);
    EXPECT_FALSE(complete.truncated);
    EXPECT_TRUE(complete.resumeKey.HasNoKey());
}

TEST(SnapshotProcContextTest, EmptyStartKeyStaysEmpty)
{
    RecordingProcContext recording;
    SnapshotProcContext context(&recording);
    TaggedRecords records({Record(Plain("a"))}, 4);
    context.AddResult(Span(Plain("a"), Plain("z")), BoxedKey(), &records, true, false);
    EXPECT_TRUE(recording.seenStart.HasNoKey());

    // Through the real context: the answer covers the range it was given, from its begin, and a
    // budget that is already spent gives an empty resume key back instead of a bad one.
    StageProcHost host(Logger("SnapshotTest"), 1, std::numeric_limits<std::uint64_t>::max(), 60000);
    SnapshotProcContext hosted(&host);
    // A limited copy always takes two records; the key limit of 1 stops it there.
    TaggedRecords three({Record(Plain("a")), Record(Plain("b")), Record(Plain("c"))}, 4);
    const AddResultOutcome cut =
        hosted.AddResult(Span(Plain("0"), Plain("z")), BoxedKey(), &three, true, false);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.resumeKey, Plain("b"));
    const AddResultOutcome spent =
        hosted.AddResult(Span(Plain("c"), Plain("z")), BoxedKey(), &three, true, false);
    EXPECT_TRUE(spent.truncated);
    EXPECT_TRUE(spent.resumeKey.HasNoKey());

    const StageProcResult result = host.TakeResult();
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_EQ(result.data[0].GetRange(), Span(Snap(4, "0"), Snap(4, "b")));
}

TEST(SnapshotProcContextTest, IteratorKeyIsEmptyOutsideTheRecords)
{
    TaggedRecords source({Record(Plain("a"))}, 4);
    SnapshotProcIterator iterator(&source);
    EXPECT_TRUE(iterator.GetKey().HasNoKey());
    iterator.MoveFirst();
    EXPECT_EQ(BoxedKey(iterator.GetKey()), Snap(4, "a"));
    EXPECT_EQ(iterator.GetTag(), 4);
    iterator.MoveNext();
    EXPECT_FALSE(iterator.IsValid());
    EXPECT_TRUE(iterator.GetKey().HasNoKey());
}

TEST(SnapshotProcContextTest, RegisteredProceduresRunWithTheSnapshotContext)
{
    StageOverLower<MetaStoreSnapshot> fixture;
    fixture.stage.RegisterProcedure("list", [](StageProcContext* context, const ProcParams&) {
        TaggedRecords records({Record(Plain("a"))}, 9);
        context->AddResult(Span(Plain("a"), Plain("z")), BoxedKey(), &records, true, false);
    });
    ASSERT_EQ(fixture.lower->procedures.count("list"), 1u);

    RecordingProcContext inner;
    fixture.lower->procedures["list"](&inner, ProcParams());
    EXPECT_EQ(inner.seenRange, Span(Snap(9, "a"), Snap(9, "z")));
    EXPECT_EQ(inner.seenKeys, (std::vector<BoxedKey>{Snap(9, "a")}));
}

TEST(SnapshotProcContextTest, ChainWithoutTheLowerInterfaces)
{
    StageOverLower<ClientSnapshot> fixture({SnapshotList()}, {}, false);
    try
    {
        fixture.stage.RegisterProcedure("list", [](StageProcContext*, const ProcParams&) {});
        ADD_FAILURE() << "registered without a procedure stage";
    }
    catch (const ExceptionWrapper<InvalidStateException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "No StageProcControl under snapshots!");
    }
    try
    {
        fixture.stage.RegisterRequestBuilder([](const std::vector<BoxedRange>&, std::uint32_t) {
            return FetchRequest<BoxedRange>();
        });
        ADD_FAILURE() << "registered without a prefetch stage";
    }
    catch (const ExceptionWrapper<InvalidStateException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "No StageCacheControl under snapshots!");
    }
    EXPECT_EQ(fixture.stage.GetPrefetcherContext(), nullptr);
    StageIndexBuilder index;
    EXPECT_NO_THROW(fixture.stage.RegisterIndex(index));
    EXPECT_FALSE(fixture.stage.IsIndexedRange(Span(Plain("a"), Plain("b"))));
    EXPECT_NO_THROW(fixture.stage.OnStaleMetadata());
}

} // namespace

} // namespace SnapshotProcContextTestLocal
