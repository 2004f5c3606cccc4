#pragma once

#include "Actors/ActorSystem.h"
#include "Support/Actors/ManualDispatcher.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

// An actor system for tests whose only dispatcher is a ManualDispatcher run by the test thread,
// and whose delayed messages wait on a virtual clock that only AdvanceTime moves. Stop and
// StopActor run the actors on the calling thread while they wait; a stop that cannot complete
// ends in Terminate, which a test may override.
class TestActorSystem : public ActorSystem
{
public:
    TestActorSystem();
    ~TestActorSystem() override;

    ManualDispatcher& GetDispatcher() { return *m_dispatcher; }

    // Runs every ready actor until none is left; returns the batches run.
    std::size_t RunUntilIdle() { return m_dispatcher->RunUntilIdle(); }
    bool RunOneBatch() { return m_dispatcher->RunOneBatch(); }

    // Virtual milliseconds since construction.
    std::int64_t Now() const { return m_now; }

    // Moves the virtual clock on by `ms`, delivering each delayed message when its time comes
    // (in the order of their due times, equal times in sending order) and running the actors
    // until idle after each delivery; finally runs the actors until idle.
    void AdvanceTime(std::int64_t ms);

    // Number of delayed messages not yet due.
    std::size_t PendingDelayedCount() const { return m_delayed.size(); }

    void SendDelayed(std::int64_t delayMs, ActorRef target,
                     std::unique_ptr<Message> message) override;

protected:
    void CloseDelayedMessages() override;
    bool WaitForActors(std::unique_lock<std::recursive_mutex>& lock, Clock::time_point deadline,
                       const std::function<bool()>& done) override;

private:
    struct Delayed
    {
        ActorRef target;
        std::unique_ptr<Message> message;
    };

    ManualDispatcher* m_dispatcher;
    std::int64_t m_now = 0;
    std::uint64_t m_sequence = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, Delayed> m_delayed;
    bool m_delayedClosed = false;
};
