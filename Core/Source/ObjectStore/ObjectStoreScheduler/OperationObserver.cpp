/*
 * Times queries from sending to completion. OnMessageSent appends a start record for a query that
 * carries a future; OnMessageCompleted finds that record by the future's address, removes it and
 * adds the elapsed time to the statistics before the latency logger sees it.
 */
#include "ObjectStore/ObjectStoreScheduler/OperationObserver.h"

#include "Actors/FutureMessage.h"
#include "Actors/QueryMessage.h"
#include "Common/Log/ThresholdLogger.h"

#include <iterator>
#include <utility>

OperationObserver::OperationObserver(std::shared_ptr<ThresholdLogger> latencyLogger,
                                     OperationStats* stats, std::shared_ptr<TimeProvider> clock)
    : latencyLogger(std::move(latencyLogger))
    , stats(stats)
    , clock(clock ? std::move(clock) : std::make_shared<SteadyTimeProvider>())
{}

void OperationObserver::OnMessageSent(const Message& message)
{
    const auto* query = dynamic_cast<const QueryMessage*>(&message);
    if (query == nullptr || !query->GetFuture())
    {
        return;
    }
    auto call = std::make_shared<OperationCallData>();
    call->start = clock->Now();
    call->future = query->GetFuture();
    callsInFlight.push_back(std::move(call));
}

void OperationObserver::OnMessageCompleted(const FutureMessage& future)
{
    auto entry = callsInFlight.begin();
    while (entry != callsInFlight.end())
    {
        // An expired entry locks to null, which cannot equal the address of `future`, so it goes
        // on to the erase below.
        const std::shared_ptr<FutureMessage> sent = (*entry)->future.lock();
        if (sent.get() == &future)
        {
            break;
        }
        // A future that is gone can never complete: its entry would only pile up.
        entry = sent ? std::next(entry) : callsInFlight.erase(entry);
    }
    if (entry == callsInFlight.end())
    {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(clock->Now() - (*entry)->start)
            .count();
    // Erased only after its start time was read. A second completion of the same future then finds
    // no entry.
    callsInFlight.erase(entry);
    // The total keeps microseconds, the histogram whole milliseconds: 2999 microseconds add 2999
    // to `totalTime` but count as 2 in `latencies`.
    const std::uint64_t microseconds = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    const std::uint64_t milliseconds = microseconds / 1000;
    stats->latencies.Add(milliseconds);
    stats->totalTime += microseconds;
    // Last: a logger with a broken alert text throws, and the measurement is kept all the same.
    if (latencyLogger)
    {
        latencyLogger->Record(static_cast<std::int64_t>(milliseconds));
    }
}
