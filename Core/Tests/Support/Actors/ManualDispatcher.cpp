#include "Support/Actors/ManualDispatcher.h"

#include "Actors/PriorityMailbox.h"

#include <stdexcept>

ManualDispatcher::~ManualDispatcher()
{
    m_ready.Clear();
}

void ManualDispatcher::Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase*)
{
    if (host->GetMailbox().TrySchedule())
    {
        m_ready.Push(host);
    }
}

void ManualDispatcher::RunNow(const std::shared_ptr<MessageInvoker>& host)
{
    Mailbox& mailbox = host->GetMailbox();
    if (mailbox.HasMessages() && mailbox.TrySchedule())
    {
        ReadyQueue::RunBatch(*host);
        m_ready.Push(host);
    }
}

std::unique_ptr<Mailbox> ManualDispatcher::CreateMailbox()
{
    return std::make_unique<PriorityMailbox>();
}

bool ManualDispatcher::RunOneBatch()
{
    std::shared_ptr<MessageInvoker> host = m_ready.TryPop();
    if (!host)
    {
        return false;
    }
    Mailbox& mailbox = host->GetMailbox();
    if (!mailbox.ReleaseAndReclaim())
    {
        return true;
    }
    ReadyQueue::RunBatch(*host);
    if (mailbox.HasMessages() || mailbox.ReleaseAndReclaim())
    {
        m_ready.Push(std::move(host));
    }
    return true;
}

std::size_t ManualDispatcher::RunUntilIdle(std::size_t maxBatches)
{
    std::size_t batches = 0;
    while (RunOneBatch())
    {
        if (++batches >= maxBatches)
        {
            throw std::runtime_error("ManualDispatcher: the actors did not become idle");
        }
    }
    return batches;
}
