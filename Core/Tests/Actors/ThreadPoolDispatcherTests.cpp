#include "Actors/AnswerSpinHistory.h"
#include "Actors/AwaitedAnswer.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/OneCoreScope.h"
#include "Common/Thread/UsableCores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// A host without an actor: records which of its messages ran, and on which thread.
class RecordingHost : public MessageInvoker
{
public:
    struct Entry
    {
        int host;
        int tag;
    };

    RecordingHost(Dispatcher& dispatcher, int id, std::vector<Entry>& log, std::mutex& logLock)
        : m_mailbox(dispatcher.CreateMailbox())
        , m_id(id)
        , m_log(log)
        , m_logLock(logLock)
    {}

    void Invoke(std::unique_ptr<Message> message) override;
    Mailbox& GetMailbox() override { return *m_mailbox; }

private:
    std::unique_ptr<Mailbox> m_mailbox;
    int m_id;
    std::vector<Entry>& m_log;
    std::mutex& m_logLock;
};

class TagMessage : public Message
{
public:
    explicit TagMessage(int tag, std::shared_future<void> gate = {})
        : m_tag(tag)
        , m_gate(std::move(gate))
    {}
    int GetTag() const { return m_tag; }
    void WaitForGate() const
    {
        if (m_gate.valid())
        {
            m_gate.wait();
        }
    }

private:
    int m_tag;
    std::shared_future<void> m_gate;
};

void RecordingHost::Invoke(std::unique_ptr<Message> message)
{
    const auto& tagged = static_cast<const TagMessage&>(*message);
    tagged.WaitForGate();
    std::lock_guard guard(m_logLock);
    m_log.push_back({m_id, tagged.GetTag()});
}

void Send(Dispatcher& dispatcher, const std::shared_ptr<RecordingHost>& host,
          std::unique_ptr<Message> message)
{
    host->GetMailbox().Push(std::move(message));
    dispatcher.Schedule(host, nullptr);
}

bool WaitForCount(std::mutex& lock, const std::vector<RecordingHost::Entry>& log, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        {
            std::lock_guard guard(lock);
            if (log.size() >= count)
            {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

TEST(ThreadPoolTest, AutomaticSizeIsEightyPercentBetweenFourAndSixteen)
{
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 4}, {1, 4}, {2, 4}, {4, 4}, {5, 4}, {8, 6}, {10, 8}, {16, 12}, {20, 16}, {32, 16}};
    for (const auto& [hardware, expected] : cases)
    {
        EXPECT_EQ(ThreadPool::AutomaticThreadCount(hardware), expected) << hardware;
    }
}

// Sized from the cores the process may use, as taskset leaves them, not from the machine's: 10
// of this machine's cores give 8 threads where all of them might give more.
TEST(ThreadPoolTest, AutomaticSizeFollowsTheAffinityMask)
{
    for (const int cores : {2, 10})
    {
        if (CoresScope::Available() < cores)
        {
            GTEST_SKIP() << "this process may run on fewer than " << cores << " cores";
        }
        std::size_t poolThreads = 0;
        std::size_t dispatcherThreads = 0;
        std::thread confined([&] {
            const CoresScope scope(cores);
            poolThreads = ThreadPool(0).GetThreadCount();
            dispatcherThreads = ClientDispatcher(0).GetThreadCount();
        });
        confined.join();
        const std::size_t expected = ThreadPool::AutomaticThreadCount(cores);
        EXPECT_EQ(poolThreads, expected) << cores;
        EXPECT_EQ(dispatcherThreads, expected) << cores;
    }
}

TEST(ThreadPoolTest, StopAndJoinIsIdempotent)
{
    ThreadPool pool(2);
    EXPECT_EQ(pool.GetThreadCount(), 2u);
    EXPECT_FALSE(pool.IsStopped());
    pool.StopAndJoin();
    EXPECT_TRUE(pool.IsStopped());
    pool.StopAndJoin();
}

TEST(ThreadPoolDispatcherTest, BatchRunsAtMostTenMessages)
{
    ClientDispatcher dispatcher(1);
    std::vector<RecordingHost::Entry> log;
    std::mutex logLock;
    RecordingHost host(dispatcher, 1, log, logLock);
    for (int i = 0; i < 25; ++i)
    {
        host.GetMailbox().Push(std::make_unique<TagMessage>(i));
    }
    ASSERT_TRUE(host.GetMailbox().TrySchedule());
    EXPECT_EQ(ReadyQueue::RunBatch(host), 10u);
    EXPECT_EQ(ReadyQueue::RunBatch(host), 10u);
    EXPECT_EQ(ReadyQueue::RunBatch(host), 5u);
    EXPECT_EQ(ReadyQueue::RunBatch(host), 0u);
    ASSERT_EQ(log.size(), 25u);
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ(log[i].tag, i);
    }
}

TEST(ThreadPoolDispatcherTest, WaitingHostsTakeTurnsInBatchesOfTen)
{
    ClientDispatcher dispatcher(1);
    std::vector<RecordingHost::Entry> log;
    std::mutex logLock;
    auto gateHost = std::make_shared<RecordingHost>(dispatcher, 0, log, logLock);
    auto first = std::make_shared<RecordingHost>(dispatcher, 1, log, logLock);
    auto second = std::make_shared<RecordingHost>(dispatcher, 2, log, logLock);

    // Hold the only thread so that both hosts are queued with all their mail before either runs.
    std::promise<void> open;
    Send(dispatcher, gateHost, std::make_unique<TagMessage>(0, open.get_future().share()));
    for (int i = 0; i < 20; ++i)
    {
        Send(dispatcher, first, std::make_unique<TagMessage>(i));
        Send(dispatcher, second, std::make_unique<TagMessage>(i));
    }
    open.set_value();
    ASSERT_TRUE(WaitForCount(logLock, log, 41));

    std::lock_guard guard(logLock);
    std::vector<int> runs;
    for (std::size_t i = 1; i < log.size(); ++i)
    {
        if (i == 1 || log[i].host != log[i - 1].host)
        {
            runs.push_back(0);
        }
        ++runs.back();
    }
    EXPECT_EQ(runs, (std::vector<int>{10, 10, 10, 10}));
    EXPECT_EQ(log[1].host, 1);
    EXPECT_EQ(log[11].host, 2);
}

TEST(ThreadPoolDispatcherTest, LoneHostKeepsTheThreadForAllItsMail)
{
    ClientDispatcher dispatcher(2);
    std::vector<RecordingHost::Entry> log;
    std::mutex logLock;
    auto host = std::make_shared<RecordingHost>(dispatcher, 1, log, logLock);
    std::promise<void> open;
    Send(dispatcher, host, std::make_unique<TagMessage>(0, open.get_future().share()));
    for (int i = 1; i < 25; ++i)
    {
        Send(dispatcher, host, std::make_unique<TagMessage>(i));
    }
    open.set_value();
    ASSERT_TRUE(WaitForCount(logLock, log, 25));
    std::lock_guard guard(logLock);
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ(log[i].tag, i);
    }
}

TEST(ThreadPoolDispatcherTest, RunNowRunsOnTheCallingThreadWhenIdle)
{
    ClientDispatcher dispatcher(1);
    std::vector<RecordingHost::Entry> log;
    std::mutex logLock;
    auto host = std::make_shared<RecordingHost>(dispatcher, 1, log, logLock);
    host->GetMailbox().Push(std::make_unique<TagMessage>(7));
    dispatcher.RunNow(host);
    // Ran before RunNow returned, so on this thread.
    std::lock_guard guard(logLock);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, 7);
}

TEST(ThreadPoolDispatcherTest, DestructionReleasesQueuedHostsUnrun)
{
    std::vector<RecordingHost::Entry> log;
    std::mutex logLock;
    std::weak_ptr<RecordingHost> watched;
    std::promise<void> open;
    std::thread opener;
    {
        ClientDispatcher dispatcher(1);
        auto gateHost = std::make_shared<RecordingHost>(dispatcher, 0, log, logLock);
        auto host = std::make_shared<RecordingHost>(dispatcher, 1, log, logLock);
        watched = host;
        Send(dispatcher, gateHost, std::make_unique<TagMessage>(0, open.get_future().share()));
        while (gateHost->GetMailbox().HasMessages())
        {
            std::this_thread::yield(); // until the pool's thread holds the gate
        }
        Send(dispatcher, host, std::make_unique<TagMessage>(1));
        host.reset();
        EXPECT_FALSE(watched.expired());
        // The gate opens while the destructor waits for the pool's thread.
        opener = std::thread([&open] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            open.set_value();
        });
    }
    opener.join();
    EXPECT_TRUE(watched.expired());
    std::lock_guard guard(logLock);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].host, 0);
}

namespace {
class FunctionMessage : public Message
{
public:
    explicit FunctionMessage(std::function<void()> function)
        : function(std::move(function))
    {}
    std::function<void()> function;
};

// A host without an actor whose messages are functions, run where the dispatcher runs them.
class FunctionHost : public MessageInvoker
{
public:
    explicit FunctionHost(Dispatcher& dispatcher)
        : m_mailbox(dispatcher.CreateMailbox())
    {}
    void Invoke(std::unique_ptr<Message> message) override
    {
        static_cast<FunctionMessage&>(*message).function();
    }
    Mailbox& GetMailbox() override { return *m_mailbox; }

private:
    std::unique_ptr<Mailbox> m_mailbox;
};

// Runs `turn` on the dispatcher and returns once it has run.
void RunTurn(Dispatcher& dispatcher, const std::shared_ptr<FunctionHost>& host,
             std::function<void()> turn)
{
    std::promise<void> ran;
    host->GetMailbox().Push(std::make_unique<FunctionMessage>([&] {
        turn();
        ran.set_value();
    }));
    dispatcher.Schedule(host, nullptr);
    ran.get_future().wait();
}

void BusyWait(std::chrono::microseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
    {}
}

// A call noted in a turn, then its answer handed over from outside `answerAfter` once the turn
// has run, by a thread already running, as a transport's is: a thread woken from a wait for the
// turn could take longer than the whole spin on a loaded machine for its wake-up alone.
// With `whileSpinning`, the answer waits (up to a millisecond) until a thread spins for it: the
// hand-over, not the machine's scheduling, is what is looked at then.
// Returns whether a thread was seen spinning when the answer was handed over.
bool CallAndAnswer(ClientDispatcher& dispatcher, const std::shared_ptr<FunctionHost>& host,
                   std::chrono::microseconds answerAfter, bool whileSpinning = false)
{
    std::atomic<bool> called{false};
    bool spinnerSeen = false;
    std::thread answerer([&] {
        while (!called.load(std::memory_order_acquire))
        {}
        BusyWait(answerAfter);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (whileSpinning && !spinnerSeen && std::chrono::steady_clock::now() < giveUp)
        {
            spinnerSeen = dispatcher.GetAnswerSpinnersNow() != 0;
        }
        RunTurn(dispatcher, host, [] {});
    });
    RunTurn(dispatcher, host, [&] {
        AwaitedAnswer::Note();
        called.store(true, std::memory_order_release);
    });
    answerer.join();
    return spinnerSeen;
}

bool SpinsForAnswersHere()
{
    return UsableCores() >= 4;
}
} // namespace

TEST(ThreadPoolDispatcherTest, AnAnswerFromOutsideGoesToTheThreadSpinningForIt)
{
    if (!SpinsForAnswersHere())
    {
        GTEST_SKIP() << "threads spin for answers on four cores or more";
    }
    ClientDispatcher dispatcher(1);
    auto host = std::make_shared<FunctionHost>(dispatcher);
    // Caught whenever the test thread hands the answer over within the spin; a machine that
    // holds this thread back longer only makes it take more calls. A claim that went to the
    // lingering threads instead (or woke a parked one) would not end the spin.
    int seen = 0;
    for (int call = 0; call < 400 && seen < 50 && dispatcher.GetCaughtAnswerSpins() < 5; ++call)
    {
        seen += CallAndAnswer(dispatcher, host, std::chrono::microseconds(10), true) ? 1 : 0;
    }
    if (dispatcher.GetCaughtAnswerSpins() < 5 && seen < 5)
    {
        // A thread that reaches the end of its turn after the call's spin time is over does not
        // spin, as on a machine whose every core is taken: too little here to look at.
        GTEST_SKIP() << "a thread was seen spinning for an answer only " << seen
                     << " times on this machine's load";
    }
    EXPECT_GE(dispatcher.GetCaughtAnswerSpins(), 5u) << seen << " answers met a spinning thread";
}

TEST(ThreadPoolDispatcherTest, OnlyARecentCallMakesAThreadSpinForItsAnswer)
{
    if (!SpinsForAnswersHere())
    {
        GTEST_SKIP() << "threads spin for answers on four cores or more";
    }
    ClientDispatcher dispatcher(1);
    auto host = std::make_shared<FunctionHost>(dispatcher);
    RunTurn(dispatcher, host, [] {});
    // The turn goes on past the spin's time after its call: the answer may be there already.
    RunTurn(dispatcher, host, [] {
        AwaitedAnswer::Note();
        BusyWait(ClientDispatcher::AnswerLingerTime + std::chrono::microseconds(50));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(dispatcher.GetAnswerSpins(), 0u);

    // A thread held back from its core past the spin's time skips it too.
    for (int call = 0; call < 40 && dispatcher.GetAnswerSpins() == 0; ++call)
    {
        CallAndAnswer(dispatcher, host, std::chrono::microseconds(0));
    }
    EXPECT_GE(dispatcher.GetAnswerSpins(), 1u);
}

TEST(ThreadPoolDispatcherTest, AnswersLaterThanTheSpinMakeTheThreadStopSpinning)
{
    if (!SpinsForAnswersHere())
    {
        GTEST_SKIP() << "threads spin for answers on four cores or more";
    }
    ClientDispatcher dispatcher(1);
    auto host = std::make_shared<FunctionHost>(dispatcher);
    constexpr auto late = std::chrono::milliseconds(2);
    // A call whose thread is held back from its core past the spin's time does not spin, nor
    // count as a miss.
    for (int call = 0;
         call < 40 && dispatcher.GetAnswerSpins() < AnswerSpinHistory::MissesBeforeRest; ++call)
    {
        CallAndAnswer(dispatcher, host, late);
    }
    ASSERT_EQ(dispatcher.GetAnswerSpins(), AnswerSpinHistory::MissesBeforeRest);
    EXPECT_EQ(dispatcher.GetCaughtAnswerSpins(), 0u);
    for (std::uint32_t call = 1; call < AnswerSpinHistory::ProbeEvery; ++call)
    {
        CallAndAnswer(dispatcher, host, late);
    }
    EXPECT_EQ(dispatcher.GetAnswerSpins(), AnswerSpinHistory::MissesBeforeRest);
}

TEST(ThreadPoolDispatcherTest, NoMoreThreadsSpinForAnswersAtOnceThanMayLinger)
{
    if (!SpinsForAnswersHere())
    {
        GTEST_SKIP() << "threads spin for answers on four cores or more";
    }
    // Three threads end turns that sent calls at the same moment; at most two (the most that
    // ever linger) spin at once, the others leave the cores to the threads the answers come
    // through. A thread slow to end its turn may spin once the others have stopped: the cap is
    // on spinners at once, not on spins.
    ClientDispatcher dispatcher(3);
    std::vector<std::shared_ptr<FunctionHost>> hosts;
    for (int i = 0; i < 3; ++i)
    {
        hosts.push_back(std::make_shared<FunctionHost>(dispatcher));
    }
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    int left = 0;
    for (const auto& host : hosts)
    {
        host->GetMailbox().Push(std::make_unique<FunctionMessage>([&] {
            {
                std::unique_lock guard(lock);
                ++arrived;
                changed.notify_all();
                // Bounded: should two hosts share a thread, the test fails instead of hanging.
                changed.wait_for(guard, std::chrono::seconds(5), [&] { return arrived == 3; });
                ++left;
                changed.notify_all();
            }
            AwaitedAnswer::Note();
        }));
        dispatcher.Schedule(host, nullptr);
    }
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return left == 3; }));
        ASSERT_EQ(arrived, 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(dispatcher.GetMostAnswerSpinnersAtOnce(), 2u);
}
