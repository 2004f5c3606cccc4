// What a web-service request through the fetcher costs beside the bare library, in one run: a
// Fetch GET of the stand-in's "status" route over HTTPS on loopback (actor call, a new HTTP
// session on the fetcher's I/O thread, TLS handshake, exchange, JSON parse, reply), against a
// bare Poco HTTPSClientSession GET of the same path with the same TLS context, also on a new
// connection (the stand-in closes every connection after its answer, so both pay one handshake
// per request), and a bare TLS connection alone. The counters give each cost per request,
// "ratio" (fetcher over bare request), and where the fetcher's time goes: "queue_us" (waiting
// for the I/O thread), "exchange_us" (on the I/O thread), "hops_us" (the rest: the actor calls,
// the request's set-up and the reply's way back) and "tls_us" (a bare handshake).

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Proxy/ProxyResolver.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "Session/HttpSession.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/WebServiceStandInPeer.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace WebServiceFetcherBenchLocal {

using Clock = std::chrono::steady_clock;

const std::string Path = "status/200/body";

// Built once: a test CA and the stand-in's certificate, the stand-in over HTTPS, and an actor
// system with the fetcher over the CA's context.
class World
{
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    void Fetch()
    {
        const Poco::JSON::Object::Ptr reply =
            ExternalQuery<>::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch,
                                      FetchParams("GET", Path))
                .get();
        if (reply->getValue<std::string>("error") != "Chosen")
        {
            throw std::runtime_error("unexpected reply");
        }
    }

    // The same request on the library alone, on a new connection as the fetcher makes one.
    void BareRequest()
    {
        Poco::Net::HTTPSClientSession session("localhost", service.Port(), context);
        Poco::Net::HTTPRequest request("GET", "/api/v2/" + Path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.add("Content-Type", "application/json");
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        const std::string body(std::istreambuf_iterator<char>(in), {});
        const auto reply = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
        if (response.getStatus() != 200 || reply->getValue<std::string>("error") != "Chosen")
        {
            throw std::runtime_error("unexpected reply");
        }
    }

    // A TLS connection to the stand-in, handshake done, then closed.
    void Handshake()
    {
        Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", service.Port()),
                                             "localhost", context);
        socket.completeHandshake();
        socket.close();
    }

    HttpRequestStats Stats()
    {
        return ActorsTest::RunInActor<WebServiceFetcher>(
            fetcher, [](WebServiceFetcher& actor) { return actor.GetRequestStats(); });
    }

    ~World() { system->Stop(30); }

private:
    World()
        : ca(folder.Path(), "ca", "Zeltorane Bench CA")
        , service(ca.Issue("server", "localhost", {"DNS:localhost", "IP:127.0.0.1"}))
        , context(CreateDefaultClientContext({{ca.CertificateFile(), "bench CA"}}))
        , system(std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(2)))
    {
        const std::string url = service.Url() + "/api/v2";
        fetcher =
            system->CreateActorOf(system->GetDefaultDispatcher(), "WebServiceFetcherActor", [&] {
                return std::make_unique<WebServiceFetcher>(
                    url, std::make_unique<ProxyResolver>("bench", "DIRECT", ""), context);
            });
    }

    ScratchFolder folder;
    TestCertificateAuthority ca;
    WebServiceStandInPeer service;
    Poco::Net::Context::Ptr context;
    std::unique_ptr<ActorSystem> system;
    ActorRef fetcher;
};

double Microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

void BM_FetchAgainstBareRequest(benchmark::State& state)
{
    World& world = World::Get();
    world.Fetch();
    world.BareRequest();
    const HttpRequestStats before = world.Stats();
    Clock::duration fetch{};
    Clock::duration bare{};
    Clock::duration handshake{};
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        world.Fetch();
        const Clock::time_point fetched = Clock::now();
        world.BareRequest();
        const Clock::time_point requested = Clock::now();
        world.Handshake();
        fetch += fetched - start;
        bare += requested - fetched;
        handshake += Clock::now() - requested;
    }
    const HttpRequestStats after = world.Stats();
    const double rounds = static_cast<double>(state.iterations());
    const double queue = static_cast<double>(after.queueTimeUs - before.queueTimeUs) / rounds;
    const double exchange =
        static_cast<double>(after.requestTimeUs - before.requestTimeUs) / rounds;
    state.counters["fetch_us"] = Microseconds(fetch) / rounds;
    state.counters["bare_us"] = Microseconds(bare) / rounds;
    state.counters["ratio"] = Microseconds(fetch) / Microseconds(bare);
    state.counters["queue_us"] = queue;
    state.counters["exchange_us"] = exchange;
    state.counters["hops_us"] = Microseconds(fetch) / rounds - queue - exchange;
    state.counters["tls_us"] = Microseconds(handshake) / rounds;
}
BENCHMARK(BM_FetchAgainstBareRequest)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace WebServiceFetcherBenchLocal
