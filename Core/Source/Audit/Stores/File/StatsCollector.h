#pragma once

// Counts the audit records that reach the file store, per operation type, and once per period
// sends the counts to the filespace's telemetry client as the property "Audit": a compact JSON
// object of type name to count, keys in ascending order, types without records left out. Nothing
// is sent for a period without records. The send is one-way: counting never waits for the
// telemetry client, and its failures are not seen.
//
// Runs inside the auditor's actor, driven by its TimerDispatcher; no lock.

#include "Actors/ActorRef.h"
#include "Audit/AuditOperation.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimerDispatcher.h"
#include "Telemetry/TelemetryRecords.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

class StatsCollector
{
public:
    // The statistics period is in microseconds and goes to the timer in whole milliseconds.
    // Throws InvalidArgumentException for a period below 1000 us, which would make a timer of
    // 0 ms that fires without end.
    StatsCollector(const std::string& loggerName, ActorRef telemetryClient,
                   std::uint64_t statisticsPeriod);
    // Sends nothing; removes the timer when Stop did not, so the dispatcher never calls back into
    // a collector that is gone.
    ~StatsCollector();

    StatsCollector(const StatsCollector&) = delete;
    StatsCollector& operator=(const StatsCollector&) = delete;

    // Registers the send timer on the dispatcher, which must outlive Stop. After each send the
    // counts start again from zero.
    void Init(TimerDispatcher* timers);

    // One more record of the type.
    void Count(AuditOperation::Type type);

    // Sends what was counted since the last send and removes the timer (when Init registered
    // one). Throws what building or sending the message throws.
    void Stop();

private:
    void Send();
    V6::TelemetryRecords MakeTelemetryRecords() const;

    Logger logger;
    ActorRef telemetryClient;
    TimerDispatcher* timers = nullptr;
    TimerDispatcher::Handle timer = std::numeric_limits<TimerDispatcher::Handle>::max();
    std::uint64_t statisticsPeriod;
    std::unordered_map<std::uint8_t, std::uint64_t> counts;
};
