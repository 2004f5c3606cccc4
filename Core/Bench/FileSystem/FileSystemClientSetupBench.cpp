// The filespace client's metadata set-up and teardown against the stand-in hub started from the
// version 10 "ram" seed, with the web service's credentials, on each road (the direct road in
// wire mode, loopback TLS), against, in the same run and over the same road, the bare work it is
// made of as far as actors and hub calls go: as many bare actors created and then stopped as one
// set-up creates (the mailboxes made on the client's dispatcher), and as many echo round trips
// as the hub counted calls. Counters per road: "ratio" (set-up plus teardown time over the bare
// equivalent's; 1.0 = no overhead), "actors", "hub_calls", "web_requests" (HTTPS requests to the
// web service, which the bare equivalent leaves out), the mean times in milliseconds (set-up,
// teardown, bare actors, echoes), and "first_setup_ms", the run's first set-up, kept out of the
// timed ones: it also registers the node.
//
// The web-service stand-in runs from the tests' folder: set ZT_TESTS_ROOT to Core/Tests.
// SETUP_BENCH_ITERATIONS sets the timed set-ups per road (10 by default).

#include "Actors/Actor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Session/SessionProxy.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/Hub/HubEchoProxy.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubServices.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace FileSystemClientSetupBenchLocal {

using Clock = std::chrono::steady_clock;
using FileSystemClientTesting::FileSystemClientHubWorld;
using FileSystemClientTesting::HubRoad;

std::int64_t Iterations()
{
    const char* text = std::getenv("SETUP_BENCH_ITERATIONS");
    return text != nullptr ? std::stoll(text) : 10;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The client's two-thread dispatcher, counting the mailboxes it makes: one for every actor
// created on it, root or child.
class CountingDispatcher : public Dispatcher
{
public:
    void Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender) override
    {
        inner.Schedule(host, sender);
    }

    void RunNow(const std::shared_ptr<MessageInvoker>& host) override { inner.RunNow(host); }

    std::unique_ptr<Mailbox> CreateMailbox() override
    {
        made.fetch_add(1, std::memory_order_relaxed);
        return inner.CreateMailbox();
    }

    std::uint64_t Made() const { return made.load(std::memory_order_relaxed); }

private:
    ClientDispatcher inner{2};
    std::atomic<std::uint64_t> made{0};
};

class BareActor : public Actor
{};

// Every call the hub counted, over all services and operations.
std::uint64_t HubCalls(TestHub& hub)
{
    const Poco::JSON::Object::Ptr counters =
        Poco::JSON::Parser().parse(hub.Counters().ToJson()).extract<Poco::JSON::Object::Ptr>();
    const Poco::JSON::Object::Ptr services = counters->getObject("services");
    std::uint64_t calls = 0;
    for (const auto& service : *services)
    {
        const auto& operations = *service.second.extract<Poco::JSON::Object::Ptr>();
        for (const auto& operation : operations)
        {
            calls += operation.second.extract<Poco::JSON::Object::Ptr>()->getValue<std::uint64_t>(
                "calls");
        }
    }
    return calls;
}

class Rig
{
public:
    explicit Rig(HubRoad road)
        : world(road, MakeDispatcher())
    {
        world.StartSeededHub();
        credentials = world.WebServiceCredentials();
        const ActorRef echoService =
            world.system.GetActor(world.ServiceAddress(HubTest::EchoServiceName));
        echo = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "BenchEchoProxy",
            [echoService] { return std::make_unique<HubTest::HubEchoProxy>(echoService); });
        sessionToken = Login();
    }

    // One set-up and teardown, timed apart; counts what they made. False when an actor of the
    // environment was left running.
    bool SetupAndTeardown(Clock::duration& setupTook, Clock::duration& teardownTook)
    {
        const std::uint64_t actorsBefore = dispatcher->Made();
        const std::uint64_t callsBefore = HubCalls(*world.hub);
        const std::size_t requestsBefore = world.service.Log()->size();
        FileSystemClient& client = world.Client();
        const auto start = Clock::now();
        client.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
        const auto setUp = Clock::now();
        client.TearDownMetadataEnv();
        setupTook = setUp - start;
        teardownTook = Clock::now() - setUp;
        actors = dispatcher->Made() - actorsBefore;
        hubCalls = HubCalls(*world.hub) - callsBefore;
        webRequests = world.service.Log()->size() - requestsBefore;
        return world.LeftRunning().empty();
    }

    // As many bare actors as the last set-up made, created and then stopped newest first, the
    // way the teardown stops the environment.
    Clock::duration BareActors()
    {
        std::vector<ActorRef> created;
        created.reserve(actors);
        const auto start = Clock::now();
        for (std::uint64_t n = 0; n < actors; ++n)
        {
            created.push_back(world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), "BareActor" + std::to_string(n),
                [] { return std::make_unique<BareActor>(); }));
        }
        for (auto actor = created.rbegin(); actor != created.rend(); ++actor)
        {
            world.system.StopActor(*actor, 30);
        }
        return Clock::now() - start;
    }

    // As many echo round trips over the road as the hub counted calls in the last set-up.
    Clock::duration EchoRoundTrips()
    {
        const auto start = Clock::now();
        for (std::uint64_t n = 0; n < hubCalls; ++n)
        {
            benchmark::DoNotOptimize(ExternalQuery<>::AwaitCall(0, echo, &HubTest::HubEcho::Echo,
                                                                std::string("ping"), sessionToken,
                                                                std::int64_t{10000}));
        }
        return Clock::now() - start;
    }

    std::uint64_t actors = 0;
    std::uint64_t hubCalls = 0;
    std::uint64_t webRequests = 0;

private:
    // A session of the echo's own: the seeded hub answers no call without one.
    std::string Login()
    {
        const ActorRef sessionService =
            world.system.GetActor(world.ServiceAddress(HubTest::SessionServiceName));
        const ActorRef session = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "BenchSessionProxy",
            [sessionService] { return std::make_unique<SessionProxy>(sessionService); });
        const std::string jwt =
            HubTest::HubJwtMaker(world.tokenKey).Make("setup-bench", world.hubOptions.filespaceId);
        std::string token =
            ExternalQuery<>::AwaitCall(0, session, &SessionProxyBase::Login, SecureString(jwt));
        world.system.StopActor(session, 30);
        return token;
    }

    std::unique_ptr<Dispatcher> MakeDispatcher()
    {
        auto made = std::make_unique<CountingDispatcher>();
        dispatcher = made.get();
        return made;
    }

    // Set before the world's actor system takes it, which owns it.
    CountingDispatcher* dispatcher = nullptr;
    FileSystemClientHubWorld world;
    Auth::UserCredentials credentials;
    ActorRef echo;
    std::string sessionToken;
};

void MeasureSetupAndTeardown(benchmark::State& state, HubRoad road)
{
    Rig rig(road);
    Clock::duration firstSetup{};
    Clock::duration firstTeardown{};
    if (!rig.SetupAndTeardown(firstSetup, firstTeardown))
    {
        state.SkipWithError("the teardown left actors of the environment running");
        return;
    }
    Clock::duration setupTime{};
    Clock::duration teardownTime{};
    Clock::duration actorTime{};
    Clock::duration echoTime{};
    for (auto _ : state)
    {
        Clock::duration setupTook{};
        Clock::duration teardownTook{};
        if (!rig.SetupAndTeardown(setupTook, teardownTook))
        {
            state.SkipWithError("the teardown left actors of the environment running");
            return;
        }
        actorTime += rig.BareActors();
        echoTime += rig.EchoRoundTrips();
        setupTime += setupTook;
        teardownTime += teardownTook;
        state.SetIterationTime(Seconds(setupTook + teardownTook));
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_setup_ms"] = Seconds(firstSetup) * 1000;
    state.counters["setup_ms"] = Seconds(setupTime) * 1000 / iterations;
    state.counters["teardown_ms"] = Seconds(teardownTime) * 1000 / iterations;
    state.counters["bare_actors_ms"] = Seconds(actorTime) * 1000 / iterations;
    state.counters["echo_ms"] = Seconds(echoTime) * 1000 / iterations;
    state.counters["actors"] = static_cast<double>(rig.actors);
    state.counters["hub_calls"] = static_cast<double>(rig.hubCalls);
    state.counters["web_requests"] = static_cast<double>(rig.webRequests);
    state.counters["ratio"] = Seconds(setupTime + teardownTime) / Seconds(actorTime + echoTime);
}
void SetupAndTeardown(benchmark::State& state, HubRoad road)
{
    // A stand-in that does not start or a set-up that fails ends this road's run with its
    // reason, not the whole process.
    try
    {
        MeasureSetupAndTeardown(state, road);
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}
BENCHMARK_CAPTURE(SetupAndTeardown, Direct, HubRoad::Direct)
    ->Iterations(Iterations())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SetupAndTeardown, Tls, HubRoad::Tls)
    ->Iterations(Iterations())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace FileSystemClientSetupBenchLocal
