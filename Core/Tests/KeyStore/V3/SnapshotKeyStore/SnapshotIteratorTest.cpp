#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"

#include "Common/ThrownMessage.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "MetaStore/Common/SnapshotException.h"
#include "Support/SnapshotKeyStore/ListedSnapshotManager.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SnapshotIteratorTestLocal {

using V3::RecordKind;
using V3Test::V;

constexpr std::uint8_t LiveKept = 1;
constexpr std::uint8_t DeletedKept = 2;

Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t{9}, name);
}

Tuple Value(const std::string& text)
{
    return MakeTuple(text);
}

// The store side of a snapshot read over seeded raw records: the list's lookups and raw cursors.
class SeededSnapshots : public V3::SnapshotKeyStoreInternal
{
public:
    explicit SeededSnapshots(V3Test::ConsistentMemStore& rig)
        : rig(rig)
    {}

    VersionVector GetSnapshotVersion(std::uint32_t id) const override
    {
        return manager.GetSnapshotVersion(id);
    }
    std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t id) const override
    {
        return manager.GetSnapshotChain(id);
    }
    std::unique_ptr<KeyStoreIterator> GetInnerIterator(const KeyRange& range) const override
    {
        ++cursorsOpened;
        return rig.store->GetIterator(range);
    }
    std::shared_ptr<KeyComparator> GetComparator() const override
    {
        return rig.store->GetComparator();
    }

    V3Test::ConsistentMemStore& rig;
    V3Test::ListedSnapshotManager manager;
    mutable int cursorsOpened = 0;
};

// "key=value" for every entry, the key's name and the value's text.
std::vector<std::string> Walk(TupleIterator& iterator)
{
    std::vector<std::string> entries;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        entries.push_back(iterator.GetKey().Get(1).TextAsString() + "=" +
                          iterator.GetValue().Get(0).TextAsString());
    }
    return entries;
}

class SnapshotIteratorTest : public V3Test::VersionedLayoutTest
{
protected:
    SnapshotIteratorTest()
    {
        // S1 and S2 stand on nodes 0 and 5; S3 on node 0 alone.
        snapshots.manager.Add(1, VersionVector{V(0, 10), V(5, 3)});
        snapshots.manager.Add(2, VersionVector{V(0, 20), V(5, 3)});
        snapshots.manager.Add(3, VersionVector{V(0, 30)});
    }

    void Live(const std::string& key, const Version& version, const Version& creationTime,
              const std::string& value)
    {
        rig.PutRecord(RecordKind::Live, Key(key), version, creationTime, Value(value));
    }

    void Kept(std::uint32_t snapshot, const std::string& key, const Version& version,
              const Version& creationTime, std::uint8_t kind, const std::string& value)
    {
        rig.PutRecord(MakeTuple(std::uint8_t{3}, snapshot, Key(key), version, creationTime, kind),
                      kind == LiveKept ? Value(value) : Tuple());
    }

    std::vector<std::string> View(std::uint32_t snapshot, const std::string& begin = "a",
                                  const std::string& end = "z")
    {
        KeyRangeQuery query(TupleRange(Key(begin), Key(end)));
        query.snapshotId = snapshot;
        V3::SnapshotIterator iterator(&snapshots, query);
        return Walk(iterator);
    }

    SeededSnapshots snapshots{rig};
};

// One record set, every rule of visibility and precedence, read through each snapshot.
TEST_F(SnapshotIteratorTest, EachSnapshotSeesTheRecordItsRulesChoose)
{
    // b: live record covered by S1, no snapshot records.
    Live("b", V(0, 5), V(0, 5), "b5");
    // c: S1 kept its value; the live record is newer than S1 but covered by S2.
    Kept(1, "c", V(0, 4), V(0, 4), LiveKept, "c4");
    Live("c", V(0, 15), V(0, 4), "c15");
    // d: only S2 kept it, with a creationTime that S1 covers; the live record is newer than both.
    Kept(2, "d", V(0, 12), V(0, 8), LiveKept, "d12");
    Live("d", V(0, 25), V(0, 8), "d25");
    // e: live and created after S1, covered by S2.
    Live("e", V(0, 11), V(0, 11), "e11");
    // f: S1 kept it; deleted since (no live record).
    Kept(1, "f", V(0, 3), V(0, 3), LiveKept, "f3");
    // g: S1 kept it as deleted; later sources hold it all the same.
    Kept(1, "g", V(0, 6), V(0, 2), DeletedKept, "");
    Kept(2, "g", V(0, 9), V(0, 2), LiveKept, "g9");
    Live("g", V(0, 7), V(0, 2), "g7");
    // h, i, j: other nodes; node 6 is in no snapshot's vector and counts as 0.
    Live("h", V(5, 3), V(5, 3), "h");
    Live("i", V(5, 4), V(5, 4), "i");
    Live("j", V(6, 1), V(6, 1), "j");
    // k: kept by S3 only, created before S3 but after S2.
    Kept(3, "k", V(0, 28), V(0, 22), LiveKept, "k28");

    EXPECT_EQ(View(1), (std::vector<std::string>{"b=b5", "c=c4", "d=d12", "f=f3", "h=h"}));
    EXPECT_EQ(View(2),
              (std::vector<std::string>{"b=b5", "c=c15", "d=d12", "e=e11", "g=g9", "h=h"}));
    EXPECT_EQ(View(3),
              (std::vector<std::string>{"b=b5", "c=c15", "d=d25", "e=e11", "g=g7", "k=k28"}));
}

TEST_F(SnapshotIteratorTest, CursorsRunningDryKeepTheOrderOfTheOthers)
{
    // S1's cursor runs dry after a, S2's after n; at x S2 must still come before S3.
    Kept(1, "a", V(0, 1), V(0, 1), LiveKept, "a1");
    Kept(2, "m", V(0, 2), V(0, 2), LiveKept, "m2");
    Kept(2, "n", V(0, 2), V(0, 2), LiveKept, "n2");
    Kept(3, "n", V(0, 2), V(0, 2), LiveKept, "n3");
    Kept(2, "x", V(0, 2), V(0, 2), LiveKept, "x2");
    Kept(3, "x", V(0, 2), V(0, 2), LiveKept, "x3");
    Kept(3, "y", V(0, 2), V(0, 2), LiveKept, "y3");
    Live("z", V(0, 1), V(0, 1), "z1");

    EXPECT_EQ(View(1), (std::vector<std::string>{"a=a1", "m=m2", "n=n2", "x=x2", "y=y3", "z=z1"}));
    EXPECT_EQ(View(2), (std::vector<std::string>{"m=m2", "n=n2", "x=x2", "y=y3", "z=z1"}));
}

TEST_F(SnapshotIteratorTest, RangeBoundsAreInclusiveAndWholeKeys)
{
    Live("m", V(0, 1), V(0, 1), "m");
    Live("n", V(0, 1), V(0, 1), "n");
    Kept(1, "n", V(0, 1), V(0, 1), LiveKept, "n-kept");
    Live("o", V(0, 1), V(0, 1), "o");
    // A longer key with n as prefix: a different user key, outside the range [n, n].
    rig.PutRecord(RecordKind::Live, MakeTuple(std::uint8_t{9}, std::string("n"), std::uint8_t{1}),
                  V(0, 1), V(0, 1), Value("n-longer"));

    EXPECT_EQ(View(1, "n", "n"), (std::vector<std::string>{"n=n-kept"}));
    EXPECT_EQ(View(1, "n", "o"), (std::vector<std::string>{"n=n-kept", "n=n-longer", "o=o"}));
    EXPECT_EQ(View(1, "p", "z"), std::vector<std::string>{});
}

TEST_F(SnapshotIteratorTest, NothingVisibleLeavesTheIteratorInvalidAtOnce)
{
    Live("b", V(0, 11), V(0, 11), "late");
    Kept(2, "c", V(0, 15), V(0, 15), LiveKept, "later");
    KeyRangeQuery query(TupleRange(Key("a"), Key("z")));
    query.snapshotId = 1;
    const V3::SnapshotIterator iterator(&snapshots, query);
    EXPECT_FALSE(iterator.IsValid());
    EXPECT_FALSE(iterator.HasMore());
}

TEST_F(SnapshotIteratorTest, UnlistedSnapshotFailsBeforeAnyCursorOpens)
{
    KeyRangeQuery query(TupleRange(Key("a"), Key("z")));
    query.snapshotId = 4;
    EXPECT_EQ(ThrownMessage<SnapshotDoesNotExistException>(
                  [&] { V3::SnapshotIterator iterator(&snapshots, query); }),
              "Snapshot does not exist");
    EXPECT_EQ(snapshots.cursorsOpened, 0);
}

TEST_F(SnapshotIteratorTest, MoveFirstSeesLaterRecordsAgainstTheFirstVersion)
{
    Live("b", V(0, 5), V(0, 5), "b5");
    KeyRangeQuery query(TupleRange(Key("a"), Key("z")));
    query.snapshotId = 1;
    V3::SnapshotIterator iterator(&snapshots, query);
    ASSERT_TRUE(iterator.IsValid());

    // The list moves on (S1's vector grows); the iterator keeps judging by what it took.
    snapshots.manager = V3Test::ListedSnapshotManager();
    snapshots.manager.Add(1, VersionVector{V(0, 100)});
    Live("c", V(0, 8), V(0, 8), "c8");
    Live("d", V(0, 50), V(0, 50), "d50");
    iterator.MoveFirst();
    EXPECT_EQ(Walk(iterator), (std::vector<std::string>{"b=b5", "c=c8"}));
    // One live cursor and one for S1 per set-up; the chain came from the new list (S1 alone).
    EXPECT_EQ(snapshots.cursorsOpened, 4 + 2);
}

TEST_F(SnapshotIteratorTest, EmptyUserKeyMergesLikeAnyOther)
{
    const Tuple empty;
    rig.PutRecord(MakeTuple(std::uint8_t{3}, std::uint32_t{1}, empty, V(0, 1), V(0, 1), LiveKept),
                  Value("kept"));
    rig.PutRecord(RecordKind::Live, empty, V(0, 12), V(0, 1), Value("live"));
    KeyRangeQuery query(TupleRange(empty, Key("z")));
    query.snapshotId = 1;
    V3::SnapshotIterator iterator(&snapshots, query);
    ASSERT_TRUE(iterator.IsValid());
    EXPECT_TRUE(iterator.GetKey().IsEmpty());
    EXPECT_EQ(iterator.GetValue().Get(0).TextAsString(), "kept");
    iterator.MoveNext();
    EXPECT_FALSE(iterator.IsValid());
}

class SnapshotIteratorDuplicatesTest : public SnapshotIteratorTest
{
protected:
    SnapshotIteratorDuplicatesTest() { checkOptions.allowDuplicates = true; }
};

TEST_F(SnapshotIteratorDuplicatesTest, DuplicateLiveRecordsComeOncePerRecord)
{
    Live("b", V(0, 1), V(0, 1), "first");
    Live("b", V(0, 2), V(0, 1), "second");
    EXPECT_EQ(View(1), (std::vector<std::string>{"b=first", "b=second"}));
}

} // namespace SnapshotIteratorTestLocal
