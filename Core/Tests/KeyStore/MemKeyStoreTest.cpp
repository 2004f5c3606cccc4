#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
