#pragma once

#include "Node/AtomicCounterBase.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <string>

class CounterRequestMsg;

// The client's actor for the hub's atomic counter service ("AtomicCounter"), created as the local
// actor "RemoteAtomicCounter". Exchange and Increment each send one request (extension 103) that
// waits at most 30 s and return the value of the hub's answer; nothing is retried, cached or
// checked on the way out (an empty name and any operand reach the hub unchanged).
//
// Failures reach the caller as ProxyBase reports them (lost connection, time-out, the hub's error
// types, an older hub, stop). A successful answer that carries no counter value fails with
// InternalErrorException "Internal error.": the caller would otherwise take 0 for a counter value
// (the node identity, for its node index). ClampToMin and SetNodeIdReservedCount have no remote
// form and always throw NotImplementedException, sending nothing.
class AtomicCounterProxy : public ProxyBase<AtomicCounterBase>
{
public:
    // The time limit of every call.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a call is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub service "AtomicCounter". heartbeatSource, sessionTokenSource: the hub
    // session "ServerSession" (either may be empty). Registers the counter messages with the
    // runtime.
    AtomicCounterProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                       const ActorRef& sessionTokenSource);

    std::int64_t Exchange(const std::string& name, std::int64_t value) override;
    std::int64_t Increment(const std::string& name, std::int64_t value) override;
    std::int64_t ClampToMin(const std::string& name, std::int64_t value) override;
    void SetNodeIdReservedCount(std::int64_t count) override;

private:
    // One counter call of the request type (CounterRequestMsg::RequestType).
    std::int64_t DoCall(int type, const std::string& name, std::int64_t value);
};
