#pragma once

// The stand-in hub's time-sync service, "TimeSyncService" (extension 207): every GetTime is
// answered with the hub's clock (HubClock), whatever node and client time the request names.

#include "Actors/ActorSystem.h"
#include "Support/Hub/HubServices.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace HubTest {

inline constexpr const char* TimeSyncServiceName = "TimeSyncService";

// The hub's clock: the system clock when the hub was made, moved on by the time that passes on
// the clock of the hub's actor system (virtual for a TestActorSystem, so that AdvanceTime moves
// the hub's clock with the delayed messages; the steady clock otherwise), plus an offset the test
// sets. Thread-safe.
class HubClock
{
public:
    // The actor system must outlive the clock.
    explicit HubClock(const ActorSystem& system);

    // Microseconds since the Unix epoch.
    std::int64_t NowMicroseconds() const;
    // The offset, in milliseconds, added to every later reading (replacing the former one).
    void SetOffset(std::int64_t offsetMs) { m_offsetMs = offsetMs; }

private:
    // Microseconds on the actor system's clock.
    std::int64_t Elapsed() const;

    const ActorSystem& m_system;
    std::int64_t m_base;
    std::int64_t m_start;
    std::atomic<std::int64_t> m_offsetMs{0};
};

class HubTimeSyncService : public StandInService
{
public:
    HubTimeSyncService(HubServiceContext context, std::shared_ptr<const HubClock> clock);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    // "GetTime".
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<const HubClock> m_clock;
};

} // namespace HubTest
