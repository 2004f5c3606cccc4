#pragma once

#include "Actors/Mailbox.h"
#include "Common/Thread/SpinLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>

// A mailbox of four priority bands: 0 for priorities 6 and above, 1 for 1 to 5, 2 for -4 to 0 and
// 3 for -5 and below. Higher bands win, but each band has a budget of 2 that counts the messages
// it serves and is restored only when the band is passed over with its budget spent, so a band
// serves at most two messages in a row before the next lower band with messages gets one. A band
// that alone has messages is never held back.
class PriorityMailbox : public Mailbox
{
public:
    static constexpr int BandCount = 4;
    static constexpr std::int32_t BandBudget = 2;

    PriorityMailbox() = default;
    // Destroys every message still queued.
    ~PriorityMailbox() override;

    void Push(std::unique_ptr<Message> message) override;
    std::unique_ptr<Message> Pop() override;
    bool HasMessages() const override;

    // The band that holds messages of the given priority.
    static int BandOf(MessagePriority priority) noexcept;

private:
    struct Band
    {
        std::deque<std::unique_ptr<Message>> messages;
        std::int32_t budget = BandBudget;
    };

    SpinLock m_lock;
    std::array<Band, BandCount> m_bands;
    std::atomic<std::int32_t> m_count{0};
};
