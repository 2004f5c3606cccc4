#include "Actors/ThreadPoolDispatcher.h"

#include "Actors/ActorHostBase.h"
#include "Actors/AnswerSpinHistory.h"
#include "Actors/AwaitedAnswer.h"
#include "Actors/Spinning.h"
#include "Actors/TurnEndingSend.h"
#include "Common/Profile/ProfileScope.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <optional>
#include <thread>

namespace {
// More lingering threads than this only cost wake-ups: a burst of hosts wakes parked threads.
constexpr std::uint32_t MaxLingeringThreads = 2;

// The dispatcher whose drain loop runs on this thread, if any. A host queued by a sender that
// runs inside that loop is picked up by this thread when its batch ends, so no thread is woken.
thread_local const Dispatcher* t_drainingDispatcher = nullptr;
// The host whose batch that drain loop runs, while it runs one.
thread_local const MessageInvoker* t_runningHost = nullptr;

class DrainScope
{
public:
    explicit DrainScope(const Dispatcher* dispatcher)
        : m_previous(t_drainingDispatcher)
    {
        t_drainingDispatcher = dispatcher;
    }
    ~DrainScope() { t_drainingDispatcher = m_previous; }
    DrainScope(const DrainScope&) = delete;
    DrainScope& operator=(const DrainScope&) = delete;

private:
    const Dispatcher* m_previous;
};

std::uint32_t MaxLingering(std::uint32_t threads)
{
    const std::uint32_t cores = UsableCores();
    if (cores < 2)
    {
        return 0;
    }
    return std::min({threads, std::max(1u, cores / 4), MaxLingeringThreads});
}

template <typename LookAsStandby>
std::unique_ptr<DrainStandby> StandbyOnOneCore(LookAsStandby look)
{
    if (UsableCores() != 1)
    {
        return nullptr;
    }
    return std::make_unique<DrainStandby>(std::move(look));
}
} // namespace

template <typename MailboxType, typename ThreadingPolicy>
ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::ThreadPoolDispatcher(std::uint32_t threadCount)
    : m_pool(threadCount)
    , m_maxLingering(MaxLingering(static_cast<std::uint32_t>(m_pool.GetThreadCount())))
    , m_fewCores(UsableCores() < 4)
    , m_standby(StandbyOnOneCore([this] { return LookAsStandby(); }))
{}

template <typename MailboxType, typename ThreadingPolicy>
ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::~ThreadPoolDispatcher()
{
    m_ready.Clear();
    m_pool.StopAndJoin();
    // The pool's threads read the standby and notify it until they are joined. The standby's
    // last looks meanwhile at most post a drain that the stopped pool never runs.
    m_standby.reset();
    m_ready.Clear();
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::Schedule(
    const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender)
{
    if (host->GetMailbox().TrySchedule())
    {
        EnqueueMailbox(host, sender);
    }
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::RunNow(
    const std::shared_ptr<MessageInvoker>& host)
{
    Mailbox& mailbox = host->GetMailbox();
    if (mailbox.HasMessages() && mailbox.TrySchedule())
    {
        ReadyQueue::RunBatch(*host);
        EnqueueMailbox(host, nullptr);
    }
}

template <typename MailboxType, typename ThreadingPolicy>
std::unique_ptr<Mailbox> ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::CreateMailbox()
{
    return std::make_unique<MailboxType>();
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::EnqueueMailbox(
    std::shared_ptr<MessageInvoker> host, ActorHostBase* sender)
{
    PROFILE_FUNCTION();
    const MessageInvoker* receiver = host.get();
    const std::size_t queued = Queue(std::move(host)).queued;
    if (m_standby != nullptr && t_drainingDispatcher == this)
    {
        // One core: this thread drains the queue to its end before it parks.
        return;
    }
    if (sender != nullptr && sender->GetDispatcher() == this && t_drainingDispatcher == this)
    {
        // The sender's turn ends right after this send, and it has no message left: this thread
        // takes the receiver next, so waking another would only cost a futex call here and a
        // race for the receiver there. The wake-up is owed until then.
        if (queued == 1 && TurnEndingSend::IsActive() && sender == t_runningHost &&
            !sender->GetMailbox().HasMessages())
        {
            TurnEndingSend::Owe(&WakeOwed, this, receiver);
            return;
        }
        WakeIdleThread();
        return;
    }
    if (!ClaimLingering())
    {
        WakeThread();
    }
}

template <typename MailboxType, typename ThreadingPolicy>
ReadyQueue::Pushed
ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::Queue(std::shared_ptr<MessageInvoker> host)
{
    const ReadyQueue::Pushed pushed = m_ready.Push(std::move(host));
    if (pushed.standbyWaited)
    {
        m_standby->Notify();
    }
    return pushed;
}

template <typename MailboxType, typename ThreadingPolicy>
DrainStandby::Look ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::LookAsStandby()
{
    if (m_ready.MarkStandbyIfEmpty())
    {
        m_standbySawBatches = false;
        return DrainStandby::Look::Empty;
    }
    // Hosts wait and no batch started since the last look: the thread that drained last is
    // blocked, or merely lost the core to another thread or process and takes its turn later.
    // Only in the first case does anyone need waking; a look that comes first only counts.
    const std::uint64_t batches = m_batches.load(std::memory_order_relaxed);
    const bool stalled = m_standbySawBatches && batches == m_standbyBatches;
    m_standbyBatches = batches;
    m_standbySawBatches = true;
    if (stalled && m_wakeups.load(std::memory_order_seq_cst) == 0 && !m_ready.IsEmpty() &&
        !DrainStandby::ThreadIsRunnable(m_drainer.load(std::memory_order_relaxed)))
    {
        WakeThread();
    }
    return DrainStandby::Look::Queued;
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::WakeIdleThread()
{
    // This thread takes the host after its batch, unless the batch blocks; so wake an idle
    // thread unless every thread is busy or a wake-up is pending (it drains the whole queue,
    // which holds the host already). A lingering thread is left alone: it would take the host
    // at once and move the conversation between the two actors to another core, which costs
    // more than this thread running both.
    if (m_wakeups.load(std::memory_order_seq_cst) != 0 ||
        m_draining.load(std::memory_order_seq_cst) >= m_pool.GetThreadCount())
    {
        return;
    }
    // On few cores a lingerer would take the host to a core of its own, and a woken thread
    // would compete for the cores; the lingerer looks at the queue when its wait ends, so the
    // host waits LingerTime at most should this thread's batch block.
    if (m_fewCores && m_lingering.load(std::memory_order_seq_cst) != 0)
    {
        return;
    }
    WakeThread();
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::WakeOwed(void* dispatcher)
{
    static_cast<ThreadPoolDispatcher*>(dispatcher)->WakeIdleThread();
}

template <typename MailboxType, typename ThreadingPolicy>
bool ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::ClaimLingering()
{
    // A thread spinning for an answer first: nobody sleeps on its claims, so handing it the host
    // costs no system call.
    if (TakeCount(m_answerSpinners))
    {
        m_answerClaims.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    if (!TakeCount(m_lingering))
    {
        return false;
    }
    m_claims.Advance();
    return true;
}

template <typename MailboxType, typename ThreadingPolicy>
bool ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::TakeCount(
    std::atomic<std::uint32_t>& count)
{
    // A sender's claim follows its push: a lingerer that finds itself claimed drains and finds
    // the host.
    std::uint32_t value = count.load(std::memory_order_acquire);
    while (value != 0)
    {
        if (count.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        {
            return true;
        }
    }
    return false;
}

template <typename MailboxType, typename ThreadingPolicy>
bool ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::Linger()
{
    if (m_pool.IsStopped())
    {
        return false;
    }
    if (const std::optional<bool> served = SpinForAnswer())
    {
        if (*served)
        {
            return true;
        }
    }
    if (m_lingering.load(std::memory_order_relaxed) >= m_maxLingering)
    {
        return false;
    }
    m_lingering.fetch_add(1, std::memory_order_acq_rel);
    const std::uint32_t claims = m_claims.Load();
    // A claim within a hand-off's time is caught spinning; past it this thread sleeps and the
    // claim wakes it. A stop of the pool is not watched here (asking takes the pool's lock,
    // which every wake-up needs): it waits for the linger time at most.
    const bool claimed =
        !m_fewCores && SpinFor(LingerSpinTime, false, [&] { return m_claims.Load() != claims; });
    if (!claimed)
    {
        m_claims.WaitWhile(claims, LingerTime - LingerSpinTime);
    }
    // Withdrawing fails when every remaining count was claimed by a sender that then posted no
    // wake-up: this thread must serve that host.
    if (TakeCount(m_lingering))
    {
        return !m_ready.IsEmpty();
    }
    return true;
}

template <typename MailboxType, typename ThreadingPolicy>
std::optional<bool> ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::SpinForAnswer()
{
    if (m_fewCores)
    {
        return std::nullopt;
    }
    const auto left = AwaitedAnswer::LastSent() + AnswerLingerTime - AwaitedAnswer::Clock::now();
    // No shorter than the usual spin, which follows anyway.
    if (left <= LingerSpinTime)
    {
        return std::nullopt;
    }
    // The pool's threads run only this dispatcher's drains, so the history is theirs alone.
    thread_local AnswerSpinHistory history;
    if (!history.ShouldSpin())
    {
        return std::nullopt;
    }
    // No more spinners than lingerers, so that threads waiting for answers never hold every core
    // the answers need to come in. The place is taken in the same step as the count is checked:
    // turns that end together would otherwise all pass the check before any of them counted.
    std::uint32_t spinners = m_answerSpinners.load(std::memory_order_acquire);
    do
    {
        if (spinners >= m_maxLingering)
        {
            return std::nullopt;
        }
    } while (!m_answerSpinners.compare_exchange_weak(
        spinners, spinners + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    std::uint32_t most = m_mostAnswerSpinners.load(std::memory_order_relaxed);
    while (most < spinners + 1 && !m_mostAnswerSpinners.compare_exchange_weak(
                                      most, spinners + 1, std::memory_order_relaxed))
    {}
    const std::uint32_t claims = m_answerClaims.load(std::memory_order_acquire);
    SpinFor(left, false, [&] { return m_answerClaims.load(std::memory_order_acquire) != claims; });
    // As for a lingerer: a claim takes the count before it moves the claims on, so a thread that
    // cannot withdraw was handed a host, queued before the claim.
    const bool claimed = !TakeCount(m_answerSpinners);
    history.Record(claimed);
    m_answerSpins.fetch_add(1, std::memory_order_relaxed);
    if (claimed)
    {
        m_caughtAnswerSpins.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return !m_ready.IsEmpty();
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::WakeThread()
{
    // Asio wakes one more thread whenever a thread takes a handler while another waits behind
    // it, so two drains queued at once woke a third thread for nothing. One drain at a time
    // waits in the pool's queue; the drain that starts posts the next one asked for.
    if (m_wakeups.fetch_add(1, std::memory_order_seq_cst) == 0)
    {
        PostDrain();
    }
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::PostDrain()
{
    boost::asio::post(m_pool.GetIoContext(), [this] {
        m_draining.fetch_add(1, std::memory_order_seq_cst);
        PassOnWakeups();
        DrainReadyQueue();
        while (Linger())
        {
            DrainReadyQueue();
        }
        m_draining.fetch_sub(1, std::memory_order_seq_cst);
    });
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::PassOnWakeups()
{
    // This thread drains the whole queue before it parks, so every host queued by now is
    // served; another thread is worth waking only when a second host waits beside the one
    // this thread takes first. A wake-up asked for after the exchange posts its own drain.
    std::uint32_t asked = m_wakeups.load(std::memory_order_seq_cst);
    for (;;)
    {
        const std::uint32_t left = asked > 1 && m_ready.Size() > 1 ? asked - 1 : 0;
        if (m_wakeups.compare_exchange_weak(asked, left, std::memory_order_seq_cst))
        {
            if (left != 0)
            {
                PostDrain();
            }
            return;
        }
    }
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::DrainReadyQueue()
{
    DrainScope scope(this);
    while (std::shared_ptr<MessageInvoker> host = m_ready.TryPop())
    {
        TurnEndingSend::Forgive(this, host.get());
        Mailbox& mailbox = host->GetMailbox();
        if (!mailbox.ReleaseAndReclaim())
        {
            continue;
        }
        for (;;)
        {
            if (m_standby != nullptr)
            {
                // Progress is all the standby asks about: a lost count between two threads
                // that drain at once does not matter, a locked increment here would.
                m_batches.store(m_batches.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
                m_drainer.store(DrainStandby::CurrentThreadId(), std::memory_order_relaxed);
            }
            t_runningHost = host.get();
            ReadyQueue::RunBatch(*host);
            t_runningHost = nullptr;
            if (m_ready.IsEmpty())
            {
                // Nobody else waits: keep the host on this thread while it has mail.
                if (mailbox.ReleaseAndReclaim())
                {
                    continue;
                }
                break;
            }
            // Others wait: the host goes to the back of the queue. One without mail gives up its
            // flag here rather than waking a thread just to find its mailbox empty. A spinning
            // thread is not handed the host: two hosts taking turns would then run on two cores
            // and pass every message between them.
            if (mailbox.HasMessages() || mailbox.ReleaseAndReclaim())
            {
                Queue(std::move(host));
                // On one core this thread takes it again after the others.
                if (m_standby == nullptr)
                {
                    WakeThread();
                }
            }
            break;
        }
    }
    // Whoever took the host this thread was left no longer waits for it.
    TurnEndingSend::Forgive(this, nullptr);
}

template class ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;
