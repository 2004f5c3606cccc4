#pragma once

#include "Actors/ActorRef.h"
#include "Actors/AnswerSpinHistory.h"
#include "Actors/CommonResultTypes.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResultMessage.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// Called before a thread outside the actor system blocks on a call; does nothing.
void OnBlockingWait();

// The shortest spin of a thread outside the actor system for an answer before it blocks: an
// answer that comes within the spin spares the futex wake on both sides. Zero on a single core,
// where the spinner would hold the core that must answer.
std::chrono::nanoseconds AnswerSpinTime();

// The longest such spin, which the spin grows to when answers come later (AnswerSpinLength):
// what one missed answer may cost the caller's core.
inline constexpr std::chrono::microseconds LongestAnswerSpin{200};

// The calling thread's spin history (AnswerSpinHistory), shared by all its calls.
AnswerSpinHistory& ThreadAnswerSpinHistory();

// Spins until `isReady(answer)` holds, for as long as the thread's recent answers took and half
// as long again (AnswerSpinLength, from AnswerSpinTime to LongestAnswerSpin), unless the
// thread's last answers all came later (AnswerSpinHistory); the spinner never yields its core
// between looks, since a yield beside a busy process costs up to a scheduler tick. Only a quarter
// of the cores' worth of callers (at least one) spin longer than AnswerSpinTime at once, the others
// no longer than that. Compiled once: the spin loop and the history are the same for every kind of
// answer.
void SpinForAnswer(bool (*isReady)(const void* answer), const void* answer);

// SpinForAnswer until the future is ready.
template <typename T>
void SpinForAnswer(const std::future<T>& future)
{
    SpinForAnswer(
        [](const void* answer) {
            return static_cast<const std::future<T>*>(answer)->wait_for(std::chrono::seconds(0)) ==
                   std::future_status::ready;
        },
        &future);
}

// The error of a call sent through an empty reference: ActorStoppedException, as a call from
// inside an actor gets.
std::exception_ptr MakeEmptyTargetError();

// A query sent from a thread outside the actor system: its outcome goes into a standard promise
// instead of travelling back as a message. It has no sender and takes no cancel record.
class ExternalQueryBase : public QueryBase
{
public:
    explicit ExternalQueryBase(std::unique_ptr<MethodCallBase> call)
        : m_call(std::move(call))
    {}

    MessagePriority GetPriority() const override { return m_call ? m_call->GetPriority() : 0; }
    MethodCallBase* GetCall() override { return m_call.get(); }
    std::unique_ptr<MethodCallBase> TakeCall() override { return std::move(m_call); }
    bool IsSentBy(const ActorRefWeak&) const override { return false; }
    void SetCancelRecord(CancelRecord*) override {}

protected:
    // Tells the query to the target from outside the actor system; through an empty reference
    // it fails the query with MakeEmptyTargetError instead.
    static void Deliver(const ActorRef& target, std::unique_ptr<ExternalQueryBase> query);

private:
    std::unique_ptr<MethodCallBase> m_call;
};

// The external query of a call returning T. Destroyed with its promise unsatisfied (its message
// lost), it breaks the promise: the waiting thread's future throws std::future_error with
// std::future_errc::broken_promise.
//
// The static operations deduce the result type from the method; call them as
// ExternalQuery<>::AwaitCall(...).
template <typename T = void>
class ExternalQuery : public ExternalQueryBase
{
public:
    explicit ExternalQuery(std::unique_ptr<MethodCallBase> call);
    ~ExternalQuery() override;

    // Moves the value out of the ResultMessage into the promise.
    void SetResult(std::unique_ptr<Message> result) override;

    void SetException(std::exception_ptr error) override;

    std::future<T> GetFuture();

    // Sends a call of `method` with copies of the arguments at the priority to the target, from
    // a thread outside the actor system; the future holds the value or the callee's exception,
    // ActorStoppedException when the target has stopped or the reference is empty, and
    // std::future_error (broken promise) when the query was destroyed unanswered.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    static std::future<R> SendCall(MessagePriority priority, const ActorRef& target, Method method,
                                   Args&&... args)
    {
        return ExternalQuery<R>::Send(priority, target,
                                      MakeMethodCall(method, std::forward<Args>(args)...));
    }

    // SendCall, then blocks the calling thread until the call is answered, without time-out;
    // returns the value or rethrows what the future holds.
    // REQUIRES: not called on a thread that runs actors, which could never answer.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    static R AwaitCall(MessagePriority priority, const ActorRef& target, Method method,
                       Args&&... args)
    {
        OnBlockingWait();
        return ExternalQuery<R>::Wait(ExternalQuery<R>::Send(
            priority, target, MakeMethodCall(method, std::forward<Args>(args)...)));
    }

    // SendCall of a call already built (one returning T). Kept apart from SendCall, which every
    // call site instantiates for its own method and arguments, so that this part is compiled
    // once per result type.
    static std::future<T> Send(MessagePriority priority, const ActorRef& target,
                               std::unique_ptr<MethodCallBase> call);

    // The waiting half of AwaitCall.
    static T Wait(std::future<T> answer);

private:
    std::promise<T> m_promise;
};

template <typename T>
ExternalQuery<T>::ExternalQuery(std::unique_ptr<MethodCallBase> call)
    : ExternalQueryBase(std::move(call))
{}

template <typename T>
ExternalQuery<T>::~ExternalQuery() = default;

template <typename T>
void ExternalQuery<T>::SetResult(std::unique_ptr<Message> result)
{
    if constexpr (std::is_void_v<T>)
    {
        m_promise.set_value();
    }
    else
    {
        m_promise.set_value(static_cast<ResultMessage<T>&>(*result).TakeValue());
    }
}

template <typename T>
void ExternalQuery<T>::SetException(std::exception_ptr error)
{
    m_promise.set_exception(error);
}

template <typename T>
std::future<T> ExternalQuery<T>::GetFuture()
{
    return m_promise.get_future();
}

template <typename T>
std::future<T> ExternalQuery<T>::Send(MessagePriority priority, const ActorRef& target,
                                      std::unique_ptr<MethodCallBase> call)
{
    call->SetPriority(priority);
    // Owned by its base pointer from the start: a unique_ptr of each query type, and its
    // conversion to the base, cost every result type a nest of constraint checks.
    auto* typed = new ExternalQuery(std::move(call));
    std::unique_ptr<ExternalQueryBase> query(typed);
    std::future<T> future = typed->GetFuture();
    Deliver(target, std::move(query));
    return future;
}

template <typename T>
T ExternalQuery<T>::Wait(std::future<T> answer)
{
    SpinForAnswer(answer);
    return answer.get();
}

// An external query of a call returning nothing whose answer, a success or a failure, first runs
// `next` on the thread that answers, and only then makes the caller's future ready: a call that
// must follow this one, in order, leaves at once from the running thread instead of after the
// waiting caller's thread has woken, which on a sleeping caller costs a futex wake-up and then a
// dispatcher thread's. `next` must not block (it runs inside the callee's turn) and must not
// throw. A query destroyed unanswered breaks its promise without running `next`, and a call
// through an empty reference runs it on the sender's thread, with the failure.
class ExternalQueryFollowedBy : public ExternalQuery<void>
{
public:
    using Next = std::function<void()>;

    ExternalQueryFollowedBy(std::unique_ptr<MethodCallBase> call, Next next);

    void SetResult(std::unique_ptr<Message> result) override;
    void SetException(std::exception_ptr error) override;

    // As ExternalQuery<>::SendCall, for a method returning nothing.
    template <typename Method, typename... Args>
    static std::future<void> SendCall(MessagePriority priority, const ActorRef& target, Next next,
                                      Method method, Args&&... args)
    {
        static_assert(std::is_void_v<typename MethodTraits<Method>::Result>);
        return Send(priority, target, MakeMethodCall(method, std::forward<Args>(args)...),
                    std::move(next));
    }

    static std::future<void> Send(MessagePriority priority, const ActorRef& target,
                                  std::unique_ptr<MethodCallBase> call, Next next);

private:
    void RunNext();

    Next m_next;
};

#define ZT_DECLARE_EXTERNAL_QUERY(T) extern template class ExternalQuery<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DECLARE_EXTERNAL_QUERY)
#undef ZT_DECLARE_EXTERNAL_QUERY
extern template class ExternalQuery<void>;
