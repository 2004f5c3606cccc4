/*
 * Checks how records travel from a store to a procedure's answer, from the single iterators up to
 * MetaStoreProcHost. A fixed store serves its records through a tuple iterator that hides
 * deletions, while the host has to get beneath that filter and decide by version which deletions
 * the answer carries. The tests of AddResult build a host with MakeHost, hand it an iterator and
 * then take the collected ranges from the StageProcHost context that the fixture owns, not from
 * the host itself.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/Iterators/FilteredIterator.h"
#include "MetaStore/Common/Iterators/StageFetchIterator.h"
#include "MetaStore/Common/Iterators/StageIteratorAdapter.h"
#include "MetaStore/Common/Iterators/StageIteratorUnwrapper.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/StageProcHost.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStoreProcHost.h"
#include "ProcedureTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProcedureHostTestLocal {

using namespace ProcedureTest;

namespace {

constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t Deleted = ConstBoxedValue::DeletedState;

// What the store's readers see: records of the application spaces that are live.
bool IsLive(StageIterator* iterator)
{
    // Space 20 is the last one that readers see, so a record in space 21 stays hidden even when
    // its value is live.
    return iterator->GetKey().GetSpace() <= 20 && IsLiveValue(iterator->GetValue());
}

// The store's read path as a procedure meets it: a tuple iterator over a filtering stage iterator
// over the stored records of the query's range.
std::unique_ptr<TupleIterator> ReadPath(const std::vector<BoxedKeyValue>& stored,
                                        const TupleRange& range)
{
    std::vector<BoxedKeyValue> inRange;
    for (const BoxedKeyValue& record : stored)
    {
        const ConstTuple key = record.key.GetKey();
        // Both ends are inclusive. A resumed read depends on this, because its range begins at the
        // very key the previous answer ended with.
        if (key.Compare(range.begin) >= 0 && key.Compare(range.end) <= 0)
        {
            inRange.push_back(record);
        }
    }
    // The nesting order matters to the unwrapper: the tuple adapter wraps the filter, and the
    // filter wraps the full list, hidden records included. The records were copied above, so the
    // iterator does not depend on the lifetime of the stored list.
    return std::make_unique<UnboxedTupleIteratorAdapter>(std::make_unique<FilteredIterator<>>(
        std::make_unique<ListIterator>(std::move(inRange)), IsLive));
}

// A tuple iterator over a list of plain records that counts how often its key is read.
class TupleListIterator : public TupleIterator
{
public:
    explicit TupleListIterator(std::vector<std::pair<Tuple, Tuple>> records)
        : records(std::move(records))
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstTuple GetKey() const override
    {
        // The counter is mutable because reading a key is a const operation. It lets a test tell a
        // cached key from one that is read again.
        ++keyReads;
        return records.at(position).first;
    }
    ConstTuple GetValue() const override { return records.at(position).second; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }

    std::vector<std::pair<Tuple, Tuple>> records;
    std::size_t position = 0;
    mutable int keyReads = 0;
};

TEST(FetchFilterTest, KeepsLiveAndInternalRecordsAndOnlyNewerDeletions)
{
    // Versions compare by node first and by counter only within the same node. Against (5, 10) a
    // deletion at (5, 11) or (6, 0) is therefore newer, while (4, 99) is older despite its larger
    // counter. An equal version does not count as newer, and a deletion without a store time is
    // dropped.
    const VersionSpace::FetchFilter filter(Version(5, 10));
    struct Case
    {
        const char* name;
        BoxedKeyValue record;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"live without state", Record("a"), true},
        {"live with state 0", Record("a", "v", 0, Version(1, 1)), true},
        {"same node, later counter", Record("a", "v", Deleted, Version(5, 11)), true},
        {"higher node", Record("a", "v", Deleted, Version(6, 0)), true},
        {"same version", Record("a", "v", Deleted, Version(5, 10)), false},
        {"lower node, higher counter", Record("a", "v", Deleted, Version(4, 99)), false},
        {"no store time", Record("a", "v", Deleted), false},
        {"unknown state, newer", Record("a", "v", 2, Version(5, 11)), true},
        {"internal space, deleted", Record("a", "v", Deleted, std::nullopt, 21), true},
        {"space 20, deleted", Record("a", "v", Deleted, std::nullopt, 20), false},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // The filter judges the record the iterator stands on, so a list of one record, already at
        // its start, is enough for each case.
        ListIterator iterator({testCase.record});
        EXPECT_EQ(filter(&iterator), testCase.accepted);
    }
}

TEST(FilteredIteratorTest, ShowsOnlyAcceptedRecords)
{
    const auto records = std::vector<BoxedKeyValue>{Record("a", "v", Deleted), Record("b"),
                                                    Record("c", "v", Deleted), Record("d")};
    // The list is told to report more and carries tag 7. Both values must come through the filter
    // unchanged, even after Keys has run it to its end.
    FilteredIterator<> filtered(std::make_unique<ListIterator>(records, true), IsLive);
    EXPECT_EQ(Keys(filtered), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(filtered.HasMore());
    EXPECT_EQ(filtered.GetTag(), 7);

    // With two deleted records and nothing else, the filter must skip to the end during
    // construction instead of stopping on a rejected record.
    FilteredIterator<> none(
        std::make_unique<ListIterator>(std::vector<BoxedKeyValue>{records[0], records[2]}), IsLive);
    EXPECT_FALSE(none.IsValid());

    // An empty std::function throws bad_function_call when it is called. The exception leaves the
    // constructor, so the filter is already applied while the iterator is being built.
    EXPECT_THROW(FilteredIterator<>(std::make_unique<ListIterator>(records), nullptr),
                 std::bad_function_call);
}

TEST(StageIteratorAdapterTest, BoxesEachPositionOnceWithoutVersionData)
{
    TupleListIterator tuples({{MakeTuple(std::string("a")), MakeTuple(std::string("1"))},
                              {MakeTuple(std::string("b")), Tuple()}});
    StageIteratorAdapter adapter(&tuples);

    EXPECT_EQ(adapter.GetKey(), AppKey("a"));
    EXPECT_EQ(adapter.GetKey(), AppKey("a"));
    // Two calls of GetKey cost one read of the source, so the boxed key is kept for the current
    // position. Moving on must drop it: at "b" the count rises to 2 and the new key appears.
    EXPECT_EQ(tuples.keyReads, 1);
    const ConstBoxedValue value = adapter.GetValue();
    EXPECT_EQ(Text(value.GetValue()), Text(MakeTuple(std::string("1"))));
    EXPECT_FALSE(value.GetSTime());
    EXPECT_FALSE(value.GetMTime());
    EXPECT_FALSE(value.GetState());

    adapter.MoveNext();
    EXPECT_EQ(adapter.GetKey(), AppKey("b"));
    EXPECT_EQ(tuples.keyReads, 2);
    EXPECT_TRUE(adapter.GetValue().GetValue().IsEmpty());
    // A tuple iterator has no tag to pass on, so the adapter reports -1.
    EXPECT_EQ(adapter.GetTag(), -1);
}

TEST(StageIteratorUnwrapperTest, ReachesTheInnermostStageIteratorOrBoxes)
{
    const std::vector<BoxedKeyValue> stored = {Record("a"), Record("b", "v", Deleted)};
    auto readPath =
        ReadPath(stored, TupleRange(MakeTuple(std::string("a")), MakeTuple(std::string("z"))));
    // Each cast peels one layer: the first yields the filter, the second the list below it. That
    // list is the target expected from the unwrapper.
    auto* filtered =
        dynamic_cast<WrappedIteratorBase<StageIterator>*>(readPath.get())->GetWrappedIterator();
    auto* inner = dynamic_cast<WrappedIteratorBase<StageIterator>*>(filtered)->GetWrappedIterator();

    StageIteratorUnwrapper unwrapped(readPath.get());
    EXPECT_EQ(unwrapped.GetTarget(), inner);
    // The deleted "b" appears because the unwrapped iterator reads below the live filter, which
    // would have shown "a" alone.
    EXPECT_EQ(Keys(unwrapped), (std::vector<std::string>{"a", "b"}));

    TupleListIterator plain({{MakeTuple(std::string("x")), MakeTuple(std::string("1"))}});
    StageIteratorUnwrapper boxed(&plain);
    // A plain tuple iterator has no stage iterator inside, so the unwrapper falls back to an
    // adapter that boxes its records.
    EXPECT_NE(dynamic_cast<StageIteratorAdapter*>(boxed.GetTarget()), nullptr);
    EXPECT_EQ(Keys(boxed), (std::vector<std::string>{"x"}));
}

// A store of fixed records whose reads take the read path above.
class FixedStore : public TupleKeyStoreWrapper
{
public:
    explicit FixedStore(std::vector<BoxedKeyValue> records)
        : records(std::move(records))
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Commit(std::shared_ptr<TupleWriteBatch>) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        // Every call builds a new iterator over its own copy of the matching records, so several
        // reads can be open at once without disturbing each other.
        return ReadPath(records, query.range);
    }
    void Flush() override {}
    // There is no store beneath this one, so it names itself. The cast is needed because a const
    // method has to return a mutable pointer.
    TupleKeyStore* GetWrappedStore() const override { return const_cast<FixedStore*>(this); }

    std::vector<BoxedKeyValue> records;
};

// Nested calls answer with the procedure's name as their status.
class NestedProcedures : public MetaStoreStoredProc, public RemoteMetaStoreStoredProc
{
public:
    MetaStoreProcResult InvokeProc(const ProcParams& params) override
    {
        MetaStoreProcResult result;
        result.status = MakeTuple(params.procName);
        return result;
    }
    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) override
    {
        RemoteMetaStoreProcResult result;
        // The prefix shows which of the two entry points was reached, as the same object serves
        // the host for both.
        result.status = MakeTuple("remote " + params.procName);
        return result;
    }
};

class MetaStoreProcHostTest : public ::testing::Test
{
protected:
    // A host for one call over the stored records.
    std::unique_ptr<MetaStoreProcHost> MakeHost(std::uint64_t keyLimit, const Version& fetchVersion)
    {
        // The host gets a raw pointer to this context, so the fixture keeps it alive. A second
        // call replaces the context and leaves an earlier host without one; use one host per test.
        context = std::make_unique<StageProcHost>(logger, keyLimit, Unlimited, Unlimited);
        // The store takes a copy of the records here, so a test that wants other records must
        // assign them before it calls MakeHost.
        return std::make_unique<MetaStoreProcHost>(
            context.get(), std::make_unique<FixedStore>(stored), &nested, &nested, fetchVersion);
    }

    static std::vector<BoxedKeyValue> Stored()
    {
        // The two deletions lie on either side of version (5, 10): "b" at (5, 9) is older and "d"
        // at (5, 11) is newer.
        return {Record("a"), Record("b", "v", Deleted, Version(5, 9)),
                Record("c"), Record("d", "v", Deleted, Version(5, 11)),
                Record("e"), Record("f")};
    }

    Logger logger{"MetaStore.Procedure"};
    std::vector<BoxedKeyValue> stored = Stored();
    NestedProcedures nested;
    std::unique_ptr<StageProcHost> context;
};

TEST_F(MetaStoreProcHostTest, AddResultKeepsNewerTombstonesAndResumesWhereItWasCut)
{
    auto host = MakeHost(3, Version(5, 10));
    const TupleRange all(MakeTuple(std::string("a")), MakeTuple(std::string("z")));

    // The procedure's own read does not see the tombstones.
    auto reader = host->GetIterator(KeyRangeQuery(all));
    std::vector<std::string> seen;
    for (; reader->IsValid(); reader->MoveNext())
    {
        seen.push_back(reader->GetKey().Get(0).TextAsString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "e", "f"}));

    // The answer does carry the deletion newer than the caller's version.
    auto first = host->GetIterator(KeyRangeQuery(all));
    // With a limit of 3 keys, "a" goes in, "b" is dropped without using up the limit, then "c" and
    // "d" go in and the budget is spent. The continuation is the last key added, "d", not the next
    // one to read.
    const auto [truncated, continuation] =
        host->AddResult(all, all.begin, first.get(), true, false);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(Text(continuation), Text(MakeTuple(std::string("d"))));

    // The rest starts at "d" inclusive, so that record is in both pieces. A caller joining them
    // has to expect the repeated boundary key.
    const TupleRange rest(continuation, all.end);
    auto second = host->GetIterator(KeyRangeQuery(rest));
    // Forced past the spent budget and without limits: the rest of the range goes in whole.
    const auto [again, nothing] = host->AddResult(rest, continuation, second.get(), false, true);
    EXPECT_FALSE(again);
    EXPECT_TRUE(nothing.IsEmpty());

    StageProcResult result = context->TakeResult();
    ASSERT_EQ(result.data.size(), 2u);
    EXPECT_EQ(Keys(*result.data[0].GetData()), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(Keys(*result.data[1].GetData()), (std::vector<std::string>{"d", "e", "f"}));
    // The piece carries the range that was asked for, beginning at the continuation.
    EXPECT_EQ(result.data[1].GetRange(), BoxedRange::FromTupleRange(rest));
}

// The store's default fetch version: the last time of the hub (node 0), so that no deletion the
// hub stamped goes back.
TEST_F(MetaStoreProcHostTest, AtTheDefaultFetchVersionNoStampedDeletionGoesBack)
{
    // Both deletions are stamped by node 0, so the counter decides. Even 2^40 does not exceed the
    // largest counter, and neither deletion counts as newer.
    stored = {Record("a"), Record("b", "v", Deleted, Version(0, 9)),
              Record("c"), Record("d", "v", Deleted, Version(0, 1ull << 40)),
              Record("e"), Record("f")};
    auto host = MakeHost(Unlimited, Version(0, Version::MaxCounter()));
    const TupleRange all(MakeTuple(std::string("a")), MakeTuple(std::string("z")));
    auto records = host->GetIterator(KeyRangeQuery(all));
    // An empty start key is accepted here, and the reported range is still the full one.
    host->AddResult(all, Tuple(), records.get(), true, false);

    StageProcResult result = context->TakeResult();
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_EQ(Keys(*result.data[0].GetData()), (std::vector<std::string>{"a", "c", "e", "f"}));
    EXPECT_EQ(result.data[0].GetRange(), BoxedRange::FromTupleRange(all));
}

TEST_F(MetaStoreProcHostTest, RecordsOfAPlainTupleIteratorAllGoBack)
{
    auto host = MakeHost(Unlimited, Version(9, 0));
    // These records have neither state nor store time, so they count as live and the fetch version
    // (9, 0) cannot exclude them.
    TupleListIterator plain({{MakeTuple(std::string("x")), MakeTuple(std::string("1"))},
                             {MakeTuple(std::string("y")), MakeTuple(std::string("2"))}});
    const TupleRange range(MakeTuple(std::string("x")), MakeTuple(std::string("y")));
    host->AddResult(range, range.begin, &plain, true, false);

    // Accounted records count against the size but are not part of the result size.
    const std::uint64_t counted = host->CountRecord(MakeTuple(std::string("k")), Tuple());
    // The empty value adds nothing, which leaves the key's size plus the fixed overhead per
    // record.
    EXPECT_EQ(counted, MakeTuple(std::string("k")).GetSize() + context->GetRecordOverhead());
    const std::uint64_t resultSize = host->GetCurrentSize();

    StageProcResult result = context->TakeResult();
    ASSERT_EQ(result.data.size(), 1u);
    StagePersistentIterator* copy =
        dynamic_cast<StagePersistentIterator*>(result.data[0].GetData());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Keys(*copy), (std::vector<std::string>{"x", "y"}));
    // The size was read after "k" had been counted, yet it equals the total of the copied "x" and
    // "y" alone. Keys has already moved the copy to its end, so the total must not depend on the
    // position.
    EXPECT_EQ(resultSize, copy->GetTotalSize());
}

TEST_F(MetaStoreProcHostTest, NestedCallsAndTheStoreReachTheStoreEntries)
{
    auto host = MakeHost(Unlimited, Version(1, 1));
    EXPECT_EQ(Text(host->InvokeProc(ProcParams("Inner", Tuple(), Tuple())).status),
              Text(MakeTuple(std::string("Inner"))));
    EXPECT_EQ(Text(host->InvokeRemoteProc(ProcParams("Hub", Tuple(), Tuple())).status),
              Text(MakeTuple(std::string("remote Hub"))));
    EXPECT_NE(dynamic_cast<FixedStore*>(host->GetStore()), nullptr);
    EXPECT_FALSE(host->IsTimeExceeded());
}

} // namespace

} // namespace ProcedureHostTestLocal
