#pragma once

// A proxy for tests and benchmarks of the proxy template, and a wrapper that puts any proxy on the
// virtual clock of a TestActorSystem.
//
//     ActorRef proxy = system.CreateActorOf(dispatcher, "Probe", [&] {
//         return std::make_unique<ServiceTest::OnVirtualClock<ServiceTest::ProbeProxy>>(
//             service, ActorRef(), ActorRef());
//     });
//     std::uint64_t answered = ActorsTest::Call(system, proxy, &ServiceTest::Probe::Call, 5000);

#include "Service/ServiceBase/ProxyBase.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace ServiceTest {

// The service interface of ProbeProxy.
class Probe
{
public:
    virtual ~Probe() = default;
    // Sends one request with the time limit and returns the request id of the answer.
    virtual std::uint64_t Call(std::int64_t limitMs) = 0;
    // Sends `count` requests with the time limit and returns without waiting for their answers.
    virtual void Launch(std::int64_t count, std::int64_t limitMs) = 0;
};

// The least proxy: each call is an empty request, its answer is accepted as it is. The throttler
// limits default to the ones that never hold a call back; pass maxInFlight to bound the calls.
class ProbeProxy : public ProxyBase<Probe>
{
public:
    ProbeProxy(const ActorRef& service, const ActorRef& heartbeatSource,
               const ActorRef& sessionTokenSource, std::uint64_t checkInterval = 1000,
               std::uint64_t maxInFlight = 4294967295ULL)
        : ProxyBase(service, heartbeatSource, sessionTokenSource, checkInterval, maxInFlight,
                    std::numeric_limits<std::uint64_t>::max(), 0, 2)
    {}

    std::uint64_t Call(std::int64_t limitMs) override
    {
        std::unique_ptr<ResponseMessage> response =
            SendAndAwait(CreateRequest(), std::chrono::milliseconds(limitMs));
        return response->GetContent().request_id();
    }

    void Launch(std::int64_t count, std::int64_t limitMs) override
    {
        for (std::int64_t i = 0; i < count; ++i)
        {
            Send(CreateRequest(), std::chrono::milliseconds(limitMs));
        }
    }
};

// Proxy P reading its deadlines from the virtual clock of the TestActorSystem it lives in (the
// steady clock elsewhere), so that AdvanceTime moves them as it moves the time-out checks.
template <typename P>
class OnVirtualClock : public P
{
public:
    using P::P;

protected:
    typename P::Clock::time_point Now() const override
    {
        ActorHost* host = this->GetHost();
        auto* system =
            host == nullptr ? nullptr : dynamic_cast<TestActorSystem*>(host->GetActorSystem());
        if (system == nullptr)
        {
            return P::Now();
        }
        return typename P::Clock::time_point(std::chrono::milliseconds(system->Now()));
    }
};

} // namespace ServiceTest
