/*
 * Exercises an LMDB-backed key store through its public calls, with real database files in a
 * temporary folder. Data goes in through single puts or write batches, and is read back through
 * point reads, iterators, batch visits and statistics. The larger batch tests run the same
 * operations on a std::map and require the store to match it. Later tests inject failures by
 * swapping file descriptors, arming debug points or killing a child process, then check what was
 * kept. A store has to be opened before use and can be opened again once closed.
 */
#include "KeyStore/LMDBStore/LMDBStore.h"

#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/ScopedDebugWaitSleep.h"
#include "KeyStore/Common/DbWriteBatch.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <tuple>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LMDBStoreTestLocal {

namespace {

using Policy = PersistentKeyStore::ResourcePolicy;
using Result = PersistentKeyStore::OpenResult;

// GoogleTest builds a new fixture for each test, so the tests share no folder and no store. A
// store is made by the test itself, still closed, because several tests check what happens before
// or during Open.
class LMDBStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<LMDBStore> MakeStore(unsigned int flags = LMDBStore::defaultFlags)
    {
        return std::make_unique<LMDBStore>(std::make_shared<TupleKeyComparator>(), flags);
    }

    // Two levels below the temporary folder, so that Open has to create a missing parent as well
    // as the store's own folder. The path is the same on each call, which lets a test close a
    // store and open the same data again.
    boost::filesystem::path Root() const { return folder.Path() / "parent" / "store"; }

    ScopedTempFolder folder;
};

// Gives only the nine permission bits, so a result compares directly with an octal literal such as
// 0700. If stat fails the expectation records it and the zeroed struct yields 0, which matches
// none of the modes the tests ask for.
mode_t ModeOf(const boost::filesystem::path& path)
{
    struct stat status
    {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

TEST_F(LMDBStoreTest, OpenTellsAFirstStartAndCleanUpWipes)
{
    auto store = MakeStore();
    EXPECT_TRUE(store->GetRootPath().empty());
    EXPECT_EQ(store->Open(Root(), Policy::Keep), Result::Created);
    EXPECT_EQ(store->GetRootPath(), Root());
    store->Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    store->Close();

    // The same object is opened again after Close. Existing together with the surviving key shows
    // that the first Open's Created depended on what was on disk, not on the state of the object.
    EXPECT_EQ(store->Open(Root(), Policy::Keep), Result::Existing);
    EXPECT_TRUE(store->Exists(Bytes(TextKey("a"))));
    store->Close();

    // CleanUp reports Created even though the folder held a database, because the caller gets an
    // empty store either way.
    EXPECT_EQ(store->Open(Root(), Policy::CleanUp), Result::Created);
    EXPECT_FALSE(store->Exists(Bytes(TextKey("a"))));
}

TEST_F(LMDBStoreTest, FilesAndFoldersAreTheOwnersOnly)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    // Group and others get no access at all, neither to the store folder nor to the parent that
    // Open made on the way there.
    EXPECT_EQ(ModeOf(Root()), 0700u);
    EXPECT_EQ(ModeOf(Root().parent_path()), 0700u);
    EXPECT_EQ(ModeOf(Root() / "data.mdb"), 0600u);
    EXPECT_EQ(ModeOf(Root() / "lock.mdb"), 0600u);
}

TEST_F(LMDBStoreTest, SecondOpenIsRefusedAndKeepsTheFirst)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    store->Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    // The refused call names another folder and asks for CleanUp, the most destructive
    // combination. The key and the root path checked afterwards show that the refusal came before
    // anything of the open store was touched.
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { store->Open(folder.Path() / "other", Policy::CleanUp); }),
              "LMDBStore already opened.");
    EXPECT_TRUE(store->Exists(Bytes(TextKey("a"))));
    EXPECT_EQ(store->GetRootPath(), Root());
}

TEST_F(LMDBStoreTest, KeyLimitsOfPointReads)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    const auto maxKeySize = static_cast<std::size_t>(511); // LMDB's build default
    MutableBuffer out;
    // One byte over the limit, 512 in all. A key that cannot be valid raises invalid_argument,
    // while a well-formed key that is absent raises out_of_range, so callers can tell misuse from
    // a miss.
    const std::string tooLong(maxKeySize + 1, 'k');
    EXPECT_EQ(ThrownMessage<std::invalid_argument>([&] { store->Get(Bytes(tooLong), &out); }),
              "Key size is too large.");
    EXPECT_EQ(ThrownMessage<std::invalid_argument>([&] { store->Exists(MemRange()); }),
              "Key cannot be empty");
    EXPECT_EQ(ThrownMessage<std::out_of_range>([&] { store->Get(Bytes(TextKey("x")), &out); }),
              "Key not found");
}

TEST_F(LMDBStoreTest, BatchKeysAreCheckedAtCommitAndTheBatchIsKept)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    auto batch = store->CreateWriteBatch();
    // The batch accepts the 512-byte key without complaint; the size is checked when the batch is
    // committed. The message ends in an exclamation mark, unlike the one for point reads.
    batch->Put(Bytes(std::string(512, 'k')), Bytes(std::string("v")));
    EXPECT_EQ(ThrownMessage<std::invalid_argument>([&] { store->CommitWrites(batch); }),
              "Key size is too large!");
    // The reference is into the batch itself. After the failed commit it shows one abort and no
    // puts, while GetCount still finds the entry, so the counters do not tell how much a batch
    // holds.
    const auto& counters = dynamic_cast<DbWriteBatch&>(*batch).GetCounters();
    EXPECT_EQ(counters.aborts, 1u);
    EXPECT_EQ(counters.puts, 0u);
    EXPECT_EQ(batch->GetCount(), 1u);
    EXPECT_EQ(store->GetKeyStoreStats().aborts, 1u);
    EXPECT_EQ(store->GetKeyStoreStats().lmdbStats->entries, 0u);
}

TEST_F(LMDBStoreTest, BatchCountersAndStatistics)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);

    // Committing an empty batch is allowed and is not counted as a commit.
    store->CommitWrites(store->CreateWriteBatch());
    EXPECT_EQ(store->GetKeyStoreStats().commits, 0u);

    auto batch = store->CreateWriteBatch();
    batch->Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    batch->Delete(Bytes(TextKey("a")));
    batch->Put(Bytes(TextKey("b")), Bytes(std::string("2")));
    // Puts and deletes are counted per call, not per surviving key: put a, delete a and put b give
    // 2 puts and 1 delete, although the batch ends with one entry for each of two keys.
    const auto& counters = dynamic_cast<DbWriteBatch&>(*batch).GetCounters();
    EXPECT_EQ(counters.puts, 2u);
    EXPECT_EQ(counters.deletes, 1u);
    store->CommitWrites(batch);
    // A successful commit empties the batch but leaves its counters standing, so the reference
    // taken before the commit still reads 2 puts afterwards.
    EXPECT_EQ(batch->GetCount(), 0u);
    EXPECT_EQ(counters.commits, 1u);
    EXPECT_EQ(counters.puts, 2u);

    store->Exists(Bytes(TextKey("b")));
    // An iterator keeps a read transaction open for as long as it lives. The count is therefore 1
    // while it exists and returns to 0 as soon as it is reset.
    auto iterator = store->GetIterator(KeyRange());
    const KeyStoreStats stats = store->GetKeyStoreStats();
    EXPECT_EQ(stats.commits, 1u);
    EXPECT_EQ(stats.puts, 2u);
    EXPECT_EQ(stats.deletes, 1u);
    EXPECT_EQ(stats.finds, 1u);
    EXPECT_EQ(stats.getIterators, 1u);
    EXPECT_EQ(stats.openReadTransactions, 1u);
    // Only b is stored, since the later delete of a replaced its put within the batch.
    EXPECT_EQ(stats.lmdbStats->entries, 1u);
    EXPECT_EQ(stats.lmdbStats->mapSize, LMDBStore::initialMapSize);
    EXPECT_GT(stats.lmdbStats->pageSize, 0u);
    iterator.reset();
    EXPECT_EQ(store->GetKeyStoreStats().openReadTransactions, 0u);

    // Empties the store without closing it: the statistics can still be read and the root path is
    // unchanged.
    store->DeleteAll();
    EXPECT_EQ(store->GetKeyStoreStats().lmdbStats->entries, 0u);
    EXPECT_EQ(store->GetRootPath(), Root());
}

TEST_F(LMDBStoreTest, KeysEqualByTheOrderAreOneBatchEntry)
{
    // This comparator treats upper and lower case as equal, so Key and KEY are one key to the
    // batch, and so are b and B. Four operations therefore leave two entries.
    LMDBStore store(std::make_shared<TupleIKeyComparator>());
    store.Open(Root(), Policy::Keep);
    auto batch = store.CreateWriteBatch();
    batch->Put(Bytes(TextKey("Key")), Bytes(std::string("1")));
    batch->Put(Bytes(TextKey("b")), Bytes(std::string("b")));
    batch->Put(Bytes(TextKey("KEY")), Bytes(std::string("2")));
    batch->Delete(Bytes(TextKey("B")));
    EXPECT_EQ(batch->GetCount(), 2u);
    Records visited;
    batch->Visit([&](KeyStoreOperation, const MemRange& key, const MemRange& value) {
        visited.emplace_back(ToString(key), ToString(value));
    });
    // The last operation wins, under the key as first given.
    EXPECT_EQ(visited, (Records{{TextKey("b"), ""}, {TextKey("Key"), "2"}}));
    // The entry for b is now a delete of something never stored. It does no harm, and only Key
    // remains, with the value that was given under KEY.
    store.CommitWrites(batch);
    auto all = store.GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all), (Records{{TextKey("Key"), "2"}}));
}

// A batch is applied in key order and its puts past the stored keys are appended: whatever part
// of the batch lies before, at or past the last stored key, the store ends as if every operation
// had been applied one by one.
TEST_F(LMDBStoreTest, BatchesMeetTheStoredKeysWhereverTheyFall)
{
    struct Operation
    {
        bool put;
        std::uint32_t key;
    };
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> stored;
        std::vector<Operation> batch;
    };
    // In the case across the last key, 15 falls before the stored 30, 30 overwrites it, and 31, 33
    // and 40 lie past it. The deletes hit a stored key (20), an absent one (32) and one put
    // earlier in the same batch (33). The store must end with 10, 15, 30, 31 and 40.
    const std::vector<Case> cases{
        {"into an empty store", {}, {{true, 5}, {true, 3}, {false, 4}, {true, 9}}},
        {"all before the last key", {10, 20, 30}, {{true, 2}, {true, 1}, {true, 25}}},
        {"all past the last key", {10, 20, 30}, {{true, 40}, {true, 35}, {false, 60}, {true, 50}}},
        {"across the last key",
         {10, 20, 30},
         {{true, 15},
          {true, 30},
          {true, 31},
          {false, 20},
          {true, 33},
          {false, 32},
          {false, 33},
          {true, 40}}},
        {"the last key deleted first", {10, 20, 30}, {{false, 30}, {true, 25}, {true, 35}}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto store = MakeStore();
        // The cases share one folder, so CleanUp is what keeps the records of one case out of the
        // next.
        store->Open(Root(), Policy::CleanUp);
        // The model of the store: operations are applied to it at once, in the order given. Its
        // ascending numbers must also be the store's order of NumberKey keys, because the records
        // are compared as a sequence.
        std::map<std::uint32_t, std::string> expected;
        for (const std::uint32_t key : test.stored)
        {
            store->Put(Bytes(NumberKey(key)), Bytes("stored " + std::to_string(key)));
            expected[key] = "stored " + std::to_string(key);
        }
        auto batch = store->CreateWriteBatch();
        for (const Operation& operation : test.batch)
        {
            if (operation.put)
            {
                batch->Put(Bytes(NumberKey(operation.key)),
                           Bytes("batch " + std::to_string(operation.key)));
                expected[operation.key] = "batch " + std::to_string(operation.key);
            }
            else
            {
                batch->Delete(Bytes(NumberKey(operation.key)));
                expected.erase(operation.key);
            }
        }
        store->CommitWrites(batch);
        Records records;
        for (const auto& [key, value] : expected)
        {
            records.emplace_back(NumberKey(key), value);
        }
        auto all = store->GetIterator(KeyRange());
        EXPECT_EQ(Collect(*all), records);
    }
}

// A batch is sorted only when its keys do not come in ascending order: however the keys come,
// the batch holds the last operation of each key in key order, and its commit leaves the store
// as if every operation had been applied one by one.
TEST_F(LMDBStoreTest, BatchesInAnyOrderHoldTheLastOperationOfEachKey)
{
    // A delete ignores valueSize; it is spelled out for some deletes only to reach readFirst, the
    // last member of the aggregate.
    struct Operation
    {
        bool put;
        std::uint32_t key;
        std::size_t valueSize = 3;
        // The batch is read in order (as a commit's checksum pass reads it) before this one.
        bool readFirst = false;
    };
    struct Case
    {
        const char* name;
        std::vector<Operation> batch;
    };
    // Larger than a block of the batch's own memory.
    constexpr std::size_t bigValue = 100 * 1024;
    // The read cases add keys after the batch has already been put in order. In the last one 30
    // and 40 are read, 20 goes in front, the batch is read again, 10 goes in front of that, a
    // further read follows, and 15 lands between. The result must be 10, 15, 20, 30 (a delete) and
    // 40.
    const std::vector<Case> cases{
        {"one put", {{true, 7}}},
        {"ascending", {{true, 1}, {false, 2}, {true, 3, bigValue}, {true, 4, 0}, {true, 9}}},
        {"ascending, then the last key again", {{true, 1}, {true, 2}, {true, 3}, {false, 3}}},
        {"ascending, then the first key again", {{true, 1}, {true, 2}, {true, 3}, {true, 1, 0}}},
        {"ascending, then a key between", {{true, 10}, {true, 20}, {true, 30}, {true, 15}}},
        {"descending", {{true, 5, bigValue}, {false, 4}, {true, 3}, {true, 2}}},
        {"the same key only", {{true, 6}, {false, 6}, {true, 6, bigValue}}},
        {"read, then a key before all", {{true, 10}, {true, 20}, {true, 1, 3, true}}},
        {"read, then a key between", {{true, 10}, {true, 30}, {false, 20, 3, true}}},
        {"read, then a key between and one before",
         {{true, 10}, {true, 30}, {false, 20, 3, true}, {true, 5}}},
        {"read, then a key held already", {{true, 10}, {true, 20}, {true, 20, bigValue, true}}},
        {"read, then keys before, read again, one more",
         {{false, 30}, {true, 40}, {true, 20, 3, true}, {true, 10, 3, true}, {true, 15}}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto store = MakeStore();
        store->Open(Root(), Policy::CleanUp);
        // Key 2 is in the store beforehand so that a commit also meets existing data: the
        // ascending case deletes it, the descending case overwrites it, and a batch without key 2
        // must leave it alone.
        store->Put(Bytes(NumberKey(2)), Bytes(std::string("stored")));
        std::map<std::uint32_t, std::pair<KeyStoreOperation, std::string>> last;
        auto batch = store->CreateWriteBatch();
        for (const Operation& operation : test.batch)
        {
            if (operation.readFirst)
            {
                // Nothing is collected here; the visit matters only because it makes the batch
                // present its entries in key order before more are added.
                batch->Visit([](KeyStoreOperation, const MemRange&, const MemRange&) {});
            }
            // The letter follows the number of distinct keys seen so far, taken before this
            // operation is recorded. Putting 10, 20 and 20 again gives a, b and c, so a stale
            // value for the repeated key would show.
            const std::string value(operation.valueSize, static_cast<char>('a' + last.size()));
            if (operation.put)
            {
                batch->Put(Bytes(NumberKey(operation.key)), Bytes(value));
                last[operation.key] = {KeyStoreOperation::Put, value};
            }
            else
            {
                batch->Delete(Bytes(NumberKey(operation.key)));
                last[operation.key] = {KeyStoreOperation::Delete, ""};
            }
        }
        // Repeated operations on a key count once: 1, 2, 3 and a delete of 3 make three entries.
        EXPECT_EQ(batch->GetCount(), last.size());
        std::vector<std::tuple<KeyStoreOperation, std::string, std::string>> visited;
        batch->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
            visited.emplace_back(operation, ToString(key), ToString(value));
        });
        std::vector<std::tuple<KeyStoreOperation, std::string, std::string>> expected;
        std::map<std::uint32_t, std::string> stored{{2, "stored"}};
        for (const auto& [key, operation] : last)
        {
            // Deletes are visited too, as entries with an empty value, so the operation has to be
            // compared to tell them from a put of zero bytes.
            expected.emplace_back(operation.first, NumberKey(key), operation.second);
            if (operation.first == KeyStoreOperation::Put)
            {
                stored[key] = operation.second;
            }
            else
            {
                stored.erase(key);
            }
        }
        EXPECT_EQ(visited, expected);

        store->CommitWrites(batch);
        Records records;
        for (const auto& [key, value] : stored)
        {
            records.emplace_back(NumberKey(key), value);
        }
        auto all = store->GetIterator(KeyRange());
        EXPECT_EQ(Collect(*all), records);
    }
}

// A batch that is done with its memory leaves its block to the next batch its thread starts:
// batches alive at once, one dropped unwritten and one with a record too large for a block each
// keep their own records, before and after their commits.
TEST_F(LMDBStoreTest, BatchesTakingTurnsWithTheirThreadsBlockKeepTheirOwnRecords)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::CleanUp);
    std::map<std::uint32_t, std::string> expected;
    // Puts five consecutive keys whose values differ in length as well as in letter between
    // batches, so mixed-up memory shows in either. With kept false the records stay out of the
    // expected store, for the batch that is dropped.
    const auto fill = [&](WriteBatch& batch, std::uint32_t first, char fillWith, bool kept) {
        for (std::uint32_t key = first; key < first + 5; ++key)
        {
            const std::string value(100 + key, fillWith);
            batch.Put(Bytes(NumberKey(key)), Bytes(value));
            if (kept)
            {
                expected[key] = value;
            }
        }
    };
    // Checks a batch against the records fill gave it, by visiting it and without committing, so
    // the batch can still be used afterwards.
    const auto holds = [](WriteBatch& batch, std::uint32_t first, char fillWith) {
        Records records;
        batch.Visit([&](KeyStoreOperation, const MemRange& key, const MemRange& value) {
            records.emplace_back(ToString(key), ToString(value));
        });
        Records wanted;
        for (std::uint32_t key = first; key < first + 5; ++key)
        {
            wanted.emplace_back(NumberKey(key), std::string(100 + key, fillWith));
        }
        return records == wanted;
    };
    auto first = store->CreateWriteBatch();
    fill(*first, 0, 'a', true);
    auto second = store->CreateWriteBatch();
    fill(*second, 10, 'b', true);
    store->CommitWrites(first);
    // The first batch is destroyed while the second is still alive, so the third starts with
    // memory just given back and with a neighbour that must not be disturbed.
    first.reset();
    auto third = store->CreateWriteBatch();
    fill(*third, 20, 'c', true);
    auto dropped = store->CreateWriteBatch();
    fill(*dropped, 30, 'd', false);
    // Destroyed without a commit: keys 30 to 34 must not appear in the store, and its memory is
    // free for the large batch that follows.
    dropped.reset();
    auto large = store->CreateWriteBatch();
    const std::string largeValue(100 * 1024, 'e');
    large->Put(Bytes(NumberKey(40)), Bytes(largeValue));
    expected[40] = largeValue;
    fill(*large, 41, 'f', true);
    // Checked only after the dropped and large batches were filled, when any overwriting of these
    // two would already have happened.
    EXPECT_TRUE(holds(*second, 10, 'b'));
    EXPECT_TRUE(holds(*third, 20, 'c'));
    store->CommitWrites(second);
    second.reset();
    auto last = store->CreateWriteBatch();
    fill(*last, 50, 'g', true);
    // The large batch commits before the third, which is older, so the order of creation is not
    // the order of the commits.
    store->CommitWrites(large);
    store->CommitWrites(third);
    store->CommitWrites(last);

    Records records;
    for (const auto& [key, value] : expected)
    {
        records.emplace_back(NumberKey(key), value);
    }
    auto all = store->GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all), records);
}

// A key the order cannot read is taken into the batch like any other and fails the commit, which
// changes nothing.
TEST_F(LMDBStoreTest, AnUnreadableKeyFailsTheBatchAtCommit)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    // A number key with its last byte missing, which the tuple order runs out of bytes on when it
    // tries to read it.
    const std::string cut = NumberKey(5).substr(0, NumberKey(5).size() - 1);
    auto batch = store->CreateWriteBatch();
    batch->Put(Bytes(NumberKey(3)), Bytes(std::string("3")));
    EXPECT_NO_THROW(batch->Put(Bytes(cut), Bytes(std::string("cut"))));
    EXPECT_NO_THROW(batch->Put(Bytes(NumberKey(4)), Bytes(std::string("4"))));
    // The valid keys 3 and 4 are in the same batch as the cut one, and the empty store afterwards
    // shows that neither was written.
    EXPECT_THROW(store->CommitWrites(batch), std::out_of_range);
    auto all = store->GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all), Records{});
}

TEST_F(LMDBStoreTest, ClosedStoreRefusesWork)
{
    auto store = MakeStore();
    // A store that was never opened and one that was closed again refuse a flush with the same
    // message.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->Flush(); }),
              "Tried to flush keystore that is closed.");
    store->Open(Root(), Policy::Keep);
    store->Flush();
    store->Close();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->Flush(); }),
              "Tried to flush keystore that is closed.");
    EXPECT_THROW(store->Put(Bytes(TextKey("a")), Bytes(std::string("1"))), InvalidStateException);
    EXPECT_THROW(store->Exists(Bytes(TextKey("a"))), InvalidStateException);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store->CreateReadOnlyClone(); }),
              "Clone not implemented for LMDBStore");
}

TEST_F(LMDBStoreTest, UnsupportedComparatorFailsOpen)
{
    // A valid ordering, but not one the store supports. Open must reject it and leave the store as
    // if never opened: no root path, and Flush refused.
    class Reversed final : public KeyComparator
    {
    public:
        int Compare(const MemRange& a, const MemRange& b) const override
        {
            return DefaultKeyComparator().Compare(b, a);
        }
        std::string GetName() const override { return "Reversed"; }
    };
    LMDBStore store(std::make_shared<Reversed>());
    EXPECT_EQ(ThrownMessage<InitException>([&] { store.Open(Root(), Policy::Keep); }),
              "Unsupported key comparator.");
    EXPECT_TRUE(store.GetRootPath().empty());
    EXPECT_THROW(store.Flush(), InvalidStateException);
}

TEST_F(LMDBStoreTest, PlainByteOrder)
{
    LMDBStore store(std::make_shared<DefaultKeyComparator>());
    store.Open(Root(), Policy::Keep);
    // The byte 0xff has to sort above the letters, which holds only if bytes compare as unsigned.
    // A prefix sorts before its extension, so a comes before ab, and the reverse iterator returns
    // both orders turned around.
    for (const char* key : {"b", "a", "ab", "\xff"})
    {
        store.Put(Bytes(std::string(key)), Bytes(std::string("v")));
    }
    auto iterator = store.GetReverseIterator(KeyRange());
    Records expected{{"\xff", "v"}, {"b", "v"}, {"ab", "v"}, {"a", "v"}};
    EXPECT_EQ(Collect(*iterator), expected);
}

// Points every descriptor of this process that is open on `file` at a pipe, on which a sync
// fails (EINVAL): an injected I/O failure of the database file.
void BreakDescriptorsOf(const boost::filesystem::path& file)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int broken = 0;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd"))
    {
        boost::system::error_code error;
        // The overload with an error code makes an entry that cannot be read one to skip instead
        // of an exception.
        const auto target = boost::filesystem::read_symlink(entry.path(), error);
        if (!error && target == file)
        {
            // dup2 replaces the file behind the same descriptor number, so LMDB goes on using its
            // number without noticing. The duplicate keeps the pipe's read end open after the two
            // original ends are closed below.
            ASSERT_GE(::dup2(pipeEnds[0], std::stoi(entry.path().filename().string())), 0);
            ++broken;
        }
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Without a match nothing would have been broken, and the failures expected by the caller
    // would have no cause.
    ASSERT_GT(broken, 0);
}

TEST_F(LMDBStoreTest, AFailedFlushIsReportedAndCloseStillCloses)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    store->Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    // Resolved after Open, since canonical needs an existing file, and needed because the /proc
    // links show the path without symlinks.
    const auto dataFile = boost::filesystem::canonical(Root() / "data.mdb");
    BreakDescriptorsOf(dataFile);
    EXPECT_THROW(store->Flush(), IoException);
    // A flush that fails must still be taken off the count of outstanding ones.
    EXPECT_EQ(store->GetKeyStoreStats().outstandingFlushes, 0);
    EXPECT_THROW(store->Close(), IoException);
    // Closed all the same: it opens again, with what was committed.
    EXPECT_EQ(store->Open(Root(), Policy::Keep), Result::Existing);
    EXPECT_TRUE(store->Exists(Bytes(TextKey("a"))));

    // The destructor's close fails the same way, and logs instead of throwing.
    BreakDescriptorsOf(dataFile);
    LogCapture capture("LMDBStore");
    EXPECT_NO_THROW(store.reset());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Closing the store failed"));
}

TEST_F(LMDBStoreTest, ACorruptKeyNeverUnwindsThroughTheDatabase)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    // A first key has to be present so that storing the corrupt one makes LMDB compare the two.
    // LMDB is C code that calls back into the comparator, and an exception must not pass through
    // its frames; the failure is logged with the key in hex instead.
    store->Put(Bytes(TextKey("good")), Bytes(std::string("1")));
    LogCapture capture;
    // 0xEE is no element type: the tuple order cannot read this key.
    const std::string corrupt("\xEE\x01\x02", 3);
    EXPECT_NO_THROW(store->Put(Bytes(corrupt), Bytes(std::string("2"))));
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Corrupt key in the LMDB database: EE0102"));
    MutableBuffer out;
    EXPECT_EQ(ToString(store->Get(Bytes(TextKey("good")), &out)), "1");
}

TEST_F(LMDBStoreTest, CommitsStayOnTheirThreadThroughDebugPoints)
{
    auto store = MakeStore();
    store->Open(Root(), Policy::Keep);
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    ScopedDebugWaitSleep shortWait(std::chrono::milliseconds(100));
    // Makes a commit sleep 100 milliseconds just before it finishes, while it still holds the
    // write transaction.
    control->Arm("DbWriteBatch.BeforeCommitTransaction", "Wait3", 0, 1);

    // The sleep holds the write transaction on its thread; a second writer waits for it and
    // both commits land.
    const auto start = std::chrono::steady_clock::now();
    std::thread first([&] { store->Put(Bytes(TextKey("first")), Bytes(std::string("1"))); });
    std::thread second([&] { store->Put(Bytes(TextKey("second")), Bytes(std::string("2"))); });
    first.join();
    second.join();
    // LMDB admits one writer at a time, so the two sleeps cannot overlap: 2 times 100 gives at
    // least 200 milliseconds. Commits running side by side could be done after about 100.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(
        DebugPointManager::Instance().FindPoint("DbWriteBatch.BeforeCommitTransaction")->GetHits(),
        2);
    control->Disarm("DbWriteBatch.BeforeCommitTransaction");

    // A failure while applying rolls the whole batch back and keeps it for a retry.
    control->Arm("DbWriteBatch.ApplyAll", "RaiseIoException", 1, 1);
    auto batch = store->CreateWriteBatch();
    batch->Put(Bytes(TextKey("x")), Bytes(std::string("1")));
    batch->Put(Bytes(TextKey("y")), Bytes(std::string("2")));
    EXPECT_EQ(ThrownMessage<IoException>([&] { store->CommitWrites(batch); }), "I/O error.");
    EXPECT_FALSE(store->Exists(Bytes(TextKey("x"))));
    EXPECT_EQ(batch->GetCount(), 2u);
    // The same batch object is committed again while the point is still armed; the fault has been
    // used up by the first attempt, so both keys are stored now.
    store->CommitWrites(batch);
    EXPECT_TRUE(store->Exists(Bytes(TextKey("x"))));
    EXPECT_TRUE(store->Exists(Bytes(TextKey("y"))));
    control->Disarm("DbWriteBatch.ApplyAll");
}

TEST_F(LMDBStoreTest, EveryCommittedBatchSurvivesAKill)
{
    auto store = MakeStore();
    // The child opens the store and writes until it is killed. This process holds the same object
    // unopened meanwhile, and opens it only after the child is gone.
    KilledChild child([&](int reportFd) {
        try
        {
            store->Open(Root(), Policy::Keep);
            for (std::uint32_t round = 0;; ++round)
            {
                auto batch = store->CreateWriteBatch();
                for (std::uint32_t n = 0; n < 50; ++n)
                {
                    // Round r writes keys r * 50 to r * 50 + 49, so the rounds never overlap and
                    // the number of entries tells how many rounds were committed.
                    batch->Put(Bytes(NumberKey(round * 50 + n)), Bytes(std::string(100, 'v')));
                }
                store->CommitWrites(batch);
                // The round is reported only after CommitWrites has returned, so a round the
                // parent has read about must be on disk. A failed report or an exception ends the
                // child through _exit, which the parent tells from a kill by WIFSIGNALED.
                if (::write(reportFd, &round, sizeof(round)) != sizeof(round))
                {
                    ::_exit(2);
                }
            }
        }
        catch (...)
        {
            ::_exit(3);
        }
    });
    std::uint32_t lastReported = 0;
    for (int reports = 0; reports < 40; ++reports)
    {
        ASSERT_TRUE(child.Read(lastReported));
    }
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status));

    store->Open(Root(), Policy::Keep);
    std::uint64_t entries = store->GetKeyStoreStats().lmdbStats->entries;
    // Rounds count from 0, so after forty reports the last is 39 and at least 40 * 50 = 2000
    // entries must exist. There may be more, as the child can commit further rounds before the
    // kill reaches it.
    EXPECT_GE(entries, (lastReported + 1) * 50u);
    EXPECT_EQ(entries % 50, 0u); // no batch is half there
    for (std::uint32_t n = 0; n < (lastReported + 1) * 50; ++n)
    {
        ASSERT_TRUE(store->Exists(Bytes(NumberKey(n)))) << n;
    }
}

} // namespace

} // namespace LMDBStoreTestLocal
