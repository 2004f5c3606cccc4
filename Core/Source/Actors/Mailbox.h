#pragma once

#include "Actors/Message.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The queue of messages of one actor host, filled from any thread and emptied by the one thread
// that runs the host. Beside the queue it carries the host's scheduling flag: 1 while the host
// sits in a dispatcher's ready queue or runs a batch, 0 otherwise. Only the thread that changed
// the flag from 0 to 1 may run the host, which is what keeps a host on one thread at a time.
class Mailbox
{
public:
    virtual ~Mailbox() = default;

    // Thread-safe. Takes ownership of a non-null message.
    virtual void Push(std::unique_ptr<Message> message) = 0;

    // REQUIRES: called only by the thread that holds the scheduling flag.
    // Returns the next message, or null when the mailbox is empty.
    virtual std::unique_ptr<Message> Pop() = 0;

    // Thread-safe; reads the message count without locking.
    virtual bool HasMessages() const = 0;

    // Changes the scheduling flag from 0 to 1; true when this call did it.
    bool TrySchedule() noexcept
    {
        std::int32_t expected = 0;
        return m_scheduled.compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
    }

    // REQUIRES: the caller holds the scheduling flag.
    // Gives the flag up and takes it back when messages are waiting. Returns true when the caller
    // holds the flag again and has messages to run; false when the flag stays released (the
    // mailbox was empty, or a concurrent pusher took the flag and queued the host itself). The
    // flag is cleared before the count is read, so a push racing with the release is never lost.
    bool ReleaseAndReclaim() noexcept
    {
        m_scheduled.store(0, std::memory_order_seq_cst);
        return HasMessages() && TrySchedule();
    }

    bool IsScheduled() const noexcept { return m_scheduled.load(std::memory_order_seq_cst) != 0; }

private:
    std::atomic<std::int32_t> m_scheduled{0};
};
