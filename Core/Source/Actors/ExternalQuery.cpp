#include "Actors/ExternalQuery.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/AnswerSpinLength.h"
#include "Actors/Spinning.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Thread/UsableCores.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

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

namespace {
// Callers outside the actor system spinning longer than AnswerSpinTime now, and how many may.
std::atomic<std::uint32_t> longSpinners{0};

bool TakeLongSpinPlace()
{
    static const std::uint32_t places = std::max(1u, UsableCores() / 4);
    std::uint32_t spinners = longSpinners.load(std::memory_order_relaxed);
    do
    {
        if (spinners >= places)
        {
            return false;
        }
    } while (
        !longSpinners.compare_exchange_weak(spinners, spinners + 1, std::memory_order_relaxed));
    return true;
}
} // namespace

AnswerSpinHistory& ThreadAnswerSpinHistory()
{
    thread_local AnswerSpinHistory history;
    return history;
}

void SpinForAnswer(bool (*isReady)(const void* answer), const void* answer)
{
    static const std::chrono::nanoseconds shortest = AnswerSpinTime();
    // The spin never yields, on few cores either. A yield hands the core to whatever else is
    // runnable there, another process's busy thread too, for the rest of that thread's time
    // slice: up to a scheduler tick (4 ms at 250 Hz) a yield, and the yielder is merely runnable
    // then, so the answer's coming does not bring it back sooner. A thread the answer needs is
    // woken, and a woken thread takes the core from a spinner that has run its share.
    constexpr bool yields = false;
    if (shortest.count() == 0)
    {
        return;
    }
    AnswerSpinHistory& history = ThreadAnswerSpinHistory();
    if (!history.ShouldSpin())
    {
        return;
    }
    thread_local AnswerSpinLength length(shortest, LongestAnswerSpin);
    std::chrono::nanoseconds spin = length.Next();
    // Spins longer than the shortest are for a caller alone, such as a script's thread: callers
    // that wait side by side (writers of several files) would hold the cores their answers need,
    // so only a few at once spin longer, the others as long as quick answers need.
    const bool longer = spin > shortest && TakeLongSpinPlace();
    if (!longer)
    {
        spin = std::min(spin, shortest);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool caught = SpinFor(spin, yields, [isReady, answer] { return isReady(answer); });
    if (longer)
    {
        longSpinners.fetch_sub(1, std::memory_order_relaxed);
    }
    if (caught)
    {
        length.Caught(std::chrono::steady_clock::now() - start);
    }
    else
    {
        length.Missed(spin);
    }
    history.Record(caught);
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

ExternalQueryFollowedBy::ExternalQueryFollowedBy(std::unique_ptr<MethodCallBase> call, Next next)
    : ExternalQuery<void>(std::move(call))
    , m_next(std::move(next))
{}

void ExternalQueryFollowedBy::SetResult(std::unique_ptr<Message> result)
{
    RunNext();
    ExternalQuery<void>::SetResult(std::move(result));
}

void ExternalQueryFollowedBy::SetException(std::exception_ptr error)
{
    RunNext();
    ExternalQuery<void>::SetException(std::move(error));
}

void ExternalQueryFollowedBy::RunNext()
{
    // Taken out before it runs, so that it runs once whatever the answer's way.
    if (Next next = std::exchange(m_next, nullptr))
    {
        next();
    }
}

std::future<void> ExternalQueryFollowedBy::Send(MessagePriority priority, const ActorRef& target,
                                                std::unique_ptr<MethodCallBase> call, Next next)
{
    call->SetPriority(priority);
    auto* typed = new ExternalQueryFollowedBy(std::move(call), std::move(next));
    std::unique_ptr<ExternalQueryBase> query(typed);
    std::future<void> future = typed->GetFuture();
    Deliver(target, std::move(query));
    return future;
}

#define ZT_DEFINE_EXTERNAL_QUERY(T) template class ExternalQuery<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DEFINE_EXTERNAL_QUERY)
#undef ZT_DEFINE_EXTERNAL_QUERY
template class ExternalQuery<void>;
