/*
 * Tests the checksum that ConsistentKeyStore keeps, in a record of its own, over the other records
 * of an underlying key store. Each commit must move that checksum along with the data, and a flag
 * beside it reads 1 while the store is open and 0 after a clean close. The tests keep a model of
 * the expected content, compute its checksum independently with ChecksumOf and compare it with the
 * raw record read past the checksum layer. Reopening is driven by editing the record or the data
 * underneath while no checksum store is open, then looking at the reported errors, the log and the
 * rewritten record. The last tests use LMDB on disk, with a child process killed in the middle of
 * its writing and with snapshots.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/UuidHelpers.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConsistentKeyStoreTestLocal {

using V3::ConsistentKeyStore;
using V3::ConsistentKeyStoreParams;
using V3::OptionalValue;

namespace {

// The checksum record of key space 0: its key, and its value for a checksum and a flag.
const std::string recordKey("\x02\x00\x02\x00", 4);
// The checksum of a store with no records, and also what a checksum that could not be computed
// counts as.
const std::string zeros(16, '\0');

// Builds the 21 bytes by hand, so that a change of the stored format shows up: 3 bytes ahead of
// the checksum, the second being its length (0x10 = 16), then 16 checksum bytes, then 2 bytes of
// which the last is the flag. The explicit length 3 keeps the zero byte in the string.
std::string RecordValue(const std::string& checksum, char flag)
{
    return std::string("\x08\x10\x00", 3) + checksum + '\x02' + flag;
}

// The checksum of the records, computed from their digests.
std::string ChecksumOf(const std::map<std::string, std::string>& records)
{
    // Must start as all zeros: an empty map then gives `zeros`, which is what a new store records.
    boost::uuids::uuid checksum{};
    for (const auto& [key, value] : records)
    {
        // Key and value are mixed in separately. The checksum record itself is not part of the
        // map, as the store leaves it out of its own checksum too.
        MixUuid(key, checksum);
        MixUuid(value, checksum);
    }
    return std::string(reinterpret_cast<const char*>(checksum.data), 16);
}

std::string AsText(const ConsistentKeyStore::Checksum& checksum)
{
    return std::string(reinterpret_cast<const char*>(checksum.data), 16);
}

std::string ReadValue(KeyStore& store, const std::string& key)
{
    // Stays alive until the string has been built, since the range that Get returns may point into
    // it.
    MutableBuffer out;
    return ToString(store.Get(Bytes(key), &out));
}

using Reports = std::vector<std::pair<KeyStoreCorruptionError, std::string>>;

// `reports` is kept as a bare pointer, so it must outlive the store. Null will do only where no
// corruption is reported or the callback is replaced, as WriteUntilKilled does.
ConsistentKeyStoreParams MakeParams(std::shared_ptr<KeyStore> store, bool isNew, Reports* reports)
{
    ConsistentKeyStoreParams params;
    params.isNew = isNew;
    params.keyStore = std::move(store);
    // The lowest version in these tests for which a missing record counts as corruption; 1.24.9
    // does not.
    params.version = ExecutableVersion::SemVer(1, 25, 0);
    // Returns normally, so the store goes on opening after a report and the tests can look at the
    // record it writes next.
    params.corruptionCallback = [reports](KeyStoreCorruptionError error, const std::string& text) {
        reports->emplace_back(error, text);
    };
    return params;
}

// Forwards to an in-memory store; its iterators throw DataCorruptedException when told to: every
// iterator, or only those over the whole store (open bounds).
class BreakableStore final : public KeyStore
{
public:
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot) const override
    {
        return inner.Get(key, out, snapshot);
    }
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot) const override
    {
        return inner.Exists(key, snapshot);
    }
    void Put(const MemRange& key, const MemRange& value) override { inner.Put(key, value); }
    void Delete(const MemRange& key) override { inner.Delete(key); }
    std::shared_ptr<WriteBatch> CreateWriteBatch() override { return inner.CreateWriteBatch(); }
    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override
    {
        inner.CommitWrites(batch);
    }
    std::unique_ptr<KeyStoreIterator> GetIterator(const KeyRange& range,
                                                  const SnapshotHandle* snapshot) override
    {
        // An empty begin stands for an open bound. With `failScans` alone, a read with bounds
        // still works, so the checksum record can be read while the recomputation over the whole
        // store fails.
        if (failReads || (failScans && range.begin.GetSize() == 0))
        {
            THROW_EXCEPTION(DataCorruptedException("MDB_CORRUPTED: Located page was wrong type"));
        }
        return inner.GetIterator(range, snapshot);
    }
    std::unique_ptr<KeyStoreReverseIterator> GetReverseIterator(const KeyRange& range,
                                                                const SnapshotHandle* s) override
    {
        return inner.GetReverseIterator(range, s);
    }
    std::unique_ptr<SnapshotHandle> CreateSnapshot() override { return inner.CreateSnapshot(); }
    KeyStoreCounters GetStats() const override { return inner.GetStats(); }
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) override
    {
        inner.ReleaseSnapshot(std::move(snapshot));
    }
    void Flush() override {}
    std::shared_ptr<KeyComparator> GetComparator() const override { return inner.GetComparator(); }
    KeyStoreStats GetKeyStoreStats() override { return inner.GetKeyStoreStats(); }
    void DeleteAll() override { inner.DeleteAll(); }
    void Backup(const boost::filesystem::path&) override {}
    void WaitForIdle() override {}
    void Reconfigure(const Config::SettingList&) override {}

    // Public, so that a test can read or replace the checksum record without passing through the
    // checksum layer.
    MemKeyStore inner{std::make_shared<TupleKeyComparator>()};
    bool failReads = false;
    bool failScans = false;
};

// The in-memory store belongs to the fixture and outlives each ConsistentKeyStore, so a test can
// close one, change the data underneath and open another on the same records.
class ConsistentKeyStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<ConsistentKeyStore> Open(bool isNew)
    {
        return std::make_unique<ConsistentKeyStore>(MakeParams(memory, isNew, &reports));
    }

    // What an unclean exit leaves behind: the record as it is, marked dirty.
    void MarkDirty()
    {
        // Only the flag, the last byte, changes; the checksum stays. Call it after the store is
        // closed, because closing writes the flag 0 again.
        std::string value = ReadValue(*memory, recordKey);
        value.back() = '\x01';
        memory->Put(Bytes(recordKey), Bytes(value));
    }

    std::string Record() { return ReadValue(*memory, recordKey); }

    std::shared_ptr<MemKeyStore> memory =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    Reports reports;
    // The model of what the store should hold, without the checksum record. The tests update it by
    // hand after each commit that should succeed.
    std::map<std::string, std::string> content;
};

} // namespace

TEST_F(ConsistentKeyStoreTest, NewStoreWritesTheZeroChecksumDirtyAndCleanOnClose)
{
    LogCapture capture("ConsistentKeyStore", LogLevel::Notice);
    auto store = Open(true);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Starting with empty metadata."));
    // The record is written during the open, before any commit, so a process that dies right away
    // already leaves a dirty record.
    EXPECT_EQ(Record(), RecordValue(zeros, '\x01'));
    // Destroying the store is what closes it: the same checksum is written with the flag 0.
    store.reset();
    EXPECT_EQ(Record(), RecordValue(zeros, '\x00'));
    EXPECT_TRUE(reports.empty());
}

TEST_F(ConsistentKeyStoreTest, CommitsKeepTheRecordEqualToTheChecksumOfTheContent)
{
    auto store = Open(true);
    // Compares the model with both the stored record, which is updated commit by commit, and a
    // fresh scan of the data. The flag is 1 in each step because the store stays open throughout.
    const auto expectRecord = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
        EXPECT_EQ(AsText(store->CalculateActualChecksum()), ChecksumOf(content));
    };
    const std::string a = TextKey("a");
    const std::string b = TextKey("b");
    // The third argument is the value the key held before, or nullopt if it held none. The store
    // needs it to take the old value out of the checksum.
    store->Put(Bytes(a), Bytes("1"), std::nullopt);
    content[a] = "1";
    expectRecord("new key");
    const std::string withA = Record();

    // An empty value is not the same as no value: the delete names "" as the old value, and only
    // then does the record return to what it was with `a` alone.
    store->Put(Bytes(b), Bytes(""), std::nullopt);
    store->Delete(Bytes(b), Bytes(""));
    expectRecord("new key, then deleted in a second commit");
    EXPECT_EQ(Record(), withA);

    // Taking out "1" and adding "1" must cancel out exactly.
    store->Put(Bytes(a), Bytes("1"), Bytes("1"));
    EXPECT_EQ(Record(), withA) << "same value written again";

    store->Delete(Bytes(TextKey("never")), std::nullopt);
    EXPECT_EQ(Record(), withA) << "delete of a key that held nothing";

    auto batch = store->CreateWriteBatch();
    // Within a batch the old value is the one from before the batch, not one the batch has put. So
    // `b` is put and deleted with nullopt both times and leaves no trace, while `a` goes from "1"
    // to "2" and `c` is new.
    batch->Put(Bytes(a), Bytes("2"), Bytes("1"));
    batch->Put(Bytes(b), Bytes("x"), std::nullopt);
    batch->Delete(Bytes(b), std::nullopt);
    batch->Put(Bytes(TextKey("c")), Bytes("3"), std::nullopt);
    store->CommitWrites(batch);
    content[a] = "2";
    content[TextKey("c")] = "3";
    expectRecord("batch with a put, a put undone by a delete and a new key");

    batch = store->CreateWriteBatch();
    batch->Put(Bytes(a), Bytes("9"), Bytes("2"));
    // Names "2", the committed value, although the batch has just put "9". The result is a plain
    // removal of "2", which leaves only `c` in the model.
    batch->Delete(Bytes(a), Bytes("2"));
    store->CommitWrites(batch);
    content.erase(a);
    EXPECT_FALSE(memory->Exists(Bytes(a)));
    expectRecord("put, then delete of the same key in one batch");
}

TEST_F(ConsistentKeyStoreTest, RefusedOrFailedCommitsLeaveDataAndChecksumAsTheyWere)
{
    auto store = Open(true);
    store->Put(Bytes(TextKey("a")), Bytes("1"), std::nullopt);
    content[TextKey("a")] = "1";
    const std::string before = Record();

    // Its batches have the same interface and lead to the same memory, but carry no checksum
    // changes; committing one would let the data and the record drift apart.
    V3::ConsistentKeyStoreAdapter adapter(memory);
    auto foreign = adapter.CreateWriteBatch();
    foreign->Put(Bytes(TextKey("f")), Bytes("1"), std::nullopt);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { store->CommitWrites(foreign); }),
              "The write batch was not made by a ConsistentKeyStore.");
    EXPECT_THROW(store->CommitWrites(nullptr), ExceptionWrapper<InvalidArgumentException>);

    // The in-memory store refuses an empty key when the batch is committed.
    auto batch = store->CreateWriteBatch();
    // The valid put goes first, so that finding `b` absent afterwards shows that the batch was
    // refused as a whole.
    batch->Put(Bytes(TextKey("b")), Bytes("2"), std::nullopt);
    batch->Put(MemRange(), Bytes("3"), std::nullopt);
    EXPECT_THROW(store->CommitWrites(batch), std::invalid_argument);
    EXPECT_EQ(Record(), before);
    EXPECT_FALSE(memory->Exists(Bytes(TextKey("b"))));

    // A good commit after the failed one shows that nothing of the failed batch stayed in the
    // running checksum: had `b` been counted, this record would not match the model.
    store->Put(Bytes(TextKey("c")), Bytes("4"), std::nullopt);
    content[TextKey("c")] = "4";
    EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
}

TEST_F(ConsistentKeyStoreTest, CleanReopenTrustsTheRecordWithoutScanning)
{
    // The store is a temporary, destroyed at the end of this statement, which closes it cleanly
    // and leaves the flag 0.
    Open(true)->Put(Bytes(TextKey("a")), Bytes("1"), std::nullopt);
    content[TextKey("a")] = "1";
    // Written past the checksum layer, and `content` deliberately keeps "1". A scan would now find
    // a mismatch, so the lack of a report shows that none took place.
    memory->Put(Bytes(TextKey("a")), Bytes("changed behind its back"));
    LogCapture capture("ConsistentKeyStore", LogLevel::Notice);
    std::vector<std::uint64_t> progress;
    auto params = MakeParams(memory, false, &reports);
    // With an interval of 1 a scan would call this at once, so an empty `progress` is a second
    // sign that there was no scan.
    params.progress = V3::ChecksumProgress{[&](std::uint64_t n) { progress.push_back(n); }, 1};
    ConsistentKeyStore store(std::move(params));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Valid database checksum (graceful exit): "));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(reports.empty());
    // The checksum is still that of "1": the recorded value was taken over as it stood and only
    // the flag went back to 1.
    EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
}

TEST_F(ConsistentKeyStoreTest, DirtyReopenRecomputesAndReportsOnlyAMismatch)
{
    {
        auto store = Open(true);
        for (std::uint32_t n = 0; n < 5; ++n)
        {
            store->Put(Bytes(NumberKey(n)), Bytes(std::to_string(n)), std::nullopt);
            content[NumberKey(n)] = std::to_string(n);
        }
    }
    // Only after the block above has ended, as the store's closing would otherwise overwrite the
    // flag.
    MarkDirty();
    {
        LogCapture capture("ConsistentKeyStore", LogLevel::Notice);
        std::vector<std::uint64_t> progress;
        auto params = MakeParams(memory, false, &reports);
        params.progress = V3::ChecksumProgress{[&](std::uint64_t n) { progress.push_back(n); }, 2};
        ConsistentKeyStore store(std::move(params));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Ungraceful exit detected!"));
        EXPECT_TRUE(
            capture.Contains(LogLevel::Notice, "Valid database checksum after ungraceful exit: "));
        // Five records at an interval of 2: a call at the start with 0, then after 2 and 4
        // records, and a last one with the total of 5. The checksum record is not counted.
        EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 2, 4, 5}));
        EXPECT_TRUE(reports.empty());
    }
    // The store of the previous block closed cleanly, so the record has to be marked again to
    // force another recomputation.
    MarkDirty();
    memory->Put(Bytes(NumberKey(3)), Bytes("damaged"));
    // The model follows the damage, because the store is expected to adopt the checksum of what it
    // finds.
    content[NumberKey(3)] = "damaged";
    {
        LogCapture capture("ConsistentKeyStore", LogLevel::Error);
        auto store = Open(false);
        EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::InvalidChecksum,
                                     "Mismatched database checksum detected!"}}));
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Mismatched database checksum after ungraceful exit!"));
        // The store goes on with the checksum of what it holds now.
        EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
    }
}

TEST_F(ConsistentKeyStoreTest, MalformedRecordIsReportedAndReplacedByTheRecomputedChecksum)
{
    struct Case
    {
        const char* name;
        std::string value;
        const char* logged;
    };
    // Each value breaks one rule. The explicit string lengths keep the embedded zero bytes. In the
    // 15-byte case the length byte is 0x0f and 15 bytes follow, so the tuple itself is well formed
    // and only the size check can refuse it. For the flag, 2 is the first value past the valid 0
    // and 1.
    const std::vector<Case> cases = {
        {"three elements", RecordValue(zeros, '\x00') + "\x02\x07", "Invalid checksum key tuple!"},
        {"text in place of bytes", std::string("\x01xyz\x00\x02\x00", 7),
         "Invalid checksum key tuple!"},
        {"not a tuple at all", std::string("\xee\xff", 2), "Invalid checksum key tuple!"},
        {"15-byte checksum",
         std::string("\x08\x0f\x00", 3) + std::string(15, 'c') + std::string("\x02\x00", 2),
         "Invalid checksum size!"},
        {"flag 2", RecordValue(zeros, '\x02'), "Invalid dirty flag!"},
    };
    memory->Put(Bytes(TextKey("a")), Bytes("1"));
    content[TextKey("a")] = "1";
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        reports.clear();
        // Replaces the valid record that the previous round's store left when it closed at the end
        // of the loop body.
        memory->Put(Bytes(recordKey), Bytes(test.value));
        LogCapture capture("ConsistentKeyStore", LogLevel::Error);
        auto store = Open(false);
        EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::CorruptedChecksumKey,
                                     "Detected invalid checksum key-value pair!"}}));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, test.logged));
        EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
    }
}

TEST_F(ConsistentKeyStoreTest, MissingRecordIsReportedForStoresOfVersionsThatWriteOne)
{
    struct Case
    {
        ExecutableVersion::SemVer version;
        bool reported;
    };
    // The versions lie on both sides of the limit: 1.24.9 is the last one without a report here
    // and 1.25.0 the first with one.
    const std::vector<Case> cases = {
        {{1, 24, 9}, false}, {{0, 0, 0}, false}, {{1, 25, 0}, true}, {{2, 0, 0}, true}};
    memory->Put(Bytes(TextKey("a")), Bytes("1"));
    content[TextKey("a")] = "1";
    for (const Case& test : cases)
    {
        // The `+ 0` makes a plain integer of the field, so that it prints as a number even if its
        // type is a narrow one.
        SCOPED_TRACE(::testing::PrintToString(test.version.minor + 0));
        reports.clear();
        // Needed in each round, since every store writes the record again, whether or not its
        // absence was reported.
        memory->Delete(Bytes(recordKey));
        auto params = MakeParams(memory, false, &reports);
        params.version = test.version;
        ConsistentKeyStore store(std::move(params));
        EXPECT_EQ(reports.size(), test.reported ? 1u : 0u);
        if (test.reported)
        {
            EXPECT_EQ(reports[0], (std::pair(KeyStoreCorruptionError::MissingChecksum,
                                             std::string("Inconsistent local file index: "
                                                         "missing metadata checksum."))));
        }
        // Holds for both outcomes: the checksum is recomputed from the data, and the version
        // decides only about the report.
        EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
    }
}

TEST_F(ConsistentKeyStoreTest, DefaultCallbackEndsTheOpenWithTheReasonAndTheErrorName)
{
    Open(true)->Put(Bytes(TextKey("a")), Bytes("1"), std::nullopt);
    MarkDirty();
    memory->Put(Bytes(TextKey("a")), Bytes("2"));
    LogCapture capture("", LogLevel::Fatal);
    // The corruption callback is left at its default, which throws where the tests' own callback
    // only takes a note.
    ConsistentKeyStoreParams params;
    params.keyStore = memory;
    // The exception comes out of the constructor, so no store exists afterwards. The error name
    // follows the reason in brackets without a space.
    EXPECT_EQ(ThrownMessage<MetadataCorruptedException>(
                  [&] { ConsistentKeyStore store(std::move(params)); }),
              "Mismatched database checksum detected!(InvalidChecksum)");
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal,
                                 "Detected corrupted key store! Reason: Mismatched database "
                                 "checksum detected!"));
}

TEST_F(ConsistentKeyStoreTest, CorruptionWhileReadingIsReportedAsALowLevelError)
{
    auto breakable = std::make_shared<BreakableStore>();
    // Reads from the inner store directly, so it works whichever failure is switched on.
    const auto record = [&] { return ReadValue(breakable->inner, recordKey); };
    {
        ConsistentKeyStore store(MakeParams(breakable, true, &reports));
        store.Put(Bytes(TextKey("a")), Bytes("1"), std::nullopt);
    }
    // From here on even the read of the checksum record fails, as it goes through an iterator.
    breakable->failReads = true;
    {
        LogCapture capture("ConsistentKeyStore", LogLevel::Error);
        ConsistentKeyStore store(MakeParams(breakable, false, &reports));
        EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::LowLevelError,
                                     "Detected inconsistent local file index."}}));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "MDB_CORRUPTED"));
        // The recorded checksum could not be read, so the store starts from zeros, although `a` is
        // still there.
        EXPECT_EQ(record(), RecordValue(zeros, '\x01'));
    }
    // After an unclean exit a failed recomputation counts as all zeros, which the persisted
    // checksum does not match.
    breakable->failReads = false;
    reports.clear();
    // The store above closed with zeros in the record. This puts back the right checksum for `a` =
    // "1", marked dirty, so that the mismatch below can come only from the failed scan.
    breakable->inner.Put(Bytes(recordKey),
                         Bytes(RecordValue(ChecksumOf({{TextKey("a"), "1"}}), '\x01')));
    breakable->failScans = true;
    ConsistentKeyStore store(MakeParams(breakable, false, &reports));
    // The order matters: first the scan's failure, then the comparison of its all-zero result with
    // the record.
    EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::LowLevelError,
                                 "Detected inconsistent local file index."},
                                {KeyStoreCorruptionError::InvalidChecksum,
                                 "Mismatched database checksum detected!"}}));
}

TEST_F(ConsistentKeyStoreTest, IncrementalChecksumEqualsAFullScanAfterManyRandomCommits)
{
    auto store = Open(true);
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(20241217);
    // Only 61 keys, so keys are often overwritten or deleted, and sometimes touched twice within
    // one batch.
    std::uniform_int_distribution<std::uint32_t> keyOf(0, 60);
    std::uniform_int_distribution<int> kindOf(0, 3);
    for (int commit = 0; commit < 400; ++commit)
    {
        auto batch = store->CreateWriteBatch();
        // What the batch does to each key, applied to the content after the commit.
        std::map<std::string, std::optional<std::string>> changes;
        const int operations = 1 + commit % 7;
        for (int i = 0; i < operations; ++i)
        {
            const std::string key = NumberKey(keyOf(random));
            // `content` does not change until the batch is committed, so the old value is the one
            // from before the batch even if an earlier operation of this batch touched the key.
            auto before = content.find(key);
            const OptionalValue old =
                before == content.end() ? OptionalValue() : Bytes(before->second);
            if (kindOf(random) == 0)
            {
                batch->Delete(Bytes(key), old);
                changes[key] = std::nullopt;
            }
            else
            {
                // The length runs from 0 to 4, so every fifth commit writes empty values. Commit
                // 8, for example, has 1 + 8 % 7 = 2 operations and its values are "aaa" and "bbb".
                const std::string value(commit % 5, static_cast<char>('a' + i));
                batch->Put(Bytes(key), Bytes(value), old);
                changes[key] = value;
            }
        }
        store->CommitWrites(batch);
        // The map holds the last change per key, which is also the one that counts in the batch.
        for (const auto& [key, value] : changes)
        {
            if (value)
            {
                content[key] = *value;
            }
            else
            {
                content.erase(key);
            }
        }
    }
    EXPECT_EQ(Record(), RecordValue(ChecksumOf(content), '\x01'));
    EXPECT_EQ(AsText(store->CalculateActualChecksum()), ChecksumOf(content));
}

namespace {

using Policy = PersistentKeyStore::ResourcePolicy;

// In a child process: opens the guarded LMDB store in `root` and commits batches of puts and
// deletes over 200 keys without end, writing one byte to `signal` after each commit, until it is
// killed. It never closes the store.
[[noreturn]] void WriteUntilKilled(const boost::filesystem::path& root, int signal)
{
    try
    {
        auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        const bool isNew =
            lmdb->Open(root, Policy::Keep) == PersistentKeyStore::OpenResult::Created;
        auto params = MakeParams(lmdb, isNew, nullptr);
        // Replaces the callback of MakeParams, which would write through the null `reports`. Exit
        // code 4 tells a corruption from a failed signal (2) and an exception (3).
        params.corruptionCallback = [](KeyStoreCorruptionError, const std::string&) { ::_exit(4); };
        // Never deleted on purpose: the destructor would write the flag 0, and the parent needs a
        // record left dirty.
        auto* store = new ConsistentKeyStore(std::move(params));
        std::map<std::string, std::string> written;
        for (std::uint32_t round = 0;; ++round)
        {
            auto batch = store->CreateWriteBatch();
            for (std::uint32_t n = 0; n < 20; ++n)
            {
                // Since 13 and 200 have no common factor, the 20 keys of a round all differ. That
                // is why `written` can be updated at once and still give the value from before the
                // batch. Round 1 with n = 2 gives 7 + 26 = key 33.
                const std::string key = NumberKey((round * 7 + n * 13) % 200);
                auto found = written.find(key);
                const OptionalValue old =
                    found == written.end() ? OptionalValue() : Bytes(found->second);
                // Five of the 20 operations in each round are deletes, some of them of keys that
                // hold nothing.
                if ((round + n) % 4 == 0)
                {
                    batch->Delete(Bytes(key), old);
                    written.erase(key);
                }
                else
                {
                    // Between 50 and 99 bytes, so a value is never empty; the test that flips a
                    // bit in a first byte relies on that.
                    const std::string value(50 + round % 50, static_cast<char>('a' + n));
                    batch->Put(Bytes(key), Bytes(value), old);
                    written[key] = value;
                }
            }
            store->CommitWrites(batch);
            const char byte = 1;
            // Sent only after CommitWrites has returned, so each byte the parent reads stands for
            // a finished commit. The child does not wait for an answer and may be further on when
            // it is killed.
            if (::write(signal, &byte, 1) != 1)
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

// Runs WriteUntilKilled in a child and kills it after `commits` commits.
void CrashWhileWriting(const boost::filesystem::path& root, int commits)
{
    // Keeps the child's logging synchronous: it must not wait for the parent's log thread.
    LogCapture capture;
    KilledChild child([&](int reportFd) { WriteUntilKilled(root, reportFd); });
    for (int i = 0; i < commits; ++i)
    {
        char byte = 0;
        ASSERT_TRUE(child.Read(byte)) << "the child ended early";
    }
    const int status = child.Kill();
    // The child must have died from the signal; an exit with one of its own codes would mean that
    // it had stopped by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace

TEST(ConsistentKeyStoreCrashTest, KilledWriterLeavesDataThatPassesTheRecomputation)
{
    ScopedTempFolder folder;
    const auto root = folder.Path() / "store";
    CrashWhileWriting(root, 300);
    auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    ASSERT_EQ(lmdb->Open(root, Policy::Keep), PersistentKeyStore::OpenResult::Existing);
    // Makes sure of the starting point: with the flag 0 the open would skip the recomputation, and
    // the test would show nothing.
    ASSERT_EQ(ReadValue(*lmdb, recordKey).back(), '\x01');
    Reports reports;
    LogCapture capture("ConsistentKeyStore", LogLevel::Notice);
    {
        ConsistentKeyStore store(MakeParams(lmdb, false, &reports));
        EXPECT_TRUE(
            capture.Contains(LogLevel::Notice, "Valid database checksum after ungraceful exit: "));
        EXPECT_TRUE(reports.empty());
        // The recovered store must still take writes and then close cleanly, which the flag 0
        // below confirms.
        store.Put(Bytes(TextKey("after")), Bytes("restart"), std::nullopt);
    }
    EXPECT_EQ(ReadValue(*lmdb, recordKey).back(), '\x00');
}

TEST(ConsistentKeyStoreCrashTest, ValueChangedWhileClosedIsReportedAfterAnUncleanExit)
{
    ScopedTempFolder folder;
    const auto root = folder.Path() / "store";
    CrashWhileWriting(root, 50);
    {
        LMDBStore lmdb(std::make_shared<TupleKeyComparator>());
        lmdb.Open(root, Policy::Keep);
        // Numbers compare as numbers whatever their width: start above the record's (0, 0).
        auto iterator = lmdb.GetIterator(MakeRange(NumberKey(1), NumberKey(199)));
        ASSERT_TRUE(iterator->IsValid());
        // Key and value are copied into strings because the iterator is let go before the write.
        const std::string key = ToString(iterator->GetKey());
        std::string value = ToString(iterator->GetValue());
        iterator.reset();
        // Flips a single bit and keeps the length, the smallest damage that the checksum has to
        // notice. The write goes straight to LMDB, so the record is not updated.
        value[0] ^= 0x01;
        lmdb.Put(Bytes(key), Bytes(value));
    }
    auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    lmdb->Open(root, Policy::Keep);
    Reports reports;
    {
        // The check happens in the constructor, so opening and closing is enough.
        ConsistentKeyStore store(MakeParams(lmdb, false, &reports));
    }
    EXPECT_EQ(reports, (Reports{{KeyStoreCorruptionError::InvalidChecksum,
                                 "Mismatched database checksum detected!"}}));
}

// A snapshot of the checksum layer is the underlying store's: reads through it keep the view of
// when it was taken, and letting it go gives the store its snapshot back.
TEST(ConsistentKeyStoreSnapshotTest, ReadsKeepTheViewAndReleaseGivesTheSnapshotBack)
{
    ScopedTempFolder folder;
    auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    lmdb->Open(folder.Path() / "store", PersistentKeyStore::ResourcePolicy::Keep);
    {
        ConsistentKeyStore store(MakeParams(lmdb, true, nullptr));
        store.Put(Bytes(NumberKey(1)), Bytes(std::string("old")), std::nullopt);
        auto snapshot = store.CreateSnapshot();
        // The first write's value is passed as the old one; the snapshot, taken before this, must
        // go on showing "old".
        store.Put(Bytes(NumberKey(1)), Bytes(std::string("new")), Bytes(std::string("old")));
        store.Put(Bytes(NumberKey(2)), Bytes(std::string("two")), std::nullopt);
        EXPECT_EQ(lmdb->GetKeyStoreStats().openSnapshots, 1u);

        MutableBuffer out;
        EXPECT_EQ(ToString(store.Get(Bytes(NumberKey(1)), &out, snapshot.get())), "old");
        EXPECT_FALSE(store.Exists(Bytes(NumberKey(2)), snapshot.get()));
        // Starts at 1 to leave out the checksum record, so that the lists below hold the test's
        // own keys only.
        const auto range = MakeRange(NumberKey(1), NumberKey(9));
        EXPECT_EQ(Collect(*store.GetIterator(range, snapshot.get())),
                  (Records{{NumberKey(1), "old"}}));
        EXPECT_EQ(Collect(*store.GetIterator(range)),
                  (Records{{NumberKey(1), "new"}, {NumberKey(2), "two"}}));

        // Copies share one snapshot: letting the first handle go must not release it while this
        // one is left.
        const auto copy = snapshot;
        snapshot.reset();
        EXPECT_EQ(lmdb->GetKeyStoreStats().openSnapshots, 1u);
        EXPECT_EQ(ToString(store.Get(Bytes(NumberKey(1)), &out, copy.get())), "old");
    }
    // At the end of the block `copy` is destroyed before `store`, as it was declared later, so the
    // last handle goes while the checksum layer still exists.
    EXPECT_EQ(lmdb->GetKeyStoreStats().openSnapshots, 0u);
    lmdb->Close();
}

} // namespace ConsistentKeyStoreTestLocal
