#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/Exception.h>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DaemonTransportTestsLocal {
namespace {

// The server contexts of a hub that presents one certificate and records the server name each
// handshake asks for.
class RecordingServerContexts : public SecureContextFactory
{
public:
    explicit RecordingServerContexts(const CertificateFiles& files)
        : contexts(MakeConfig(files))
        , callbacks(std::make_shared<ServerCallbacks>())
    {
        callbacks->serverNameCheck = [this](const std::string& name) {
            std::lock_guard guard(mutex);
            names.push_back(name);
            return true;
        };
    }

    std::shared_ptr<TLSContext> CreateClientCtx(const std::string& hostName) const override
    {
        return contexts.CreateClientCtx(hostName);
    }
    std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>&) const override
    {
        return contexts.CreateServerCtx(callbacks);
    }

    std::vector<std::string> Names() const
    {
        std::lock_guard guard(mutex);
        return names;
    }

private:
    static TLSContextConfig MakeConfig(const CertificateFiles& files)
    {
        TLSContextConfig config;
        config.certificate = ReadTextFile(files.certificate);
        config.privateKey = ReadTextFile(files.key);
        return config;
    }

    TLSContextFactory contexts;
    std::shared_ptr<ServerCallbacks> callbacks;
    mutable std::mutex mutex;
    std::vector<std::string> names;
};

// A hub on loopback that serves "f00d/Echo" over TLS with the given certificate.
struct TlsHub
{
    explicit TlsHub(const CertificateFiles& files)
    {
        auto owned = std::make_unique<RecordingServerContexts>(files);
        contexts = owned.get();
        transport = std::make_shared<TcpActorTransport>(
            &system, std::make_shared<ProtoBufSerializer>(), std::move(owned),
            std::make_unique<TcpActorMessageFactory>(), "DIRECT", 8910, "actor.tcp", nullptr,
            nullptr, nullptr, nullptr, "Tcp",
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        // As every hub: the daemon compresses each body that shrinks by it (an empty request's
        // too, once in a few hundred calls, as its ids vary), and a hub without the codec
        // refuses such a frame and closes the connection under the call.
        transport->SetCompressor(
            std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
        system.RegisterTransport(transport);
        system.CreateActorOf(system.GetDefaultDispatcher(), "f00d/Echo", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
    }

    ~TlsHub() { system.Stop(30); }

    std::string Endpoint() const { return EndpointToString(transport->GetLocalEndpoint()); }

    ActorSystem system{std::make_unique<ClientDispatcher>(1)};
    RecordingServerContexts* contexts = nullptr;
    std::shared_ptr<TcpActorTransport> transport;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
};

TEST(DaemonTransportTest, HubConnectionsAskForAndVerifyTheFilespacesHubName)
{
    const HubTestCertificates certificates("myfs");
    DaemonTestWorld world("zt-daemon-transport");
    world.keys->setString("fileSystemName", "myfs");
    // The hub's test CA, trusted through the configured CA file.
    world.keys->setString("tls.caFile", certificates.CaFile().string());
    TestDaemon& daemon = world.Make();
    ActorSystem& system = daemon.CreateEnvironment();
    ASSERT_NE(daemon.GetTransport(), nullptr);

    struct Case
    {
        std::string key;
        const CertificateFiles* certificate;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"hub-right", &certificates.Hub(), true},
        {"hub-wrong", &certificates.WrongName(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        TlsHub hub(*c.certificate);
        // The host's own name plays no part: the daemon's transport checks the server name.
        daemon.GetTransport()->RegisterHost(c.key, {hub.Endpoint()}, "127.0.0.1");
        const ActorRef service = system.GetActor("actor.tcp://" + c.key + "/f00d/Echo");
        const ActorRef proxy =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Probe-" + c.key, [service] {
                return std::make_unique<ServiceTest::ProbeProxy>(service, ActorRef(), ActorRef());
            });
        // On a loaded machine the connection and its TLS handshake alone can take seconds: the
        // accepted call gets a generous limit. A refused handshake reaches the caller only as
        // the call's time-out, so that call keeps a short one, and the handshake the hub saw is
        // waited for below.
        const std::int64_t limitMs = c.accepted ? 60000 : 2000;
        auto answer = ExternalQuery<>::SendCall(0, proxy, &ServiceTest::Probe::Call, limitMs);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        if (c.accepted)
        {
            EXPECT_NO_THROW(answer.get());
            EXPECT_EQ(hub.script->ReceivedCount(), 1U);
        }
        else
        {
            EXPECT_ANY_THROW(answer.get());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (hub.contexts->Names().empty() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto names = hub.contexts->Names();
        ASSERT_FALSE(names.empty());
        if (!c.accepted)
        {
            // Counted once the hub has seen the handshake: nothing came through it.
            EXPECT_EQ(hub.script->ReceivedCount(), 0U);
        }
        EXPECT_EQ(names.front(), "myfs." + HubTestCertificates::DomainSuffix());
        daemon.GetTransport()->DeregisterHost(c.key);
    }
}

TEST(DaemonTransportTest, SettingsItCannotUseFailTheCreationWithTheirReason)
{
    struct Case
    {
        std::string name;
        std::string fileSystemName;
        std::string proxy;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no filespace name", "", "", "fileSystemName"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DaemonTestWorld world("zt-daemon-transport-settings");
        if (!c.fileSystemName.empty())
        {
            world.keys->setString("fileSystemName", c.fileSystemName);
        }
        world.keys->setString("proxy", c.proxy);
        TestDaemon& daemon = world.Make();
        try
        {
            daemon.CreateEnvironment();
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const Poco::Exception& error)
        {
            EXPECT_NE(error.displayText().find(c.text), std::string::npos) << error.displayText();
        }
        catch (const std::exception& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
        }
        EXPECT_EQ(daemon.GetTransport(), nullptr);
    }
}

// The proxy setting is the override of each hub host's resolver: one no proxy configuration
// reads is logged with its reason and leaves the machine's proxies to be discovered.
TEST(DaemonTransportTest, AProxySettingItCannotReadIsLoggedAndIgnored)
{
    struct Case
    {
        std::string proxy;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no-such-proxy.invalid:3128",
         "Could not parse override no-such-proxy.invalid:3128Invalid proxy host (only IP "
         "addresses are supported): no-such-proxy.invalid"},
        {"socks5://10.0.0.1:1080",
         "Could not parse override socks5://10.0.0.1:1080Unsupported tcp proxy scheme: socks5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.proxy);
        DaemonTestWorld world("zt-daemon-transport-proxy");
        world.keys->setString("fileSystemName", "myfs");
        world.keys->setString("proxy", c.proxy);
        TestDaemon& daemon = world.Make();
        const LogCapture capture("ProxyResolver", LogLevel::Warning);
        daemon.CreateEnvironment();
        EXPECT_NE(daemon.GetTransport(), nullptr);
        daemon.GetTransport()->RegisterHost("hub-a", {"10.0.0.5:8910"}, "hub-a.example");
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, c.text));
    }
}

} // namespace
} // namespace DaemonTransportTestsLocal
