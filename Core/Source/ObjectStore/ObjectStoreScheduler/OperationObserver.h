#pragma once

#include "Actors/Throttler.h"
#include "Common/Time/TimeProvider.h"
#include "ObjectStore/ObjectStoreScheduler/OperationStats.h"

#include <chrono>
#include <list>
#include <memory>

class FutureMessage;
class ThresholdLogger;

// The start of one request sent to the object store.
struct OperationCallData
{
    std::chrono::steady_clock::time_point start;
    // The future of the request's query: how its completion finds this record.
    std::weak_ptr<FutureMessage> future;
};

// Watches one request kind's throttler: measures every request from its sending to the arrival
// of its outcome (queueing, retry waits and the scheduler's own work are not in it), adds the
// time to the kind's statistics and histogram and hands it to the kind's latency alerts. Lives
// on the scheduler's actor, where the throttler calls it; takes no locks.
class OperationObserver : public ThrottlerObserver
{
public:
    // `stats` must outlive the observer. Without a clock the process's steady clock is read.
    OperationObserver(std::shared_ptr<ThresholdLogger> latencyLogger, OperationStats* stats,
                      std::shared_ptr<TimeProvider> clock = nullptr);

    // Remembers the start of a sent query; other messages are not measured.
    void OnMessageSent(const Message& message) override;
    // Measures the request of that future once; a future that was never seen sending, or that
    // was measured already, changes nothing.
    void OnMessageCompleted(const FutureMessage& future) override;

    std::size_t GetCallsInFlight() const { return callsInFlight.size(); }

private:
    std::shared_ptr<ThresholdLogger> latencyLogger;
    OperationStats* stats;
    // In sending order: requests mostly finish in order, so a completion's scan is short.
    std::list<std::shared_ptr<OperationCallData>> callsInFlight;
    std::shared_ptr<TimeProvider> clock;
};
