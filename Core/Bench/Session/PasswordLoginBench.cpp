// What a password login at the hub costs beside its floor, in one run: the hub session actor of a
// client logs in to the stand-in hub over loopback TLS, as the daemon reaches its hub (INIT, the
// client's proof of a 210,000-round key derivation, PROOF, then LEGACY_LOGIN with the access
// token, and the session token handed to the proxies), and, over the same connection, the floor:
// one PKCS5_PBKDF2_HMAC of the same cost called on the library and three echo round trips that
// carry the session token. The counters give both costs per login and "ratio", the login's time
// divided by the floor's.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Session/AuthProxy.h"
#include "Session/Authentication/ScramHelper.h"
#include "Session/Authentication/UserCredentials.h"
#include "Session/HeartbeatAux.h"
#include "Session/ServerSessionActor.h"
#include "Session/SessionProxy.h"
#include "Support/Hub/HubAuthService.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace PasswordLoginBenchLocal {

using Clock = std::chrono::steady_clock;

const std::string User = "alice";
const std::string Password = "correct horse battery staple";

// Built once: certificates, the listening hub with one user, and a client actor system with the
// transport, the session and authentication proxies, the hub session and an echo proxy that
// follows the session.
class World
{
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    // A whole SCRAM login through the hub session; the kind of login it reports.
    std::string Login()
    {
        Auth::UserCredentials credentials;
        credentials.key.name = User;
        credentials.secret = SecureString(Password);
        std::string kind =
            ExternalQuery<>::SendCall(0, session, &ServerSession::PasswordLogin, credentials).get();
        if (kind != "SCRAM")
        {
            throw std::runtime_error("the login took the " + kind + " road, not SCRAM");
        }
        return kind;
    }

    // One derivation of the login's cost and three round trips that carry the session token.
    void Floor()
    {
        unsigned char key[64];
        PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), ScramHelper::CredentialIterations,
                          EVP_sha512(), sizeof key, key);
        benchmark::DoNotOptimize(key);
        for (int trip = 0; trip < 3; ++trip)
        {
            benchmark::DoNotOptimize(
                ExternalQuery<>::SendCall(0, probe, &ServiceTest::Probe::Call, 5000).get());
        }
    }

    ~World()
    {
        client->Stop(30);
        transport->Stop();
    }

private:
    World()
    {
        TestHubOptions options;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.users = {{User, Password, false}};
        hub = std::make_unique<TestHub>(options);
        const std::uint16_t port = hub->Listen("127.0.0.1:0", certificates.Hub());

        client = std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(2));
        transport = HubTest::ConnectHubTransport(*client, certificates, options.filespaceId, port);
        const std::string base =
            "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/";
        const ActorRef sessionService = client->GetActor(base + HubTest::SessionServiceName);
        const ActorRef authService = client->GetActor(base + HubTest::AuthServiceName);
        const ActorRef echoService = client->GetActor(base + HubTest::EchoServiceName);
        const ActorRef sessionProxy =
            client->CreateActorOf(client->GetDefaultDispatcher(), "SessionProxy",
                                  [=] { return std::make_unique<SessionProxy>(sessionService); });
        const ActorRef authProxy =
            client->CreateActorOf(client->GetDefaultDispatcher(), "AuthProxy",
                                  [=] { return std::make_unique<AuthProxy>(authService); });
        session = client->CreateActorOf(client->GetDefaultDispatcher(), "ServerSession", [=, this] {
            return std::make_unique<ServerSessionActor>(transport.get(), options.filespaceId,
                                                        ActorRefWeak(), sessionProxy, authProxy,
                                                        ActorRef());
        });
        probe = client->CreateActorOf(client->GetDefaultDispatcher(), "EchoProbe", [=, this] {
            return std::make_unique<ServiceTest::ProbeProxy>(echoService, session, session);
        });
        // The first check of the heartbeat finds the connection up before the first login.
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            if (ExternalQuery<>::SendCall(0, session, &HeartbeatAux::IsConnected).get())
            {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the hub session never saw its hub connected");
    }

    ScratchFolder folder;
    HubTestCertificates certificates;
    std::unique_ptr<TestHub> hub;
    std::unique_ptr<ActorSystem> client;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef session;
    ActorRef probe;
    const std::string salt = std::string(ScramHelper::CredentialSaltSize, 's');
};

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_PasswordLoginRatio(benchmark::State& state)
{
    World& world = World::Get();
    world.Login();
    Clock::duration login{};
    Clock::duration floor{};
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(world.Login());
        const Clock::time_point middle = Clock::now();
        world.Floor();
        login += middle - start;
        floor += Clock::now() - middle;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["login_ms"] = Milliseconds(login) / rounds;
    state.counters["floor_ms"] = Milliseconds(floor) / rounds;
    state.counters["ratio"] = Milliseconds(login) / Milliseconds(floor);
}
BENCHMARK(BM_PasswordLoginRatio)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace PasswordLoginBenchLocal
