#pragma once

#include "Actors/Dispatcher.h"
#include "Actors/ReadyQueue.h"

#include <cstddef>
#include <memory>

// A dispatcher without threads: hosts with mail wait in a ready queue until the test thread
// runs them, one batch at a time, with the same batch rules as the system's dispatcher. Any
// thread may send; only the test thread runs, so every interleaving is reproducible.
class ManualDispatcher : public Dispatcher
{
public:
    ~ManualDispatcher() override;

    void Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender) override;
    void RunNow(const std::shared_ptr<MessageInvoker>& host) override;
    std::unique_ptr<Mailbox> CreateMailbox() override;

    // Runs one batch of the host at the front of the ready queue; false when none was ready.
    bool RunOneBatch();

    // Runs batches until no host is ready; returns the number of batches run. Throws
    // std::runtime_error after `maxBatches` batches, so that a test with a message loop fails
    // instead of hanging.
    std::size_t RunUntilIdle(std::size_t maxBatches = 1000000);

    bool IsIdle() { return m_ready.IsEmpty(); }

private:
    ReadyQueue m_ready;
};
