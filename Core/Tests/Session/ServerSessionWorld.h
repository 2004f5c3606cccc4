#pragma once

// What the hub session's tests share: actors that record what the session tells them (heartbeat
// and session-token observers, the server discoverer), the session actor on the virtual clock of
// a TestActorSystem, and a hub host whose connection the test makes and breaks.

#include "Actors/CallableActor.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Service/ServiceBase/SessionTokenObserver.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/ServerInfoDiscovererBase.h"
#include "Session/ServerSessionActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/ProbeProxy.h"

#include <functional>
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
    ServerInfo DiscoverServerInfo() override
    {
        ++*count;
        return ServerInfo();
    }
    ServerInfo GetLastServerInfo() override { return ServerInfo(); }
    void SetRemoteVersionAccessor(const RemoteVersionAccessor&) override {}

private:
    std::shared_ptr<int> count;
};

// What the filespace login control does, set by the test.
struct LoginControlScript
{
    // The active filespace token; none ("No active session") while empty.
    SecureString token;
    // Thrown by Login when set.
    std::function<void()> refuseLogin;
    // Thrown by GetActiveFilespaceToken when set.
    std::function<void()> failToken;
    int logins = 0;
    int tokenQueries = 0;
};

class ScriptedLoginControl : public CallableActor<Auth::FilespaceLoginControl>
{
public:
    explicit ScriptedLoginControl(std::shared_ptr<LoginControlScript> script)
        : script(std::move(script))
    {}
    void Login(const Auth::CryptoCredentials&) override
    {
        ++script->logins;
        if (script->refuseLogin)
        {
            script->refuseLogin();
        }
    }
    SecureString GetActiveFilespaceToken() override
    {
        ++script->tokenQueries;
        if (script->failToken)
        {
            script->failToken();
        }
        if (script->token.empty())
        {
            THROW_EXCEPTION(InvalidSessionException("No active session"));
        }
        return script->token;
    }

private:
    std::shared_ptr<LoginControlScript> script;
};

using VirtualSession = ServiceTest::OnVirtualClock<ServerSessionActor>;

// The 36-character identifier the hub's addresses carry.
inline const std::string HubId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A started transport whose hub host runs over connections the test drives: Up establishes one,
// Down drops every one and makes each further connect attempt fail at once, so each reconnect
// the session asks for shows as one more connection made.
class HubLink
{
public:
    HubLink()
    {
        transport = std::make_shared<TcpActorTransport>(
            nullptr, std::make_shared<ProtoBufSerializer>(), std::make_unique<NullTlsFactory>(),
            std::make_unique<TcpActorMessageFactory>(), "DIRECT", 8910, "actor.tcp", nullptr,
            nullptr, nullptr, factory->Function(), "Tcp");
        transport->Start();
        host = transport->RegisterHost(HubId, {"10.1.2.3:8910"}, "hub.example");
    }
    ~HubLink() { transport->Stop(); }

    void Up()
    {
        factory->failConnects = false;
        if (host->GetActivePathStatistics().state != ConnectionState::Connected)
        {
            host->Reconnect();
            factory->Last()->Establish();
        }
    }
    void Down()
    {
        factory->failConnects = true;
        for (const auto& connection : factory->Made())
        {
            if (connection->GetState() != ConnectionState::Initialized)
            {
                connection->Disconnect();
            }
        }
    }
    std::size_t Attempts() { return factory->Made().size(); }

    std::shared_ptr<FakeConnectionFactory> factory = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<TcpActorTransport> transport;
    std::shared_ptr<TcpHost> host;
};

// Whether any record, of any level, holds the fragment.
inline bool Logged(const LogCapture& capture, const std::string& fragment)
{
    for (const auto& record : capture.GetRecords())
    {
        if (record.text.find(fragment) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

} // namespace SessionTest
