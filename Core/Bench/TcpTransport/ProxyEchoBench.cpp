// Service calls over the actor transport against the two roads around it, in one run: a ProxyBase
// proxy calls an echo service of another actor system through two TcpActorTransports over
// loopback TLS; the same proxy calls the same service in its own actor system (the direct road);
// and a bare Boost.Asio ssl::stream pair, made from the same TLS contexts, echoes messages of
// the frames' size. Each with 1, 64 and 1024 calls in flight; the counters give the cost per
// call of each road and "tls_over_direct" and "tls_over_raw", the transport's cost divided by
// the other road's, and "raw_bound_ratio", tls_over_raw over what it may be (3 at one call in
// flight, 2 with more): 1 or below meets it. Three repetitions; the medians are the figures.

#include "Actors/ActorSystem.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Proxy/Utils.h"
#include "Crypto/TLSConfiguration.h"
#include "Service/ProxyCallDriver.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/HubTlsContexts.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ProxyEchoBenchLocal {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using RawStream = boost::asio::ssl::stream<tcp::socket>;

constexpr int DispatcherThreads = 4;
constexpr std::int64_t CallsPerRound = 4096;
constexpr std::int64_t LimitMs = 60000;

std::shared_ptr<TcpActorTransport> MakeTransport(ActorSystem& system,
                                                 std::unique_ptr<SecureContextFactory> tls,
                                                 std::optional<tcp::endpoint> listen)
{
    auto transport = std::make_shared<TcpActorTransport>(
        &system, std::make_shared<ProtoBufSerializer>(), std::move(tls),
        std::make_unique<TcpActorMessageFactory>(), "", 8910, "actor.tcp", nullptr, nullptr,
        nullptr, nullptr, "Tcp", listen);
    transport->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    system.RegisterTransport(transport);
    return transport;
}

// Built once: certificates, the hub's and the client's actor systems with their transports,
// the proxies of both roads and the bare TLS pair, whose server side runs on a thread of its own.
class World
{
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    Clock::duration Round(const ActorRef& proxy, std::int64_t inFlight)
    {
        return ProxyBench::RunRound(driver, proxy, inFlight, CallsPerRound, LimitMs);
    }

    // CallsPerRound messages of a request frame's size through the bare pair, `inFlight` written
    // before their echoes are read.
    Clock::duration RawRound(std::int64_t inFlight)
    {
        std::vector<char> out(static_cast<std::size_t>(inFlight) * requestSize, 'r');
        std::vector<char> in(out.size());
        const Clock::time_point start = Clock::now();
        for (std::int64_t sent = 0; sent < CallsPerRound; sent += inFlight)
        {
            boost::asio::write(*rawClient, boost::asio::buffer(out));
            boost::asio::read(*rawClient, boost::asio::buffer(in));
        }
        return Clock::now() - start;
    }

    ActorRef tlsProxy;
    ActorRef directProxy;

private:
    World()
        : certificates("bench")
    {
        TLSContextConfig hubTls;
        hubTls.certificate = ReadTextFile(certificates.Hub().certificate);
        hubTls.privateKey = ReadTextFile(certificates.Hub().key);
        hub = MakeTransport(hubSystem, std::make_unique<TLSContextFactory>(hubTls),
                            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        script->SetRecording(false);
        hubSystem.CreateActorOf(hubSystem.GetDefaultDispatcher(), "f00d/Echo", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script, nullptr, 1 << 20);
        });

        TLSContextConfig clientTls;
        clientTls.clientVerification = MakeVerifyConfig(certificates.HubName());
        clientTls.clientVerification.caCertificates.push_back(certificates.CaPem());
        clientTls.sessionHandlers.push_back(std::make_shared<SNISetter>(certificates.HubName()));
        client = MakeTransport(clientSystem, std::make_unique<TLSContextFactory>(clientTls),
                               std::nullopt);
        client->RegisterHost("f00d", {EndpointToString(hub->GetLocalEndpoint())},
                             certificates.HubName());

        Dispatcher* dispatcher = clientSystem.GetDefaultDispatcher();
        const ActorRef remote = clientSystem.GetActor("actor.tcp://f00d/f00d/Echo");
        tlsProxy = clientSystem.CreateActorOf(dispatcher, "TlsProxy", [remote] {
            return std::make_unique<ServiceTest::ProbeProxy>(remote, ActorRef(), ActorRef());
        });
        const ActorRef local = clientSystem.CreateActorOf(dispatcher, "DirectEcho", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script, nullptr, 1 << 20);
        });
        directProxy = clientSystem.CreateActorOf(dispatcher, "DirectProxy", [local] {
            return std::make_unique<ServiceTest::ProbeProxy>(local, ActorRef(), ActorRef());
        });
        driver = clientSystem.CreateActorOf(dispatcher, "Driver",
                                            [] { return std::make_unique<ProxyBench::Driver>(); });

        // The frame of a request as the proxy sends it, for the size of the bare pair's messages.
        RequestMessage request;
        request.GetContent().set_request_id(1ULL << 40);
        request.GetContent().set_client_major(3);
        request.GetContent().set_client_minor(7);
        request.GetContent().set_client_build(8299);
        ProtoBufSerializer serializer;
        auto frame = MakeTcpActorMessage(serializer, &request, "TlsProxy", "/f00d/Echo");
        frame->PrepareToSend();
        requestSize = frame->GetHeaderSize() + frame->bodyLength;

        serverTls = MakeHubServerContext(certificates.Hub());
        rawClientTls = MakeHubClientContext(certificates);
        ConnectRaw();
    }

    ~World()
    {
        rawClient.reset();
        if (rawServer.joinable())
        {
            rawServer.join();
        }
        rawIo.stop();
        clientSystem.Stop(30);
        hubSystem.Stop(30);
    }

    void ConnectRaw()
    {
        tcp::acceptor acceptor(rawIo, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        rawClient = std::make_unique<RawStream>(rawIo, rawClientTls->Context());
        rawClientTls->HandleSession(rawClient->native_handle());
        std::thread serverThread([this, &acceptor] {
            RawStream stream(rawIo, serverTls->Context());
            acceptor.accept(stream.next_layer());
            stream.next_layer().set_option(tcp::no_delay(true));
            stream.handshake(boost::asio::ssl::stream_base::server);
            std::vector<char> message(requestSize);
            boost::system::error_code error;
            while (!error)
            {
                boost::asio::read(stream, boost::asio::buffer(message), error);
                if (!error)
                {
                    boost::asio::write(stream, boost::asio::buffer(message), error);
                }
            }
        });
        rawClient->next_layer().connect(acceptor.local_endpoint());
        rawClient->next_layer().set_option(tcp::no_delay(true));
        rawClient->handshake(boost::asio::ssl::stream_base::client);
        rawServer = std::move(serverThread);
    }

    HubTestCertificates certificates;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorSystem hubSystem{std::make_unique<ClientDispatcher>(DispatcherThreads)};
    ActorSystem clientSystem{std::make_unique<ClientDispatcher>(DispatcherThreads)};
    std::shared_ptr<TcpActorTransport> hub;
    std::shared_ptr<TcpActorTransport> client;
    ActorRef driver;
    std::size_t requestSize = 0;

    boost::asio::io_context rawIo;
    std::shared_ptr<TLSContext> serverTls;
    std::shared_ptr<TLSContext> rawClientTls;
    std::unique_ptr<RawStream> rawClient;
    std::thread rawServer;
};

double NanosecondsPerCall(Clock::duration total, std::int64_t rounds)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) /
           static_cast<double>(rounds * CallsPerRound);
}

void BM_ProxyEchoRatio(benchmark::State& state)
{
    World& world = World::Get();
    const std::int64_t inFlight = state.range(0);
    // The first round pays for fiber stacks and the connection, costs of neither road.
    world.Round(world.tlsProxy, inFlight);
    world.Round(world.directProxy, inFlight);
    world.RawRound(inFlight);

    Clock::duration tls{};
    Clock::duration direct{};
    Clock::duration raw{};
    for (auto _ : state)
    {
        tls += world.Round(world.tlsProxy, inFlight);
        direct += world.Round(world.directProxy, inFlight);
        raw += world.RawRound(inFlight);
    }
    const auto rounds = static_cast<std::int64_t>(state.iterations());
    const double tlsNs = NanosecondsPerCall(tls, rounds);
    const double directNs = NanosecondsPerCall(direct, rounds);
    const double rawNs = NanosecondsPerCall(raw, rounds);
    state.counters["tls_ns_per_call"] = tlsNs;
    state.counters["direct_ns_per_call"] = directNs;
    state.counters["raw_ns_per_call"] = rawNs;
    state.counters["tls_over_direct"] = tlsNs / directNs;
    state.counters["tls_over_raw"] = tlsNs / rawNs;
    const double bound = inFlight == 1 ? 3.0 : 2.0;
    state.counters["raw_bound_ratio"] = tlsNs / rawNs / bound;
}
BENCHMARK(BM_ProxyEchoRatio)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// One road alone, for profiles and system-call counts: a run filtered to one of these makes only
// that road's calls (besides the world's setup), CallsPerRound in each iteration.
void BM_ProxyEchoRoad(benchmark::State& state)
{
    World& world = World::Get();
    const bool raw = state.range(0) == 1;
    const std::int64_t inFlight = state.range(1);
    for (auto _ : state)
    {
        const Clock::duration took =
            raw ? world.RawRound(inFlight) : world.Round(world.tlsProxy, inFlight);
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["time_per_call"] = benchmark::Counter(
        static_cast<double>(CallsPerRound),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProxyEchoRoad)
    ->ArgNames({"raw", "in_flight"})
    ->ArgsProduct({{0, 1}, {1, 64}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace ProxyEchoBenchLocal
