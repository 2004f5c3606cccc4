#pragma once

// The hub session in process on a TestHub's direct road, on the virtual clock of the system the
// hub lives on: the session proxy and the authentication proxy for the hub's services, the
// session "ServerSession" with the login control given, and one service proxy to the hub's
// "EchoService" per name, each taking its heartbeat and session token from the session.

#include "Actors/ActorRef.h"
#include "Session/AuthProxy.h"
#include "Session/ServerSessionWorld.h"
#include "Session/SessionProxy.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubAuthService.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/TestHub.h"
#include "Support/Service/ProbeProxy.h"

#include <memory>
#include <string>
#include <vector>

namespace SessionTest {

struct DirectRoadSession
{
    ActorRef session;
    // The EchoService proxies, in the order of their names.
    std::vector<ActorRef> probes;

    // The proxies deregister from the session as they stop, which its own stop waits for.
    void StopProbes(TestActorSystem& system) const
    {
        for (const ActorRef& probe : probes)
        {
            system.StopActor(probe, 30);
        }
    }
};

// REQUIRES: the hub lives on `system`.
inline DirectRoadSession StartOnDirectRoad(TestActorSystem& system, TestHub& hub,
                                           const ActorRef& loginControl,
                                           const std::vector<std::string>& probeNames)
{
    using ServiceTest::OnVirtualClock;
    hub.AttachDirect(system, true);
    const ActorRef sessionService = system.GetActor(hub.DirectAddress(HubTest::SessionServiceName));
    const ActorRef authService = system.GetActor(hub.DirectAddress(HubTest::AuthServiceName));
    const ActorRef echoService = system.GetActor(hub.DirectAddress(HubTest::EchoServiceName));
    const ActorRef sessionProxy =
        system.CreateActorOf(system.GetDefaultDispatcher(), "SessionProxy", [sessionService] {
            return std::make_unique<OnVirtualClock<SessionProxy>>(sessionService);
        });
    const ActorRef authProxy =
        system.CreateActorOf(system.GetDefaultDispatcher(), "AuthProxy", [authService] {
            return std::make_unique<OnVirtualClock<AuthProxy>>(authService);
        });
    DirectRoadSession road;
    const std::string hubId = hub.Options().filespaceId;
    road.session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [&] {
        return std::make_unique<VirtualSession>(nullptr, hubId, ActorRefWeak(), sessionProxy,
                                                authProxy, loginControl);
    });
    for (const std::string& name : probeNames)
    {
        road.probes.push_back(system.CreateActorOf(system.GetDefaultDispatcher(), name, [&] {
            return std::make_unique<OnVirtualClock<ServiceTest::ProbeProxy>>(
                echoService, road.session, road.session);
        }));
    }
    system.RunUntilIdle();
    return road;
}

} // namespace SessionTest
