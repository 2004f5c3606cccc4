/*
 * Pins down the tuple layout of versioned records: how keys sort, which elements they hold, and
 * how a record key and its version index entry are rebuilt from one another. The first tests work
 * on keys alone; later ones feed records through an iterator to group them into transactions, or
 * through an in-memory store to look them up. Expected values are spelled out as literal text,
 * sizes and bytes, so a change to the stored format shows up as a failure. The store and the
 * records are created inside the test that uses them, so the tests do not depend on their order.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace V3 {
using namespace std::string_literals;
namespace {

class VersionedKeyLayoutTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object per test, so the version is in force before the test
    // body runs. The sizes and raw bytes asserted below hold for this version.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
};

// Takes the node first and the counter second, the same order as the printed form: V(5, 9) prints
// as 5:9. The serialized vector in MetaRecords has them the other way round, counter before node.
Version V(std::uint32_t node, std::uint64_t counter)
{
    return Version(node, counter);
}

// Versions compare by node before counter, so 2:900 precedes 3:4. In the index space the version
// comes ahead of the user key: 2:2 with the longer key still precedes 2:10 with the shorter one,
// and the user key only decides between equal versions.
TEST_F(VersionedKeyLayoutTest, KeysSortInTheLayoutsOrder)
{
    // The short key is a prefix of the long one. The long key's records must sort after the short
    // key's end key, or a scan of "a" would also pick up records of ("a", "b").
    const Tuple shortKey = MakeTuple("a"s);
    const Tuple longKey = MakeTuple("a"s, "b"s);
    // Each key sorts strictly before the next one.
    const std::vector<std::pair<const char*, Tuple>> ordered = {
        {"meta space begin", MakeKeySpaceBeginKey(RecordKind::Meta)},
        {"sync time", KeySpaceMeta::MakeSyncTimeKey()},
        {"meta space end", MakeKeySpaceEndKey(RecordKind::Meta)},
        {"live space begin", MakeKeySpaceBeginKey(RecordKind::Live)},
        {"short key begin", MakeUserKeyBeginKey(RecordKind::Live, shortKey)},
        {"short key node 2", MakeRecordKey(RecordKind::Live, shortKey, V(2, 900), V(2, 1))},
        {"short key node 3 low", MakeRecordKey(RecordKind::Live, shortKey, V(3, 4), V(3, 4))},
        {"short key node 3 high", MakeRecordKey(RecordKind::Live, shortKey, V(3, 5), V(1, 1))},
        {"short key end", MakeUserKeyEndKey(RecordKind::Live, shortKey)},
        {"long key begin", MakeUserKeyBeginKey(RecordKind::Live, longKey)},
        {"long key", MakeRecordKey(RecordKind::Live, longKey, V(1, 1), V(1, 1))},
        {"long key end", MakeUserKeyEndKey(RecordKind::Live, longKey)},
        {"live space end", MakeKeySpaceEndKey(RecordKind::Live)},
        {"deleted", MakeRecordKey(RecordKind::Deleted, shortKey, V(1, 1), V(1, 1))},
        {"snapshot 7 begin", MakeSnapshotBeginKey(7)},
        {"snapshot 7 end", MakeSnapshotEndKey(7)},
        {"snapshot 8 begin", MakeSnapshotBeginKey(8)},
        {"index space begin", MakeKeySpaceBeginKey(RecordKind::VersionIndex)},
        {"index node 1 counter max", MakeVersionIndexKey(longKey, V(1, 0xFFFFFFFFFFFF), V(1, 1))},
        {"index node 2 counter 1", MakeVersionIndexKey(longKey, V(2, 1), V(2, 1))},
        {"index node 2 counter 2 short", MakeVersionIndexKey(shortKey, V(2, 2), V(2, 1))},
        {"index node 2 counter 2 long", MakeVersionIndexKey(longKey, V(2, 2), V(2, 1))},
        {"index node 2 counter 10", MakeVersionIndexKey(shortKey, V(2, 10), V(2, 1))},
        {"index space end", MakeKeySpaceEndKey(RecordKind::VersionIndex)},
    };
    // Comparing neighbours is enough, since a strict order carries over from pair to pair. Equal
    // keys fail as well, which keeps begin and end keys distinct from the records they enclose.
    for (std::size_t i = 1; i < ordered.size(); ++i)
    {
        EXPECT_LT(TupleIComparator::Compare(ordered[i - 1].second, ordered[i].second), 0)
            << ordered[i - 1].first << " vs " << ordered[i].first;
    }
}

TEST_F(VersionedKeyLayoutTest, RecordKeysHoldTheUserKeyAsOneElement)
{
    // Three elements of mixed types, yet the record key counts four: kind, user key, version and
    // creation time. Nesting adds 3 bytes to the user key, so the whole key is 2 + 3 + 9 + 9 = 23
    // bytes longer than the user key itself.
    const Tuple userKey = MakeTuple(std::uint8_t{4}, "name"s, std::uint64_t{9});
    const Tuple key = MakeRecordKey(RecordKind::Live, userKey, V(5, 9), V(5, 3));
    ASSERT_EQ(key.Count(), 4u);
    EXPECT_EQ(key.ToString(), "(1, (4, \"name\", 9), 5:9, 5:3)");
    EXPECT_EQ(GetRecordUserKey(key).Compare(userKey), 0);
    EXPECT_EQ(GetRecordVersion(key), V(5, 9));
    EXPECT_EQ(GetRecordCreationTime(key), V(5, 3));
    EXPECT_EQ(GetRecordKindByte(key), 1);
    // Versions at key stack 1: one type byte, 6 counter bytes and 2 node bytes.
    EXPECT_EQ(key.GetSize(), 2u + (1 + 2 + userKey.GetSize()) + 9 + 9);
}

TEST_F(VersionedKeyLayoutTest, RecordAndIndexDeriveEachOther)
{
    const Tuple userKey = MakeTuple("dir"s, "file"s);
    // Built by hand to fix the element order: kind 3, snapshot number 12, user key, version,
    // creation time, and last the kind byte of the record that was captured, here 2 for a
    // deletion.
    const Tuple snapshotRecord =
        MakeTuple(std::uint8_t{3}, std::uint32_t{12}, userKey, V(4, 20), V(4, 2), std::uint8_t{2});
    // The expected index entry for one record: its printed key and the single byte of its value.
    struct Case
    {
        const char* name;
        Tuple record;
        const char* index;
        char kindByte;
    };
    const std::vector<Case> cases = {
        {"live", MakeRecordKey(RecordKind::Live, userKey, V(4, 20), V(4, 2)),
         "(255, 4:20, (\"dir\", \"file\"), 4:2)", 1},
        {"deleted", MakeRecordKey(RecordKind::Deleted, userKey, V(4, 21), V(4, 2)),
         "(255, 4:21, (\"dir\", \"file\"), 4:2)", 2},
        {"snapshot", snapshotRecord, "(255, 4:20, (\"dir\", \"file\"), 4:2, 12)", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The index key starts with 255 and the version. A snapshot's number moves to the end, as
        // in the trailing 12, and its last element, 2, becomes the value byte.
        const VersionIndexRecord index = MakeVersionIndexRecord(c.record);
        EXPECT_EQ(index.key.ToString(), c.index);
        // Stops the test before the first byte is read from a value of another length.
        ASSERT_EQ(index.GetValue().GetSize(), 1u);
        EXPECT_EQ(index.GetValue().GetData()[0], c.kindByte);
        // The same accessor has to find the version at different positions: second in an index
        // key, third in a live or deleted key, fourth in a snapshot key.
        EXPECT_EQ(GetRecordVersion(index.key), GetRecordVersion(c.record));
        EXPECT_EQ(GetRecordUserKey(index.key).Compare(userKey), 0);
        // Key and value together must restore the record exactly. For the snapshot case that means
        // telling it from a plain deletion, although both carry the value byte 2; the extra fifth
        // key element makes the difference.
        EXPECT_EQ(MakeRecordKeyFromIndex(index.key, index.GetValue()).Compare(c.record), 0);
    }
    EXPECT_EQ(GetRecordVersion(snapshotRecord), V(4, 20));
    EXPECT_EQ(GetRecordUserKey(snapshotRecord).Compare(userKey), 0);
    EXPECT_EQ(GetRecordCreationTime(snapshotRecord), V(4, 2));
}

TEST_F(VersionedKeyLayoutTest, IndexValuesOtherThanOneKindByteAreRefused)
{
    const Tuple index = MakeVersionIndexKey(MakeTuple("k"s), V(1, 2), V(1, 1));
    // A value written as a tuple (type byte, then the kind) must not be taken for kind 2.
    const Tuple asTuple = MakeTuple(std::uint8_t{1});
    // A single byte, so the length is right, but 3 is the leading kind of snapshot records and not
    // a kind an index value may hold.
    const char kind3 = 3;
    const char kind1 = 1;
    EXPECT_THROW(MakeRecordKeyFromIndex(index, asTuple.GetMemRange()), InvalidArgumentException);
    EXPECT_THROW(MakeRecordKeyFromIndex(index, MemRange()), InvalidArgumentException);
    EXPECT_THROW(MakeRecordKeyFromIndex(index, MemRange(&kind3, 1)), InvalidArgumentException);
    // Here the value is valid and the key is at fault: a live record key is passed where an index
    // key is required.
    EXPECT_THROW(
        MakeRecordKeyFromIndex(MakeRecordKey(RecordKind::Live, MakeTuple("k"s), V(1, 2), V(1, 1)),
                               MemRange(&kind1, 1)),
        InvalidArgumentException);
    // A meta key has no version to index, so building an index entry throws, while asking for its
    // version quietly yields a default Version. Callers can therefore query the version of any key
    // in a mixed scan, but must not index meta records.
    EXPECT_THROW(MakeVersionIndexRecord(KeySpaceMeta::MakeSyncTimeKey()), InvalidArgumentException);
    EXPECT_EQ(GetRecordVersion(KeySpaceMeta::MakeSyncTimeKey()), Version());
}

TEST_F(VersionedKeyLayoutTest, ReadTransactionGroupsByVersionDeletionsFirst)
{
    // Uses one version as both version and creation time. Deleted records get an empty value.
    const auto record = [](RecordKind kind, const std::string& key, Version version) {
        RawRecord raw;
        raw.key = MakeRecordKey(kind, MakeTuple(key), version, version);
        raw.value = kind == RecordKind::Live ? MakeTuple(key) : Tuple();
        return raw;
    };
    // Versions come in contiguous runs of four, one and two records, with live and deleted ones
    // mixed inside the first run.
    std::vector<RawRecord> stream;
    stream.push_back(record(RecordKind::Live, "a", V(1, 5)));
    stream.push_back(record(RecordKind::Deleted, "b", V(1, 5)));
    stream.push_back(record(RecordKind::Live, "c", V(1, 5)));
    stream.push_back(record(RecordKind::Deleted, "d", V(1, 5)));
    stream.push_back(record(RecordKind::Deleted, "e", V(1, 6)));
    // The same counter on another node is another transaction.
    stream.push_back(record(RecordKind::Live, "f", V(2, 6)));
    stream.push_back(record(RecordKind::Live, "g", V(2, 6)));
    RawRecordListIterator records(std::move(stream));

    // Renders a record as its user key followed by its kind number, so "b2" is the deletion of "b"
    // and "a1" the live record of "a".
    const auto keysOf = [](const std::vector<RawRecord>& transaction) {
        std::vector<std::string> keys;
        for (const RawRecord& raw : transaction)
        {
            keys.push_back(GetRecordUserKey(raw.key).Get(0).TextAsString() +
                           std::to_string(GetRecordKind(raw.key)));
        }
        return keys;
    };
    // The run arrives as a, b, c, d and leaves as b, d, a, c: deletions move to the front, and
    // stream order is kept within both groups. Each call consumes one transaction from the shared
    // iterator, so these calls must stay in this order.
    EXPECT_THAT(keysOf(ReadTransaction(records)), ::testing::ElementsAre("b2", "d2", "a1", "c1"));
    EXPECT_THAT(keysOf(ReadTransaction(records)), ::testing::ElementsAre("e2"));
    const std::vector<RawRecord> last = ReadTransaction(records);
    EXPECT_THAT(keysOf(last), ::testing::ElementsAre("f1", "g1"));
    EXPECT_EQ(last[1].value.ToString(), "(\"g\")");
    // The last read used up the stream, and reading again gives an empty transaction instead of
    // failing.
    EXPECT_FALSE(records.IsValid());
    EXPECT_TRUE(ReadTransaction(records).empty());
}

TEST_F(VersionedKeyLayoutTest, MetaRecords)
{
    EXPECT_EQ(KeySpaceMeta::MakeSyncTimeKey().ToString(), "(0, 1)");
    EXPECT_EQ(KeySpaceMeta::MakeNodeVersionVectorKey(7).ToString(), "(0, 4, 7)");
    EXPECT_EQ(KeySpaceMeta::MakeGarbageCollectorStateKey().ToString(), "(0, 3)");
    EXPECT_EQ(KeySpaceMeta::MakeGarbageCollectionMarkerKey(1000).ToString(), "(0, 2, 1000)");

    // Count 2, then counter (6 bytes) and node (2 bytes) per entry at key stack 1.
    MutableBuffer bytes =
        KeySpaceMeta::SerializeVersionVector(VersionVector{V(1, 5), V(0x0203, 0x0A0B0C)});
    // The explicit length is needed because the text contains zero bytes, at which a plain C
    // string would end. Numbers are little-endian: counter 0x0A0B0C becomes 0C 0B 0A 00 00 00 and
    // node 0x0203 becomes 03 02. The total is 8 + 2 * 8 = 24 bytes.
    const std::string expected("\x02\0\0\0\0\0\0\0"
                               "\x05\0\0\0\0\0\x01\0"
                               "\x0C\x0B\x0A\0\0\0\x03\x02",
                               24);
    EXPECT_EQ(std::string(bytes.GetData(), bytes.GetSize()), expected);
    // An empty vector still writes its 8-byte count, so a stored empty vector has a value of
    // nonzero length.
    MutableBuffer empty = KeySpaceMeta::SerializeVersionVector(VersionVector());
    EXPECT_EQ(std::string(empty.GetData(), empty.GetSize()), std::string(8, '\0'));
}

TEST_F(VersionedKeyLayoutTest, AbsentVersionVectorRecordsReadEmpty)
{
    V3Test::ConsistentMemStore rig;
    const Tuple key = KeySpaceMeta::MakeSyncTimeKey();
    // Nothing has been written yet: a missing record reads as an empty vector, not as an error.
    EXPECT_TRUE(KeySpaceMeta::ReadVersionVector(*rig.store, key).IsEmpty());
    const VersionVector written{V(0, 3), V(7, 9)};
    MutableBuffer bytes = KeySpaceMeta::SerializeVersionVector(written);
    rig.store->Put(key.GetMemRange(), MemRange(bytes.GetData(), bytes.GetSize()), std::nullopt);
    EXPECT_EQ(KeySpaceMeta::ReadVersionVector(*rig.store, key), written);
    // Writing the sync time must not show up under a node's key.
    EXPECT_TRUE(
        KeySpaceMeta::ReadVersionVector(*rig.store, KeySpaceMeta::MakeNodeVersionVectorKey(7))
            .IsEmpty());
}

TEST_F(VersionedKeyLayoutTest, TheLiveRecordOfAUserKey)
{
    V3Test::ConsistentMemStore rig;
    const Tuple shortKey = MakeTuple("a"s);
    const Tuple longKey = MakeTuple("a"s, "b"s);
    // The short key has only a deletion, and the long key that extends it has only a live record,
    // so a lookup that mixes up kinds or prefixes returns the wrong one.
    rig.PutRecord(RecordKind::Deleted, shortKey, V(1, 4), V(1, 1));
    rig.PutRecord(RecordKind::Live, longKey, V(1, 2), V(1, 2), MakeTuple("long"s));
    // Only the longer key is live: its record lies outside the shorter key's range.
    EXPECT_FALSE(ReadLiveRecord(*rig.store, shortKey).has_value());
    const std::optional<RawRecord> live = ReadLiveRecord(*rig.store, longKey);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->key.ToString(), "(1, (\"a\", \"b\"), 1:2, 1:2)");
    EXPECT_EQ(live->value.ToString(), "(\"long\")");
    // The deletion hidden from the live lookup is found when its kind is asked for, and only under
    // its exact user key.
    EXPECT_THAT(ReadUserKeyRecords(*rig.store, RecordKind::Deleted, shortKey),
                ::testing::SizeIs(1));
    EXPECT_THAT(ReadUserKeyRecords(*rig.store, RecordKind::Deleted, longKey), ::testing::IsEmpty());
}

} // namespace
} // namespace V3
