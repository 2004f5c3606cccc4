#include "Actors/ReadyQueue.h"

#include "Actors/TurnEndingSend.h"

#include <mutex>

std::size_t ReadyQueue::Push(std::shared_ptr<MessageInvoker> host)
{
    std::lock_guard guard(m_lock);
    m_hosts.push_back(std::move(host));
    return m_hosts.size();
}

std::shared_ptr<MessageInvoker> ReadyQueue::TryPop()
{
    std::lock_guard guard(m_lock);
    if (m_hosts.empty())
    {
        return nullptr;
    }
    std::shared_ptr<MessageInvoker> host = std::move(m_hosts.front());
    m_hosts.pop_front();
    return host;
}

bool ReadyQueue::IsEmpty()
{
    std::lock_guard guard(m_lock);
    return m_hosts.empty();
}

std::size_t ReadyQueue::Size()
{
    std::lock_guard guard(m_lock);
    return m_hosts.size();
}

void ReadyQueue::Clear()
{
    std::deque<std::shared_ptr<MessageInvoker>> released;
    {
        std::lock_guard guard(m_lock);
        released.swap(m_hosts);
    }
    // Destroyed outside the lock: releasing the last reference destroys a host and its actor.
}

std::size_t ReadyQueue::RunBatch(MessageInvoker& host)
{
    Mailbox& mailbox = host.GetMailbox();
    std::size_t rounds = 0;
    while (rounds < BatchSize && mailbox.HasMessages())
    {
        ++rounds;
        if (std::unique_ptr<Message> message = mailbox.Pop())
        {
            // The host left to this thread must not wait behind another message.
            TurnEndingSend::Settle();
            host.Invoke(std::move(message));
        }
    }
    return rounds;
}
