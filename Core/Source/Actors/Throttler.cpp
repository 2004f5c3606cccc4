/*
 * Limits how many calls are in flight and how much cost they spend over time, keeping the excess
 * in four priority queues. Submit sends a call at once or queues it. Completions, Release, Tick
 * and SetMaxInFlight then repeat TryTellNext until it finds nothing more to send. All paths share
 * the in-flight count and the budget, which Send and TryReserve charge and Tick refills. No lock
 * is taken here.
 */
#include "Actors/Throttler.h"

#include "Actors/RequestDroppedException.h"
#include "Common/BasicTypes/ExecuteGuarded.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
constexpr std::int64_t BusyGraceNanoseconds = 5'000'000'000;
constexpr std::int64_t MaxBudget = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MinBudget = std::numeric_limits<std::int64_t>::min();

// The 128-bit input lets a full-range unsigned cost be subtracted from a signed budget without
// wrapping. A budget of -9e18 less a cost of 1e19 gives -1.9e19, which becomes MinBudget.
std::int64_t ClampToBudget(__int128 value)
{
    return static_cast<std::int64_t>(std::clamp<__int128>(value, static_cast<__int128>(MinBudget),
                                                          static_cast<__int128>(MaxBudget)));
}
} // namespace

// In-flight limits beyond 32 bits saturate, but the credit keeps its low 8 bits only: 300 becomes
// 44 and 256 becomes 0. With credit 0 TryTellNext falls back to the first non-empty queue each
// time, which is strict priority. The budget starts full.
Throttler::Throttler(Actor* context, std::uint64_t maxInFlight, std::uint64_t rate,
                     std::uint64_t burst, std::uint64_t queueCredit)
    : m_context(context)
    , m_maxInFlight(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(maxInFlight, std::numeric_limits<std::uint32_t>::max())))
    , m_rate(rate)
    , m_burst(burst)
    , m_queueCredit(static_cast<std::uint8_t>(queueCredit & 0xff))
{
    for (Queue& queue : m_queues)
    {
        queue.credit = m_queueCredit;
    }
    m_budget = Cap();
}

Throttler::~Throttler() = default;

// Monotonic nanoseconds, so a change of the wall clock neither refills the budget nor times out a
// queued call.
std::int64_t Throttler::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t Throttler::Cap() const
{
    // Rate plus burst, saturating: an unlimited rate must not wrap to a tiny cap.
    const std::uint64_t sum = m_rate > std::numeric_limits<std::uint64_t>::max() - m_burst
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : m_rate + m_burst;
    // The sum may still exceed what the signed budget can hold.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(sum, MaxBudget));
}

// Lower indexes are served first. Only the exact values match: priority 7 lands in the last queue,
// behind priority 0.
int Throttler::QueueOf(MessagePriority priority)
{
    switch (priority)
    {
    case 10:
        return 0;
    case 5:
        return 1;
    case 0:
        return 2;
    default:
        return 3;
    }
}

std::size_t Throttler::GetQueuedCount() const
{
    std::size_t count = 0;
    for (const Queue& queue : m_queues)
    {
        count += queue.calls.size();
    }
    return count;
}

// The throttler must be owned by a shared_ptr. The caller's callback runs before the slot is
// freed, and also when the throttler is already gone.
void Throttler::InstallContinuation(const std::shared_ptr<FutureMessage>& future,
                                    FutureMessage::CompleteCallback onComplete)
{
    // Held weakly: queued calls hold their futures, which must not keep the throttler alive.
    std::weak_ptr<Throttler> self = shared_from_this();
    future->SetThen([self, onComplete = std::move(onComplete)](FutureMessage* done) {
        if (onComplete)
        {
            ExecuteSafe([&] { onComplete(done); });
        }
        if (std::shared_ptr<Throttler> throttler = self.lock())
        {
            throttler->OnMessageCompleted(done);
        }
    });
    // A future already completed and delivered has its continuation run here, on the calling
    // thread, so that its slot is given back too.
    if (future->IsReady() && future->IsDelivered())
    {
        future->GetThen()(future.get());
    }
}

// With a cap of 150, a call costing 400 waits for a budget of 150 and leaves -250. While the
// budget is negative even a call of cost 0 has to wait.
bool Throttler::CanAfford(std::uint64_t cost) const
{
    if (m_budget >= 0 && static_cast<std::uint64_t>(m_budget) >= cost)
    {
        return true;
    }
    // A call the budget could never hold goes out once the budget is full, leaving it in debt.
    const std::int64_t cap = Cap();
    return cost > static_cast<std::uint64_t>(cap) && m_budget >= cap;
}

// Checks no limit itself: callers first make sure of a free slot and of CanAfford.
void Throttler::Send(const ActorRef& target, std::unique_ptr<QueryMessage> message,
                     std::uint64_t cost)
{
    if (m_observer)
    {
        // Comes before Tell, which takes the message away.
        m_observer->OnMessageSent(*message);
    }
    target->Tell(std::move(message), nullptr);
    // A full budget gained nothing from the time before it is spent: the next refill counts from
    // now, not from the last tick (long ago when the ticks had stopped, or the clock's epoch
    // before the first), which would hand the next call a second budget at once.
    if (cost != 0 && m_budget >= Cap())
    {
        m_lastRefill = Now();
    }
    m_budget = ClampToBudget(static_cast<__int128>(m_budget) - static_cast<__int128>(cost));
    ++m_inFlight;
}

void Throttler::Submit(const ExecParams& params, ActorRef target,
                       std::unique_ptr<QueryMessage> message)
{
    if (m_inFlight < m_maxInFlight && CanAfford(params.cost))
    {
        Send(target, std::move(message), params.cost);
        ++m_sentCount;
        return;
    }
    // The owner keeps its throttler; a queued query holding the owner would keep it for ever.
    message->HoldSenderWeakly();
    m_queues[QueueOf(params.priority)].calls.push_back(
        QueuedCall{std::move(target), std::move(message), params.priority, params.cost,
                   params.timeout, Now()});
}

// Books a slot and the cost for a call that does not pass through Send. Each success needs one
// Release, which returns the slot but not the cost; a refusal changes nothing.
bool Throttler::TryReserve(const ExecParams& params)
{
    // The observer is told of each message sent; a reserved call has none to show it.
    if (m_stopped || m_observer || m_inFlight >= m_maxInFlight || !CanAfford(params.cost))
    {
        return false;
    }
    // As in Send.
    if (params.cost != 0 && m_budget >= Cap())
    {
        m_lastRefill = Now();
    }
    m_budget = ClampToBudget(static_cast<__int128>(m_budget) - static_cast<__int128>(params.cost));
    ++m_inFlight;
    ++m_sentCount;
    return true;
}

void Throttler::Release()
{
    if (m_inFlight > 0)
    {
        --m_inFlight;
    }
    while (TryTellNext())
    {}
}

// Returns true when a call left its queue, sent or timed out, so callers loop until false: no free
// slot, nothing queued, or a pick the budget cannot cover.
bool Throttler::TryTellNext()
{
    if (m_inFlight >= m_maxInFlight)
    {
        return false;
    }
    int head = 0;
    while (head < QueueCount && m_queues[head].calls.empty())
    {
        ++head;
    }
    if (head == QueueCount)
    {
        return false;
    }
    // Credits keep lower queues from starving. With a credit of 2 and calls waiting in queues 0
    // and 1 only, the picks run 0 0 1 0 0 1 0 0 0 0 1: a lower queue gets a turn when the head has
    // used up its credit, and one found without credit is refilled but passed over.
    int picked = -1;
    if (m_queues[head].credit != 0)
    {
        picked = head;
    }
    else
    {
        for (int queue = head + 1; queue < QueueCount && picked < 0; ++queue)
        {
            if (m_queues[queue].calls.empty())
            {
                continue;
            }
            if (m_queues[queue].credit != 0)
            {
                picked = queue;
                m_queues[head].credit = m_queueCredit;
            }
            else
            {
                m_queues[queue].credit = m_queueCredit;
            }
        }
        if (picked < 0)
        {
            m_queues[head].credit = m_queueCredit;
            picked = head;
        }
    }
    Queue& queue = m_queues[picked];
    auto call = queue.calls.begin();
    // Cheaper calls in other queues are not tried instead; the drain ends here.
    if (!CanAfford(call->cost))
    {
        return false;
    }
    if (queue.credit != 0)
    {
        --queue.credit;
    }
    // The wait is in microseconds and the timeout in milliseconds, 0 meaning none: a timeout of 2
    // drops a call that waited 2000 microseconds or more. It is noticed only when the call is
    // picked.
    if (call->timeout != 0)
    {
        const std::uint64_t wait =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, Now() - call->queuedAt)) / 1000;
        const std::uint64_t limit = call->timeout > std::numeric_limits<std::uint64_t>::max() / 1000
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : call->timeout * 1000;
        if (wait >= limit)
        {
            ++m_timedOutCount;
            m_timedOutWait += wait;
            // Erases the call, so the iterator is dead afterwards. The budget is not charged.
            FailMessage(queue, call,
                        std::make_exception_ptr(ExceptionWrapper<RequestDroppedException>(
                            RequestDroppedException("Throttler timeout"),
                            "bool Throttler::TryTellNext()", __FILE__, __LINE__)));
            return true;
        }
        ++m_sentCount;
        m_sentWait += wait;
    }
    // Undoes the weak hold Submit put on the message while it was queued.
    call->message->HoldSenderStrongly();
    Send(call->target, std::move(call->message), call->cost);
    queue.calls.erase(call);
    return true;
}

// Reached through the continuation, for answers and failures alike. The slot is freed before the
// drain, which at the limit would otherwise send nothing.
void Throttler::OnMessageCompleted(FutureMessage* future)
{
    if (m_inFlight > 0)
    {
        --m_inFlight;
    }
    if (m_observer)
    {
        m_observer->OnMessageCompleted(*future);
    }
    while (TryTellNext())
    {}
}

// Returns whether ticks are still needed. The budget is compared before the refill, so the tick
// that fills it still counts as busy, and the grace period runs from the last busy tick.
bool Throttler::Tick()
{
    const std::int64_t now = Now();
    const std::int64_t cap = Cap();
    const std::int64_t elapsed = now - m_lastRefill;
    m_lastRefill = now;
    const bool belowCap = m_budget < cap;
    if (belowCap)
    {
        const __int128 elapsedMicroseconds = std::max<std::int64_t>(0, elapsed) / 1000;
        // The rate is per second: 1000 over 10 ms adds 10. The product can exceed 64 bits, hence
        // the wide type.
        const __int128 refill = static_cast<__int128>(m_rate) * elapsedMicroseconds / 1000000;
        m_budget = static_cast<std::int64_t>(
            std::min<__int128>(cap, static_cast<__int128>(m_budget) + refill));
    }
    while (TryTellNext())
    {}
    if (GetQueuedCount() != 0 || belowCap)
    {
        m_lastBusy = now;
        return true;
    }
    return now - m_lastBusy < BusyGraceNanoseconds;
}

// Lowering the limit recalls nothing; sending resumes once completions bring the count below it.
// Raising it sends queued calls at once.
void Throttler::SetMaxInFlight(std::uint64_t count)
{
    m_maxInFlight = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    while (TryTellNext())
    {}
}

// A new rate fills the budget and wipes out any debt, so an unchanged rate must return early or
// repeated calls would each grant a fresh budget. Queued calls wait for the next drain.
void Throttler::SetRate(std::uint64_t rate)
{
    if (rate == m_rate)
    {
        return;
    }
    m_rate = rate;
    m_budget = Cap();
}

void Throttler::Stop()
{
    // Set first, so that a TryReserve made while the queues are being failed is already refused.
    m_stopped = true;
    FailAll(ActorStoppedException());
}

void Throttler::FailMessage(Queue& queue, std::list<QueuedCall>::iterator call,
                            const std::exception_ptr& error)
{
    // Counted in flight until its failure comes back to the owner through the continuation.
    ++m_inFlight;
    // The message is moved out and its entry erased before the exception is set, so code run by
    // the failure finds the queue consistent.
    std::unique_ptr<QueryMessage> message = std::move(call->message);
    queue.calls.erase(call);
    message->HoldSenderStrongly();
    message->SetException(error);
}

void Throttler::FailQueue(int queue, const std::exception_ptr& error)
{
    Queue& failing = m_queues[queue];
    // Takes the first call anew each round, since FailMessage erases the one it is given.
    while (!failing.calls.empty())
    {
        FailMessage(failing, failing.calls.begin(), error);
    }
}

// The future is only compared by address. False means no queued call has it, for instance because
// the call was already sent.
bool Throttler::FailQueued(const FutureMessage* future, const std::exception_ptr& error)
{
    for (Queue& queue : m_queues)
    {
        for (auto call = queue.calls.begin(); call != queue.calls.end(); ++call)
        {
            if (call->message->GetFuture().get() == future)
            {
                FailMessage(queue, call, error);
                return true;
            }
        }
    }
    return false;
}
