#pragma once

#include "Common/BasicTypes/Version.h"
#include "Service/ServiceBase/ProxyBase.h"
#include "Service/TimeSyncService/TimeSyncBase.h"

#include <chrono>
#include <cstdint>
#include <memory>

// The client's actor for the hub's time-sync service ("TimeSyncService"), created per linked
// filespace as the local actor "TimeSyncProxy". Each GetTime is one request (extension 207)
// naming the client's node and its wall clock, waiting at most 30 s; the answer's hub time is
// handed on unchanged with the call's round trip (measured on the proxy's clock, Now), and
// nothing is kept between calls.
class TimeSyncProxy : public ProxyBase<TimeSyncBase>
{
public:
    // The time limit of every call.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a call is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub actor "TimeSyncService"; heartbeatSource and sessionTokenSource: the hub
    // session ("ServerSession"), or empty; nodeId: the client's node index. Registers the
    // time-sync messages with the runtime.
    TimeSyncProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                  const ActorRef& sessionTokenSource, NodeId nodeId);

    // A successful answer without the hub's time fails with InternalErrorException "Internal
    // error.": handing on 0 would set every hub clock of the client to 1970.
    HubTimeInfo GetTime() override;

private:
    NodeId nodeId;
};

// Makes the proxy for the actor system that hosts it.
std::unique_ptr<TimeSyncProxy> MakeTimeSyncProxy(const ActorRef& service,
                                                 const ActorRef& heartbeatSource,
                                                 const ActorRef& sessionTokenSource, NodeId nodeId);
