// A pull of about 2 MiB of the sync-time index (key space 43) through the real MetaStoreProxy from
// the stand-in hub's "KeyStoreService" over loopback TLS, against the same number of bytes sent
// over a bare OpenSSL stream pair (Boost.Asio over the same TLS contexts) on loopback, in the
// same run. Reports "ratio": the bare stream's time divided by the pull's (1.0 = no overhead),
// and the bytes pulled.

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Crypto/TLSConfiguration.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/HubTlsContexts.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace HubMetaStorePullBenchLocal {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using RawStream = boost::asio::ssl::stream<tcp::socket>;

// The values alone come to 2048 * 1000 = 2,048,000 bytes, a little under 2 MiB. The keys add to
// that, so the raw side is given the size counted in a pull, not this product.
constexpr int Records = 2048;
constexpr std::size_t ValueSize = 1000;

// Holds both sides of the comparison for the whole process: the hub with its filled key store and
// the proxy that pulls from it, and the bare TLS pair whose server end runs on its own thread.
class World
{
public:
    static World& Get()
    {
        // Built on the first call and kept until the process exits. The benchmark library may call
        // the function several times while it settles the iteration count, and those calls share
        // one hub and one set of connections.
        static World world;
        return world;
    }

    // One pull of the whole index through the proxy; `bytes` gets the key and value bytes.
    double PullSeconds(std::uint64_t& bytes)
    {
        // The time runs from the request to the end of the walk over the records, so reading the
        // result is part of the pull's cost.
        const auto start = Clock::now();
        auto fetched = ExternalQuery<>::SendCall(
            0, proxy, &SyncStore::FetchData,
            FetchQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
        FetchResult result = HubTest::WaitFor(fetched);
        // Reset for each pull, so the caller gets the size of the last pull and not a running sum.
        bytes = 0;
        for (StageIterator* records = result.data.GetData(); records->IsValid();
             records->MoveNext())
        {
            bytes += records->GetKey().GetBoxedKey().GetSize() +
                     records->GetValue().GetBoxedValue().GetSize();
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The same bytes asked for and read over the bare pair.
    double RawSeconds(std::uint64_t bytes)
    {
        // Allocated before the clock starts. The size must not be zero, because the server thread
        // takes a zero as its order to stop.
        std::vector<char> answer(bytes);
        const auto start = Clock::now();
        // The size goes out as eight bytes in host order, which is enough because both ends live
        // in this process.
        boost::asio::write(*rawClient, boost::asio::buffer(&bytes, sizeof(bytes)));
        boost::asio::read(*rawClient, boost::asio::buffer(answer));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    World()
        : certificates("hub")
        , client(std::make_unique<ClientDispatcher>(2))
    {
        SetCurrentKeyStackVersion(KeyStackVersion::V3);
        TestHubOptions options;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options);
        const std::uint16_t port = hub->Listen("127.0.0.1:0", certificates.Hub());
        HubTest::HubKeyStoreClient& phantom = hub->KeyStore().Phantom(7);
        for (int record = 0; record < Records; ++record)
        {
            phantom.Put("key" + std::to_string(record), std::string(ValueSize, 'v'));
        }
        // The store is filled before the proxy exists, so none of this work falls into a timed
        // pull.
        phantom.Synchronize();
        transport = HubTest::ConnectHubTransport(client, certificates, options.filespaceId, port);
        const ActorRef service =
            client.GetActor("actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/" +
                            HubTest::KeyStoreServiceName);
        const ActorRef session =
            client.CreateActorOf(client.GetDefaultDispatcher(), "ServerSession",
                                 [] { return std::make_unique<ServerSessionStandIn>(); });
        proxy = client.CreateActorOf(
            client.GetDefaultDispatcher(), "RemoteKeystore", [service, session] {
                return std::make_unique<MetaStoreProxy>(service, session, session, 5);
            });
        ConnectRaw();
    }

    ~World()
    {
        // A zero size makes the server thread return. It must be joined before the members it uses
        // go, and a thread still joinable when destroyed would end the process. The client system
        // stops while the hub is still there.
        const std::uint64_t stop = 0;
        boost::asio::write(*rawClient, boost::asio::buffer(&stop, sizeof(stop)));
        rawServer.join();
        rawClient.reset();
        client.Stop(30);
        hub.reset();
    }

    void ConnectRaw()
    {
        serverTls = MakeHubServerContext(certificates.Hub());
        clientTls = MakeHubClientContext(certificates);
        // Port 0 lets the system choose a free one. The acceptor listens from here on, so the
        // connect below succeeds even if the thread has not reached its accept.
        acceptor = std::make_unique<tcp::acceptor>(
            io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        rawClient = std::make_unique<RawStream>(io, clientTls->Context());
        clientTls->HandleSession(rawClient->native_handle());
        // The handshake blocks on both sides, each waiting for the other's messages, so the server
        // end needs a thread of its own.
        rawServer = std::thread([this] {
            RawStream stream(io, serverTls->Context());
            acceptor->accept(stream.next_layer());
            stream.handshake(boost::asio::ssl::stream_base::server);
            std::vector<char> bytes;
            for (;;)
            {
                std::uint64_t size = 0;
                boost::asio::read(stream, boost::asio::buffer(&size, sizeof(size)));
                if (size == 0)
                {
                    return;
                }
                // Filling the answer falls inside the raw side's time, but the buffer keeps its
                // capacity between requests of the same size.
                bytes.assign(size, 'r');
                boost::asio::write(stream, boost::asio::buffer(bytes));
            }
        });
        rawClient->next_layer().connect(acceptor->local_endpoint());
        rawClient->handshake(boost::asio::ssl::stream_base::client);
    }

    HubTestCertificates certificates;
    ScratchFolder keyFolder;
    std::unique_ptr<TestHub> hub;
    ActorSystem client;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef proxy;
    // Declared before the acceptor and the client stream, which refer to it and so must be
    // destroyed first. It is never run, as the raw side uses blocking calls only.
    boost::asio::io_context io;
    std::shared_ptr<TLSContext> serverTls;
    std::shared_ptr<TLSContext> clientTls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<RawStream> rawClient;
    std::thread rawServer;
};

void BM_PullOfTheSyncIndex(benchmark::State& state)
{
    World& world = World::Get();
    double ours = 0;
    double raw = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state)
    {
        const double pull = world.PullSeconds(bytes);
        // Must follow the pull, which sets the size to ask for.
        const double bare = world.RawSeconds(bytes);
        ours += pull;
        raw += bare;
        // Only the pull counts as the iteration's time; the raw side shows up in the ratio alone.
        state.SetIterationTime(pull);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // Taken from the sums over the iterations: 5 ms raw against 20 ms pulled gives 0.25, a pull
    // four times as slow.
    state.counters["ratio"] = ours > 0 ? raw / ours : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PullOfTheSyncIndex)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace HubMetaStorePullBenchLocal
