// A 2 MiB pull of the key-store proxy from the stand-in hub's process over loopback TLS (one
// FetchUpdates from the empty vector, every record walked), against the same number of bytes
// fetched in one answer over a bare TLS connection to "openssl s_server -WWW" (a new connection
// each time, handshake included). The counter "vs_bare" is the bare side's time divided by the
// proxy's (1.0 = no overhead); "vs_bare_transfer" takes from the bare side the time of the same
// request for a one-byte file (connection, handshake and request alone).

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreProxy.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace HubPullBenchLocal {

// Counts value bytes only: 2,097,152 / 8,192 gives 256 records, key0 to key255. The keys come on
// top, so code that needs the exact size of a pull uses the measured `pulled`.
constexpr std::uint64_t PullBytes = 2 * 1024 * 1024;
constexpr std::size_t ValueBytes = 8192;

// Holds both sides of the comparison for one run. The constructor starts the hub, fills it,
// connects the proxy, and pulls once to learn how large the bare server's file must be. After that
// Pull and FetchBare can be called in any order and any number of times.
class PullWorld
{
public:
    PullWorld()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        V3::RegisterKeyStoreServiceMessages();
        // The same V1 that keyStack sets for this process; change the two together.
        options.version = KeyStackVersion::V1.GetValue();
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
        const std::string value(ValueBytes, 'v');
        for (std::uint64_t written = 0, n = 0; written < PullBytes; written += ValueBytes, ++n)
        {
            // One command per record, each answered before the next is sent. Any answer but OK
            // ends the setup, since a partly filled hub would shrink the pull unnoticed.
            if (hub->Command("write-as 9 key" + std::to_string(n) + " " + value) != "OK")
            {
                throw std::runtime_error("the stand-in refused a write");
            }
        }
        transport =
            HubTest::ConnectHubTransport(system, certificates, options.filespaceId, hub->Port());
        const ActorRef service =
            system.GetActor("actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/" +
                            HubTest::KeyStoreServiceName);
        // The factory captures the service reference by value, so it does not depend on this
        // constructor's local.
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteKeystore", [service] {
            return std::make_unique<V3::KeyStoreProxy>(service, ActorRef(), ActorRef());
        });

        const std::filesystem::path served = scratch.Path() / "www";
        std::filesystem::create_directories(served);
        // The pull's own byte count sizes the blob, so both sides carry the same payload. This
        // needs the hub filled and the proxy in place. The temporary stream closes at the end of
        // the statement, so the file is complete before the server starts.
        std::ofstream(served / "blob", std::ios::binary) << std::string(pulled = Pull(), 'b');
        std::ofstream(served / "tiny", std::ios::binary) << 't';
        const CertificateFiles& files = certificates.Hub();
        // It presents the hub's own certificate and key, so both sides handshake with the same key
        // type. -WWW resolves file names against the working directory, hence the cd; exec
        // replaces the shell, so the started process is openssl itself.
        bare = std::make_unique<PeerProcess>(
            "openssl",
            [served, files](std::uint16_t port) {
                return std::vector<std::string>{
                    "/bin/sh", "-c",
                    "cd '" + served.string() +
                        "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                        std::to_string(port) + " -cert '" + files.certificate.string() +
                        "' -key '" + files.key.string() + "'"};
            },
            scratch.Path() / "s_server.log");
        bare->Start();
        context = CreateDefaultClientContext({{certificates.CaFile(), "test CA"}});
    }

    ~PullWorld()
    {
        // The actor system stops while its transport still exists. The hub goes later, with the
        // members, after the system that talks to it.
        bare.reset();
        system.Stop(30);
        transport.reset();
    }

    // One pull of everything from the empty vector; the bytes of the keys and values walked.
    std::size_t Pull()
    {
        VersionVector start;
        VersionVector end;
        VersionVector gc;
        auto records =
            ExternalQuery<>::AwaitCall(0, proxy, &V3::KeyStoreUpdater::FetchUpdates, &start, &end,
                                       4 * PullBytes, &gc, V3::FetchUpdatesOptions{});
        std::size_t bytes = 0;
        for (; records->IsValid(); records->MoveNext())
        {
            bytes += records->GetKey().GetSize() + records->GetValue().GetSize();
        }
        return bytes;
    }

    // The served file in one answer over a new TLS connection; the bytes received.
    std::size_t FetchBare(const std::string& file = "blob")
    {
        // The address is an IP, so the hub's name is passed separately for checking the
        // certificate.
        Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", bare->Port()),
                                             certificates.HubName(), context);
        const std::string request = "GET /" + file + " HTTP/1.0\r\n\r\n";
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        std::vector<char> buffer(256 * 1024);
        std::size_t received = 0;
        // The answer's length is not parsed: the server closes the connection after an HTTP/1.0
        // answer, and receiveBytes then returns 0. The count includes the response header, so it
        // is slightly above the file's size.
        for (int count;
             (count = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        {
            received += static_cast<std::size_t>(count);
        }
        return received;
    }

    std::size_t pulled = 0;

private:
    // Members are destroyed in reverse order: the version scope is entered first and left last,
    // and the scratch folder outlives the processes that use files in it.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    HubTestCertificates certificates{"hub"};
    ScratchFolder scratch;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    ActorSystem system;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef proxy;
    std::unique_ptr<PeerProcess> bare;
    Poco::Net::Context::Ptr context;
};

void PullRatio(benchmark::State& state)
{
    // Built before the loop, so startup, the writes and the first pull are not timed.
    PullWorld world;
    using Clock = std::chrono::steady_clock;
    Clock::duration proxySpent{};
    Clock::duration bareSpent{};
    Clock::duration tinySpent{};
    // The three fetches alternate, so a slow spell of the machine falls on all of them. The
    // benchmark's own time covers all three together; only the counters tell them apart.
    for (auto _ : state)
    {
        Clock::time_point begin = Clock::now();
        benchmark::DoNotOptimize(world.Pull());
        proxySpent += Clock::now() - begin;
        begin = Clock::now();
        benchmark::DoNotOptimize(world.FetchBare());
        bareSpent += Clock::now() - begin;
        begin = Clock::now();
        benchmark::DoNotOptimize(world.FetchBare("tiny"));
        tinySpent += Clock::now() - begin;
    }
    const double proxySeconds = std::chrono::duration<double>(proxySpent).count();
    const double bareSeconds = std::chrono::duration<double>(bareSpent).count();
    const double megabytes =
        static_cast<double>(world.pulled) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["pulled_bytes"] = static_cast<double>(world.pulled);
    state.counters["proxy_MBps"] = megabytes / proxySeconds;
    state.counters["bare_MBps"] = megabytes / bareSeconds;
    state.counters["vs_bare"] = bareSeconds / proxySeconds;
    // With 0.5 s for the proxy, 0.4 s bare and 0.1 s tiny, vs_bare is 0.4 / 0.5 = 0.8 and this is
    // (0.4 - 0.1) / 0.5 = 0.6.
    state.counters["vs_bare_transfer"] =
        (bareSeconds - std::chrono::duration<double>(tinySpent).count()) / proxySeconds;
}
// A fixed count also spares the library's trial runs, each of which would build a whole PullWorld.
BENCHMARK(PullRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace HubPullBenchLocal
