#pragma once

// What the hub session's tests share: actors that record what the session tells them (heartbeat
// and session-token observers, the server discoverer), and the session actor on the virtual
// clock of a TestActorSystem.

#include "Actors/CallableActor.h"
#include "Session/HeartbeatObserver.h"
#include "Session/ServerInfoDiscovererBase.h"
#include "Session/ServerSessionActor.h"
#include "Session/SessionTokenObserver.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/ProbeProxy.h"

#include <memory>
#include <string>
#include <vector>

namespace SessionTest {

// What one observer was told, in order.
struct Told
{
    std::vector<bool> heartbeats;
    std::vector<std::string> tokens;
};

class RecordingObserver : public CallableActor<HeartbeatObserver, SessionTokenObserver>
{
public:
    explicit RecordingObserver(std::shared_ptr<Told> told)
        : told(std::move(told))
    {}
    void OnHeartbeatChanged(bool online) override { told->heartbeats.push_back(online); }
    void OnSessionTokenChanged(const std::string& token) override { told->tokens.push_back(token); }

private:
    std::shared_ptr<Told> told;
};

class CountingDiscoverer : public CallableActor<ServerInfoDiscovererBase>
{
public:
    explicit CountingDiscoverer(std::shared_ptr<int> count)
        : count(std::move(count))
    {}
    void DiscoverServerInfo() override { ++*count; }

private:
    std::shared_ptr<int> count;
};

using VirtualSession = ServiceTest::OnVirtualClock<ServerSessionActor>;

// The 36-character identifier the hub's addresses carry.
inline const std::string HubId = "0f8fad5b-d9cb-469f-a165-70867728950e";

} // namespace SessionTest
