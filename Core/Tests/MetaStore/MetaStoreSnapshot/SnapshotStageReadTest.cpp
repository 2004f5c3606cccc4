/*
 * Checks the snapshot stage on its own, placed over a lower stage double that records what reaches
 * it and answers with prepared data. Requests are followed downwards, where plain keys gain a
 * snapshot prefix, and results upwards, where the prefix is removed again. Live requests should
 * pass unchanged, and unsupported ones should throw before the lower stage sees them. Index
 * definitions go the same way: the stage registers a wrapped version below, and the tests call
 * that wrapper directly with live keys and snapshot copies.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/MetaStoreSnapshot/MetaStoreSnapshot.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotStageReadTestLocal {

namespace {

using namespace SnapshotStageTest;

using SnapshotStageFixture = StageOverLower<MetaStoreSnapshot>;

// Live records a, b, c; snapshot 7 holds copies of a and b, snapshot 8 a copy of a.
void FillStore(RecordingLowerStage& lower)
{
    // The lower double filters this list by range but does not sort it, so iterators yield records
    // in the order written here.
    lower.records = {Record(Plain("a"), "live-a"),    Record(Plain("b")),   Record(Plain("c")),
                     Record(Snap(7, "a"), "seven-a"), Record(Snap(7, "b")), Record(Snap(8, "a"))};
}

TEST(SnapshotStageReadTest, LiveQueryGetsTheLowerIteratorUntouched)
{
    SnapshotStageFixture fixture;
    FillStore(*fixture.lower);
    StageQuery query(Span(Plain("a"), Plain("z")));
    query.limits.maxKeys = 1;
    query.resumeKey = MakeTuple(std::string("b"));
    query.flags = StageQuery::NoFetch;

    const auto iterator = fixture.stage.GetIterator(query);

    // Comparing addresses proves that the stage hands on the very same iterator, with no wrapper
    // around it. The pointer is not owning and stays valid only while the returned iterator lives.
    EXPECT_EQ(iterator.get(), fixture.lower->lastIterator);
    ASSERT_EQ(fixture.lower->queries.size(), 1u);
    const StageQuery& seen = fixture.lower->queries.front();
    EXPECT_EQ(seen.range, query.range);
    EXPECT_EQ(seen.limits.maxKeys, 1u);
    EXPECT_EQ(seen.resumeKey.Compare(query.resumeKey), 0);
    EXPECT_EQ(seen.flags, StageQuery::NoFetch);
}

TEST(SnapshotStageReadTest, SnapshotReadWrapsItsBoundsAndYieldsPlainKeys)
{
    SnapshotStageFixture fixture;
    FillStore(*fixture.lower);
    StageQuery query(Span(Plain("a"), Plain("z")));
    query.snapshotId = 7;
    query.limits.maxKeys = 1;
    query.resumeKey = MakeTuple(std::string("b"));
    query.flags = StageQuery::NoFetch;

    const auto iterator = fixture.stage.GetIterator(query);

    ASSERT_EQ(fixture.lower->queries.size(), 1u);
    const StageQuery& seen = fixture.lower->queries.front();
    // The snapshot id moves from the query into both bounds: a to z in snapshot 7 becomes (7, a)
    // to (7, z), which leaves out the live records and the copy in snapshot 8.
    EXPECT_EQ(seen.range, Span(Snap(7, "a"), Snap(7, "z")));
    // With the id now part of the keys, the lower stage is asked for an ordinary live read.
    EXPECT_EQ(seen.snapshotId, StageQuery::LiveSnapshot);
    // The limit of one key, the resume key b and the NoFetch flag all stay behind, so the lower
    // stage reads the whole wrapped range from its start.
    EXPECT_EQ(seen.limits.maxKeys, IteratorLimits::Unlimited);
    EXPECT_EQ(seen.limits.maxSize, IteratorLimits::Unlimited);
    EXPECT_TRUE(seen.resumeKey.IsEmpty());
    EXPECT_EQ(seen.flags, 0);

    // Positioned already; the caller's key limit does not cut the snapshot's records.
    ASSERT_TRUE(iterator->IsValid());
    // The value has to be checked first, because KeyTexts moves the iterator past its last record.
    EXPECT_EQ(iterator->GetValue().GetValue().Get(0).TextAsString(), "seven-a");
    EXPECT_EQ(KeyTexts(*iterator), (std::vector<std::string>{"a", "b"}));
}

TEST(SnapshotStageReadTest, ReverseReadsServeLiveDataOnly)
{
    SnapshotStageFixture fixture;
    StageQuery query(Span(Plain("a"), Plain("z")));
    // The lower double returns a null reverse iterator, so only the absence of an exception and
    // the forwarded query are checked here.
    EXPECT_NO_THROW(fixture.stage.GetReverseIterator(query));
    EXPECT_EQ(fixture.lower->queries.size(), 1u);

    query.snapshotId = 7;
    try
    {
        fixture.stage.GetReverseIterator(query);
        FAIL() << "a reverse snapshot read was served";
    }
    catch (const ExceptionWrapper<NotImplementedException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Reverse iterator not implemented for snapshots!");
        // The refused range is named in the report.
        EXPECT_NE(std::string(error.what()).find(query.range.ToString()), std::string::npos);
    }
    // The count is still one from the live read, so the refusal came before anything was
    // forwarded.
    EXPECT_EQ(fixture.lower->queries.size(), 1u);
}

TEST(SnapshotStageReadTest, UpdatesAndIndexQueriesPassThrough)
{
    SnapshotStageFixture fixture;
    fixture.stage.PrepareUpdates({});
    fixture.stage.CommitUpdates({});
    fixture.stage.Flush();
    fixture.lower->indexedRange = Span(Plain("i"), Plain("j"));
    // The double reports a range as indexed only on an exact match, so the differing begin key in
    // the second check is enough for a false answer.
    EXPECT_TRUE(fixture.stage.IsIndexedRange(Span(Plain("i"), Plain("j"))));
    EXPECT_FALSE(fixture.stage.IsIndexedRange(Span(Plain("a"), Plain("j"))));
    EXPECT_EQ(fixture.lower->prepared, 1);
    EXPECT_EQ(fixture.lower->committed, 1);
    EXPECT_EQ(fixture.lower->flushed, 1);
}

// Records whose key begins with "snap" are snapshotted.
MetaStoreSnapshotParams SnapPrefixFilter()
{
    MetaStoreSnapshotParams params;
    params.filter = [](const ConstKeyValue& record) {
        // The count test guards Get(0) against an empty key. Calling rfind with position 0 matches
        // at the start only: "snap-a" gives 0 and passes, "a-snap" gives npos and does not.
        return record.key.Count() > 0 && record.key.Get(0).TextAsString().rfind("snap", 0) == 0;
    };
    return params;
}

TEST(SnapshotStageReadTest, DropKeysRefusesSnapshottedBounds)
{
    // One bound matching the filter is enough for a refusal, whether it is the begin or the end.
    // With a to x neither bound matches, so the request is forwarded.
    struct Case
    {
        const char* begin;
        const char* end;
        bool refused;
    };
    for (const Case& c :
         {Case{"snap-a", "x", true}, Case{"a", "snap-z", true}, Case{"a", "x", false}})
    {
        // A new fixture for each case keeps the lower stage's list of dropped ranges empty at the
        // start.
        SnapshotStageFixture fixture({SnapshotList()}, SnapPrefixFilter());
        const StageQuery query(Span(Plain(c.begin), Plain(c.end)));
        if (c.refused)
        {
            try
            {
                fixture.stage.DropKeys(query);
                // ADD_FAILURE records the problem and lets the loop go on to the remaining cases,
                // where FAIL would leave the test.
                ADD_FAILURE() << c.begin << ".." << c.end << " was dropped";
            }
            catch (const ExceptionWrapper<NotImplementedException>& error)
            {
                EXPECT_STREQ(error.GetWhat(), "DropKeys for snapshotted keys is not implemented");
            }
            EXPECT_TRUE(fixture.lower->dropped.empty()) << c.begin;
        }
        else
        {
            fixture.stage.DropKeys(query);
            ASSERT_EQ(fixture.lower->dropped.size(), 1u);
            EXPECT_EQ(fixture.lower->dropped.front().range, query.range);
        }
    }
}

TEST(SnapshotStageReadTest, WithoutAFilterEveryKeyCountsAsSnapshotted)
{
    // The default parameters set no filter, so even the plain bounds a and b are refused.
    SnapshotStageFixture fixture;
    EXPECT_THROW(fixture.stage.DropKeys(StageQuery(Span(Plain("a"), Plain("b")))),
                 ExceptionWrapper<NotImplementedException>);
}

TEST(SnapshotStageReadTest, MalformedSnapshotKeysAreAClearError)
{
    // A well-formed key holds a uint32 id followed by the boxed key as a sub-tuple. These break
    // that in turn: text in place of the id, nothing after the id, plain text in place of the
    // sub-tuple, and an empty tuple.
    const std::vector<BoxedKey> malformed = {
        BoxedKey(KeySpaces::SnapView, MakeTuple(std::string("x"))),
        BoxedKey(KeySpaces::SnapView, MakeTuple(std::uint32_t(7))),
        BoxedKey(KeySpaces::SnapView, MakeTuple(std::uint32_t(7), std::string("a"))),
        BoxedKey(KeySpaces::SnapView, ConstTuple()),
    };
    for (const BoxedKey& key : malformed)
    {
        EXPECT_THROW(SnapshotKeyWrap::Unwrap(key), ExceptionWrapper<BadValueException>) << key;
        EXPECT_THROW(SnapshotKeyWrap::GetSnapshotId(key), ExceptionWrapper<BadValueException>)
            << key;
    }
}

TEST(SnapshotStageReadTest, ProcedureResultsComeBackUnwrapped)
{
    SnapshotStageFixture fixture;
    // The answer is built inside the callback because the procedure is invoked twice below, and
    // each result owns its iterators through unique pointers that cannot be copied.
    fixture.lower->procAnswer = [] {
        StageProcResult answer;
        answer.status = MakeTuple(std::string("status"));
        answer.result = MakeTuple(std::string("result"));
        StageKeyRangeData first(
            Span(Snap(3, "a"), Snap(3, "m")),
            std::make_unique<TaggedRecords>(
                std::vector<BoxedKeyValue>{Record(Snap(3, "b"), "bee"), Record(Snap(3, "c"))}, -1),
            Cursor(Snap(3, "c")));
        // The request covered a to m but the result reached only c, so this part has a result
        // range narrower than its requested one.
        first.SetResultRange(Span(Snap(3, "a"), Snap(3, "c")));
        answer.data.push_back(std::move(first));
        answer.data.emplace_back(
            Span(Snap(3, "n"), Snap(3, "z")),
            std::make_unique<TaggedRecords>(std::vector<BoxedKeyValue>{Record(Snap(3, "x"))}, -1),
            Tuple());
        return answer;
    };

    StageProcResult mapped = fixture.stage.InvokeProc(ProcParams(), ProcOrigin::Local);

    EXPECT_EQ(mapped.status.Compare(MakeTuple(std::string("status"))), 0);
    EXPECT_EQ(mapped.result.Compare(MakeTuple(std::string("result"))), 0);
    ASSERT_EQ(mapped.data.size(), 2u);
    // The narrowed range replaces the requested one; the cursor stays where a read resumes.
    EXPECT_EQ(mapped.data[0].GetRange(), Span(Plain("a"), Plain("c")));
    EXPECT_EQ(mapped.data[0].GetCursor().Compare(Snap(3, "c").GetBoxedKey()), 0);
    EXPECT_EQ(KeyTexts(*mapped.data[0].GetData()), (std::vector<std::string>{"b", "c"}));
    // KeyTexts has left the iterator at its end, so it must be rewound before the first value,
    // "bee", can be read. This also shows that the unwrapping iterator supports a restart.
    mapped.data[0].GetData()->MoveFirst();
    EXPECT_EQ(mapped.data[0].GetData()->GetValue().GetValue().Get(0).TextAsString(), "bee");
    // No result range was set for this part, so its requested range is the one unwrapped.
    EXPECT_EQ(mapped.data[1].GetRange(), Span(Plain("n"), Plain("z")));
    EXPECT_EQ(KeyTexts(*mapped.data[1].GetData()), (std::vector<std::string>{"x"}));

    // The synchroniser moves snapshot records between stores as they are.
    const StageProcResult raw = fixture.stage.InvokeProc(ProcParams(), ProcOrigin::Synchronizer);
    ASSERT_EQ(raw.data.size(), 2u);
    EXPECT_EQ(raw.data[0].GetRange(), Span(Snap(3, "a"), Snap(3, "c")));
}

TEST(SnapshotStageReadTest, ProcedureResultOfPlainKeysIsUntouched)
{
    SnapshotStageFixture fixture;
    StageIterator* data = nullptr;
    fixture.lower->procAnswer = [&data] {
        StageProcResult answer;
        auto records =
            std::make_unique<TaggedRecords>(std::vector<BoxedKeyValue>{Record(Plain("a"))}, -1);
        // The raw address is taken before ownership moves into the answer. Moving the unique
        // pointer leaves the object where it is, so the address can be compared at the end.
        data = records.get();
        answer.data.emplace_back(Span(Plain("a"), Plain("z")), std::move(records), Tuple());
        return answer;
    };
    const StageProcResult result = fixture.stage.InvokeProc(ProcParams(), ProcOrigin::Local);
    ASSERT_EQ(result.data.size(), 1u);
    // The same address means that plain data was not given an unwrapping iterator.
    EXPECT_EQ(result.data[0].GetData(), data);
}

TEST(SnapshotStageReadTest, PhysicalSnapshotKeysAreRefused)
{
    SnapshotStageFixture fixture;
    // Range and record both lie in the SnapPhys space, laid out like a SnapView key except for the
    // space.
    fixture.lower->procAnswer = [] {
        StageProcResult answer;
        answer.data.emplace_back(
            Span(Snap(3, "a", KeySpaces::SnapPhys), Snap(3, "z", KeySpaces::SnapPhys)),
            std::make_unique<TaggedRecords>(
                std::vector<BoxedKeyValue>{Record(Snap(3, "b", KeySpaces::SnapPhys))}, -1),
            Tuple());
        return answer;
    };
    try
    {
        fixture.stage.InvokeProc(ProcParams(), ProcOrigin::Local);
        FAIL() << "a physical snapshot key was handed out";
    }
    catch (const ExceptionWrapper<AssertionFailedException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Client doesn't support physical snapshot keys");
    }
}

TEST(SnapshotStageReadTest, IndexDefinitionsBecomeSnapshotAware)
{
    SnapshotStageFixture fixture({SnapshotList()}, SnapPrefixFilter());
    std::vector<std::string> filtered;
    StageIndexBuilder index;
    index.filter = [&filtered](const ConstBoxedKey& key) {
        // Noting the key shows what the caller's filter is given: for the copy of snap-a in
        // snapshot 4 it sees the plain text "snap-a".
        filtered.push_back(key.GetKey().Get(0).TextAsString());
        return true;
    };
    // Entries of "snap..." records go to the App space, of any other record to space 21.
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        const std::string text = key.GetKey().Get(0).TextAsString();
        const KeySpace space = text.rfind("snap", 0) == 0 ? KeySpaces::App : KeySpaces::VerModTime;
        return BoxedKeyValue(BoxedKey(space, MakeTuple(text + "-idx")), BoxedValue(value));
    };
    fixture.stage.RegisterIndex(index);
    ASSERT_EQ(fixture.lower->indexes.size(), 1u);
    const StageIndexBuilder& wrapped = fixture.lower->indexes.front();
    const BoxedValue value = BoxedValue::FromValue(MakeTuple(std::string("v")));

    EXPECT_TRUE(wrapped.filter(Snap(4, "snap-a")));
    EXPECT_TRUE(wrapped.filter(Plain("b")));
    EXPECT_EQ(filtered, (std::vector<std::string>{"snap-a", "b"}));

    struct Case
    {
        const char* name;
        BoxedKey key;
        // An empty optional means that the builder must return a record without a key, which
        // stands for no index entry.
        std::optional<BoxedKey> entry;
    };
    // For the first case the builder sees plain snap-a and returns the App key snap-a-idx, which
    // passes the filter and is wrapped into snapshot 4 again. The copy of "other" yields an entry
    // outside App, which is left out for a snapshot but kept for the live record.
    const std::vector<Case> cases = {
        {"snapshot copy, App entry", Snap(4, "snap-a"), Snap(4, "snap-a-idx")},
        {"physical copy keeps its space", Snap(4, "snap-a", KeySpaces::SnapPhys),
         Snap(4, "snap-a-idx", KeySpaces::SnapPhys)},
        {"snapshot copy, entry outside App", Snap(4, "other"), std::nullopt},
        {"live record, entry outside App", Plain("other"),
         BoxedKey(KeySpaces::VerModTime, MakeTuple(std::string("other-idx")))},
    };
    for (const Case& c : cases)
    {
        const BoxedKeyValue entry = wrapped.builder(c.key, value);
        if (c.entry)
        {
            EXPECT_EQ(entry.key, *c.entry) << c.name;
            EXPECT_EQ(entry.value.GetValue().Compare(MakeTuple(std::string("v"))), 0) << c.name;
        }
        else
        {
            EXPECT_TRUE(entry.key.HasNoKey()) << c.name;
        }
    }
}

// An index that names the spaces of its records is still asked about their snapshot copies; one
// that names none is asked about every record.
TEST(SnapshotStageReadTest, TheSnapshotCopiesOfIndexedRecordsStayIndexed)
{
    SnapshotStageFixture fixture({SnapshotList()}, SnapPrefixFilter());
    StageIndexBuilder index;
    index.filter = [](const ConstBoxedKey&) { return true; };
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        // Only App keys give an entry, so a snapshot copy can be indexed only if the stage unwraps
        // its key before calling this builder.
        if (key.GetSpace() != KeySpaces::App)
        {
            return BoxedKeyValue();
        }
        // The entry's key must itself begin with "snap", or the snapshot filter would leave it out
        // for the copies.
        return BoxedKeyValue(BoxedKey(KeySpaces::App, MakeTuple(std::string("snap-idx"))),
                             BoxedValue(value));
    };
    // The copy has to be made before the source spaces are set, so that it remains the index that
    // names none.
    StageIndexBuilder unnamed = index;
    index.sourceSpaces = StageIndexBuilder::Spaces({KeySpaces::App});
    fixture.stage.RegisterIndex(index);
    fixture.stage.RegisterIndex(unnamed);
    ASSERT_EQ(fixture.lower->indexes.size(), 2u);
    const StageIndexBuilder& named = fixture.lower->indexes[0];
    EXPECT_FALSE(fixture.lower->indexes[1].sourceSpaces);

    const BoxedValue value = BoxedValue::FromValue(MakeTuple(std::string("v")));
    for (const BoxedKey& copy : {Snap(4, "snap-a"), Snap(4, "snap-a", KeySpaces::SnapPhys)})
    {
        // The index named App alone, so the stage must have added both snapshot spaces when it
        // registered the definition.
        ASSERT_TRUE(named.MayIndex(copy.GetSpace())) << copy;
        EXPECT_TRUE(named.builder(copy, value).key.HasKey()) << copy;
    }
    EXPECT_TRUE(named.MayIndex(KeySpaces::App));
    // The widening stops at the snapshot spaces; a space that was not named is still not asked
    // about.
    EXPECT_FALSE(named.MayIndex(KeySpaces::CacheRange));
}

TEST(SnapshotStageReadTest, IndexEntriesOutsideTheSnapshotFilterAreLeftOut)
{
    MetaStoreSnapshotParams params;
    // This filter rejects every record, so no index entry can belong to a snapshot.
    params.filter = [](const ConstKeyValue&) { return false; };
    SnapshotStageFixture fixture({SnapshotList()}, params);
    StageIndexBuilder index;
    index.filter = [](const ConstBoxedKey&) { return true; };
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        // The builder echoes its key, so the entry for the copy of a is plain a, which the filter
        // rejects. The live record gets the same entry and keeps it, because the filter is not
        // applied to live entries.
        return BoxedKeyValue(BoxedKey(key), BoxedValue(value));
    };
    fixture.stage.RegisterIndex(index);
    const BoxedValue value = BoxedValue::FromValue(MakeTuple(std::string("v")));
    EXPECT_TRUE(fixture.lower->indexes.front().builder(Snap(4, "a"), value).key.HasNoKey());
    EXPECT_EQ(fixture.lower->indexes.front().builder(Plain("a"), value).key, Plain("a"));
}

} // namespace

} // namespace SnapshotStageReadTestLocal
