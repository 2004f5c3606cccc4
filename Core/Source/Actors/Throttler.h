#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorRef.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/FutureMessage.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <list>
#include <memory>
#include <utility>

// Told of every call a Throttler sends and of every completion it sees; for the owner's
// statistics.
class ThrottlerObserver
{
public:
    virtual ~ThrottlerObserver() = default;
    virtual void OnMessageSent(const Message& message) = 0;
    virtual void OnMessageCompleted(const FutureMessage& future) = 0;
};

// Limits the method calls that one actor (its owner) sends to other actors: at most a number of
// calls in flight, and a budget of cost units refilled at a rate per second (Tick) up to the rate
// plus a burst. Calls that may not go out yet wait in four queues by priority (10, 5, 0, any
// other); a queue gets `queue credit` picks in a row before lower queues get a turn. Queued calls
// may time out; stopping fails everything still queued.
//
// A call costing more than the budget can ever hold (rate plus burst) goes out once the budget
// is full and leaves it in debt, which later refills pay off; nothing is ever stuck behind it.
//
// Belongs to its owner actor: every operation and every completion runs on the owner's host, so
// nothing locks. Must be owned by a shared pointer (Async needs one).
class Throttler : public std::enable_shared_from_this<Throttler>
{
public:
    struct ExecParams
    {
        MessagePriority priority = 0;
        std::uint64_t cost = 0;
        std::uint64_t timeout = 0; // milliseconds in a queue at most; 0 for no limit
    };

    struct QueuedCall
    {
        ActorRef target;
        std::unique_ptr<QueryMessage> message;
        MessagePriority priority;
        std::uint64_t cost;
        std::uint64_t timeout;
        std::int64_t queuedAt; // Now()
    };

    static constexpr int QueueCount = 4;

    Throttler(Actor* context, std::uint64_t maxInFlight, std::uint64_t rate, std::uint64_t burst,
              std::uint64_t queueCredit);
    // Discards queued calls without failing them.
    virtual ~Throttler();

    Throttler(const Throttler&) = delete;
    Throttler& operator=(const Throttler&) = delete;

    // Calls `method` on the target with copies of the arguments as the owner, now or when the
    // limits allow, and returns the call's future at once. When the reply reaches the owner,
    // `onComplete` runs with the future (a failure of it is logged and swallowed) and the slot
    // is freed. Throws ActorStoppedException after Stop, and std::bad_weak_ptr when the
    // throttler is not owned by a shared pointer.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    FutureRef<R> Async(const ExecParams& params, FutureMessage::CompleteCallback onComplete,
                       ActorRef target, Method method, Args&&... args)
    {
        if (m_stopped)
        {
            THROW_EXCEPTION(ActorStoppedException());
        }
        auto call = MakeMethodCall(method, std::forward<Args>(args)...);
        call->SetPriority(params.priority);
        auto promise = std::make_unique<Promise<R>>(target);
        FutureRef<R> future = promise->GetTypedFuture();
        auto query =
            std::make_unique<Query<R>>(m_context->GetSelf(), std::move(call), std::move(promise));
        InstallContinuation(future, std::move(onComplete));
        Submit(params, std::move(target), std::move(query));
        return future;
    }

    // Sends the query now when a slot and the budget allow, else queues it by its priority.
    void Submit(const ExecParams& params, ActorRef target, std::unique_ptr<QueryMessage> message);

    // For an owner that sends a call itself and sees its completion itself: when Submit would
    // send a call of that cost at once (not stopped, a slot free, the budget holding it) and no
    // observer is set, takes the slot and the cost as Submit does and returns true; the owner
    // must then call Release exactly once when the call completes. Otherwise changes nothing and
    // returns false, and the call goes through Async as before.
    bool TryReserve(const ExecParams& params);

    // A call TryReserve let out has completed: frees its slot and sends what the limits allow.
    void Release();

    // Sends, or drops as timed out, one queued call when the limits allow; true when it did.
    bool TryTellNext();

    // One call in flight has completed: frees its slot and sends what the limits allow.
    void OnMessageCompleted(FutureMessage* future);

    // Refills the budget for the time since the last tick and sends what the limits allow.
    // Returns whether the owner should tick again: true while calls wait or the budget is below
    // its cap, and for 5 seconds after that was last the case.
    bool Tick();

    void SetMaxInFlight(std::uint64_t count);
    // A new rate also fills the budget to the new cap.
    void SetRate(std::uint64_t rate);
    void SetObserver(std::shared_ptr<ThrottlerObserver> observer)
    {
        m_observer = std::move(observer);
    }

    // Refuses further calls and fails every queued one with ActorStoppedException.
    void Stop();

    // Fails every queued call with the exception; calls already sent are not touched.
    template <typename T>
    void FailAll(T exception)
    {
        const std::exception_ptr error = Wrap(std::move(exception), __PRETTY_FUNCTION__);
        for (int queue = 0; queue < QueueCount; ++queue)
        {
            FailQueue(queue, error);
        }
    }

    // Fails the queued call of that future with the exception; false when it is not queued
    // (sent or finished already).
    template <typename T>
    bool Fail(const FutureMessage* future, T exception)
    {
        return FailQueued(future, Wrap(std::move(exception), __PRETTY_FUNCTION__));
    }

    void FailQueue(int queue, const std::exception_ptr& error);

    std::uint32_t GetInFlight() const { return m_inFlight; }
    std::uint32_t GetMaxInFlight() const { return m_maxInFlight; }
    // Whether a call of that cost could never be held back, now or later: the throttler is not
    // stopped, has no cap on the calls in flight (the largest count) and the budget holds it
    // without going down. Passing such a call by the throttler changes nothing but its counts.
    bool NeverHoldsBack(std::uint64_t cost) const
    {
        return !m_stopped && m_maxInFlight == std::numeric_limits<std::uint32_t>::max() &&
               cost == 0 && m_budget >= 0;
    }
    std::uint64_t GetRate() const { return m_rate; }
    // Cost units available; negative while a call costlier than the cap is being paid off.
    std::int64_t GetBudget() const { return m_budget; }
    std::size_t GetQueuedCount() const;
    std::uint64_t GetTimedOutCount() const { return m_timedOutCount; }
    std::uint64_t GetTimedOutWaitMicroseconds() const { return m_timedOutWait; }
    std::uint64_t GetSentCount() const { return m_sentCount; }
    std::uint64_t GetSentWaitMicroseconds() const { return m_sentWait; }

protected:
    // Steady-clock time in nanoseconds.
    virtual std::int64_t Now() const;

private:
    struct Queue
    {
        std::list<QueuedCall> calls;
        std::uint8_t credit;
    };

    template <typename T>
    static std::exception_ptr Wrap(T exception, const char* function)
    {
        return std::make_exception_ptr(
            ExceptionWrapper<T>(std::move(exception), function, __FILE__, __LINE__));
    }

    void InstallContinuation(const std::shared_ptr<FutureMessage>& future,
                             FutureMessage::CompleteCallback onComplete);
    bool CanAfford(std::uint64_t cost) const;
    void Send(const ActorRef& target, std::unique_ptr<QueryMessage> message, std::uint64_t cost);
    void FailMessage(Queue& queue, std::list<QueuedCall>::iterator call,
                     const std::exception_ptr& error);
    bool FailQueued(const FutureMessage* future, const std::exception_ptr& error);
    std::int64_t Cap() const;
    static int QueueOf(MessagePriority priority);

    Actor* m_context;
    std::uint32_t m_maxInFlight;
    std::uint64_t m_rate;
    std::uint64_t m_burst;
    std::uint8_t m_queueCredit;
    std::uint64_t m_timedOutCount = 0;
    std::uint64_t m_timedOutWait = 0;
    std::uint64_t m_sentCount = 0;
    std::uint64_t m_sentWait = 0;
    std::uint32_t m_inFlight = 0;
    std::shared_ptr<ThrottlerObserver> m_observer;
    std::array<Queue, QueueCount> m_queues;
    bool m_stopped = false;
    std::int64_t m_lastRefill = 0;
    std::int64_t m_budget;
    std::int64_t m_lastBusy = 0;
};
