/*
 * Checks a table of named signed 64-bit counters against the records it keeps in a consistent
 * store. The table under test writes through a wrapper that counts writes and flushes and can be
 * told to fail them, while the helpers seed and read records in the store beneath it. That keeps
 * the table's own answers apart from what is persisted. A table has to be loaded before its
 * counters are changed, and a second table over the same store shows what a later load would find.
 */
#include "KeyStore/V3/VersionedKeyStore/AtomicCounterTable.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "Support/V3/FaultyConsistentStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace V3Test {
namespace {

using namespace std::string_literals;
using V3::AtomicCounterTable;
using V3::KeySpaceMeta;

class AtomicCounterTableTest : public VersionedLayoutTest
{
protected:
    std::unique_ptr<AtomicCounterTable>
    MakeTable(std::unordered_map<std::string, std::int64_t> defaults = {})
    {
        return std::make_unique<AtomicCounterTable>(faulty, std::move(defaults));
    }

    void PutCounterRecord(const Tuple& key, const Tuple& value)
    {
        // Bypasses the wrapper, so seeding a record does not disturb writeCount or flushCount.
        rig.store->Put(key.GetMemRange(), value.GetMemRange(), std::nullopt);
    }

    std::string StoredValue(const std::string& name)
    {
        const Tuple key = KeySpaceMeta::MakeAtomicCounterKey(name);
        if (!rig.store->Exists(key.GetMemRange()))
        {
            // Lets a test tell a missing record from one that holds zero, which would read "(0)".
            return "none";
        }
        MutableBuffer bytes;
        return ConstTuple(rig.store->Get(key.GetMemRange(), &bytes)).ToString();
    }

    std::shared_ptr<FaultyConsistentStore> faulty =
        std::make_shared<FaultyConsistentStore>(rig.store);
};

TEST_F(AtomicCounterTableTest, LoadWritesOnlyTheMissingDefaults)
{
    auto table = MakeTable({{"a", 5}, {"b", -2}});
    table->Load();
    // Each missing default costs one write and one flush of its own.
    EXPECT_EQ(faulty->writeCount, 2u);
    EXPECT_EQ(faulty->flushCount, 2u);
    EXPECT_EQ(table->Get("a"), 5);
    EXPECT_EQ(table->Get("b"), -2);
    EXPECT_EQ(StoredValue("a"), "(5)");

    PutCounterRecord(KeySpaceMeta::MakeAtomicCounterKey("c"), MakeTuple(std::uint64_t{40}));
    // Stored values win over defaults: a stays 5, not 9, and c stays 40, not 1. Only d is written,
    // so the count goes from 2 to 3. b comes back from its record although this table has no
    // default for it.
    auto again = MakeTable({{"a", 9}, {"c", 1}, {"d", 3}});
    again->Load();
    EXPECT_EQ(faulty->writeCount, 3u);
    EXPECT_EQ(again->Get("a"), 5);
    EXPECT_EQ(again->Get("b"), -2);
    EXPECT_EQ(again->Get("c"), 40);
    EXPECT_EQ(again->Get("d"), 3);
    EXPECT_EQ(StoredValue("a"), "(5)");
}

TEST_F(AtomicCounterTableTest, NamesComeBackUnchanged)
{
    for (const std::string& name : {"plain"s, "with\0zero"s, "\xff\x01\x80"s, ""s})
    {
        const Tuple key = KeySpaceMeta::MakeAtomicCounterKey(name);
        EXPECT_EQ(KeySpaceMeta::GetAtomicCounterName(key), name);
        EXPECT_EQ(key.Count(), 3u);
    }
    // The name is the third element of the key. Further elements are ignored, and a key that ends
    // before it is rejected.
    const Tuple longer = MakeTuple(std::uint8_t{0}, std::uint8_t{6}, MemRange("ab", 2), "more"s);
    EXPECT_EQ(KeySpaceMeta::GetAtomicCounterName(longer), "ab");
    EXPECT_THROW(KeySpaceMeta::GetAtomicCounterName(MakeTuple(std::uint8_t{0}, std::uint8_t{6})),
                 AssertionFailedException);

    // An empty name is a counter like any other.
    auto table = MakeTable({{"", 7}});
    table->Load();
    EXPECT_EQ(StoredValue(""), "(7)");
}

TEST_F(AtomicCounterTableTest, NegativeValuesKeepTheirSixtyFourBits)
{
    auto table = MakeTable({{"n", -1}});
    table->Load();
    // The record holds the same bits as an unsigned number, so -1 is stored as 2^64 - 1 and turns
    // back into -1 on load.
    EXPECT_EQ(StoredValue("n"), "(18446744073709551615)");
    auto reloaded = MakeTable();
    reloaded->Load();
    EXPECT_EQ(reloaded->Get("n"), -1);
}

TEST_F(AtomicCounterTableTest, ARecordWithoutValueStopsTheLoad)
{
    PutCounterRecord(KeySpaceMeta::MakeAtomicCounterKey("a"), MakeTuple(std::uint64_t{1}));
    PutCounterRecord(KeySpaceMeta::MakeAtomicCounterKey("b"), Tuple());
    auto table = MakeTable({{"z", 1}});
    // The load takes a, then fails on the empty tuple of b before any default is written. The
    // table still counts as loaded and keeps a, while z gets no record.
    EXPECT_THROW(table->Load(), std::out_of_range);
    EXPECT_TRUE(table->IsLoaded());
    EXPECT_EQ(table->Get("a"), 1);
    EXPECT_EQ(StoredValue("z"), "none");
}

TEST_F(AtomicCounterTableTest, OperationsWriteOnceAndAnswerAsTheHubDoes)
{
    auto table = MakeTable({{"a", 10}});
    EXPECT_THROW(table->Increment("a", 1), InvalidStateException);
    table->Load();
    // The load has already written the default for a, so the later checks compare against this
    // baseline.
    const std::uint64_t writes = faulty->writeCount;

    // Exchange answers with the previous value, 0 for a new counter, whereas Increment and
    // ClampToMin answer with the resulting one.
    EXPECT_EQ(table->Exchange("a", 20), 10);
    EXPECT_EQ(table->Exchange("fresh", 3), 0);
    EXPECT_EQ(table->Increment("a", 5), 25);
    EXPECT_EQ(table->Increment("new", -4), -4);
    EXPECT_EQ(table->ClampToMin("a", 30), 30);
    EXPECT_EQ(table->ClampToMin("a", 2), 30);
    // A missing counter counts as 0, which is already above -5, so no record is created.
    EXPECT_EQ(table->ClampToMin("absent", -5), 0);
    table->SetNodeIdReservedCount(100);
    // The two clamps that changed nothing wrote nothing.
    EXPECT_EQ(faulty->writeCount - writes, 6u);
    // Subtracting the write count is right here because the load flushed once for its one write.
    EXPECT_EQ(faulty->flushCount - writes, 6u);

    table->Exchange("max", INT64_MAX);
    // The sum would not fit in 64 signed bits, so it is refused and the counter keeps its value.
    EXPECT_THROW(table->Increment("max", 1), InvalidArgumentException);
    EXPECT_EQ(table->Get("max"), INT64_MAX);

    auto reloaded = MakeTable();
    reloaded->Load();
    EXPECT_EQ(reloaded->Get("a"), 30);
    EXPECT_EQ(reloaded->Get("fresh"), 3);
    EXPECT_EQ(reloaded->Get("new"), -4);
    EXPECT_EQ(reloaded->Get("absent"), 0);
    EXPECT_EQ(reloaded->Get(AtomicCounterTable::NodeIdReservedCountName), 100);
    EXPECT_EQ(StoredValue("absent"), "none");
}

TEST_F(AtomicCounterTableTest, AFailedWriteLeavesTheTableAsTheStore)
{
    auto table = MakeTable({{"a", 1}});
    table->Load();
    faulty->failWrites = true;
    EXPECT_THROW(table->Increment("a", 1), InjectedStoreFailure);
    EXPECT_THROW(table->Exchange("b", 1), InjectedStoreFailure);
    faulty->failWrites = false;
    // The value in memory moves only once the write has succeeded, so the failed increment left 1
    // and the failed exchange left no b.
    EXPECT_EQ(table->Get("a"), 1);
    // These name what the records hold, so the checksum stays right (checked at TearDown).
    EXPECT_EQ(table->Increment("a", 1), 2);
    EXPECT_EQ(table->Exchange("b", 4), 0);

    // A failed flush comes after the commit: the counter moved.
    faulty->failFlush = true;
    EXPECT_THROW(table->Increment("a", 1), InjectedStoreFailure);
    faulty->failFlush = false;
    // The increment from 2 to 3 was committed before the flush threw, so the next one must give 4.
    EXPECT_EQ(table->Get("a"), 3);
    EXPECT_EQ(table->Increment("a", 1), 4);
    EXPECT_EQ(StoredValue("a"), "(4)");
}

} // namespace
} // namespace V3Test
