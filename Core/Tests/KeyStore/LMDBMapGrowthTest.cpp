#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBExceptions.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(LMDBMapGrowthTest, DefaultGrowthTable)
{
    std::vector<std::uint64_t> sizes{2 * MiB};
    while (sizes.size() < 14)
    {
        sizes.push_back(DefaultMapGrowth(sizes.back()));
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t size : {2, 3, 5, 8, 12, 18, 27, 41, 62, 93, 140, 154, 170, 187})
    {
        expected.push_back(size * MiB);
    }
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(DefaultMapGrowth(100 * MiB), 110 * MiB);
    EXPECT_EQ(DefaultMapGrowth(99 * MiB), 149 * MiB);
    EXPECT_EQ(DefaultMapGrowth(1), 1 * MiB);
}

// A store whose map growth fails for want of disk space a given number of times. Its address
// space reservation is the initial map, so that every growth really resizes the map.
class FullDiskStore : public LMDBStore
{
public:
    explicit FullDiskStore(int failures)
        : LMDBStore(std::make_shared<TupleKeyComparator>(), defaultFlags, {}, initialMapSize)
        , failures(failures)
    {}

    int resizeCalls = 0;

protected:
    void SetMapSize(MDB_env* env, std::uint64_t size) override
    {
        ++resizeCalls;
        if (failures > 0)
        {
            --failures;
            THROW_EXCEPTION(NotEnoughDiskSpaceException("No space left on device"));
        }
        LMDBStore::SetMapSize(env, size);
    }

private:
    int failures;
};

// 10 MiB of values in one batch of 1000 records.
std::shared_ptr<WriteBatch> MakeLargeBatch(KeyStore& store, std::uint32_t firstKey = 0)
{
    auto batch = store.CreateWriteBatch();
    const std::string value(10 * 1024, 'v');
    for (std::uint32_t n = firstKey; n < firstKey + 1000; ++n)
    {
        batch->Put(Bytes(NumberKey(n)), Bytes(value));
    }
    return batch;
}

void ExpectStale(KeyStoreIterator& iterator)
{
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { iterator.IsValid(); }, [&] { iterator.MoveNext(); }, [&] { iterator.GetKey(); },
             [&] { iterator.GetValue(); }})
    {
        EXPECT_EQ(ThrownMessage<InvalidIteratorException>(use), "The iterator is no longer valid.");
    }
}

// Single reads between writes, a resizing growth of the map, and a close and reopen: each read
// sees the store as it is at the read (the transaction kept between reads takes a fresh view or
// is replaced), and none stays counted as an open read transaction. The point reads (Get, TryGet,
// Exists), the range reads, iterators and snapshots share the kept transaction, so each kind
// follows the others; a snapshot keeps the view it was taken with.
TEST(LMDBMapGrowthTest, SingleReadsSeeEachWriteAcrossGrowthAndReopening)
{
    ScopedTempFolder folder;
    // Reserving only the initial map, so that the growth moves the map.
    LMDBStore store(std::make_shared<TupleKeyComparator>(), LMDBStore::defaultFlags, {},
                    LMDBStore::initialMapSize);
    store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    const auto firstFrom = [&](std::uint32_t key) {
        std::optional<std::string> value;
        store.VisitFirst(Bytes(NumberKey(key)), MemRange(),
                         [&](const MemRange&, const MemRange& found) { value = ToString(found); });
        EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);
        return value;
    };
    // The key's value by TryGet, after Exists and Get agreed with it.
    const auto at = [&](std::uint32_t key) {
        MutableBuffer out;
        const std::optional<MemRange> found = store.TryGet(Bytes(NumberKey(key)), &out);
        EXPECT_EQ(store.Exists(Bytes(NumberKey(key))), found.has_value()) << key;
        if (!found)
        {
            EXPECT_THROW(store.Get(Bytes(NumberKey(key)), &out), std::out_of_range) << key;
            EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);
            return std::optional<std::string>();
        }
        const std::string value = ToString(*found);
        MutableBuffer again;
        EXPECT_EQ(ToString(store.Get(Bytes(NumberKey(key)), &again)), value) << key;
        EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);
        return std::optional<std::string>(value);
    };
    // The key's value through an iterator (on `snapshot` when given), dropped before returning;
    // only the transactions of the snapshots still held stay open.
    const auto iterated = [&](std::uint32_t key, const SnapshotHandle* snapshot = nullptr,
                              std::uint64_t snapshotsHeld = 0) {
        std::optional<std::string> value;
        {
            KeyRange range;
            range.begin = MutableBuffer(Bytes(NumberKey(key)));
            range.end = MutableBuffer(Bytes(NumberKey(key)));
            const auto iterator = store.GetIterator(range, snapshot);
            if (iterator->IsValid())
            {
                value = ToString(iterator->GetValue());
            }
        }
        EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, snapshotsHeld) << key;
        return value;
    };
    EXPECT_EQ(firstFrom(5000), std::nullopt);
    EXPECT_EQ(at(5000), std::nullopt);
    store.Put(Bytes(NumberKey(5000)), Bytes(std::string("one")));
    EXPECT_EQ(at(5000), "one");
    EXPECT_EQ(firstFrom(5000), "one");
    store.Put(Bytes(NumberKey(5000)), Bytes(std::string("two")));
    EXPECT_EQ(firstFrom(4999), "two");
    EXPECT_EQ(at(5000), "two");
    EXPECT_EQ(iterated(5000), "two");
    // Reads begun before a write keep the view they began with; those begun after it see it.
    std::unique_ptr<SnapshotHandle> before = store.CreateSnapshot();
    store.Put(Bytes(NumberKey(5000)), Bytes(std::string("three")));
    EXPECT_EQ(iterated(5000, before.get(), 1), "two");
    MutableBuffer old;
    EXPECT_EQ(ToString(store.Get(Bytes(NumberKey(5000)), &old, before.get())), "two");
    EXPECT_EQ(iterated(5000, nullptr, 1), "three");
    store.ReleaseSnapshot(std::move(before));
    EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);
    EXPECT_EQ(at(5000), "three");
    EXPECT_EQ(iterated(5000), "three");

    store.CommitWrites(MakeLargeBatch(store));
    ASSERT_GE(store.GetKeyStoreStats().lmdbStats->expansions, 1u);
    EXPECT_EQ(at(0)->size(), 10u * 1024);
    EXPECT_EQ(firstFrom(0)->size(), 10u * 1024);
    EXPECT_EQ(iterated(0)->size(), 10u * 1024);
    store.Delete(Bytes(NumberKey(5000)));
    EXPECT_EQ(iterated(5000), std::nullopt);
    EXPECT_EQ(at(5000), std::nullopt);
    EXPECT_EQ(firstFrom(1000), std::nullopt);

    store.Close();
    EXPECT_THROW(firstFrom(0), ExceptionWrapper<InvalidStateException>);
    EXPECT_THROW(at(0), ExceptionWrapper<InvalidStateException>);
    store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    store.Put(Bytes(NumberKey(7000)), Bytes(std::string("reopened")));
    EXPECT_EQ(at(7000), "reopened");
    EXPECT_EQ(iterated(7000), "reopened");
    EXPECT_EQ(firstFrom(1000), "reopened");
}

// Single reads (range and point reads in turn) on several threads while another writes: each
// read gets a transaction of its own (the kept one goes to one reader at a time), sees a value
// some write stored, and none stays counted as open.
TEST(LMDBMapGrowthTest, SingleReadsOnSeveralThreadsEachSeeAStoredValue)
{
    ScopedTempFolder folder;
    // The default reservation: growing the map then never moves it under the readers.
    LMDBStore store(std::make_shared<TupleKeyComparator>());
    store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    store.Put(Bytes(NumberKey(1)), Bytes(std::string("0")));
    std::atomic<int> wrong{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader)
    {
        readers.emplace_back([&] {
            for (int read = 0; read < 2000 || writing.load(); ++read)
            {
                std::string value;
                bool found = false;
                if (read % 2 == 0)
                {
                    found = store.VisitFirst(
                        Bytes(NumberKey(1)), Bytes(NumberKey(1)),
                        [&](const MemRange&, const MemRange& stored) { value = ToString(stored); });
                }
                else
                {
                    MutableBuffer out;
                    const std::optional<MemRange> stored = store.TryGet(Bytes(NumberKey(1)), &out);
                    found = stored.has_value();
                    value = found ? ToString(*stored) : std::string();
                }
                if (!found || value.empty() ||
                    value.find_first_not_of("0123456789") != std::string::npos)
                {
                    ++wrong;
                }
            }
        });
    }
    for (int write = 1; write <= 300; ++write)
    {
        store.Put(Bytes(NumberKey(1)), Bytes(std::to_string(write)));
    }
    writing = false;
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);
    std::string last;
    store.VisitFirst(Bytes(NumberKey(1)), MemRange(),
                     [&](const MemRange&, const MemRange& stored) { last = ToString(stored); });
    EXPECT_EQ(last, "300");
}

// Single reads on several threads while the writer's batches grow a store that reserves only its
// initial map, so that every growth moves the map: no read may be inside the old map when it
// goes. Each read sees a value some write stored. The fault this guards against crashes the
// process, hence the child.
TEST(LMDBMapGrowthTest, AMovingGrowthWaitsForTheReadsUnderWay)
{
    ScopedTempFolder folder;
    EXPECT_EXIT(
        {
            LMDBStore store(std::make_shared<TupleKeyComparator>(), LMDBStore::defaultFlags, {},
                            LMDBStore::initialMapSize);
            store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
            const std::string value(10 * 1024, 'v');
            store.Put(Bytes(NumberKey(0)), Bytes(value));
            std::atomic<bool> writing{true};
            std::atomic<int> wrong{0};
            std::vector<std::thread> readers;
            for (int reader = 0; reader < 4; ++reader)
            {
                readers.emplace_back([&, reader] {
                    MutableBuffer out;
                    while (writing.load())
                    {
                        std::size_t size = 0;
                        if (reader % 2 == 0)
                        {
                            store.VisitFirst(Bytes(NumberKey(0)), MemRange(),
                                             [&](const MemRange&, const MemRange& stored) {
                                                 size = ToString(stored).size();
                                             });
                        }
                        else
                        {
                            size = store.Get(Bytes(NumberKey(0)), &out).GetSize();
                        }
                        if (size != value.size())
                        {
                            ++wrong;
                        }
                    }
                });
            }
            for (std::uint32_t batch = 1; batch <= 6; ++batch)
            {
                store.CommitWrites(MakeLargeBatch(store, batch * 1000));
            }
            writing = false;
            for (std::thread& reader : readers)
            {
                reader.join();
            }
            const bool grown = store.GetKeyStoreStats().lmdbStats->expansions >= 4;
            ::_exit(grown && wrong == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A batch of 10 MiB into a new store: the recorded map size grows along the growth rule. Within
// the address space reservation the map stays put, so the views taken before keep reading what
// they saw; beyond it (a store reserving only its initial map) each growth resizes the map, the
// batch is retried after each, and the older views turn stale.
TEST(LMDBMapGrowthTest, ALargeBatchGrowsTheRecordedMap)
{
    for (const bool reserved : {true, false})
    {
        SCOPED_TRACE(reserved ? "within the reservation" : "beyond the reservation");
        ScopedTempFolder folder;
        LMDBStore store(std::make_shared<TupleKeyComparator>(), LMDBStore::defaultFlags, {},
                        reserved ? LMDBStore::defaultMapReservation : LMDBStore::initialMapSize);
        store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
        store.Put(Bytes(NumberKey(5000)), Bytes(std::string("before")));
        auto before = store.GetIterator(KeyRange());
        auto snapshot = store.CreateSnapshot();

        store.CommitWrites(MakeLargeBatch(store));

        const KeyStoreStats stats = store.GetKeyStoreStats();
        EXPECT_EQ(stats.commits, 2u);
        EXPECT_GE(stats.lmdbStats->expansions, 3u);
        std::uint64_t expectedSize = 2 * MiB;
        for (std::uint32_t step = 0; step < stats.lmdbStats->expansions; ++step)
        {
            expectedSize = DefaultMapGrowth(expectedSize);
        }
        EXPECT_EQ(stats.lmdbStats->mapSize, expectedSize);
        EXPECT_EQ(stats.lmdbStats->entries, 1001u);

        MutableBuffer out;
        if (reserved)
        {
            EXPECT_EQ(stats.aborts, 0u);
            EXPECT_EQ(Collect(*before), (Records{{NumberKey(5000), "before"}}));
            EXPECT_THROW(store.Get(Bytes(NumberKey(0)), &out, snapshot.get()), std::out_of_range);
        }
        else
        {
            EXPECT_EQ(stats.aborts, stats.lmdbStats->expansions);
            ExpectStale(*before);
            EXPECT_THROW(store.Get(Bytes(NumberKey(5000)), &out, snapshot.get()),
                         InvalidIteratorException);
        }
        before.reset();
        snapshot.reset();
        EXPECT_EQ(store.GetKeyStoreStats().openReadTransactions, 0u);

        auto after = store.GetIterator(KeyRange());
        EXPECT_EQ(Collect(*after).size(), 1001u);
    }
}

// The fault this guards against crashes the process, hence the child.
TEST(LMDBMapGrowthTest, ARangeFromAnIteratorOutlivesMapGrowth)
{
    ScopedTempFolder folder;
    EXPECT_EXIT(
        {
            LMDBStore store(std::make_shared<TupleKeyComparator>());
            store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
            const std::string expected(3000, 'x');
            store.Put(Bytes(NumberKey(5000)), Bytes(expected));
            auto iterator = store.GetIterator(KeyRange());
            const MemRange value = iterator->GetValue();

            store.CommitWrites(MakeLargeBatch(store));

            const bool grown = store.GetKeyStoreStats().lmdbStats->expansions >= 3;
            ::_exit(grown && ToString(value) == expected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Backups run in a loop while the map growth of a commit fails for want of disk space 20 times:
// every backup either completes or is refused, none reaches the environment while the store
// closes and reopens it. The fault this guards against crashes the process, hence the child.
TEST(LMDBMapGrowthTest, BackupsWaitForTheReopenAfterAFullDisk)
{
    ScopedTempFolder folder;
    EXPECT_EXIT(
        {
            FullDiskStore store(20);
            store.Open(folder.Path() / "store", PersistentKeyStore::ResourcePolicy::Keep);
            std::atomic<bool> done{false};
            std::thread backups([&] {
                const auto destination = folder.Path() / "backup";
                while (!done)
                {
                    try
                    {
                        store.Backup(destination);
                    }
                    catch (const SystemException&)
                    {
                        // Forbidden or canceled while the store grows: both are the protocol.
                    }
                    boost::filesystem::remove_all(destination);
                }
            });
            store.CommitWrites(MakeLargeBatch(store));
            done = true;
            backups.join();
            ::_exit(store.GetKeyStoreStats().lmdbStats->entries == 1000 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LMDBMapGrowthTest, AFullDiskWaitsAndLosesNoBatch)
{
    ScopedTempFolder folder;
    FullDiskStore store(3);
    store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    store.Put(Bytes(NumberKey(5000)), Bytes(std::string("before")));
    auto openIterator = store.GetIterator(KeyRange());
    auto openSnapshot = store.CreateSnapshot();

    LogCapture capture("LMDBStore");
    store.CommitWrites(MakeLargeBatch(store));
    store.CommitWrites(MakeLargeBatch(store, 1000));

    const auto records = capture.GetRecords();
    const auto count = [&](LogLevel level, std::string_view text) {
        return std::count_if(records.begin(), records.end(), [&](const auto& record) {
            return record.level == level && record.text.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count(LogLevel::Error, "Unable to expand metadata store. Not enough disk space "
                                     "available on device! Zelto halts!"),
              1);
    EXPECT_EQ(count(LogLevel::Info, "Metadata store expanded. Zelto is now functional!"), 1);
    EXPECT_GT(store.resizeCalls, 3);

    // The views of the closed environment are stale, and releasing them touches nothing.
    ExpectStale(*openIterator);
    openIterator.reset();
    openSnapshot.reset();

    EXPECT_EQ(store.GetKeyStoreStats().lmdbStats->entries, 2001u);
    store.Close();
    store.Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    MutableBuffer out;
    EXPECT_EQ(ToString(store.Get(Bytes(NumberKey(5000)), &out)), "before");
    auto all = store.GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all).size(), 2001u);
}

} // namespace
