// The local REST service against a bare HTTP server of the same library answering the same body,
// and a disabled debug-point place against the same loop without it. Each *Ratio benchmark
// alternates both sides in one loop and reports the bare side's time divided by ours as the
// counter "ratio" (1.0 = no overhead); the debug-point one also reports the extra nanoseconds per
// place as "overhead_ns".

#include "DevSupport/DebugPointManager.h"
#include "Rest/RestfulService.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace RestBenchLocal {

using Clock = std::chrono::steady_clock;

// Sent by the bare server and expected byte for byte from the service's /help. If the service's
// answer changes, this text must change with it, or HelpRatio skips with an error.
const std::string helpBody = "[\n    \"help\"\n]";

class FixedBodyHandler : public Poco::Net::HTTPRequestHandler
{
public:
    void handleRequest(Poco::Net::HTTPServerRequest&,
                       Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("application/json");
        response.send() << helpBody;
    }
};

class FixedBodyFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    Poco::Net::HTTPRequestHandler*
    createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The server owns the returned handler and deletes it after the request, so each request
        // needs a new one.
        return new FixedBodyHandler;
    }
};

// Opens a new session for each call, so a timed call includes the TCP connect as well as the
// request and the answer. An empty token sends no Authorization header. The HTTP status is not
// looked at; callers judge by the body.
std::string Get(uint16_t port, const std::string& token)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request("GET", "/help", Poco::Net::HTTPMessage::HTTP_1_1);
    if (!token.empty())
    {
        request.set("Authorization", "Bearer " + token);
    }
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    // The response stream belongs to the session, so it is read to its end while the session still
    // exists.
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return body;
}

uint16_t PortOf(const RestfulService& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

void HelpRatio(benchmark::State& state)
{
    RestfulService service("127.0.0.1", 0, "RestBench");
    service.Start();
    const uint16_t servicePort = PortOf(service);

    // One worker thread is enough because requests come one at a time. The pool is declared before
    // the server that borrows it, so it is destroyed after it.
    Poco::ThreadPool pool(1, 1, 60);
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The server takes ownership of the factory and the parameters; the pool stays with this
    // function.
    Poco::Net::HTTPServer bare(new FixedBodyFactory, pool, socket, new Poco::Net::HTTPServerParams);
    bare.start();
    const uint16_t barePort = socket.address().port();

    const std::string token(service.GetAccessToken());
    // Makes sure that both sides do the same work before their times are compared, and keeps each
    // server's first request out of the timing.
    if (Get(servicePort, token) != helpBody || Get(barePort, "") != helpBody)
    {
        state.SkipWithError("the two servers answer differently");
        return;
    }
    Clock::duration ours{};
    Clock::duration raw{};
    for (auto _ : state)
    {
        auto start = Clock::now();
        benchmark::DoNotOptimize(Get(servicePort, token));
        ours += Clock::now() - start;
        start = Clock::now();
        benchmark::DoNotOptimize(Get(barePort, ""));
        raw += Clock::now() - start;
    }
    bare.stopAll(true);
    service.Stop();
    const double iterations = static_cast<double>(state.iterations());
    // Mean time of one request: 250 ms over 1000 iterations gives 250.
    state.counters["ours_us"] =
        std::chrono::duration<double, std::micro>(ours).count() / iterations;
    state.counters["raw_us"] = std::chrono::duration<double, std::micro>(raw).count() / iterations;
    // With 200 us bare and 250 us for the service the ratio is 0.8; lower means more overhead.
    state.counters["ratio"] =
        std::chrono::duration<double>(raw).count() / std::chrono::duration<double>(ours).count();
}
BENCHMARK(HelpRatio)->Unit(benchmark::kMicrosecond);

[[gnu::noinline]] uint64_t LoopWithPoint(uint64_t rounds)
{
    uint64_t sum = 0;
    for (uint64_t i = 0; i < rounds; ++i)
    {
        DEBUG_POINT("RestBench.Disabled");
        sum += i;
        // Forces the sum to be produced in every round; otherwise the compiler could replace the
        // loop with a formula and leave nothing to compare.
        benchmark::DoNotOptimize(sum);
    }
    return sum;
}

// Must stay the same as LoopWithPoint except for the debug point, since the difference in time is
// charged to the point alone.
[[gnu::noinline]] uint64_t LoopWithoutPoint(uint64_t rounds)
{
    uint64_t sum = 0;
    for (uint64_t i = 0; i < rounds; ++i)
    {
        sum += i;
        benchmark::DoNotOptimize(sum);
    }
    return sum;
}

void DisabledDebugPointRatio(benchmark::State& state)
{
    // Many rounds per clock reading make the cost of reading the clock negligible per place.
    constexpr uint64_t rounds = 100000;
    Clock::duration with{};
    Clock::duration without{};
    for (auto _ : state)
    {
        auto start = Clock::now();
        benchmark::DoNotOptimize(LoopWithPoint(rounds));
        with += Clock::now() - start;
        start = Clock::now();
        benchmark::DoNotOptimize(LoopWithoutPoint(rounds));
        without += Clock::now() - start;
    }
    const double places = static_cast<double>(state.iterations()) * rounds;
    // An extra 50 us in one iteration of 100000 places gives 0.5 ns. Noise can make the value
    // negative when the two loops take nearly the same time.
    state.counters["overhead_ns"] =
        std::chrono::duration<double, std::nano>(with - without).count() / places;
    state.counters["ratio"] = std::chrono::duration<double>(without).count() /
                              std::chrono::duration<double>(with).count();
}
BENCHMARK(DisabledDebugPointRatio)->Unit(benchmark::kMicrosecond);

} // namespace RestBenchLocal
