// What a password login at the hub costs beside its floor, in one run: a client logs in to the
// stand-in hub over loopback TLS (INIT, the client's proof of a 210,000-round key derivation,
// PROOF, then LEGACY_LOGIN with the access token), and, over the same connection, the floor: one
// PKCS5_PBKDF2_HMAC of the same cost called on the library and three echo round trips. The
// counters give both costs per login and "ratio", the login's time divided by the floor's.

#include "Session/Authentication/ScramHelper.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace PasswordLoginBenchLocal {

using Clock = std::chrono::steady_clock;

const std::string Password = "correct horse battery staple";

// Built once: certificates, the listening hub with one user and a client connected to it.
class World
{
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    // A whole login; the session token.
    std::string Login()
    {
        const HubTest::HubPasswordLogin login = client->PasswordLogin("alice", Password);
        const SecureString& access = login.tokens.accessToken;
        return client->LegacyLogin(std::string(access.begin(), access.end()), "");
    }

    // One derivation of the login's cost and three round trips of the login's size.
    void Floor(const std::string& session)
    {
        unsigned char key[64];
        PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), ScramHelper::CredentialIterations,
                          EVP_sha512(), sizeof key, key);
        benchmark::DoNotOptimize(key);
        for (int trip = 0; trip < 3; ++trip)
        {
            benchmark::DoNotOptimize(client->Echo(payload, session));
        }
    }

private:
    World()
    {
        TestHubOptions options;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.users = {{"alice", Password, false}};
        hub = std::make_unique<TestHub>(options);
        const std::uint16_t port = hub->Listen("127.0.0.1:0", certificates.Hub());
        client = std::make_unique<HubTest::HubClient>(certificates, options.filespaceId, port);
    }

    ScratchFolder folder;
    HubTestCertificates certificates;
    std::unique_ptr<TestHub> hub;
    std::unique_ptr<HubTest::HubClient> client;
    const std::string salt = std::string(ScramHelper::CredentialSaltSize, 's');
    // About what a challenge carries.
    const std::string payload = std::string(64, 'p');
};

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_PasswordLoginRatio(benchmark::State& state)
{
    World& world = World::Get();
    std::string session = world.Login();
    Clock::duration login{};
    Clock::duration floor{};
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        session = world.Login();
        const Clock::time_point middle = Clock::now();
        world.Floor(session);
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
