// Link and unlink of the seeded version 10 "ram" filespace through the daemon (Daemon::LinkToFS
// with the parameters a Python link builds, then UnlinkFromFS), against the stand-in hub process
// over loopback TLS, beside, in the same run, the bare work a link is made of as far as actors
// and hub calls go: as many bare actors created and then stopped on the daemon's actor system as
// one link creates, and as many echo round trips to the same hub process over one TLS connection
// as the hub counted calls during one link. The daemon makes its actor system at the link and
// ends it at the unlink, so the bare actors run on a system of their own with the daemon's kind
// of dispatcher.
//
// Counters: "client_start_ms" (the filespace client's own measure of its start, the
// "clientStartTime" of the "FilespaceConnected" events the web-service stand-in received),
// "link_ms" and "unlink_ms" (wall time of the daemon's calls), "bare_create_ms", "bare_stop_ms",
// "echo_ms", "actors" (created by one link, from the actor framework's debug records),
// "hub_calls", "web_requests" (HTTPS requests of one link to the web service, which the bare
// equivalent leaves out), "ratio_start" (client_start_ms over bare creations plus echoes),
// "ratio_link" (link_ms over the same), "ratio_unlink" (unlink over the bare stops alone),
// "first_link_ms" (the run's first link, kept out of the timed ones:
// it also registers the node). After the run the mean time spent in each status report of the
// link and of the unlink is printed, read from the daemon's link status by a thread that looks
// every millisecond.
//
// The world logs at debug level into memory (its assertions read debug records); the figures
// include that. The web-service stand-in runs from the tests' folder: set ZT_TESTS_ROOT to
// Core/Tests, and ZELTORANE_TEST_HUB to the stand-in hub's binary unless it sits beside this one.
// HUB_LINK_BENCH_ITERATIONS sets the timed links (5 by default).

#include "Actors/Actor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DaemonHubLinkBenchLocal {

using Clock = std::chrono::steady_clock;
using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;

std::int64_t Iterations()
{
    const char* text = std::getenv("HUB_LINK_BENCH_ITERATIONS");
    return text != nullptr ? std::stoll(text) : 5;
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

class BareActor : public Actor
{};

// Every call the hub process counted, over all services and operations.
std::uint64_t HubCalls(HubLinkWorld& world)
{
    const Poco::JSON::Object::Ptr services = Poco::JSON::Parser()
                                                 .parse(world.hub->Command("counters"))
                                                 .extract<Poco::JSON::Object::Ptr>()
                                                 ->getObject("services");
    std::uint64_t calls = 0;
    for (const std::string& service : services->getNames())
    {
        const Poco::JSON::Object::Ptr operations = services->getObject(service);
        for (const std::string& operation : operations->getNames())
        {
            calls += operations->getObject(operation)->getValue<std::uint64_t>("calls");
        }
    }
    return calls;
}

// The "clientStartTime" of every connection event the web service's sink holds, in arrival order.
std::vector<double> ClientStartTimes(const HubLinkWorld& world)
{
    static const std::regex field("\"clientStartTime\":([0-9]+)");
    std::vector<double> times;
    for (const std::string& body : world.SinkBodies())
    {
        for (auto match = std::sregex_iterator(body.begin(), body.end(), field);
             match != std::sregex_iterator(); ++match)
        {
            times.push_back(std::stod((*match)[1].str()));
        }
    }
    return times;
}

// The records "Actor <name> created." / "Actor <name> stopped." the actor framework writes at
// debug level, among the capture's; the capture is cleared.
std::uint64_t TakeActorRecords(HubLinkWorld& world, const std::string& ending)
{
    std::uint64_t count = 0;
    for (const LogCapture::Record& record : world.capture->GetRecords())
    {
        count += record.level == LogLevel::Debug && record.text.starts_with("Actor ") &&
                 record.text.ends_with(ending);
    }
    world.capture->Clear();
    return count;
}

// Watches the daemon's link status every millisecond and adds the time each message stood to
// its total; the link status is a spin-locked copy, so the look costs the link next to nothing.
class StageClock
{
public:
    struct Stage
    {
        // "<state>: <message>".
        std::string text;
        double totalMs = 0;
        int seen = 0;
        // The sum of the message's places among those of its link or unlink, which orders them:
        // a short stage the look misses in one round would otherwise be listed where it was first
        // seen.
        int placeSum = 0;
    };

    explicit StageClock(Daemon& daemon)
        : daemon(daemon)
        , thread([this] { Run(); })
    {}

    ~StageClock()
    {
        done = true;
        thread.join();
    }

    // The link's stages, then the unlink's, each in their usual order.
    std::vector<Stage> Totals()
    {
        std::vector<Stage> sorted;
        {
            const std::lock_guard lock(mutex);
            sorted = stages;
        }
        std::sort(sorted.begin(), sorted.end(), [](const Stage& left, const Stage& right) {
            const bool leftStops = left.text.starts_with("Unlinking");
            const bool rightStops = right.text.starts_with("Unlinking");
            if (leftStops != rightStops)
            {
                return rightStops;
            }
            return static_cast<double>(left.placeSum) / left.seen <
                   static_cast<double>(right.placeSum) / right.seen;
        });
        return sorted;
    }

private:
    void Run()
    {
        std::string current;
        int place = 0;
        Clock::time_point since = Clock::now();
        while (!done)
        {
            const LinkStatus status = daemon.GetLinkStatus();
            const std::string text = LinkStateName(status.state) + ": " + status.message;
            if (text != current)
            {
                const Clock::time_point now = Clock::now();
                if (Add(current, Milliseconds(now - since), place))
                {
                    ++place;
                }
                else
                {
                    place = 0;
                }
                current = text;
                since = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // False for the states between a link and an unlink, which end a round of places.
    bool Add(const std::string& text, double ms, int place)
    {
        if (!text.starts_with("Linking") && !text.starts_with("Unlinking"))
        {
            return false;
        }
        const std::lock_guard lock(mutex);
        auto stage = std::find_if(stages.begin(), stages.end(),
                                  [&](const Stage& known) { return known.text == text; });
        if (stage == stages.end())
        {
            stage = stages.insert(stages.end(), Stage{text});
        }
        stage->totalMs += ms;
        ++stage->seen;
        stage->placeSum += place;
        return true;
    }

    Daemon& daemon;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<Stage> stages;
    std::thread thread;
};

class Rig
{
public:
    Rig()
        : world("ram")
    {
        world.GrantShares();
        echo = std::make_unique<HubTest::HubClient>(
            world.certificates, world.hubOptions.filespaceId, world.hub->Port());
        sessionToken = echo->Login(
            HubTest::HubJwtMaker(world.tokenKey).Make("link-bench", world.hubOptions.filespaceId));
    }

    // One link and unlink, timed apart; counts the actors and hub calls of the link.
    void LinkAndUnlink(Clock::duration& linkTook, Clock::duration& unlinkTook)
    {
        // The web-service calls that make the parameters are the Python layer's, before the
        // daemon's link.
        const LinkToFileSystemParams params = world.LinkParams();
        world.daemon->SetLinkPassword("");
        const std::uint64_t callsBefore = HubCalls(world);
        const std::size_t requestsBefore = world.service->Log()->size();
        world.capture->Clear();
        const auto start = Clock::now();
        world.daemon->LinkToFS(params).get();
        const auto linked = Clock::now();
        hubCalls = HubCalls(world) - callsBefore;
        webRequests = world.service->Log()->size() - requestsBefore;
        actors = TakeActorRecords(world, " created.");
        const auto unlinkStart = Clock::now();
        world.Unlink();
        unlinkTook = Clock::now() - unlinkStart;
        linkTook = linked - start;
        stopped = TakeActorRecords(world, " stopped.");
    }

    // As many bare actors as the last link made, created and then stopped newest first, the way
    // the unlink stops them; the two halves timed apart.
    void BareActors(Clock::duration& createTook, Clock::duration& stopTook)
    {
        std::vector<ActorRef> created;
        created.reserve(actors);
        const auto start = Clock::now();
        for (std::uint64_t n = 0; n < actors; ++n)
        {
            created.push_back(system->CreateActorOf(system->GetDefaultDispatcher(),
                                                    "BareActor" + std::to_string(n),
                                                    [] { return std::make_unique<BareActor>(); }));
        }
        const auto made = Clock::now();
        for (auto actor = created.rbegin(); actor != created.rend(); ++actor)
        {
            system->StopActor(*actor, 30);
        }
        createTook = made - start;
        stopTook = Clock::now() - made;
    }

    // As many echo round trips over the one TLS connection as the hub counted calls in the last
    // link.
    Clock::duration EchoRoundTrips()
    {
        const auto start = Clock::now();
        for (std::uint64_t n = 0; n < hubCalls; ++n)
        {
            benchmark::DoNotOptimize(echo->Echo("ping", sessionToken));
        }
        return Clock::now() - start;
    }

    HubLinkWorld world;
    // The daemon's actor system lives from a link to its unlink: the bare actors run on one made
    // the way the daemon makes its own.
    std::unique_ptr<ActorSystem> system =
        std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(0));
    std::unique_ptr<HubTest::HubClient> echo;
    std::string sessionToken;
    std::uint64_t actors = 0;
    std::uint64_t stopped = 0;
    std::uint64_t hubCalls = 0;
    std::uint64_t webRequests = 0;
};

void PrintStages(StageClock& clock, std::int64_t links)
{
    std::printf("\nMean time per link in each status report (ms):\n");
    for (const StageClock::Stage& stage : clock.Totals())
    {
        std::printf("  %9.1f  %s\n", stage.totalMs / static_cast<double>(links),
                    stage.text.c_str());
    }
    std::fflush(stdout);
}

void MeasureLinkAndUnlink(benchmark::State& state)
{
    Rig rig;
    Clock::duration firstLink{};
    Clock::duration firstUnlink{};
    rig.LinkAndUnlink(firstLink, firstUnlink);
    Clock::duration linkTime{};
    Clock::duration unlinkTime{};
    Clock::duration createTime{};
    Clock::duration stopTime{};
    Clock::duration echoTime{};
    std::int64_t links = 0;
    {
        StageClock stages(rig.world.Daemon());
        for (auto _ : state)
        {
            Clock::duration linkTook{};
            Clock::duration unlinkTook{};
            rig.LinkAndUnlink(linkTook, unlinkTook);
            Clock::duration createTook{};
            Clock::duration stopTook{};
            rig.BareActors(createTook, stopTook);
            echoTime += rig.EchoRoundTrips();
            linkTime += linkTook;
            unlinkTime += unlinkTook;
            createTime += createTook;
            stopTime += stopTook;
            ++links;
            state.SetIterationTime(std::chrono::duration<double>(linkTook + unlinkTook).count());
        }
        PrintStages(stages, links);
    }
    // The connection events are sent without waiting; the unlink's own telemetry flush brings
    // them to the sink, but give the stand-in time to note the last.
    const std::size_t expected = static_cast<std::size_t>(links) + 1;
    WaitFor([&] { return ClientStartTimes(rig.world).size() >= expected; },
            std::chrono::seconds(30));
    const std::vector<double> startTimes = ClientStartTimes(rig.world);
    if (startTimes.size() < expected)
    {
        state.SkipWithError("the web service did not receive a connection event for every link");
        return;
    }
    double clientStart = 0;
    // The first event is the untimed first link's.
    for (std::size_t index = startTimes.size() - static_cast<std::size_t>(links);
         index < startTimes.size(); ++index)
    {
        clientStart += startTimes[index];
    }
    const auto count = static_cast<double>(links);
    state.counters["first_link_ms"] = Milliseconds(firstLink);
    state.counters["client_start_ms"] = clientStart / count;
    state.counters["link_ms"] = Milliseconds(linkTime) / count;
    state.counters["unlink_ms"] = Milliseconds(unlinkTime) / count;
    state.counters["bare_create_ms"] = Milliseconds(createTime) / count;
    state.counters["bare_stop_ms"] = Milliseconds(stopTime) / count;
    state.counters["echo_ms"] = Milliseconds(echoTime) / count;
    state.counters["actors"] = static_cast<double>(rig.actors);
    state.counters["actors_stopped"] = static_cast<double>(rig.stopped);
    state.counters["hub_calls"] = static_cast<double>(rig.hubCalls);
    state.counters["web_requests"] = static_cast<double>(rig.webRequests);
    state.counters["ratio_start"] =
        clientStart / count / (Milliseconds(createTime + echoTime) / count);
    state.counters["ratio_link"] = Milliseconds(linkTime) / Milliseconds(createTime + echoTime);
    state.counters["ratio_unlink"] = Milliseconds(unlinkTime) / Milliseconds(stopTime);
}

void LinkAndUnlink(benchmark::State& state)
{
    // A stand-in that does not start or a link that fails ends the run with its reason.
    try
    {
        MeasureLinkAndUnlink(state);
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(LinkAndUnlink)->Iterations(Iterations())->UseManualTime()->Unit(benchmark::kMillisecond);

// One TLS client context as the link's web-service fetcher makes it (the system's trust anchors
// and the configured CA file): a part of every link's set-up.
void ConfiguredClientContext(benchmark::State& state)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString(
        "tls.caFile", DaemonHubLinkTesting::HubLinkStock::Get().Certificates().CaFile().string());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CreateConfiguredClientContext(*configuration));
    }
}
BENCHMARK(ConfiguredClientContext)->Unit(benchmark::kMillisecond);

} // namespace DaemonHubLinkBenchLocal
