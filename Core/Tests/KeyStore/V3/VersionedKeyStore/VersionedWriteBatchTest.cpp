/*
 * Checks how a VersionedWriteBatch turns puts and deletes of plain keys into versioned records. A
 * batch first gathers operations per key; Stamp then gives them a version, looks up each key's
 * previous record, calls the update handler and fills an inner batch, which the store commits as a
 * separate step. The fixture's Commit joins the two steps, while some tests call Stamp alone to
 * look in between. Handler calls are recorded as text in `seen`, and the stored outcome is read
 * from the rig.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedWriteBatch.h"

#include "Common/LogCapture.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace V3Test {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using V3::KeyUpdateInfo;
using V3::RecordKind;
using V3::VersionedWriteBatch;

// Used by both the fixture's logger and the log capture, which have to name the same logger for
// the trace line to be found.
const char* const WriteBatchLoggerName = "VersionedWriteBatchTest";

class VersionedWriteBatchTest : public VersionedLayoutTest
{
protected:
    // The handler records the update first and then passes it on to `onUpdate`, which it looks up
    // at the time of the call. A test may therefore set or replace that function after making the
    // batch, up to Stamp. The handler refers to the fixture, so a batch must not outlive it.
    std::unique_ptr<VersionedWriteBatch> MakeBatch(bool mergeValues = false)
    {
        return std::make_unique<VersionedWriteBatch>(
            logger, *rig.store, false, mergeValues,
            [this](const KeyUpdateInfo& info, V3::ConsistentWriteBatchBase* inner) {
                seen.push_back(Describe(info));
                if (onUpdate)
                {
                    onUpdate(info, inner);
                }
            });
    }

    void Commit(VersionedWriteBatch& batch, const Version& version)
    {
        // Has to come first: stamping is what puts the versioned records into the inner batch.
        batch.Stamp(version);
        rig.store->CommitWrites(batch.GetInnerBatch());
    }

    // Prints an absent previous value as "none" and an empty one as "()", so the expected texts
    // tell the two apart.
    static std::string Describe(const KeyUpdateInfo& info)
    {
        return (info.operation == KeyStoreOperation::Put ? "put "s : "delete "s) +
               info.key.ToString() + " value " + info.value.ToString() + " previous " +
               info.previousKey.ToString() + " " +
               (info.previousValue ? info.previousValue->ToString() : "none"s) + " at " +
               info.version.ToString();
    }

    Logger logger{WriteBatchLoggerName};
    std::vector<std::string> seen;
    // Empty unless a test sets it, which is why the handler checks it before the call.
    V3::KeyUpdateHandler onUpdate;
};

// A record key holds kind, key, version and creation version. A key stored at 5:7 and created at
// 5:3 becomes 5:9 with creation 5:3 on update or delete, and even a put after a deletion takes 5:3
// over from the deletion record. With no record to take it from, the creation version is 5:9
// itself.
TEST_F(VersionedWriteBatchTest, CreationTimeSurvivesUpdatesAndDeletes)
{
    const Tuple k = MakeTuple("k"s);
    struct Case
    {
        const char* name;
        // The key's stored record before the batch, if any.
        std::optional<RecordKind> stored;
        bool put;
        const char* record;
        const char* handler;
    };
    const std::vector<Case> cases = {
        {"first put", std::nullopt, true, "(1, (\"k\"), 5:9, 5:9)",
         "put (1, (\"k\"), 5:9, 5:9) value (\"v\") previous () () at 5:9"},
        {"delete without a previous record", std::nullopt, false, "(2, (\"k\"), 5:9, 5:9)",
         "delete (2, (\"k\"), 5:9, 5:9) value () previous () () at 5:9"},
        {"update", RecordKind::Live, true, "(1, (\"k\"), 5:9, 5:3)",
         "put (1, (\"k\"), 5:9, 5:3) value (\"v\") previous (1, (\"k\"), 5:7, 5:3) (\"old\") at "
         "5:9"},
        {"delete", RecordKind::Live, false, "(2, (\"k\"), 5:9, 5:3)",
         "delete (2, (\"k\"), 5:9, 5:3) value () previous (1, (\"k\"), 5:7, 5:3) (\"old\") at "
         "5:9"},
        {"put after a delete", RecordKind::Deleted, true, "(1, (\"k\"), 5:9, 5:3)",
         "put (1, (\"k\"), 5:9, 5:3) value (\"v\") previous (2, (\"k\"), 5:7, 5:3) () at 5:9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs an empty store, as a record left by the one before would count as the
        // previous record.
        rig.Reset();
        seen.clear();
        if (c.stored)
        {
            // A deletion record is seeded with an empty value, which the handler then reports as
            // the previous value "()".
            rig.PutRecord(*c.stored, k, V(5, 7), V(5, 3),
                          *c.stored == RecordKind::Live ? MakeTuple("old"s) : Tuple());
        }
        auto batch = MakeBatch();
        if (c.put)
        {
            batch->Put(k, MakeTuple("v"s));
        }
        else
        {
            batch->Delete(k);
        }
        Commit(*batch, V(5, 9));
        // Exactly one current record may remain: the new one replaces the seeded one, even when
        // the kind changes between live and deleted.
        EXPECT_THAT(rig.CurrentRecords(), ElementsAre(c.record));
        // The index entry is led by the version and ends with the creation version. The entry for
        // the seeded 5:7 must be gone too.
        EXPECT_THAT(rig.Keys(RecordKind::VersionIndex),
                    ElementsAre("(255, 5:9, (\"k\"), "s + (c.stored ? "5:3)" : "5:9)")));
        EXPECT_THAT(seen, ElementsAre(c.handler));
        EXPECT_THAT(rig.FindProblems(), ::testing::IsEmpty());
    }
}

// Eight operations shrink to three entries: b ends as a put of "2", a as a delete, and c and C
// merge into one put. The later put replaces the key's spelling with "C", while deleting "A"
// leaves the "a" already there.
TEST_F(VersionedWriteBatchTest, LastOperationPerKeyWinsAndDeletesAreStampedFirst)
{
    const Tuple a = MakeTuple("a"s);
    const Tuple b = MakeTuple("b"s);
    auto batch = MakeBatch();
    batch->Put(b, MakeTuple("1"s));
    batch->Delete(b);
    batch->Put(b, MakeTuple("2"s));
    batch->Put(a, MakeTuple("x"s));
    batch->Delete(a);
    batch->Put(MakeTuple("c"s), MakeTuple("x"s));
    // Keys equal under the store's case-blind order are one key: a put keeps its own bytes, a
    // delete those already there.
    batch->Put(MakeTuple("C"s), MakeTuple("y"s));
    batch->Delete(MakeTuple("A"s));
    EXPECT_EQ(batch->GetSize(), 3u);

    std::vector<std::string> visited;
    // Before stamping, the batch shows plain keys in key order. The leading digit is the
    // operation, 1 for a put and 2 for a delete.
    batch->Visit([&](KeyStoreOperation operation, const ConstTuple& key, const ConstTuple& value) {
        visited.push_back(std::to_string(static_cast<int>(operation)) + key.ToString() +
                          value.ToString());
    });
    EXPECT_THAT(visited, ElementsAre("2(\"a\")()", "1(\"b\")(\"2\")", "1(\"C\")(\"y\")"));

    LogCapture capture(WriteBatchLoggerName);
    Commit(*batch, V(2, 4));
    EXPECT_THAT(seen,
                ElementsAre("delete (2, (\"a\"), 2:4, 2:4) value () previous () () at 2:4",
                            "put (1, (\"b\"), 2:4, 2:4) value (\"2\") previous () () at 2:4",
                            "put (1, (\"C\"), 2:4, 2:4) value (\"y\") previous () () at 2:4"));
    EXPECT_EQ(capture.Count(LogLevel::Trace,
                            "Put new key=(1, (\"b\"), 2:4, 2:4) creationTime=2:4 version=2:4"),
              1u);
    EXPECT_EQ(batch->GetVersion(), V(2, 4));
    // The batch is not empty, so the visitor gets called, and calling an empty std::function
    // throws.
    EXPECT_THROW(batch->Visit({}), std::bad_function_call);
}

// Stamping fills the inner batch and leaves the store untouched, so neither the record nor the
// handler's extra key exists until CommitWrites stores both together.
TEST_F(VersionedWriteBatchTest, HandlerWritesJoinTheTransaction)
{
    const Tuple extra = MakeTuple(std::uint8_t{0}, std::uint8_t{9});
    onUpdate = [&](const KeyUpdateInfo&, V3::ConsistentWriteBatchBase* inner) {
        inner->Put(extra.GetMemRange(), MemRange(), std::nullopt);
    };
    auto batch = MakeBatch();
    batch->Put(MakeTuple("k"s), MakeTuple("v"s));
    batch->Stamp(V(1, 1));
    EXPECT_FALSE(rig.store->Exists(extra.GetMemRange()));
    EXPECT_THAT(rig.CurrentRecords(), ::testing::IsEmpty());
    rig.store->CommitWrites(batch->GetInnerBatch());
    EXPECT_TRUE(rig.store->Exists(extra.GetMemRange()));

    // A batch whose handler throws reaches nothing of the store: the store never commits it.
    onUpdate = [](const KeyUpdateInfo&, V3::ConsistentWriteBatchBase*) {
        throw std::runtime_error("handler failed");
    };
    auto failing = MakeBatch();
    failing->Put(MakeTuple("k"s), MakeTuple("w"s));
    // The exception leaves Stamp, so the batch never gets to CommitWrites and the record of
    // version 1:1 stays current.
    EXPECT_THROW(failing->Stamp(V(1, 2)), std::runtime_error);
    EXPECT_THAT(rig.CurrentRecords(), ElementsAre("(1, (\"k\"), 1:1, 1:1)"));
}

// Works position by position: Any takes the previous element, or Empty where the previous value is
// too short, and other elements are taken from the update. The result is as long as the update, so
// ("x", Any) over ("a", "b", "c") gives ("x", "b") and drops "c"; a closing AnySuffix keeps that
// tail.
TEST_F(VersionedWriteBatchTest, MergePartialValue)
{
    const TupleElement any = TupleElement::Any();
    const TupleElement suffix = TupleElement::AnySuffix();
    const TupleElement empty = TupleElement::Empty();
    const Tuple abc = MakeTuple("a"s, "b"s, "c"s);
    struct Case
    {
        const char* name;
        Tuple previous;
        Tuple update;
        Tuple expected;
    };
    // An empty update yields an empty value, not the previous one; keeping all of it takes a lone
    // AnySuffix.
    const std::vector<Case> cases = {
        {"any keeps", abc, MakeTuple("x"s, any), MakeTuple("x"s, "b"s)},
        {"any suffix keeps the tail", abc, MakeTuple(any, "y"s, suffix),
         MakeTuple("a"s, "y"s, "c"s)},
        {"any beyond the previous length", MakeTuple("a"s), MakeTuple(any, any, any, any),
         MakeTuple("a"s, empty, empty, empty)},
        {"set beyond the previous length", MakeTuple("a"s), MakeTuple(any, any, "z"s),
         MakeTuple("a"s, empty, "z"s)},
        {"no previous value", Tuple(), MakeTuple("x"s, any), MakeTuple("x"s, empty)},
        {"empty update", abc, Tuple(), Tuple()},
        {"suffix alone", abc, MakeTuple(suffix), abc},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(VersionedWriteBatch::MergePartialValue(c.previous, c.update).ToString(),
                  c.expected.ToString())
            << c.name;
    }
}

// The merge happens while stamping, when the previous record is looked up, so the batch itself
// shows the merged value afterwards.
TEST_F(VersionedWriteBatchTest, MergeOnlyWhenAsked)
{
    const Tuple k = MakeTuple("k"s);
    const Tuple partial = MakeTuple("x"s, TupleElement::Any());
    rig.PutRecord(RecordKind::Live, k, V(1, 1), V(1, 1), MakeTuple("a"s, "b"s, "c"s));
    auto merged = MakeBatch(true);
    merged->Put(k, partial);
    Commit(*merged, V(1, 2));
    std::vector<std::string> values;
    merged->Visit([&](KeyStoreOperation, const ConstTuple&, const ConstTuple& value) {
        values.push_back(value.ToString());
    });
    EXPECT_THAT(values, ElementsAre("(\"x\", \"b\")"));
    MutableBuffer bytes;
    // The record to read back carries the new version 1:2 and the creation version 1:1 of the
    // seeded record.
    const Tuple live = V3::MakeRecordKey(RecordKind::Live, k, V(1, 2), V(1, 1));
    EXPECT_EQ(ConstTuple(rig.store->Get(live.GetMemRange(), &bytes)).ToString(), "(\"x\", \"b\")");

    // Without merging, the Any element is stored as it stands, although the record at 1:2 could
    // have supplied "b" for it.
    auto plain = MakeBatch(false);
    plain->Put(k, partial);
    Commit(*plain, V(1, 3));
    const Tuple next = V3::MakeRecordKey(RecordKind::Live, k, V(1, 3), V(1, 1));
    EXPECT_EQ(ConstTuple(rig.store->Get(next.GetMemRange(), &bytes)).ToString(),
              partial.ToString());
}

} // namespace
} // namespace V3Test
