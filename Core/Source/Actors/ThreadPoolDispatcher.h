#pragma once

#include "Actors/Dispatcher.h"
#include "Actors/DrainStandby.h"
#include "Actors/PriorityMailbox.h"
#include "Actors/ReadyQueue.h"
#include "Actors/ThreadPool.h"
#include "Common/Thread/WaitableWord.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// Threading policy of the client's dispatcher; it adds no state.
struct ClientThreading
{};

// The system's dispatcher: hosts with mail wait in a ready queue and the threads of its own pool
// take them in turn, each running at most ReadyQueue::BatchSize messages of one host before the
// host goes to the back of the queue. A thread keeps its host while no other host waits. A
// message sent from one of its hosts to another wakes a second thread only when one is idle and
// none is on its way already (with fewer than four cores, nor while one spins): otherwise the
// sending thread picks the receiver up after its batch, but the receiver must not wait for the
// sender's work while threads idle. A send that ends the sender's turn (TurnEndingSend: a task
// parking on its answer, a callable actor's answer) to a host that is then the only one waiting
// wakes nobody: the sending thread runs the receiver next, so a conversation between actors
// stays on one thread. Should the turn go on after all, the wake-up is made before the thread
// runs actor code again.
//
// A thread whose drain finds the queue empty lingers for new hosts for LingerTime before it parks
// in the pool, so that calls in quick succession find a thread ready: a host queued from outside
// the drain loops (another thread, a timer) while one lingers is handed to it instead of waking a
// parked thread. A lingering thread spins for LingerSpinTime only (not at all with fewer than
// four cores) and then sleeps until the hand-off wakes it: a spinner would hold a core that the
// thread it waits for, or one just woken, may need, and on a busy machine the scheduler gives
// that thread the core at its next tick only. Few threads linger at once: a quarter of the
// cores, at least one and at most two, none on a single core.
//
// A thread whose turns sent a call that an answer from outside the process will follow
// (AwaitedAnswer) first spins for that answer, until AnswerLingerTime has passed since the call,
// whatever the number of lingering threads (though no more spin at once than may linger): a host
// queued from outside goes to such a spinner before any lingerer, so the answer of a call over a
// fast network reaches a running thread instead of paying a sleeping thread's wake-up, which
// costs as much again as the network's way there and back on loopback. The spinner stops after
// answers kept coming later than that (AnswerSpinHistory), as over a slow network, and does not
// spin on fewer than four cores.
//
// On a single core no send made inside a drain loop wakes a thread: the woken thread could only
// take the core from the sender and race it for the receiver, which the sending thread takes
// after its turn anyway. Should the sending thread block with hosts queued, a standby thread of
// idle priority (DrainStandby), which gets the core just then, wakes a thread for them.
template <typename MailboxType, typename ThreadingPolicy>
class ThreadPoolDispatcher : public Dispatcher
{
public:
    // `threadCount` 0 sizes the pool automatically (ThreadPool::AutomaticThreadCount).
    explicit ThreadPoolDispatcher(std::uint32_t threadCount = 0);
    // Releases the queued hosts (their remaining messages are not run), then stops and joins the
    // pool. Must not run on one of the pool's threads.
    ~ThreadPoolDispatcher() override;

    void Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender) override;
    void RunNow(const std::shared_ptr<MessageInvoker>& host) override;
    std::unique_ptr<Mailbox> CreateMailbox() override;

    std::size_t GetThreadCount() const { return m_pool.GetThreadCount(); }

    // How long a spin for an awaited answer may last, counted from the call.
    static constexpr std::chrono::microseconds AnswerLingerTime{100};

    // Lingers spent spinning for an awaited answer, and those a host was handed in; for tests.
    std::uint64_t GetAnswerSpins() const { return m_answerSpins.load(std::memory_order_relaxed); }
    std::uint64_t GetCaughtAnswerSpins() const
    {
        return m_caughtAnswerSpins.load(std::memory_order_relaxed);
    }
    // The threads spinning for answers now, unclaimed; for tests.
    std::uint32_t GetAnswerSpinnersNow() const
    {
        return m_answerSpinners.load(std::memory_order_acquire);
    }
    // The most threads that spun for answers at once, unclaimed; for tests.
    std::uint32_t GetMostAnswerSpinnersAtOnce() const
    {
        return m_mostAnswerSpinners.load(std::memory_order_relaxed);
    }

private:
    // REQUIRES: the caller holds the host's scheduling flag, which passes to the queue.
    void EnqueueMailbox(std::shared_ptr<MessageInvoker> host, ActorHostBase* sender);
    // Queues the host and ends the standby's sleep when it waited for a host.
    ReadyQueue::Pushed Queue(std::shared_ptr<MessageInvoker> host);
    // The standby's look: wakes a thread when hosts wait while the threads that drain make no
    // progress and the last of them is blocked.
    DrainStandby::Look LookAsStandby();
    void DrainReadyQueue();
    // Has a parked thread drain the queue: at once, or after the drains asked for earlier.
    void WakeThread();
    // Posts one drain to the pool; the drain first passes on the wake-ups asked for meanwhile.
    void PostDrain();
    // For a drain that starts: takes its own wake-up and posts the next drain when another
    // host waits for a thread; wake-ups no host needs any more are dropped.
    void PassOnWakeups();
    // WakeThread unless a wake-up is pending or every thread drains.
    void WakeIdleThread();
    static void WakeOwed(void* dispatcher);
    // Waits until a host is handed to a lingering thread or the linger time passes (not at all
    // once the pool stopped). True when this thread must drain again: a host is queued, or a
    // sender counted on a lingering thread.
    bool Linger();
    // Hands the host just queued to a lingering thread, waking it; false when none lingers.
    bool ClaimLingering();
    // Takes one count of lingering (or answer-spinning) threads: a sender's claim for the host
    // it just queued, or a lingerer's withdrawal. False when the count is 0.
    static bool TakeCount(std::atomic<std::uint32_t>& count);
    // Spins for an awaited answer when this thread's latest call is recent enough to be worth
    // it and answers came within the spin lately; without the cap on lingering threads, as a
    // spinner costs no wake-up. Empty when it did not spin, else whether this thread must drain.
    std::optional<bool> SpinForAnswer();

    static constexpr std::chrono::microseconds LingerTime{50};
    static constexpr std::chrono::microseconds LingerSpinTime{5};

    ThreadPool m_pool;
    ReadyQueue m_ready;
    std::atomic<std::uint32_t> m_draining{0};  // threads inside DrainReadyQueue
    std::atomic<std::uint32_t> m_wakeups{0};   // drains asked for and not yet started
    std::atomic<std::uint32_t> m_lingering{0}; // threads lingering and not claimed by a sender
    WaitableWord m_claims;                     // hosts handed to lingering threads so far
    std::uint32_t m_maxLingering;              // threads allowed to linger at once
    bool m_fewCores;                           // fewer than four: lingerers do not spin
    std::atomic<std::uint64_t> m_batches{0};   // batches started, counted while a standby runs
    std::atomic<pid_t> m_drainer{0};           // the thread that started the last of them
    std::uint64_t m_standbyBatches = 0;        // m_batches at the standby's last look
    bool m_standbySawBatches = false;          // that look found hosts queued
    // Only on a single core; declared last, so that it stops before what it looks at goes.
    std::unique_ptr<DrainStandby> m_standby;
    std::atomic<std::uint32_t> m_answerSpinners{0}; // threads spinning for an answer, unclaimed
    std::atomic<std::uint32_t> m_answerClaims{0};   // hosts handed to them so far
    std::atomic<std::uint64_t> m_answerSpins{0};
    std::atomic<std::uint64_t> m_caughtAnswerSpins{0};
    std::atomic<std::uint32_t> m_mostAnswerSpinners{0};
};

using ClientDispatcher = ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;

extern template class ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;
