#include "Actors/ExternalQuery.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

void OnBlockingWait()
{}

std::chrono::nanoseconds AnswerSpinTime()
{
    if (UsableCores() < 2)
    {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::microseconds(50);
}

AnswerSpinHistory& ThreadAnswerSpinHistory()
{
    thread_local AnswerSpinHistory history;
    return history;
}

void SpinForAnswer(bool (*isReady)(const void* answer), const void* answer)
{
    static const std::chrono::nanoseconds spinTime = AnswerSpinTime();
    static const bool yields = UsableCores() < 4;
    if (spinTime.count() == 0)
    {
        return;
    }
    AnswerSpinHistory& history = ThreadAnswerSpinHistory();
    if (!history.ShouldSpin())
    {
        return;
    }
    history.Record(SpinFor(spinTime, yields, [isReady, answer] { return isReady(answer); }));
}

std::exception_ptr MakeEmptyTargetError()
{
    return std::make_exception_ptr(ExceptionWrapper<ActorStoppedException>(
        ActorStoppedException(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
        "The call was sent through an empty actor reference"));
}

void ExternalQueryBase::Deliver(const ActorRef& target, std::unique_ptr<ExternalQueryBase> query)
{
    if (!target)
    {
        query->SetException(MakeEmptyTargetError());
        return;
    }
    target->Tell(std::move(query), nullptr);
}

namespace {
// Where a blocked external caller receives its answer: on the caller's stack, so that a call
// costs no allocation beyond its messages. The query fills it once (a result, an error, or the
// broken promise of a query destroyed unanswered) and never touches it again; `ready` lets the
// caller spin without the lock, and the caller takes the lock once more before it returns, so
// that the query has left it.
class BlockingAnswer
{
public:
    // Stores the outcome and wakes the caller. Throws std::future_error
    // (promise_already_satisfied) when the answer was given already, as a promise would.
    void Give(std::unique_ptr<Message> result, std::exception_ptr error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ready.load(std::memory_order_relaxed))
        {
            throw std::future_error(std::future_errc::promise_already_satisfied);
        }
        m_result = std::move(result);
        m_error = std::move(error);
        m_ready.store(true, std::memory_order_release);
        // Under the lock: the caller cannot return, and end this object, before the query has
        // finished with it.
        m_answered.notify_one();
    }

    // Spins (SpinForAnswer), then blocks until the answer is given; returns the result or
    // rethrows the error.
    std::unique_ptr<Message> Take()
    {
        SpinForAnswer(
            [](const void* answer) {
                return static_cast<const BlockingAnswer*>(answer)->m_ready.load(
                    std::memory_order_acquire);
            },
            this);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_answered.wait(lock, [this] { return m_ready.load(std::memory_order_relaxed); });
        if (m_error)
        {
            std::rethrow_exception(m_error);
        }
        return std::move(m_result);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::atomic<bool> m_ready{false};
    std::unique_ptr<Message> m_result;
    std::exception_ptr m_error;
};

// The external query of a blocked caller (AwaitExternalCall). Destroyed unanswered, it gives
// the caller the broken promise that ExternalQuery's future would hold.
class BlockingExternalQuery final : public ExternalQueryBase
{
public:
    BlockingExternalQuery(std::unique_ptr<MethodCallBase> call, BlockingAnswer& answer)
        : ExternalQueryBase(std::move(call))
        , m_answer(&answer)
    {}

    ~BlockingExternalQuery() override
    {
        if (m_answer != nullptr)
        {
            m_answer->Give(nullptr, std::make_exception_ptr(
                                        std::future_error(std::future_errc::broken_promise)));
        }
    }

    void SetResult(std::unique_ptr<Message> result) override
    {
        Answer()->Give(std::move(result), nullptr);
    }

    void SetException(std::exception_ptr error) override { Answer()->Give(nullptr, error); }

    static void Send(const ActorRef& target, std::unique_ptr<ExternalQueryBase> query)
    {
        Deliver(target, std::move(query));
    }

private:
    // The caller's answer, let go of: once given, the caller may return at any moment.
    BlockingAnswer* Answer()
    {
        BlockingAnswer* answer = m_answer;
        if (answer == nullptr)
        {
            throw std::future_error(std::future_errc::promise_already_satisfied);
        }
        m_answer = nullptr;
        return answer;
    }

    BlockingAnswer* m_answer;
};
} // namespace

std::unique_ptr<Message> AwaitExternalCall(MessagePriority priority, const ActorRef& target,
                                           std::unique_ptr<MethodCallBase> call)
{
    call->SetPriority(priority);
    BlockingAnswer answer;
    BlockingExternalQuery::Send(target,
                                std::make_unique<BlockingExternalQuery>(std::move(call), answer));
    return answer.Take();
}

#define ZT_DEFINE_EXTERNAL_QUERY(T) template class ExternalQuery<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DEFINE_EXTERNAL_QUERY)
#undef ZT_DEFINE_EXTERNAL_QUERY
template class ExternalQuery<void>;
