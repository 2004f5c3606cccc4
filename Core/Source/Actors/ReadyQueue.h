#pragma once

#include "Actors/MessageInvoker.h"
#include "Common/Thread/SpinLock.h"

#include <cstddef>
#include <deque>
#include <memory>

// The hosts of a dispatcher that have mail and wait for a thread, in the order in which they
// became ready. Thread-safe; every operation holds the spin lock for a few pointer moves only.
class ReadyQueue
{
public:
    // The most messages of one host run in a row while other hosts wait.
    static constexpr std::size_t BatchSize = 10;

    // Returns how many hosts the queue holds with this one.
    std::size_t Push(std::shared_ptr<MessageInvoker> host);

    // The host at the front, or null when the queue is empty.
    std::shared_ptr<MessageInvoker> TryPop();

    bool IsEmpty();

    // How many hosts wait; may change as soon as it is read.
    std::size_t Size();

    // Releases every queued host.
    void Clear();

    // Runs one batch of the host's messages on the calling thread: up to BatchSize rounds, each
    // popping one message and invoking it; an empty pop counts as a round. Stops early when the
    // mailbox is empty. Returns the number of rounds made. A wake-up this thread owes
    // (TurnEndingSend) is paid before each message.
    // REQUIRES: the caller holds the host's scheduling flag.
    static std::size_t RunBatch(MessageInvoker& host);

private:
    SpinLock m_lock;
    std::deque<std::shared_ptr<MessageInvoker>> m_hosts;
};
