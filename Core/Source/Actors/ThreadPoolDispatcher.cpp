#include "Actors/ThreadPoolDispatcher.h"

#include "Actors/ActorHostBase.h"
#include "Common/Profile/ProfileScope.h"

#include <boost/asio/post.hpp>

namespace {
// The dispatcher whose drain loop runs on this thread, if any. A host queued by a sender that
// runs inside that loop is picked up by this thread when its batch ends, so no thread is woken.
thread_local const Dispatcher* t_drainingDispatcher = nullptr;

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
} // namespace

template <typename MailboxType, typename ThreadingPolicy>
ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::ThreadPoolDispatcher(std::uint32_t threadCount)
    : m_pool(threadCount)
{}

template <typename MailboxType, typename ThreadingPolicy>
ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::~ThreadPoolDispatcher()
{
    m_ready.Clear();
    m_pool.StopAndJoin();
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
    m_ready.Push(std::move(host));
    if (sender != nullptr && sender->GetDispatcher() == this && t_drainingDispatcher == this)
    {
        // This thread takes the host after its batch, unless the batch blocks; so wake an idle
        // thread unless every thread is busy or a wake-up is pending (it drains the whole queue,
        // which holds the host already).
        if (m_wakeups.load(std::memory_order_seq_cst) != 0 ||
            m_draining.load(std::memory_order_seq_cst) >= m_pool.GetThreadCount())
        {
            return;
        }
    }
    WakeThread();
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::WakeThread()
{
    m_wakeups.fetch_add(1, std::memory_order_seq_cst);
    boost::asio::post(m_pool.GetIoContext(), [this] {
        m_draining.fetch_add(1, std::memory_order_seq_cst);
        m_wakeups.fetch_sub(1, std::memory_order_seq_cst);
        DrainReadyQueue();
        m_draining.fetch_sub(1, std::memory_order_seq_cst);
    });
}

template <typename MailboxType, typename ThreadingPolicy>
void ThreadPoolDispatcher<MailboxType, ThreadingPolicy>::DrainReadyQueue()
{
    DrainScope scope(this);
    while (std::shared_ptr<MessageInvoker> host = m_ready.TryPop())
    {
        Mailbox& mailbox = host->GetMailbox();
        if (!mailbox.ReleaseAndReclaim())
        {
            continue;
        }
        for (;;)
        {
            ReadyQueue::RunBatch(*host);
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
            // flag here rather than waking a thread just to find its mailbox empty.
            if (mailbox.HasMessages() || mailbox.ReleaseAndReclaim())
            {
                EnqueueMailbox(std::move(host), nullptr);
            }
            break;
        }
    }
}

template class ThreadPoolDispatcher<PriorityMailbox, ClientThreading>;
