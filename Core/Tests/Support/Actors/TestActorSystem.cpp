/*
 * Runs actors on the calling thread and keeps delayed messages in a map ordered by virtual due
 * time. AdvanceTime takes them out one by one and lets the dispatcher run between deliveries,
 * while WaitForActors drives the same dispatcher during a stop.
 */
#include "Support/Actors/TestActorSystem.h"

namespace {
std::unique_ptr<ManualDispatcher> MakeDispatcher(ManualDispatcher*& keep)
{
    auto dispatcher = std::make_unique<ManualDispatcher>();
    keep = dispatcher.get();
    return dispatcher;
}
} // namespace

TestActorSystem::TestActorSystem()
    : ActorSystem(MakeDispatcher(m_dispatcher))
{}

TestActorSystem::~TestActorSystem()
{
    // Stopped here, while the waits still run the actors on this thread.
    Stop(300);
    m_delayed.clear();
}

void TestActorSystem::SendDelayed(std::int64_t delayMs, ActorRef target,
                                  std::unique_ptr<Message> message)
{
    if (delayMs <= 0)
    {
        target->Tell(std::move(message), nullptr);
        return;
    }
    if (m_delayedClosed)
    {
        ProcessDeadLetter(target, std::move(message));
        return;
    }
    // The sequence number keeps equal due times apart: at time 100, two delays of 50 become (150,
    // 0) and (150, 1), delivered in sending order.
    m_delayed.emplace(std::make_pair(m_now + delayMs, m_sequence++),
                      Delayed{std::move(target), std::move(message)});
}

void TestActorSystem::CloseDelayedMessages()
{
    m_delayedClosed = true;
    // Emptied before the dead letters go out, so that the loop walks a map no later call can
    // change.
    auto left = std::move(m_delayed);
    m_delayed.clear();
    for (auto& [due, delayed] : left)
    {
        ProcessDeadLetter(delayed.target, std::move(delayed.message));
    }
}

void TestActorSystem::AdvanceTime(std::int64_t ms)
{
    const std::int64_t until = m_now + ms;
    RunUntilIdle();
    // The earliest entry is looked up afresh each round, since the actors just run may have added
    // one: advancing from 0 to 100, a message due at 40 whose handler sends with delay 30 gets
    // that one at 70, in the same call.
    while (!m_delayed.empty() && m_delayed.begin()->first.first <= until)
    {
        auto next = m_delayed.begin();
        m_now = next->first.first;
        Delayed due = std::move(next->second);
        m_delayed.erase(next);
        due.target->Tell(std::move(due.message), nullptr);
        RunUntilIdle();
    }
    m_now = until;
}

bool TestActorSystem::WaitForActors(std::unique_lock<std::recursive_mutex>& lock, Clock::time_point,
                                    const std::function<bool()>& done)
{
    while (!done())
    {
        lock.unlock();
        const bool ran = m_dispatcher->RunOneBatch();
        lock.lock();
        // With no batch to run, waiting longer on this thread would change nothing, so the
        // deadline is not used.
        if (!ran)
        {
            return done();
        }
    }
    return true;
}
