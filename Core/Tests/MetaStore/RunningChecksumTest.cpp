/*
 * Tests the metadata store stage that keeps a checksum of the stored pairs in a record next to
 * them, together with a dirty flag. Most checks drive a real store through commits, closes and
 * opens, then compare the record in the key store with a checksum computed independently or by a
 * full scan. The flag decides what an open does: 1 means the last run did not close and the data
 * is scanned, 0 means the scan is skipped. Corruption reaches the tests through a callback that
 * collects reports. The crash tests fork a writer over LMDB, kill it at a chosen moment and reopen
 * the same folder.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"

#include <boost/filesystem.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RunningChecksumTestLocal {

namespace {

using Reports = std::vector<std::pair<KeyStoreCorruptionError, std::string>>;

Tuple Text(const std::string& text)
{
    return MakeTuple(text);
}

BoxedKey Key(KeySpace space, const std::string& name)
{
    return BoxedKey(space, Text(name));
}

BoxedValue Value(const std::string& text)
{
    return BoxedValue::FromValue(Text(text));
}

// Computes the expected value independently of the stage: key bytes and value bytes go in as two
// separate additions, both in their boxed, stored form. No pairs give the zero checksum.
MD5Checksum ChecksumOf(const std::vector<std::pair<BoxedKey, BoxedValue>>& pairs)
{
    MD5Checksum checksum{};
    for (const auto& [key, value] : pairs)
    {
        AddToChecksum(checksum, key.GetBoxedKey().GetMemRange());
        AddToChecksum(checksum, value.GetBoxedValue().GetMemRange());
    }
    return checksum;
}

MemRange ChecksumBytes(const MD5Checksum& checksum)
{
    return MemRange(reinterpret_cast<const char*>(checksum.data), sizeof(checksum.data));
}

MD5Checksum ToChecksum(const MemRange& bytes)
{
    MD5Checksum checksum{};
    // A wrong size fails the test without ending it, so the copy below is bounded by the smaller
    // size: a shorter range leaves the remaining bytes zero, a longer one is cut off.
    EXPECT_EQ(bytes.GetSize(), sizeof(checksum.data));
    std::copy_n(bytes.GetData(), std::min(bytes.GetSize(), sizeof(checksum.data)),
                reinterpret_cast<char*>(checksum.data));
    return checksum;
}

// The record as the stage writes it: checksum bytes and the dirty flag.
Tuple RecordTuple(const MD5Checksum& checksum, std::uint8_t flag)
{
    // The flag has to stay an 8-bit element. The stage takes the same number in a 32-bit element
    // for a corrupted record, as the case "flag of another type" shows.
    return MakeTuple(ChecksumBytes(checksum), flag);
}

// A metadata store of the adapter and the checksum stage over a key store, reporting every
// corruption into `reports`.
class HashedStore
{
public:
    // `middle`, when given, sits between the adapter and the checksum stage.
    HashedStore(std::shared_ptr<KeyStore> keyStore, MetaStoreHashParams params,
                std::shared_ptr<MetaStoreStage> middle = nullptr)
    {
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
        // Stages are added bottom first: the adapter next to the key store, then the optional
        // middle stage, and the checksum stage on top, so that its commits pass through the middle
        // one.
        store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store->AddStage(std::move(middle));
        hash = std::make_shared<MetaStoreHash>(Logger("MetaStore"), std::move(params));
        store->AddStage(hash);
        store->LinkStages();
        // The record is checked while opening, so corruption reports arrive before the constructor
        // returns, and an exception thrown by the callback leaves through here.
        store->Open();
    }

    // One commit of several update sets, as the store's own commit makes it of one.
    void Commit(std::vector<MetaStoreUpdates>& sets)
    {
        // Both calls below get the same pointers into `sets`. The checksum stage adds its record
        // to these sets, so a caller can look for it in them after the commit.
        std::vector<MetaStoreUpdates*> pointers;
        for (MetaStoreUpdates& set : sets)
        {
            pointers.push_back(&set);
        }
        store->PrepareUpdates(pointers);
        store->CommitUpdates(pointers);
    }

    void Put(const BoxedKey& key, const std::string& value)
    {
        std::vector<MetaStoreUpdates> sets(1);
        sets[0].AddPut(BoxedKey(key), Value(value));
        Commit(sets);
    }

    void Delete(const BoxedKey& key)
    {
        std::vector<MetaStoreUpdates> sets(1);
        sets[0].AddDelete(BoxedKey(key));
        Commit(sets);
    }

    std::unique_ptr<MetaStore> store;
    // Kept beside the store to give tests the stage's own type, for its counters and its full
    // scan.
    std::shared_ptr<MetaStoreHash> hash;
};

class RunningChecksumTest : public ::testing::Test
{
protected:
    // The default version is one for which a missing record counts as corruption. Tests that open
    // existing data without a record pass an older version to avoid that report.
    MetaStoreHashParams Params(ExecutableVersion::SemVer version = {1, 25, 0})
    {
        MetaStoreHashParams params;
        params.nodeConfigVersion = version;
        // Collects the report and returns, so the open carries on after corruption. The fixture
        // has to outlive the store because the callback writes into its member.
        params.corruptionCallback = [this](KeyStoreCorruptionError error,
                                           const std::string& message) {
            reports.emplace_back(error, message);
        };
        return params;
    }

    // Each call builds a new store with new stages over the same key store, so a second open sees
    // what the first one left.
    std::unique_ptr<HashedStore> Open(MetaStoreHashParams params)
    {
        return std::make_unique<HashedStore>(keyStore, std::move(params));
    }
    std::unique_ptr<HashedStore> Open() { return Open(Params()); }

    // A store over the fresh, empty key store, as the host opens one it has just created.
    std::unique_ptr<HashedStore> OpenNew()
    {
        MetaStoreHashParams params = Params();
        params.startWithEmptyMetadata = true;
        return Open(std::move(params));
    }

    // The stored record's value tuple; none without a record.
    std::optional<Tuple> StoredRecord()
    {
        const MemRange key = MetaStoreHash::GetChecksumKey().GetBoxedKey().GetMemRange();
        // Asks first, so that a missing record can be told apart from a malformed one.
        if (!keyStore->Exists(key))
        {
            return std::nullopt;
        }
        MutableBuffer out;
        const MemRange bytes = keyStore->Get(key, &out);
        Tuple value;
        // The stored bytes are a boxed value. Unwrapping them leaves the inner tuple with the
        // checksum at index 0 and the flag at index 1.
        value.Assign(ConstBoxedValue(ConstTuple(bytes)).GetValue());
        return value;
    }

    // Requires a stored record, since the optional is dereferenced without a check. After an open
    // through the stages there is one.
    MD5Checksum StoredChecksum() { return ToChecksum(StoredRecord()->Get(0).AsMemRange()); }

    // Accepts tuples of other shapes too, which lets the tests plant records with a wrong element
    // count, size or flag.
    void StoreRecord(const ConstTuple& valueTuple)
    {
        StoreRaw(MetaStoreHash::GetChecksumKey(), BoxedValue::FromValue(valueTuple));
    }

    // Changes the database behind the stages' back.
    void StoreRaw(const BoxedKey& key, const BoxedValue& value)
    {
        keyStore->Put(key.GetBoxedKey().GetMemRange(), value.GetBoxedValue().GetMemRange());
    }

    // Lives as long as the fixture, so data survives when a test resets its store and opens
    // another.
    std::shared_ptr<MemKeyStore> keyStore =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    Reports reports;
};

// Compares two ways to the same number after each commit: the record the stage updated from the
// changes alone, and a fresh scan of the database.
TEST_F(RunningChecksumTest, TheIncrementalChecksumEqualsAFullScanAfterRandomCommits)
{
    const unsigned seed = std::random_device()();
    // A failure prints the seed. Using that number in place of the random one repeats the run.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives an index from 0 to count - 1, so `count` must not be 0.
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    // Key space 120 lies beyond the scanned ones. Changes there must leave the checksum alone, or
    // the running value would drift away from the scan.
    const std::vector<KeySpace> spaces{KeySpaces::App, KeySpaces::VerModTime, KeySpaces::Counters,
                                       KeySpaces::Checksum, 120};
    // Five names in five key spaces make only 25 possible keys, so 300 commits keep hitting
    // existing ones: overwrites, puts of an equal value and deletes, also within one commit.
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    const std::vector<std::string> values{"", "x", "y", "long value"};

    auto store = OpenNew();
    for (int commit = 0; commit < 300; ++commit)
    {
        std::vector<MetaStoreUpdates> sets;
        const std::size_t setCount = 1 + pick(3);
        for (std::size_t s = 0; s < setCount; ++s)
        {
            // Now and then a set from the hub that replaces the content of a range of App keys.
            if (pick(4) == 0)
            {
                // A range set removes records without naming them. The stage has to find those and
                // take them out of the checksum besides adding the puts of the set.
                sets.emplace_back(MetaStoreUpdates::UpdateOrigin::RemoteData);
                sets.back().SetRange(
                    BoxedRange(Key(KeySpaces::App, "b"), Key(KeySpaces::App, "d")));
            }
            else
            {
                sets.emplace_back();
            }
            // Gives 0 to 4 updates, so sets without any update are committed as well.
            for (std::size_t u = pick(5); u > 0; --u)
            {
                BoxedKey key = Key(spaces[pick(spaces.size())], names[pick(names.size())]);
                // The stage puts this key into the sets itself, so the test must not write it.
                if (key == MetaStoreHash::GetChecksumKey())
                {
                    continue;
                }
                if (pick(3) == 0)
                {
                    // Deletes of keys that hold nothing included.
                    sets.back().AddDelete(std::move(key));
                }
                else
                {
                    sets.back().AddPut(std::move(key), Value(values[pick(values.size())]));
                }
            }
        }
        store->Commit(sets);

        const std::optional<Tuple> record = StoredRecord();
        ASSERT_TRUE(record);
        const MD5Checksum actual = store->hash->CalculateActualChecksum();
        ASSERT_EQ(ToChecksum(record->Get(0).AsMemRange()), actual) << "commit " << commit;
        // The flag stays 1 as long as the store is open, so a process that dies at this point
        // leaves a record that asks for a scan.
        ASSERT_EQ(record->Get(1).ScalarAsUint64(), 1u);
    }

    // The data as left reads as healthy after an unclean exit.
    store.reset();
    // The close has just set the flag to 0, which would make the next open skip the scan. Writing
    // the same checksum back with 1 forces it.
    StoreRecord(RecordTuple(StoredChecksum(), 1));
    store = Open();
    EXPECT_TRUE(reports.empty());
    // Shows that the scan really ran. Without this, the empty reports could also come from a
    // skipped one.
    EXPECT_GT(store->hash->GetIntegrityCheckData().checkedKeys, 0u);
}

// Follows one key through its states. The checksum depends on the pairs present now, not on the
// path there: v, then w, then a delete ends at zero again.
TEST_F(RunningChecksumTest, UpdatesChangeTheChecksumAsThePairsTheyLeave)
{
    auto store = OpenNew();
    const BoxedKey key = Key(KeySpaces::App, "k");
    auto current = [&] { return StoredChecksum(); };
    EXPECT_EQ(current(), MD5Checksum{});

    store->Put(key, "v");
    const MD5Checksum withV = current();
    EXPECT_EQ(withV, ChecksumOf({{key, Value("v")}}));
    // Putting an equal pair again must not count it twice.
    store->Put(key, "v");
    EXPECT_EQ(current(), withV);
    store->Put(key, "w");
    EXPECT_EQ(current(), ChecksumOf({{key, Value("w")}}));
    store->Delete(key);
    EXPECT_EQ(current(), MD5Checksum{});
    // Deleting what is not there changes nothing.
    store->Delete(key);
    EXPECT_EQ(current(), MD5Checksum{});
    // A new key counts even with an empty value.
    store->Put(key, "");
    EXPECT_EQ(current(), ChecksumOf({{key, Value("")}}));
    // An empty value still contributes, because the key bytes and the boxed form of the value are
    // added.
    EXPECT_NE(current(), MD5Checksum{});
}

// With two sets in one commit, the first carries the checksum of {a: 1}. The second overwrites a
// and adds b, so it carries that of {a: 2, b: 3}, without the pair a: 1.
TEST_F(RunningChecksumTest, EachSetOfACommitCarriesTheChecksumUpToItself)
{
    auto store = OpenNew();
    std::vector<MetaStoreUpdates> sets(2);
    sets[0].AddPut(Key(KeySpaces::App, "a"), Value("1"));
    sets[1].AddPut(Key(KeySpaces::App, "a"), Value("2"));
    sets[1].AddPut(Key(KeySpaces::App, "b"), Value("3"));
    store->Commit(sets);

    // Finds the record put that the stage added to a set. A set without one fails the test and
    // yields the zero checksum.
    auto carried = [](const MetaStoreUpdates& set) {
        for (const MetaStoreUpdate& update : set)
        {
            if (update.key == MetaStoreHash::GetChecksumKey())
            {
                return ToChecksum(update.value.GetValue().Get(0).AsMemRange());
            }
        }
        ADD_FAILURE() << "no checksum record in the set";
        return MD5Checksum{};
    };
    EXPECT_EQ(carried(sets[0]), ChecksumOf({{Key(KeySpaces::App, "a"), Value("1")}}));
    EXPECT_EQ(carried(sets[1]), ChecksumOf({{Key(KeySpaces::App, "a"), Value("2")},
                                            {Key(KeySpaces::App, "b"), Value("3")}}));
    // Counts the three puts of the test. The record puts added by the stage are not included.
    EXPECT_EQ(store->hash->GetIntegrityCheckData().processedUpdates, 3u);
}

TEST_F(RunningChecksumTest, AFailedCommitKeepsTheChecksumAndItsSetsCanBeCommittedAgain)
{
    auto store = OpenNew();
    store->Put(Key(KeySpaces::App, "kept"), "1");
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    control->Arm("ConsistentKeyStore.BeforeCommit", "RaiseIoException", 1, 1);

    std::vector<MetaStoreUpdates> sets(1);
    sets[0].AddPut(Key(KeySpaces::App, "new"), Value("2"));
    // Prepare and commit are called directly here, because the retry has to reuse the same
    // prepared sets without preparing them again.
    std::vector<MetaStoreUpdates*> pointers{&sets[0]};
    store->store->PrepareUpdates(pointers);
    EXPECT_THROW(store->store->CommitUpdates(pointers), IoException);
    control->Disarm("ConsistentKeyStore.BeforeCommit");
    // Still 1, from the put of "kept": the failed commit must not move the counters.
    EXPECT_EQ(store->hash->GetIntegrityCheckData().processedUpdates, 1u);

    // The retried sets still hold the record put of the failed attempt; it must not count.
    store->store->CommitUpdates(pointers);
    // If the failed attempt had already changed the running checksum, "new" would now be counted
    // twice and differ from the scan.
    EXPECT_EQ(StoredChecksum(), store->hash->CalculateActualChecksum());
}

TEST_F(RunningChecksumTest, AGracefulCloseMakesTheNextOpenSkipTheScan)
{
    auto store = OpenNew();
    store->Put(Key(KeySpaces::App, "a"), "1");
    store.reset();
    // Resetting the store closes it, and closing writes the flag as 0.
    EXPECT_EQ(StoredRecord()->Get(1).ScalarAsUint64(), 0u);

    // Not seen: after a graceful close nothing is scanned.
    StoreRaw(Key(KeySpaces::App, "a"), Value("changed"));
    LogCapture capture("MetaStore");
    store = Open();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(store->hash->GetIntegrityCheckData().checkedKeys, 0u);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Valid database checksum (graceful exit): "));
    // The open sets the flag back to 1 at once, so a crash from here on is noticed by the next
    // open.
    EXPECT_EQ(StoredRecord()->Get(1).ScalarAsUint64(), 1u);
}

// Runs each starting record against the same single pair. A missing record is accepted for
// versions 1.24.9 and 0.0.0 but reported for 1.25.0. A record of the wrong shape is reported as a
// corrupted key, not as a mismatch.
TEST_F(RunningChecksumTest, OpeningChecksTheRecordAfterAnUncleanExit)
{
    const BoxedKey key = Key(KeySpaces::App, "a");
    const MD5Checksum healthy = ChecksumOf({{key, Value("1")}});
    struct Case
    {
        std::string name;
        // No value means that the case starts without a record.
        std::optional<Tuple> record;
        ExecutableVersion::SemVer version;
        Reports expected;
    };
    const std::vector<Case> cases{
        {"dirty and matching", RecordTuple(healthy, 1), {1, 25, 0}, {}},
        {"dirty and not matching",
         RecordTuple(ChecksumOf({{key, Value("2")}}), 1),
         {1, 25, 0},
         {{KeyStoreCorruptionError::InvalidChecksum, "Mismatched database checksum detected!"}}},
        {"missing, older version", std::nullopt, {1, 24, 9}, {}},
        {"missing, unknown version", std::nullopt, {0, 0, 0}, {}},
        {"missing",
         std::nullopt,
         {1, 25, 0},
         {{KeyStoreCorruptionError::MissingChecksum,
           "Inconsistent local file index: missing metadata checksum."}}},
        {"three elements",
         MakeTuple(ChecksumBytes(healthy), std::uint8_t{1}, std::uint8_t{1}),
         {1, 25, 0},
         {{KeyStoreCorruptionError::CorruptedChecksumKey,
           "Detected invalid checksum key-value pair!"}}},
        {"15 bytes",
         MakeTuple(MemRange(ChecksumBytes(healthy).GetData(), 15), std::uint8_t{1}),
         {1, 25, 0},
         {{KeyStoreCorruptionError::CorruptedChecksumKey,
           "Detected invalid checksum key-value pair!"}}},
        {"flag 2",
         RecordTuple(healthy, 2),
         {1, 25, 0},
         {{KeyStoreCorruptionError::CorruptedChecksumKey,
           "Detected invalid checksum key-value pair!"}}},
        {"flag of another type",
         MakeTuple(ChecksumBytes(healthy), std::uint32_t{1}),
         {1, 25, 0},
         {{KeyStoreCorruptionError::CorruptedChecksumKey,
           "Detected invalid checksum key-value pair!"}}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The previous case left its data and a healthy record behind, and its store is already
        // closed at this point. Both the database and the reports must start empty.
        keyStore->DeleteAll();
        reports.clear();
        StoreRaw(key, Value("1"));
        if (test.record)
        {
            StoreRecord(*test.record);
        }
        auto store = Open(Params(test.version));
        EXPECT_EQ(reports, test.expected);
        // Whatever was found, the store goes on with the checksum of its data.
        const IntegrityCheckData data = store->hash->GetIntegrityCheckData();
        // One key, although most cases store a record too: the record itself is not part of the
        // scan.
        EXPECT_EQ(data.checkedKeys, 1u);
        EXPECT_TRUE(std::equal(data.checksum.begin(), data.checksum.end(), healthy.data));
        // The open replaces a missing, malformed or mismatched record with a correct one, flagged
        // dirty because the store is in use.
        EXPECT_EQ(StoredRecord()->ToString(), RecordTuple(healthy, 1).ToString());
    }
}

TEST_F(RunningChecksumTest, AValueThatCannotBeReadIsALowLevelError)
{
    const BoxedKey key = Key(KeySpaces::App, "a");
    keyStore->Put(key.GetBoxedKey().GetMemRange(), MemRange(std::string_view("not a tuple")));
    // The flag of 1 makes the open scan, which is how it comes across the unreadable value.
    StoreRecord(RecordTuple(MD5Checksum{}, 1));
    LogCapture capture("MetaStore");
    auto store = Open();
    // Exactly one report: the failed read must not be followed by a mismatch report.
    EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::LowLevelError,
                                 "Detected inconsistent local file index."}}));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Invalid tuple structure!"));
    // The zero checksum then matches the zero record: no mismatch on top.
    EXPECT_EQ(StoredRecord()->ToString(), RecordTuple(MD5Checksum{}, 1).ToString());
}

TEST_F(RunningChecksumTest, ANewStoreStartsFromZeroWithoutReading)
{
    // Data is there despite the claim of an empty store. If the open read it, the checked keys and
    // the checksum would not be zero.
    StoreRaw(Key(KeySpaces::App, "a"), Value("1"));
    MetaStoreHashParams params = Params();
    params.startWithEmptyMetadata = true;
    auto store = Open(std::move(params));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(store->hash->GetIntegrityCheckData().checkedKeys, 0u);
    EXPECT_EQ(StoredRecord()->ToString(), RecordTuple(MD5Checksum{}, 1).ToString());
}

// Places keys on both sides of the border: 100 still counts, 101 does not. With seven covered keys
// and an interval of 3, progress is reported at 0, 3 and 6, and once more with the final 7.
TEST_F(RunningChecksumTest, TheScanCoversKeySpacesUpTo100AndReportsProgress)
{
    const std::vector<std::pair<BoxedKey, BoxedValue>> covered{
        {Key(KeySpaces::Empty, "z"), Value("1")},
        {Key(KeySpaces::App, "a"), Value("2")},
        {Key(KeySpaces::App, "b"), Value("3")},
        {Key(KeySpaces::VerModTime, "c"), Value("4")},
        {Key(KeySpaces::Counters, "d"), Value("5")},
        {Key(99, "e"), Value("6")},
        {Key(100, "f"), Value("7")}};
    for (const auto& [key, value] : covered)
    {
        StoreRaw(key, value);
    }
    StoreRaw(Key(101, "other"), Value("8"));
    StoreRaw(Key(200, "g"), Value("9"));

    std::vector<std::uint64_t> progress;
    // There is no record yet, and an older version keeps that from being reported.
    MetaStoreHashParams params = Params({1, 24, 0});
    params.progress =
        MetaStoreHashParams::Progress{[&](std::uint64_t count) { progress.push_back(count); }, 3};
    auto store = Open(std::move(params));
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 3, 6, 7}));
    EXPECT_EQ(store->hash->CalculateActualChecksum(), ChecksumOf(covered));
    // Keys beyond the covered spaces do not count when committed either.
    store->Put(Key(200, "h"), "10");
    // Overwrites an existing key outside the covered spaces, so neither removing the old pair nor
    // adding the new one may show in the checksum.
    store->Put(Key(101, "other"), "11");
    EXPECT_EQ(StoredChecksum(), ChecksumOf(covered));
}

TEST_F(RunningChecksumTest, ACallbackThatThrowsEndsTheOpen)
{
    StoreRaw(Key(KeySpaces::App, "a"), Value("1"));
    // A zero checksum with the dirty flag cannot match the one stored pair, so the scan ends in
    // the callback.
    StoreRecord(RecordTuple(MD5Checksum{}, 1));
    MetaStoreHashParams params = Params();
    params.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
        THROW_EXCEPTION(MetadataCorruptedException(message));
    };
    // The callback's own exception is not taken for a read failure and reported again.
    EXPECT_EQ(ThrownMessage<MetadataCorruptedException>([&] { Open(std::move(params)); }),
              "Mismatched database checksum detected!");
    // The aborted open leaves the record untouched. It is still dirty and still wrong, so another
    // open would find the mismatch again.
    EXPECT_EQ(StoredRecord()->ToString(), RecordTuple(MD5Checksum{}, 1).ToString());
}

TEST_F(RunningChecksumTest, BadParametersAreRefused)
{
    MetaStoreHashParams noCallback;
    // Both refusals come from the constructor, before there is a store to open.
    EXPECT_THROW(MetaStoreHash(Logger("MetaStore"), noCallback), InvalidArgumentException);
    MetaStoreHashParams zeroInterval = Params();
    zeroInterval.progress = MetaStoreHashParams::Progress{[](std::uint64_t) {}, 0};
    EXPECT_THROW(MetaStoreHash(Logger("MetaStore"), zeroInterval), InvalidArgumentException);
}

// A stage between the adapter and the checksum stage that parks the process for good in the
// middle of one commit, before or after the data reaches the database, and says so on a pipe,
// so that a kill lands exactly there.
class KillPoint : public MetaStoreStage, public MetaStoreUpdater, public StageAccessor
{
public:
    // Shares the pipe with the round numbers, which count up from 0 and stay far below this value
    // in a test run.
    static constexpr std::uint32_t ParkedMarker = 0xFFFFFFFF;

    enum class When
    {
        Never,
        BeforeWrite,
        AfterWrite,
    };

    KillPoint(When when, std::uint32_t atCommit, int pipe)
        : MetaStoreStage(Logger("MetaStore"), "KillPoint", 0)
        , when(when)
        , atCommit(atCommit)
        , pipe(pipe)
    {}

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        Lower().PrepareUpdates(updates);
    }
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        // Counts each commit that reaches this stage, starting with 1, whichever stage above sent
        // it.
        const bool here = ++commits == atCommit;
        if (here && when == When::BeforeWrite)
        {
            Park();
        }
        // Parking before this call leaves the database without the commit. Parking after it leaves
        // the data written while the stages above have not yet heard of the success.
        Lower().CommitUpdates(updates);
        if (here && when == When::AfterWrite)
        {
            Park();
        }
    }
    void Flush() override { Lower().Flush(); }
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override
    {
        // Reads pass through unchanged, so the checksum stage above sees the stored data as if
        // this stage were not there.
        return FindLowerStage<StageAccessor>()->GetIterator(query);
    }
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override
    {
        return FindLowerStage<StageAccessor>()->GetReverseIterator(query);
    }

private:
    // Looks the stage up on each call, so it works only once the stages are linked.
    MetaStoreUpdater& Lower() { return *FindLowerStage<MetaStoreUpdater>(); }
    void Park()
    {
        const std::uint32_t marker = ParkedMarker;
        // The marker must arrive, as the parent waits for it before killing. If the write fails,
        // `_exit` ends the process without running destructors, so nothing closes the store
        // gracefully.
        if (::write(pipe, &marker, sizeof(marker)) != sizeof(marker))
        {
            ::_exit(2);
        }
        for (;;)
        {
            ::pause();
        }
    }

    When when;
    std::uint32_t atCommit;
    int pipe;
    std::uint32_t commits = 0;
};

// The store is returned unopened. Callers open it on their folder and choose whether existing data
// is kept.
std::shared_ptr<LMDBStore> MakeLMDBStore()
{
    return std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
}

// The forked child: commits batches that overwrite and delete the same keys through a store on
// LMDB, reporting each commit's number on the pipe, until it is killed.
[[noreturn]] void RunWriter(const boost::filesystem::path& root, KillPoint::When when, int pipe)
{
    // The parent's logging thread did not come along: nothing may be logged here.
    SetLogLevel("", 0);
    // No exception may leave the forked child and run on into the test code it inherited. The exit
    // codes tell the causes apart: 2 for a failed pipe write, 3 for an exception, 4 for reported
    // corruption.
    try
    {
        const auto keyStore = MakeLMDBStore();
        MetaStoreHashParams params;
        // Opens the key store as well, so it has to come before the stages are built. For a newly
        // created database the flag stops the missing record from being reported, which would end
        // the child with code 4.
        params.startWithEmptyMetadata =
            keyStore->Open(root, PersistentKeyStore::ResourcePolicy::Keep) ==
            PersistentKeyStore::OpenResult::Created;
        params.nodeConfigVersion = {1, 25, 0};
        params.corruptionCallback = [](KeyStoreCorruptionError, const std::string&) { ::_exit(4); };
        HashedStore hashed(keyStore, std::move(params),
                           std::make_shared<KillPoint>(when, 25, pipe));
        for (std::uint32_t round = 0;; ++round)
        {
            auto batch = hashed.store->CreateWriteBatch();
            for (std::uint32_t n = 0; n < 20; ++n)
            {
                // Neighbouring rounds overlap: round 0 touches keys 0 to 19, round 1 keys 7 to 26.
                // Of the 20 keys, 13 are therefore overwritten or deleted right in the next round.
                const Tuple key = MakeTuple(std::string("key"), (round * 7 + n) % 60);
                // Deletes four of the 20 keys in each round; in round 0 those with n = 0, 5, 10
                // and 15.
                if ((round + n) % 5 == 0)
                {
                    batch->Delete(key);
                }
                else
                {
                    // The texts are 0 to 190 characters long, and the round number makes a
                    // rewritten value differ from the one before.
                    batch->Put(key, MakeTuple(std::string(n * 10, 'v'), round));
                }
            }
            hashed.store->Commit(batch);
            // Sent only after the commit has returned, so a number the parent reads stands for a
            // finished commit.
            if (::write(pipe, &round, sizeof(round)) != sizeof(round))
            {
                ::_exit(2);
            }
        }
    }
    catch (...)
    {
        ::_exit(3);
    }
}

class RunningChecksumCrashTest : public ::testing::Test
{
protected:
    // Starts the writer and kills it once it parked at its kill point, or, without one, after
    // 30 commits, while it is busy with the next.
    void CrashWriter(KillPoint::When when)
    {
        KilledChild child([&](int reportFd) { RunWriter(root, when, reportFd); });
        std::uint32_t report = 0;
        // Without a kill point the loop ends after 30 reports. With one it has no limit and ends
        // at the marker.
        for (int reports = 0; when != KillPoint::When::Never || reports < 30; ++reports)
        {
            // A failed read means that the child ended by itself, for example through one of its
            // exit codes.
            ASSERT_TRUE(child.Read(report)) << "the writer ended early";
            if (report == KillPoint::ParkedMarker)
            {
                break;
            }
        }
        const int status = child.Kill();
        // Makes sure that the kill ended the child and not an exit of its own, which would test
        // something else.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    // Changes one stored value while no store is open.
    void DamageOneValue()
    {
        // Opens the key store without any stages, so the value changes while the record keeps the
        // checksum of the old one.
        const auto keyStore = MakeLMDBStore();
        keyStore->Open(root, PersistentKeyStore::ResourcePolicy::Keep);
        const BoxedRange app = BoxedRange::ForKeySpace(KeySpaces::App);
        std::string key;
        {
            const auto iterator =
                keyStore->GetIterator(KeyRange{MutableBuffer(app.begin.GetBoxedKey().GetMemRange()),
                                               MutableBuffer(app.end.GetBoxedKey().GetMemRange())});
            ASSERT_TRUE(iterator->IsValid());
            // Copied out, because the key is needed after the iterator is gone. The inner scope
            // ends the iterator before the put and the close.
            key = std::string(iterator->GetKey().ToStringView());
        }
        keyStore->Put(MemRange(std::string_view(key)),
                      Value("damaged").GetBoxedValue().GetMemRange());
        keyStore->Close();
    }

    // Opens the store after the crash as the next run would.
    Reports Reopen(LogCapture& capture)
    {
        Reports reports;
        const auto keyStore = MakeLMDBStore();
        keyStore->Open(root, PersistentKeyStore::ResourcePolicy::Keep);
        MetaStoreHashParams params;
        params.nodeConfigVersion = {1, 25, 0};
        params.corruptionCallback = [&](KeyStoreCorruptionError error, const std::string& text) {
            reports.emplace_back(error, text);
        };
        // Fills `reports` during construction, because the check is part of opening.
        HashedStore hashed(keyStore, std::move(params));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Ungraceful exit detected!"));
        EXPECT_GT(hashed.hash->GetIntegrityCheckData().checkedKeys, 0u);
        // The metadata store closes first: it still writes its record through the key store.
        hashed.store->Close();
        keyStore->Close();
        return reports;
    }

    ScopedTempFolder folder;
    // Initialised from `folder`, which therefore has to be declared before it.
    const boost::filesystem::path root = folder.Path();
};

TEST_F(RunningChecksumCrashTest, HealthyDataPassesTheCheckAfterAKillAnywhereInACommit)
{
    for (const KillPoint::When when :
         {KillPoint::When::Never, KillPoint::When::BeforeWrite, KillPoint::When::AfterWrite})
    {
        SCOPED_TRACE(static_cast<int>(when));
        // Each kill point starts with a new database, not with what the previous round left.
        boost::filesystem::remove_all(root);
        CrashWriter(when);
        LogCapture capture("MetaStore");
        // No reports for any of the three moments: the record and the data it describes must reach
        // the database together or not at all.
        EXPECT_EQ(Reopen(capture), Reports{});
        EXPECT_TRUE(
            capture.Contains(LogLevel::Notice, "Valid database checksum after ungraceful exit: "));
    }
}

TEST_F(RunningChecksumCrashTest, AValueChangedWhileClosedIsReportedAfterAnUncleanExit)
{
    // The killed writer leaves the flag at 1. After a graceful close the changed value would go
    // unnoticed, as the scan would be skipped.
    CrashWriter(KillPoint::When::Never);
    DamageOneValue();
    LogCapture capture("MetaStore");
    EXPECT_EQ(Reopen(capture), (Reports{{KeyStoreCorruptionError::InvalidChecksum,
                                         "Mismatched database checksum detected!"}}));
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Mismatched database checksum after ungraceful exit! Persisted "
                                 "checksum: "));
}

} // namespace

} // namespace RunningChecksumTestLocal
