#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorRef.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

// Calls one method of one target actor with each of a stream of work items, at most a number of
// calls at a time; the other items wait in arrival order. The outcome of a call is not looked
// at: a failed call frees its slot like a successful one. Belongs to its owner actor: items are
// submitted and completions run on the owner's host, so nothing locks.
template <typename I, typename T>
class AsyncMethodThrottler
{
public:
    using Method = void (I::*)(std::unique_ptr<T>);

    // `context` is the sender of the calls, so their replies come back to it; null means the
    // actor of CurrentActor() at the time of sending.
    AsyncMethodThrottler(Actor* context, ActorRef target, Method method, std::uint32_t maxInFlight)
        : m_state(std::make_shared<State>())
    {
        m_state->context = context;
        m_state->target = std::move(target);
        m_state->method = method;
        m_state->maxInFlight = maxInFlight;
    }

    AsyncMethodThrottler(const AsyncMethodThrottler&) = delete;
    AsyncMethodThrottler& operator=(const AsyncMethodThrottler&) = delete;

    // Sends the item now when a slot is free, else queues it. Throws ActorStoppedException after
    // Stop or when the target is empty (an owner already gone when the throttler was made).
    void Async(std::unique_ptr<T> item)
    {
        if (m_state->stopped)
        {
            THROW_EXCEPTION(ActorStoppedException());
        }
        if (m_state->inFlight < m_state->maxInFlight)
        {
            DoTell(std::move(item));
            return;
        }
        m_state->queue.push_back(std::move(item));
    }

    // Sends one item at priority 0, taking a slot until its reply reaches the sender. Throws
    // ActorStoppedException after Stop or when the target is empty; the item is then released.
    void DoTell(std::unique_ptr<T> item)
    {
        if (m_state->stopped)
        {
            THROW_EXCEPTION(ActorStoppedException());
        }
        Tell(m_state, std::move(item));
    }

    // Refuses further items, destroys the queued ones and releases the target. An owner that
    // throttles calls to itself would otherwise be kept alive by its own throttler after it
    // stopped. Calls in flight are not recalled: their completions find an empty queue.
    void Stop()
    {
        m_state->stopped = true;
        m_state->queue.clear();
        m_state->target.reset();
    }

    bool IsStopped() const { return m_state->stopped; }
    std::uint32_t GetInFlight() const { return m_state->inFlight; }
    std::size_t GetQueuedCount() const { return m_state->queue.size(); }

private:
    // Shared with the continuations of calls in flight, which may outlive the throttler.
    struct State
    {
        Actor* context = nullptr;
        ActorRef target;
        Method method = nullptr;
        std::uint32_t maxInFlight = 0;
        std::uint32_t inFlight = 0;
        std::deque<std::unique_ptr<T>> queue;
        bool stopped = false;
    };

    static void Tell(const std::shared_ptr<State>& state, std::unique_ptr<T> item)
    {
        if (!state->target)
        {
            THROW_EXCEPTION(ActorStoppedException());
        }
        // The item moves into the method when the call runs (MakeMethodCall hands a move-only
        // argument over then).
        std::unique_ptr<MethodCallBase> call = MakeMethodCall(state->method, std::move(item));
        auto promise = std::make_unique<Promise<void>>(state->target);
        FutureRef<void> future = promise->GetTypedFuture();
        Actor* sender = state->context != nullptr ? state->context : CurrentActor();
        auto query =
            std::make_unique<Query<void>>(sender->GetSelf(), std::move(call), std::move(promise));
        std::weak_ptr<State> weak = state;
        future->SetThen([weak](FutureMessage*) {
            if (std::shared_ptr<State> owner = weak.lock())
            {
                OnCompleted(owner);
            }
        });
        state->target->Tell(std::move(query), nullptr);
        ++state->inFlight;
    }

    static void OnCompleted(const std::shared_ptr<State>& state)
    {
        --state->inFlight;
        if (!state->queue.empty() && state->inFlight < state->maxInFlight)
        {
            std::unique_ptr<T> next = std::move(state->queue.front());
            state->queue.pop_front();
            Tell(state, std::move(next));
        }
    }

    std::shared_ptr<State> m_state;
};
