#pragma once

// A server discoverer on a TestActorSystem (virtual clock, actors run by the test thread) with a
// scripted transport (name answers and errors by endpoint text; registrations recorded) and a
// scripted rendezvous proxy (registrations, failures and delays by name; lookups and recyclings
// counted). Resolutions complete when the world settles, on the test thread, outside the actor.
//
//     DiscoveryWorld world({{"hub.zeltorane.invalid"}, HubId});
//     world.transport->answers["hub.zeltorane.invalid"] = {V4("10.0.0.1", 443)};
//     const ServerInfo info = world.Discover();

#include "Actors/CallableActor.h"
#include "Actors/TcpTransport/TcpTransport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Proxy/Utils.h"
#include "Rendezvous/RendezvousService/RendezvousBase.h"
#include "Rendezvous/RendezvousService/RendezvousHelper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Zelto/Common/ServerInfoDiscoverer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DiscoveryTest {

using Endpoint = boost::asio::ip::tcp::endpoint;

inline const std::string HubId = "5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10";
inline const std::string OtherId = "0f8fad5b-d9cb-469f-a165-70867728950e";

inline Endpoint Ip(const std::string& address, std::uint16_t port)
{
    return Endpoint(boost::asio::ip::make_address(address), port);
}

inline NodeInfo MakeNode(const std::string& uuid, const std::string& hostName,
                         std::vector<std::string> dataEndpoints,
                         ExecutableVersion::SemVer version = {})
{
    NodeInfo node;
    node.nodeUuid = boost::lexical_cast<boost::uuids::uuid>(uuid);
    node.nodeIndex = 0;
    node.hostName = hostName;
    node.dataEndpoints = std::move(dataEndpoints);
    node.version = version;
    return node;
}

inline RegistrationInfo Registration(NodeInfo node)
{
    RegistrationInfo registration;
    registration.nodeInfo = std::move(node);
    return registration;
}

struct TransportScript
{
    struct Registered
    {
        std::string name;
        std::vector<std::string> endpoints;
        std::string fqdn;
    };

    // Answers by the text asked; a text without answer or error is not found.
    std::map<std::string, std::vector<Endpoint>> answers;
    std::map<std::string, boost::system::error_code> errors;
    // Every text asked, with its default port.
    std::vector<std::pair<std::string, std::uint16_t>> resolves;
    std::vector<std::function<void()>> pending;
    std::vector<Registered> registrations;
};

class ScriptedTransport : public ServerInfoDiscovererTransport
{
public:
    explicit ScriptedTransport(std::shared_ptr<TransportScript> script)
        : script(std::move(script))
    {}

    void ResolveAsync(const std::string& text, std::uint16_t defaultPort,
                      ResolveCompletion completion) override
    {
        // The transport's own parsing, with its refusals.
        ParseHostPort(text, defaultPort);
        script->resolves.emplace_back(text, defaultPort);
        boost::system::error_code error = boost::asio::error::host_not_found;
        std::vector<Endpoint> endpoints;
        if (const auto found = script->errors.find(text); found != script->errors.end())
        {
            error = found->second;
        }
        else if (const auto answer = script->answers.find(text); answer != script->answers.end())
        {
            error = {};
            endpoints = answer->second;
        }
        script->pending.push_back([completion = std::move(completion), error, endpoints] {
            completion(error, endpoints);
        });
    }

    void RegisterRemoteHost(const std::string& name, const std::vector<std::string>& endpoints,
                            const std::string& fqdn) override
    {
        script->registrations.push_back({name, endpoints, fqdn});
    }

private:
    std::shared_ptr<TransportScript> script;
};

// Records the registrations and hands everything on to the real transport.
class RecordingTcpTransport : public ServerInfoDiscovererTransport
{
public:
    RecordingTcpTransport(std::shared_ptr<TransportScript> script, TcpTransport* transport)
        : script(std::move(script))
        , real(transport)
    {}

    void ResolveAsync(const std::string& text, std::uint16_t defaultPort,
                      ResolveCompletion completion) override
    {
        real.ResolveAsync(text, defaultPort, std::move(completion));
        script->resolves.emplace_back(text, defaultPort);
    }

    void RegisterRemoteHost(const std::string& name, const std::vector<std::string>& endpoints,
                            const std::string& fqdn) override
    {
        real.RegisterRemoteHost(name, endpoints, fqdn);
        script->registrations.push_back({name, endpoints, fqdn});
    }

private:
    std::shared_ptr<TransportScript> script;
    TcpServerInfoDiscovererTransport real;
};

struct RendezvousScript
{
    // The registration answered for a name; any other name has none.
    std::map<std::string, RegistrationInfo> registrations;
    // Thrown for a name while set.
    std::map<std::string, std::function<void()>> failures;
    // Virtual milliseconds a lookup of the name takes.
    std::map<std::string, std::int64_t> delays;
    std::vector<std::string> lookups;
    int recycles = 0;
};

class ScriptedRendezvous : public CallableActor<RendezvousBase, RendezvousProxyControl>
{
public:
    explicit ScriptedRendezvous(std::shared_ptr<RendezvousScript> script)
        : script(std::move(script))
    {}

    void Register(const std::string&, const RegistrationInfo&) override {}
    void Deregister() override {}
    RegistrationInfo GetRegistration(const std::string& name) override
    {
        script->lookups.push_back(name);
        if (const auto delay = script->delays.find(name); delay != script->delays.end())
        {
            Sleep(delay->second);
        }
        if (const auto failure = script->failures.find(name); failure != script->failures.end())
        {
            failure->second();
        }
        const auto found = script->registrations.find(name);
        return found != script->registrations.end() ? found->second : RegistrationInfo();
    }
    void SetHostAddress(const std::string&) override {}
    void RenewRegistration() override {}
    void RecycleHostAddress() override { ++script->recycles; }

private:
    std::shared_ptr<RendezvousScript> script;
};

class DiscoveryWorld
{
public:
    static constexpr const char* FilespaceName = "hub";

    struct Options
    {
        DnsDiscoveryParams dns;
        std::string preferredEndpoint;
        // Makes the system's TCP transport (started and registered with the system); the
        // discoverer then resolves and registers through it. Empty: the scripted transport.
        std::function<std::shared_ptr<TcpTransport>(ActorSystem&)> makeTransport;
        // The address of the real rendezvous proxy; empty: the scripted one.
        std::string rendezvousAddress;
    };

    // On the rendezvous road.
    DiscoveryWorld()
        : DiscoveryWorld(Options{})
    {}

    explicit DiscoveryWorld(DnsDiscoveryParams dns, std::string preferredEndpoint = "")
        : DiscoveryWorld(Options{std::move(dns), std::move(preferredEndpoint), {}, {}})
    {}

    explicit DiscoveryWorld(Options options)
    {
        if (options.makeTransport)
        {
            tcp = options.makeTransport(system);
        }
        if (options.rendezvousAddress.empty())
        {
            rendezvousActor = system.CreateActorOf(
                system.GetDefaultDispatcher(), "RendezvousProxy",
                [script = rendezvous] { return std::make_unique<ScriptedRendezvous>(script); });
        }
        else
        {
            rendezvousActor =
                RendezvousHelper::CreateRendezvous(options.rendezvousAddress, &system);
        }
        RendezvousDiscoveryParams params{rendezvousActor, FilespaceName,
                                         std::move(options.preferredEndpoint)};
        discoverer = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ServerInfoDiscoverer",
            [script = transport, tcp = tcp.get(), dns = std::move(options.dns),
             params]() -> std::unique_ptr<Actor> {
                if (tcp != nullptr)
                {
                    return std::make_unique<ServerInfoDiscoverer>(
                        std::make_unique<RecordingTcpTransport>(script, tcp), dns, params);
                }
                return std::make_unique<ServerInfoDiscoverer>(
                    std::make_unique<ScriptedTransport>(script), dns, params);
            });
        system.RunUntilIdle();
    }

    ~DiscoveryWorld()
    {
        system.Stop(30);
        if (tcp)
        {
            tcp->Stop();
        }
    }

    DiscoveryWorld(const DiscoveryWorld&) = delete;
    DiscoveryWorld& operator=(const DiscoveryWorld&) = delete;

    // Runs the actors and completes the resolutions asked for until nothing is left to do.
    void Settle()
    {
        do
        {
            system.RunUntilIdle();
            auto pending = std::move(transport->pending);
            transport->pending.clear();
            for (auto& complete : pending)
            {
                complete();
            }
        } while (system.RunUntilIdle() != 0 || !transport->pending.empty());
    }

    std::future<ServerInfo> StartDiscovery()
    {
        return ActorsTest::SendCall(0, discoverer, &ServerInfoDiscovererBase::DiscoverServerInfo);
    }

    // Settles until the future is ready; with the real transport, whose answers come from its
    // own thread, for at most 30 s.
    template <typename T>
    T SettleFor(std::future<T>& future)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Settle();
        while (tcp && future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
            Settle();
        }
        return Ready(future);
    }

    // Settles until the predicate holds, at most 30 s; returns whether it held.
    bool SettleUntil(const std::function<bool()>& predicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (Settle(); !predicate(); Settle())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // One discovery to its end; rethrows its failure.
    ServerInfo Discover()
    {
        auto future = StartDiscovery();
        return SettleFor(future);
    }

    ServerInfo LastServerInfo()
    {
        auto future =
            ActorsTest::SendCall(0, discoverer, &ServerInfoDiscovererBase::GetLastServerInfo);
        return SettleFor(future);
    }

    void SetAccessor(const ServerInfoDiscovererBase::RemoteVersionAccessor& accessor)
    {
        auto future = ActorsTest::SendCall(
            0, discoverer, &ServerInfoDiscovererBase::SetRemoteVersionAccessor, accessor);
        SettleFor(future);
    }

    void Heartbeat(bool connected)
    {
        auto future =
            ActorsTest::SendCall(0, discoverer, &HeartbeatObserver::OnHeartbeatChanged, connected);
        SettleFor(future);
    }

    // Moves the virtual clock in steps of a second, settling after each.
    void Advance(std::int64_t ms)
    {
        for (std::int64_t done = 0; done < ms; done += 1000)
        {
            system.AdvanceTime(std::min<std::int64_t>(1000, ms - done));
            Settle();
        }
    }

    template <typename T>
    static T Ready(std::future<T>& future)
    {
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("the call has not ended once the actors were idle");
        }
        return future.get();
    }

    TestActorSystem system;
    std::shared_ptr<TransportScript> transport = std::make_shared<TransportScript>();
    std::shared_ptr<RendezvousScript> rendezvous = std::make_shared<RendezvousScript>();
    std::shared_ptr<TcpTransport> tcp;
    ActorRef rendezvousActor;
    ActorRef discoverer;
};

// What a call came to: "ok" or the failure's plain message.
template <typename F>
std::string Outcome(F&& call)
{
    try
    {
        call();
        return "ok";
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}

} // namespace DiscoveryTest
