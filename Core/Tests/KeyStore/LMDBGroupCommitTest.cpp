// Flushes of one LMDB store that arrive together share one sync, none returns before a sync that
// began after its caller's writes has ended, and one with no write ended since the last good sync
// syncs nothing; a kill loop shows that no write whose flush returned is lost.
// The default suite runs a short loop; ZELTORANE_GROUP_COMMIT_KILL_CYCLES=100 runs the long one.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace LMDBGroupCommitTestLocal {

using Policy = PersistentKeyStore::ResourcePolicy;

// Counts its syncs; the first one waits for `release`, and the sync numbered `failing` throws.
class GatedStore final : public LMDBStore
{
public:
    GatedStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    std::promise<void> firstEntered;
    std::promise<void> release;
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    int failing = 0;

protected:
    void FlushInternal() override
    {
        const int number = begun.fetch_add(1) + 1;
        if (number == 1)
        {
            firstEntered.set_value();
            releaseSeen.wait();
        }
        if (number == failing)
        {
            THROW_EXCEPTION(IoException("disk gone"));
        }
        LMDBStore::FlushInternal();
        ended.fetch_add(1);
    }

private:
    std::shared_future<void> releaseSeen = release.get_future().share();
};

class LMDBGroupCommitTest : public ::testing::Test
{
protected:
    LMDBGroupCommitTest() { store.Open(folder.Path() / "store", Policy::Keep); }

    // One flush holds the first sync while `followers` more arrive and wait; then the first
    // sync ends. The followers' outcomes: "" for a return, else the exception's message.
    std::vector<std::string> FlushBehindAHeldSync(int followers)
    {
        std::thread first([this] { store.Flush(); });
        store.firstEntered.get_future().wait();
        // A write the held sync may have missed: the followers have something to make durable.
        store.Put(Bytes(NumberKey(1)), Bytes("v"));
        std::vector<std::future<std::string>> outcomes;
        for (int i = 0; i < followers; ++i)
        {
            outcomes.push_back(std::async(std::launch::async, [this] {
                try
                {
                    store.Flush();
                    // Returned: a sync that began after this flush has ended.
                    return std::string(store.ended.load() >= 2 ? "" : "returned early");
                }
                catch (const IoException&)
                {
                    return std::string("disk gone");
                }
            }));
        }
        // Every follower is inside Flush, waiting for the held sync, before it ends.
        while (store.GetKeyStoreStats().outstandingFlushes != followers + 1)
        {
            std::this_thread::yield();
        }
        store.release.set_value();
        first.join();
        std::vector<std::string> seen;
        for (auto& outcome : outcomes)
        {
            seen.push_back(outcome.get());
        }
        return seen;
    }

    ScopedTempFolder folder;
    GatedStore store;
};

TEST_F(LMDBGroupCommitTest, FlushesArrivingDuringASyncShareTheNextOne)
{
    const std::vector<std::string> outcomes = FlushBehindAHeldSync(4);
    EXPECT_EQ(outcomes, std::vector<std::string>(4, ""));
    // The held sync may have begun before the followers' commits: one more covers all four.
    EXPECT_EQ(store.begun.load(), 2);
}

TEST_F(LMDBGroupCommitTest, AFailedSharedSyncIsRunAgainForTheOthers)
{
    store.failing = 2;
    std::vector<std::string> outcomes = FlushBehindAHeldSync(4);
    std::multiset<std::string> seen(outcomes.begin(), outcomes.end());
    // The follower that ran the failed sync sees its failure; the others do not return on it
    // but share a sync of their own.
    EXPECT_EQ(seen, (std::multiset<std::string>{"", "", "", "disk gone"}));
    EXPECT_EQ(store.begun.load(), 3);
    EXPECT_EQ(store.ended.load(), 2);
}

// A flush that finds a sync running which began after the caller's last write returns with that
// sync, though another write ends before it does: that write is not the caller's. The next flush
// syncs again for it.
TEST_F(LMDBGroupCommitTest, AFlushSharesARunningSyncThatBeganAfterItsWrites)
{
    store.Put(Bytes(NumberKey(1)), Bytes("v"));
    std::thread first([this] { store.Flush(); });
    store.firstEntered.get_future().wait();
    auto second = std::async(std::launch::async, [this] {
        store.Flush();
        return store.ended.load();
    });
    while (store.GetKeyStoreStats().outstandingFlushes != 2)
    {
        std::this_thread::yield();
    }
    store.Put(Bytes(NumberKey(2)), Bytes("v"));
    store.release.set_value();
    first.join();
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(store.begun.load(), 1);
    EXPECT_EQ(store.GetSyncCount(), 1u);
    EXPECT_TRUE(store.MayHaveWritesToFlush());
    store.Flush();
    EXPECT_EQ(store.begun.load(), 2);
    EXPECT_EQ(store.GetSyncCount(), 2u);
    EXPECT_FALSE(store.MayHaveWritesToFlush());
}

TEST_F(LMDBGroupCommitTest, AFlushSyncsOnlyWhenAWriteEndedSinceTheLastGoodSync)
{
    store.release.set_value();
    store.failing = 2;
    // Each step, then the syncs begun so far.
    const std::vector<std::pair<std::function<void()>, int>> steps{
        {[&] { store.Flush(); }, 1}, // the opening wrote
        {[&] { store.Flush(); }, 1},
        {[&] { store.CommitWrites(store.CreateWriteBatch()); }, 1}, // an empty batch writes none
        {[&] { store.Flush(); }, 1},
        {[&] { store.Put(Bytes(NumberKey(1)), Bytes("v")); }, 1},
        {[&] { EXPECT_THROW(store.Flush(), IoException); }, 2},
        {[&] { store.Flush(); }, 3}, // the failed sync made nothing durable
        {[&] { store.Flush(); }, 3},
        {[&] { store.Delete(Bytes(NumberKey(1))); }, 3},
        {[&] { std::async(std::launch::async, [&] { store.Flush(); }).get(); }, 4},
        {[&] {
             store.Close(); // syncs itself
             store.Open(folder.Path() / "store", Policy::Keep);
         },
         5},
        {[&] { store.Flush(); }, 6},
    };
    for (std::size_t step = 0; step < steps.size(); ++step)
    {
        steps[step].first();
        EXPECT_EQ(store.begun.load(), steps[step].second) << "step " << step;
    }
    EXPECT_FALSE(store.Exists(Bytes(NumberKey(1))));
}

TEST_F(LMDBGroupCommitTest, AFlushOfAClosedStoreFailsAsBefore)
{
    store.release.set_value();
    store.Close();
    EXPECT_THROW(store.Flush(), InvalidStateException);
}

int KillCycles()
{
    const char* configured = std::getenv("ZELTORANE_GROUP_COMMIT_KILL_CYCLES");
    return configured != nullptr ? std::max(1, std::atoi(configured)) : 5;
}

constexpr int Flushers = 4;

// The child: the owner thread puts numbered keys one after the other and hands each to one of
// the flushers, which report the number once their flush has returned. At most Flushers keys
// wait for a flush, so the flushes overlap and share syncs.
[[noreturn]] void WriteAndFlush(const boost::filesystem::path& root, std::uint32_t first,
                                int reportFd)
{
    try
    {
        LMDBStore store(std::make_shared<TupleKeyComparator>());
        store.Open(root, Policy::Keep);
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::uint32_t> waiting;
        std::vector<std::thread> flushers;
        for (int i = 0; i < Flushers; ++i)
        {
            flushers.emplace_back([&] {
                for (;;)
                {
                    std::uint32_t number = 0;
                    {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return !waiting.empty(); });
                        number = waiting.front();
                        waiting.pop_front();
                    }
                    changed.notify_all();
                    store.Flush();
                    if (::write(reportFd, &number, sizeof(number)) != sizeof(number))
                    {
                        ::_exit(2);
                    }
                }
            });
        }
        for (std::uint32_t number = first;; ++number)
        {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return waiting.size() < Flushers; });
            }
            store.Put(Bytes(NumberKey(number)), Bytes(std::string(200, 'v')));
            {
                std::lock_guard lock(mutex);
                waiting.push_back(number);
            }
            changed.notify_all();
        }
    }
    catch (...)
    {
        ::_exit(3);
    }
}

TEST(LMDBGroupCommitKillTest, NoWriteWhoseFlushReturnedIsLost)
{
    ScopedTempFolder folder;
    const boost::filesystem::path root = folder.Path() / "store";
    std::mt19937 random(106);
    std::set<std::uint32_t> acknowledged;
    std::uint32_t next = 0;
    for (int cycle = 0; cycle < KillCycles(); ++cycle)
    {
        const int reportsBeforeKill = std::uniform_int_distribution<int>(1, 200)(random);
        {
            KilledChild child([&](int reportFd) { WriteAndFlush(root, next, reportFd); });
            std::uint32_t number = 0;
            for (int reports = 0; reports < reportsBeforeKill; ++reports)
            {
                ASSERT_TRUE(child.Read(number)) << "the writer ended in cycle " << cycle;
                acknowledged.insert(number);
            }
            const int status = child.Kill();
            ASSERT_TRUE(WIFSIGNALED(status)) << "cycle " << cycle;
            // Reports written before the kill count as well.
            while (child.Read(number))
            {
                acknowledged.insert(number);
            }
        }
        LMDBStore store(std::make_shared<TupleKeyComparator>());
        store.Open(root, Policy::Keep);
        for (const std::uint32_t number : acknowledged)
        {
            ASSERT_TRUE(store.Exists(Bytes(NumberKey(number))))
                << "key " << number << " lost in cycle " << cycle;
        }
        store.Close();
        // The next writer starts past every key the last one may have put.
        next = (acknowledged.empty() ? next : *acknowledged.rbegin()) + 2 * Flushers + 1;
    }
    EXPECT_FALSE(acknowledged.empty());
}

} // namespace LMDBGroupCommitTestLocal
