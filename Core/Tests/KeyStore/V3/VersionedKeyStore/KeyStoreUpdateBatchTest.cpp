/*
 * Checks how an update batch applies a transaction from another node to the local store: which
 * record wins, what is reported as a conflict and which records are refused. The fixture's Apply
 * feeds records to a fresh batch, collects the written count, the previous values and the
 * conflicts, and commits only if there is no conflict. A table of rows covers the decision for a
 * single key; further tests cover counting, the dropping of deletion records, snapshot records and
 * malformed keys. Results are read back from the rig's store, so an update still held in a batch
 * does not show.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateBatch.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/ClientMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace V3Test {
namespace {

using namespace std::string_literals;
using V3::KeyStoreUpdateBatch;
using V3::RawRecord;
using V3::RecordKind;

// The sender's sync time decides whether it had seen this record: an entry V(7, 3) covers it, V(7,
// 2) does not.
const Version Ours = V(7, 3);
const Version Theirs = V(5, 9);
// Older than Ours and from the same node: the local record is a later change to a key created at
// V(7, 1).
const Version Created = V(7, 1);

Tuple MarkerPrefix()
{
    return MakeTuple(std::uint8_t{2}, std::uint8_t{2});
}

Tuple UserKey(bool underPrefix)
{
    // The first form begins with the two elements of MarkerPrefix and so falls under it; the
    // second does not.
    return underPrefix ? MakeTuple(std::uint8_t{2}, std::uint8_t{2}, "m"s) : MakeTuple("k"s);
}

RawRecord Record(RecordKind kind, const ConstTuple& userKey, const Version& version,
                 const std::string& value)
{
    RawRecord record;
    record.key = V3::MakeRecordKey(kind, userKey, version, Created);
    // A deletion record keeps an empty value, so the value argument has no effect for it.
    if (kind == RecordKind::Live)
    {
        record.value = MakeTuple(value);
    }
    return record;
}

class KeyStoreUpdateBatchTest : public VersionedLayoutTest
{
protected:
    struct Outcome
    {
        // Counts records accepted for writing, even if a conflict then keeps the transaction out
        // of the store.
        std::uint64_t written = 0;
        // One entry for each incoming record, in order. It is empty where no local record was
        // replaced, whether none existed, it won, or none was looked for.
        std::vector<std::optional<Tuple>> previous;
        TransactionConflicts conflicts;
    };

    // Applies the records as one transaction and commits what the batch accepted.
    Outcome Apply(std::vector<RawRecord> records, const VersionVector& theirSyncTime,
                  bool rangeMode = false, bool prefixConflicts = false,
                  V3::MetadataGC* gc = nullptr, V3::KeyUpdateHandler handler = {})
    {
        // Each transaction gets a batch of its own, so conflicts and pending updates do not carry
        // over from one call to the next.
        KeyStoreUpdateBatch batch(logger, *rig.store, gc, rangeMode, prefixConflicts,
                                  MarkerPrefix(), std::move(handler));
        V3::RawRecordListIterator source(std::move(records));
        Outcome outcome;
        outcome.written = batch.ApplyTransaction(theirSyncTime, source, outcome.previous);
        outcome.conflicts = batch.GetConflicts();
        // A single conflict holds back all records of the transaction. Until MoveUpdates and
        // CommitWrites run, the accepted updates exist only in the batch.
        if (outcome.conflicts.empty())
        {
            auto target = rig.store->CreateWriteBatch();
            batch.MoveUpdates(target.get());
            rig.store->CommitWrites(target);
        }
        return outcome;
    }

    Logger logger{"KeyStoreUpdateBatchTest"};
};

// One row: the local record of the key (none, put or delete at Ours), what arrives at Theirs,
// what the sender had seen of our node, and the mode; then what must happen.
struct DecisionRow
{
    const char* name;
    // No value means that the store holds nothing for the key.
    std::optional<RecordKind> local;
    RecordKind incoming;
    // Becomes the entry for node 7 in the sender's sync time: 3 if true, which covers Ours,
    // otherwise 2.
    bool senderSawOurs;
    bool equalValues;
    bool rangeMode;
    bool prefixConflicts;
    bool underMarkerPrefix;
    // Expected: the incoming record replaced the local one (else the local one stays).
    bool replaced;
    // Not simply the opposite of replaced: in range mode an unseen local record stays without a
    // pair being reported.
    bool conflictPair;
};

// In the plain mode a seen local record is replaced; an unseen one is replaced only by an equal
// value or when both are deletions, and otherwise conflicts. With prefix conflicts on, a key under
// the marker prefix ignores what was seen: a different value or a deletion conflicts, an equal
// value replaces. Range mode reports no pairs and turns the prefix rule off, as PrefixInRangeMode
// shows.
const DecisionRow DecisionRows[] = {
    {"NoLocalRecord", std::nullopt, RecordKind::Live, false, false, false, false, false, true,
     false},
    {"SeenPutOverPut", RecordKind::Live, RecordKind::Live, true, false, false, false, false, true,
     false},
    {"UnseenPutOverPut", RecordKind::Live, RecordKind::Live, false, false, false, false, false,
     false, true},
    {"UnseenEqualPut", RecordKind::Live, RecordKind::Live, false, true, false, false, false, true,
     false},
    {"UnseenDeleteOverDelete", RecordKind::Deleted, RecordKind::Deleted, false, false, false, false,
     false, true, false},
    {"UnseenDeleteOverPut", RecordKind::Live, RecordKind::Deleted, false, false, false, false,
     false, false, true},
    {"UnseenPutOverDelete", RecordKind::Deleted, RecordKind::Live, false, false, false, false,
     false, false, true},
    {"SeenDeleteOverPut", RecordKind::Live, RecordKind::Deleted, true, false, false, false, false,
     true, false},
    {"RangeUnseenIsSkippedWithoutPair", RecordKind::Live, RecordKind::Live, false, false, true,
     false, false, false, false},
    {"RangeSeen", RecordKind::Live, RecordKind::Live, true, false, true, false, false, true, false},
    {"PrefixSeenDifferentValue", RecordKind::Live, RecordKind::Live, true, false, false, true, true,
     false, true},
    {"PrefixSeenEqualValue", RecordKind::Live, RecordKind::Live, true, true, false, true, true,
     true, false},
    {"PrefixUnseenEqualValue", RecordKind::Live, RecordKind::Live, false, true, false, true, true,
     true, false},
    {"PrefixSeenDelete", RecordKind::Live, RecordKind::Deleted, true, false, false, true, true,
     false, true},
    {"PrefixOutsideTheMarkerKeys", RecordKind::Live, RecordKind::Live, true, false, false, true,
     false, true, false},
    {"PrefixInRangeMode", RecordKind::Live, RecordKind::Live, true, false, true, true, true, true,
     false},
    {"NoPrefixConflictsOffTheAuthority", RecordKind::Live, RecordKind::Live, true, false, false,
     false, true, true, false},
};

class UpdateDecisionTest : public KeyStoreUpdateBatchTest,
                           public ::testing::WithParamInterface<DecisionRow>
{};

// For UnseenPutOverPut the store holds "ours" at V(7, 3) and "theirs" arrives at V(5, 9) with a
// sync time of V(7, 2). Since 2 does not cover 3, nothing is written, the local key stays and one
// pair is reported. With V(7, 3), as in SeenPutOverPut, the incoming record would replace it.
TEST_P(UpdateDecisionTest, DecidesAsTheRowSays)
{
    const DecisionRow& row = GetParam();
    const Tuple key = UserKey(row.underMarkerPrefix);
    std::optional<RawRecord> local;
    if (row.local)
    {
        local = Record(*row.local, key, Ours, "ours");
        rig.PutRecord(local->key, local->value);
    }
    // Equal values means that the sender's record carries the same text as the local one, under
    // its own version.
    const RawRecord incoming =
        Record(row.incoming, key, Theirs, row.equalValues ? "ours" : "theirs");
    const VersionVector theirSyncTime{V(5, 9), V(7, row.senderSawOurs ? 3 : 2)};

    const Outcome outcome = Apply({incoming}, theirSyncTime, row.rangeMode, row.prefixConflicts);

    EXPECT_EQ(outcome.written, row.replaced ? 1u : 0u);
    // The second arm dereferences the local record, so a row without one must expect replaced to
    // be true.
    const std::vector<std::string> expectedRecords = {row.replaced ? incoming.key.ToString()
                                                                   : local->key.ToString()};
    EXPECT_EQ(rig.CurrentRecords(), expectedRecords);
    ASSERT_EQ(outcome.previous.size(), 1u);
    // A replaced deletion record also yields a previous entry, holding an empty tuple; that
    // differs from having no entry.
    if (row.replaced && local)
    {
        ASSERT_TRUE(outcome.previous[0].has_value());
        EXPECT_EQ(outcome.previous[0]->ToString(), local->value.ToString());
    }
    else
    {
        EXPECT_FALSE(outcome.previous[0].has_value());
    }
    ASSERT_EQ(outcome.conflicts.size(), row.conflictPair ? 1u : 0u);
    if (row.conflictPair)
    {
        // The pair holds the local operation first and the sender's second.
        const auto& [ours, theirs] = outcome.conflicts[0];
        EXPECT_EQ(ours.version, Ours);
        EXPECT_EQ(theirs.version, Theirs);
        // Each row that expects a pair has a local record, so the dereference is valid.
        EXPECT_EQ(ours.kind, *row.local == RecordKind::Live ? KeyStoreOperation::Put
                                                            : KeyStoreOperation::Delete);
        EXPECT_EQ(theirs.kind, row.incoming == RecordKind::Live ? KeyStoreOperation::Put
                                                                : KeyStoreOperation::Delete);
        EXPECT_EQ(ours.key.ToString(), key.ToString());
        EXPECT_EQ(theirs.value.ToString(), incoming.value.ToString());
    }
}

// The row names become parts of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateDecisionTest, ::testing::ValuesIn(DecisionRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyStoreUpdateBatchTest, CountsOnlyWrittenRecordsOfATransaction)
{
    rig.PutRecord(RecordKind::Live, MakeTuple("held"s), Ours, Created, MakeTuple("ours"s));
    // The conflict is placed in the middle: "held" is at V(7, 3) and the sender had seen only V(7,
    // 2). The two written records, "gone" and "new", show that the batch goes on past a conflict.
    const Outcome outcome = Apply({Record(RecordKind::Deleted, MakeTuple("gone"s), Theirs, ""),
                                   Record(RecordKind::Live, MakeTuple("held"s), Theirs, "theirs"),
                                   Record(RecordKind::Live, MakeTuple("new"s), Theirs, "x")},
                                  VersionVector{V(7, 2)});
    // The conflict on "held" keeps the whole transaction out of the store.
    EXPECT_EQ(outcome.written, 2u);
    // The conflicting record has its entry too, so positions still match the incoming records.
    EXPECT_EQ(outcome.previous.size(), 3u);
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    // Only "held" is live; "new" was counted but not committed.
    EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 1u);
}

TEST_F(KeyStoreUpdateBatchTest, AClientDropsTheDeletionRecordButDeletesTheLocalRecord)
{
    const Tuple key = MakeTuple("k"s);
    const Tuple ours = rig.PutRecord(RecordKind::Live, key, Ours, Created, MakeTuple("ours"s));
    // Passing a metadata collector to the batch is what makes it drop the deletion record; the
    // rows above pass none and see deletions written.
    V3::ClientMetadataGC gc(MarkerPrefix(), *rig.store);
    std::vector<std::string> calls;
    // Writes each notification as one line, so that the comparison below checks the number of
    // calls, both keys, the operation and the previous value together.
    const auto handler = [&](const V3::KeyUpdateInfo& info, V3::ConsistentWriteBatchBase*) {
        calls.push_back(info.previousKey.ToString() + " -> " + info.key.ToString() +
                        (info.operation == KeyStoreOperation::Delete ? " delete" : " put") +
                        (info.previousValue ? " had " + info.previousValue->ToString() : ""));
    };
    const RawRecord deletion = Record(RecordKind::Deleted, key, Theirs, "");

    const Outcome outcome = Apply({deletion}, VersionVector{V(7, 3)}, false, false, &gc, handler);

    // Zero although the local record is removed: the count covers written records, and the
    // deletion record itself is not stored.
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_TRUE(rig.CurrentRecords().empty());
    // The local record's entry in the version index has to go with it, or it would point to a key
    // that no longer exists.
    EXPECT_TRUE(rig.Keys(RecordKind::VersionIndex).empty());
    EXPECT_EQ(calls, std::vector<std::string>{ours.ToString() + " -> " + deletion.key.ToString() +
                                              " delete had (\"ours\")"});
    ASSERT_TRUE(outcome.previous[0].has_value());
}

TEST_F(KeyStoreUpdateBatchTest, ASnapshotRecordIsWrittenWithoutLookingForAPreviousRecord)
{
    const Tuple key = MakeTuple("k"s);
    const Tuple ours = rig.PutRecord(RecordKind::Live, key, Ours, Created, MakeTuple("ours"s));
    RawRecord snapshot;
    // Built by hand: the snapshot kind, the snapshot's id, the user key as a nested tuple, the two
    // versions, and last the kind of the record it keeps.
    snapshot.key = MakeTuple(std::uint8_t{3}, std::uint32_t{4}, TupleElement::FromConstTuple(key),
                             Theirs, Created, std::uint8_t{1});
    snapshot.value = MakeTuple("kept"s);

    // The sender had not seen our record: a live record would conflict, a snapshot one does not.
    const Outcome outcome = Apply({snapshot}, VersionVector{V(7, 1)});

    EXPECT_EQ(outcome.written, 1u);
    EXPECT_TRUE(outcome.conflicts.empty());
    EXPECT_FALSE(outcome.previous[0].has_value());
    // The snapshot record stands beside the local record and does not replace it.
    EXPECT_EQ(rig.CurrentRecords(), std::vector<std::string>{ours.ToString()});
    EXPECT_EQ(rig.Keys(RecordKind::Snapshot), std::vector<std::string>{snapshot.key.ToString()});
    // One entry for the local record and one for the snapshot record.
    EXPECT_EQ(rig.Keys(RecordKind::VersionIndex).size(), 2u);
}

struct RefusedRecord
{
    const char* name;
    Tuple key;
};

std::vector<RefusedRecord> RefusedRecords()
{
    // The element only views the tuple's bytes: the tuple must outlive every key built from it.
    const Tuple userKey = MakeTuple("k"s);
    const TupleElement user = TupleElement::FromConstTuple(userKey);
    Tuple truncated = MakeTuple(std::uint8_t{1}, user, Theirs, Created);
    // Without its last three bytes the key still starts like a valid one but has a damaged end, so
    // checking only the leading elements would not catch it.
    std::string bytes(truncated.GetData(), truncated.GetSize() - 3);
    Tuple cut;
    cut.Assign(ConstTuple(bytes));
    // A valid live key has four elements: kind, nested user key, version and creating version.
    // Most rows change one thing about such a key, for example three elements or five, or a plain
    // string where the nested tuple belongs. The version index key is well formed but of a kind
    // that a peer does not send.
    return {
        {"Metadata", MakeTuple(std::uint8_t{0}, std::uint8_t{1})},
        {"SyncTimeLookalike", MakeTuple(std::uint8_t{0}, user, Theirs, Created)},
        {"VersionIndex", V3::MakeVersionIndexKey(MakeTuple("k"s), Theirs, Created)},
        {"UnknownKind", MakeTuple(std::uint8_t{7}, user, Theirs, Created)},
        {"KindNotUInt8", MakeTuple(std::uint32_t{1}, user, Theirs, Created)},
        {"Empty", Tuple()},
        {"TooFewElements", MakeTuple(std::uint8_t{1}, user, Theirs)},
        {"TooManyElements", MakeTuple(std::uint8_t{1}, user, Theirs, Created, Created)},
        {"UserKeyNotASubTuple", MakeTuple(std::uint8_t{1}, "k"s, Theirs, Created)},
        {"VersionNotAVersion", MakeTuple(std::uint8_t{2}, user, std::uint64_t{9}, Created)},
        {"SnapshotKeepingASnapshot",
         MakeTuple(std::uint8_t{3}, std::uint32_t{4}, user, Theirs, Created, std::uint8_t{3})},
        {"SnapshotWithoutId", MakeTuple(std::uint8_t{3}, user, Theirs, Created, std::uint8_t{1})},
        {"Truncated", cut},
    };
}

TEST_F(KeyStoreUpdateBatchTest, RefusesEveryRecordThatIsNotAPeersRecordAndWritesNothing)
{
    const Tuple ours =
        rig.PutRecord(RecordKind::Live, MakeTuple("k"s), Ours, Created, MakeTuple("ours"s));
    for (const RefusedRecord& refused : RefusedRecords())
    {
        SCOPED_TRACE(refused.name);
        KeyStoreUpdateBatch batch(logger, *rig.store, nullptr, false, true, MarkerPrefix(), {});
        // The valid record comes first, so the batch has already accepted an update when it meets
        // the bad one.
        RawRecord good = Record(RecordKind::Live, MakeTuple("new"s), Theirs, "x");
        RawRecord bad;
        bad.key = refused.key;
        V3::RawRecordListIterator source({good, bad});
        std::vector<std::optional<Tuple>> previous;
        const std::string message = ThrownMessage<InvalidArgumentException>(
            [&] { batch.ApplyTransaction(VersionVector{V(7, 9)}, source, previous); });
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(message.rfind("Refused an incoming record: ", 0), 0u) << message;
        // The valid key passes the same check alone, which ties the refusal to the bad key.
        EXPECT_NO_THROW(KeyStoreUpdateBatch::CheckIncomingRecord(good.key));
    }
    // The exception leaves ApplyTransaction before any MoveUpdates, so the accepted record from
    // each round is discarded with its batch.
    EXPECT_EQ(rig.CurrentRecords(), std::vector<std::string>{ours.ToString()});
}

} // namespace
} // namespace V3Test
