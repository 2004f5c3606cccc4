#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <thread>

namespace {

class MemKeyStoreTest : public ::testing::Test
{
protected:
    MemKeyStore store{std::make_shared<TupleKeyComparator>()};
};

TEST_F(MemKeyStoreTest, StatisticsCountWriteOperations)
{
    store.Put(Bytes(TextKey("a")), Bytes(std::string("1")));
    store.Delete(Bytes(TextKey("never there")));
    auto batch = store.CreateWriteBatch();
    batch->Put(Bytes(TextKey("k")), Bytes(std::string("1")));
    batch->Delete(Bytes(TextKey("k")));
    store.CommitWrites(batch);
    EXPECT_THROW(store.Put(MemRange(), Bytes(std::string("1"))), std::invalid_argument);

    KeyStoreStats stats = store.GetKeyStoreStats();
    EXPECT_EQ(stats.commits, 3u);
    EXPECT_EQ(stats.puts, 2u);
    EXPECT_EQ(stats.deletes, 2u);
    EXPECT_FALSE(stats.lmdbStats.has_value());

    store.Put(Bytes(TextKey("b")), Bytes(std::string("2")));
    store.Put(Bytes(TextKey("c")), Bytes(std::string("3")));
    auto snapshot = store.CreateSnapshot();
    store.DeleteAll();
    EXPECT_EQ(store.GetKeyStoreStats().deletes, 5u);
    MutableBuffer out;
    EXPECT_EQ(ToString(store.Get(Bytes(TextKey("c")), &out, snapshot.get())), "3");
    EXPECT_FALSE(store.Exists(Bytes(TextKey("c"))));

    auto second = store.CreateSnapshot();
    EXPECT_EQ(store.GetKeyStoreStats().openSnapshots, 2u);
    store.ReleaseSnapshot(std::move(snapshot));
    EXPECT_EQ(store.GetKeyStoreStats().openSnapshots, 1u);
}

TEST_F(MemKeyStoreTest, BackupIsNotOffered)
{
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.Backup("/tmp/none"); }),
              "This operation is not implemented.");
    EXPECT_THROW(store.CreateWriteBatch()->Visit({}), std::bad_function_call);
}

TEST_F(MemKeyStoreTest, ReleasedViewsLeaveEveryKeyReadable)
{
    for (std::uint32_t n = 0; n < 10; ++n)
    {
        store.Put(Bytes(NumberKey(n)), Bytes(std::to_string(n)));
    }
    auto first = store.GetIterator(KeyRange());
    auto snapshot = store.CreateSnapshot();
    store.Delete(Bytes(NumberKey(3)));
    auto second = store.GetReverseIterator(KeyRange());
    store.Put(Bytes(NumberKey(4)), Bytes(std::string("four")));
    first.reset();
    EXPECT_EQ(Collect(*second).size(), 9u);
    second.reset();
    snapshot.reset();

    auto all = store.GetIterator(KeyRange());
    const Records records = Collect(*all);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[3], std::make_pair(NumberKey(4), std::string("four")));
}

TEST_F(MemKeyStoreTest, ConcurrentWritersAndReaders)
{
    std::vector<std::thread> threads;
    for (std::uint32_t writer = 0; writer < 4; ++writer)
    {
        threads.emplace_back([&, writer] {
            for (std::uint32_t n = 0; n < 500; ++n)
            {
                store.Put(Bytes(NumberKey(writer * 1000 + n)), Bytes(std::string("v")));
                auto iterator = store.GetIterator(MakeRange(NumberKey(writer * 1000), ""));
                ASSERT_TRUE(iterator->IsValid());
                iterator->MoveNext();
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    auto all = store.GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all).size(), 2000u);
}

// Iterators keep their place across steps and are placed again when a released view merges
// layers under them; batches are written along the map. Random histories of puts, batches,
// deletes, views taken and released, with iterators in both directions advanced one step at a
// time in between: each iterator yields exactly what the store held when it was made, and the
// store's key count (seen through DeleteAll's statistics) matches.
TEST_F(MemKeyStoreTest, IteratorsWalkTheirViewWhileLayersChangeUnderThem)
{
    using Model = std::map<std::uint32_t, std::string>;
    struct Walk
    {
        std::unique_ptr<KeyStoreIterator> forward;
        std::unique_ptr<KeyStoreReverseIterator> reverse;
        Records expected;
        Records seen;
    };
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 random(seed);
        MemKeyStore mem(std::make_shared<TupleKeyComparator>());
        Model model;
        std::vector<Walk> walks;
        std::vector<std::unique_ptr<SnapshotHandle>> snapshots;
        const auto finish = [](Walk& walk) {
            const Records rest = walk.forward ? Collect(*walk.forward) : Collect(*walk.reverse);
            walk.seen.insert(walk.seen.end(), rest.begin(), rest.end());
        };
        for (int step = 0; step < 400; ++step)
        {
            const std::uint32_t key = random() % 40;
            switch (random() % 9)
            {
            case 0:
            case 1:
                mem.Put(Bytes(NumberKey(key)), Bytes(std::to_string(step)));
                model[key] = std::to_string(step);
                break;
            case 2:
                mem.Delete(Bytes(NumberKey(key)));
                model.erase(key);
                break;
            case 3:
            {
                auto batch = mem.CreateWriteBatch();
                for (int write = 0; write < 8; ++write)
                {
                    const std::uint32_t written = random() % 40;
                    if (random() % 3 == 0)
                    {
                        batch->Delete(Bytes(NumberKey(written)));
                        model.erase(written);
                    }
                    else
                    {
                        batch->Put(Bytes(NumberKey(written)), Bytes(std::to_string(step)));
                        model[written] = std::to_string(step);
                    }
                }
                mem.CommitWrites(batch);
                break;
            }
            case 4:
                snapshots.push_back(mem.CreateSnapshot());
                break;
            case 5:
                if (!snapshots.empty())
                {
                    snapshots.erase(snapshots.begin() + random() % snapshots.size());
                }
                break;
            case 6:
            {
                // Starts a walk from a random key, in either direction.
                Walk walk;
                const bool reverse = random() % 2 == 0;
                if (reverse)
                {
                    walk.reverse = mem.GetReverseIterator(MakeRange("", NumberKey(key)));
                    for (auto it = model.upper_bound(key); it != model.begin();)
                    {
                        --it;
                        walk.expected.emplace_back(NumberKey(it->first), it->second);
                    }
                }
                else
                {
                    walk.forward = mem.GetIterator(MakeRange(NumberKey(key), ""));
                    for (auto it = model.lower_bound(key); it != model.end(); ++it)
                    {
                        walk.expected.emplace_back(NumberKey(it->first), it->second);
                    }
                }
                walks.push_back(std::move(walk));
                break;
            }
            case 7:
                // One step of every open walk.
                for (auto& walk : walks)
                {
                    if (walk.forward && walk.forward->IsValid())
                    {
                        walk.seen.emplace_back(ToString(walk.forward->GetKey()),
                                               ToString(walk.forward->GetValue()));
                        walk.forward->MoveNext();
                    }
                    if (walk.reverse && walk.reverse->IsValid())
                    {
                        walk.seen.emplace_back(ToString(walk.reverse->GetKey()),
                                               ToString(walk.reverse->GetValue()));
                        walk.reverse->MoveNext();
                    }
                }
                break;
            default:
                if (!walks.empty())
                {
                    // Ends a random walk: the rest of it, then the iterator goes.
                    const auto index = random() % walks.size();
                    Walk& walk = walks[index];
                    finish(walk);
                    ASSERT_EQ(walk.seen, walk.expected) << "seed " << seed << " step " << step;
                    walks.erase(walks.begin() + index);
                }
            }
        }
        for (auto& walk : walks)
        {
            finish(walk);
            ASSERT_EQ(walk.seen, walk.expected) << "seed " << seed;
        }
        walks.clear();
        snapshots.clear();
        const std::uint64_t deletesBefore = mem.GetKeyStoreStats().deletes;
        mem.DeleteAll();
        EXPECT_EQ(mem.GetKeyStoreStats().deletes - deletesBefore, model.size()) << "seed " << seed;
    }
}

// A batch keeps its writes unordered and puts them in order when read, and now and then while
// it grows: many writes over few keys, read half-way, must still leave the last write of each
// key, in key order.
TEST_F(MemKeyStoreTest, LongBatchesKeepTheLastWriteOfEachKey)
{
    std::mt19937 random(3);
    std::map<std::uint32_t, std::optional<std::string>> model;
    auto batch = store.CreateWriteBatch();
    const auto check = [&] {
        Records expected;
        for (const auto& [key, value] : model)
        {
            expected.emplace_back(NumberKey(key), value.value_or("deleted"));
        }
        Records visited;
        batch->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
            visited.emplace_back(ToString(key), operation == KeyStoreOperation::Delete
                                                    ? "deleted"
                                                    : ToString(value));
        });
        EXPECT_EQ(visited, expected);
        EXPECT_EQ(batch->GetCount(), model.size());
    };
    for (std::uint32_t write = 0; write < 20000; ++write)
    {
        const std::uint32_t key = random() % 700;
        if (random() % 4 == 0)
        {
            batch->Delete(Bytes(NumberKey(key)));
            model[key] = std::nullopt;
        }
        else
        {
            batch->Put(Bytes(NumberKey(key)), Bytes(std::to_string(write)));
            model[key] = std::to_string(write);
        }
        if (write == 3000)
        {
            check();
        }
    }
    check();
    store.CommitWrites(batch);
    Records expected;
    for (const auto& [key, value] : model)
    {
        if (value)
        {
            expected.emplace_back(NumberKey(key), *value);
        }
    }
    auto all = store.GetIterator(KeyRange());
    EXPECT_EQ(Collect(*all), expected);
}

} // namespace
