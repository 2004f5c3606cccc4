#pragma once

#include "Actors/Dispatcher.h"
#include "Actors/PriorityMailbox.h"
#include "Actors/ReadyQueue.h"
#include "Actors/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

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
// A thread whose drain finds the queue empty spins for new hosts for LingerTime before it parks
// in the pool, so that calls in quick succession find a thread awake: a host queued from outside
// the drain loops (another thread, a timer) while one spins is handed to it instead of waking a
// parked thread. Few threads spin at once: a quarter of the cores, at least one and at most two,
// none on a single core; with fewer than four cores a spinner yields its core between looks, as
// the thread it waits for may need it.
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

private:
    // REQUIRES: the caller holds the host's scheduling flag, which passes to the queue.
    void EnqueueMailbox(std::shared_ptr<MessageInvoker> host, ActorHostBase* sender);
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
    // Spins until a host is handed to a spinning thread or the linger time passes (not at all
    // once the pool stopped). True when this thread must drain again: a host is queued, or a
    // sender counted on a spinning thread.
    bool Linger();
    // Hands the host just queued to a spinning thread; false when none spins.
    bool ClaimLingering();
    // Takes one count of the spinning threads: a sender's claim for the host it just queued, or
    // a spinner's withdrawal. False when the count is 0.
    bool TakeLingering();

    static constexpr std::chrono::microseconds LingerTime{50};

    ThreadPool m_pool;
    ReadyQueue m_ready;
    std::atomic<std::uint32_t> m_draining{0};  // threads inside DrainReadyQueue
    std::atomic<std::uint32_t> m_wakeups{0};   // drains asked for and not yet started
    std::atomic<std::uint32_t> m_lingering{0}; // threads spinning and not claimed by a sender
    std::atomic<std::uint64_t> m_claims{0};    // hosts handed to spinning threads so far
    std::uint32_t m_maxLingering;              // threads allowed to spin at once
    bool m_yieldsWhileLingering;               // spinners give their core up between looks
};

using ClientDispatcher = ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;

extern template class ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;
