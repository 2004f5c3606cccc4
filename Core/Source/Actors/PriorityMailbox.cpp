#include "Actors/PriorityMailbox.h"

#include <mutex>

PriorityMailbox::~PriorityMailbox()
{
    // Destroyed outside the lock: destroying an unanswered query answers its caller, which may
    // send a message.
    std::array<std::deque<std::unique_ptr<Message>>, BandCount> discarded;
    {
        std::lock_guard guard(m_lock);
        for (int i = 0; i < BandCount; ++i)
        {
            discarded[i].swap(m_bands[i].messages);
        }
        m_count.store(0);
    }
}

int PriorityMailbox::BandOf(MessagePriority priority) noexcept
{
    if (priority >= 6)
    {
        return 0;
    }
    if (priority >= 1)
    {
        return 1;
    }
    if (priority >= -4)
    {
        return 2;
    }
    return 3;
}

void PriorityMailbox::Push(std::unique_ptr<Message> message)
{
    Band& band = m_bands[BandOf(message->GetPriority())];
    std::lock_guard guard(m_lock);
    band.messages.push_back(std::move(message));
    // Counted under the lock so that a concurrent Pop never sees the count below the messages.
    m_count.fetch_add(1, std::memory_order_seq_cst);
}

std::unique_ptr<Message> PriorityMailbox::Pop()
{
    std::lock_guard guard(m_lock);
    for (;;)
    {
        bool sawMessages = false;
        for (Band& band : m_bands)
        {
            if (band.messages.empty())
            {
                continue;
            }
            sawMessages = true;
            if (band.budget > 0)
            {
                --band.budget;
                std::unique_ptr<Message> message = std::move(band.messages.front());
                band.messages.pop_front();
                m_count.fetch_sub(1, std::memory_order_seq_cst);
                return message;
            }
            band.budget = BandBudget;
        }
        if (!sawMessages)
        {
            return nullptr;
        }
    }
}

bool PriorityMailbox::HasMessages() const
{
    return m_count.load(std::memory_order_seq_cst) != 0;
}
