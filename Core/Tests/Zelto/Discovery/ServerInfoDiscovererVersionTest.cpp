#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "Zelto/Discovery/DiscoveryWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerInfoDiscovererVersionTestLocal {
namespace {

using namespace DiscoveryTest;
using ExecutableVersion::SemVer;

Tuple VersionRecord(std::uint32_t major, std::uint32_t minor, std::uint64_t build,
                    std::uint32_t keyStack)
{
    return MakeTuple(MakeTuple(major, minor, build), keyStack);
}

// What the scripted "GetVersion" accessor answers next.
using Answer = std::shared_ptr<std::function<Tuple()>>;

// One step on a discoverer: what happens, the versions stored afterwards and the version line it
// wrote ("" for none).
struct VersionStep
{
    const char* name;
    std::function<void(DiscoveryWorld&, const Answer&)> action;
    ServerVersion stored;
    std::string logged;
};

void RunSteps(DiscoveryWorld& world, const std::vector<VersionStep>& steps)
{
    const Answer answer = std::make_shared<std::function<Tuple()>>([] { return Tuple(); });
    for (const VersionStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        LogCapture capture;
        step.action(world, answer);
        EXPECT_EQ(world.LastServerInfo().serverVersion, step.stored);
        std::vector<std::string> lines;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.text.starts_with("Server executable version: "))
            {
                EXPECT_EQ(record.level, LogLevel::Info);
                lines.push_back(record.text);
            }
        }
        EXPECT_EQ(lines, step.logged.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{step.logged});
    }
}

void Discover(DiscoveryWorld& world, const Answer&)
{
    world.Discover();
}

void SetAccessor(DiscoveryWorld& world, const Answer& answer)
{
    world.SetAccessor([answer] { return (*answer)(); });
}

auto Heartbeat(bool connected, std::function<Tuple()> next = {})
{
    return [connected, next](DiscoveryWorld& world, const Answer& answer) {
        if (next)
        {
            *answer = next;
        }
        world.Heartbeat(connected);
    };
}

TEST(ServerInfoDiscovererVersionTest, MergesTheVersionAnswersIntoTheStoredVersions)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] =
        Registration(MakeNode(HubId, "n", {"10.0.0.2:443"}, SemVer(3, 7, 12)));
    const auto line = [](const std::string& executable, int keyStack) {
        return "Server executable version: " + executable +
               "; key stack version: " + std::to_string(keyStack);
    };
    RunSteps(
        world,
        {
            {"the rendezvous road announces the version before any heartbeat",
             Discover,
             {KeyStackVersion::V0, SemVer(3, 7, 12)},
             line("3.7.12", 0)},
            {"a lost connection changes nothing",
             Heartbeat(false),
             {KeyStackVersion::V0, SemVer(3, 7, 12)},
             ""},
            {"setting the accessor while offline",
             SetAccessor,
             {KeyStackVersion::V0, SemVer(3, 7, 12)},
             ""},
            {"an empty answer: key stack 1 with the announced version",
             Heartbeat(true),
             {KeyStackVersion::V1, SemVer(3, 7, 12)},
             line("3.7.12", 1)},
            {"the same answer again logs nothing",
             Heartbeat(true),
             {KeyStackVersion::V1, SemVer(3, 7, 12)},
             ""},
            {"a real answer",
             Heartbeat(true, [] { return VersionRecord(3, 9, 5, 3); }),
             {KeyStackVersion::V3, SemVer(3, 9, 5)},
             line("3.9.5", 3)},
            {"a discovery reads the version too",
             Discover,
             {KeyStackVersion::V3, SemVer(3, 9, 5)},
             ""},
            {"an answer without executable version takes the announced one",
             Heartbeat(true, [] { return VersionRecord(0, 0, 0, 3); }),
             {KeyStackVersion::V3, SemVer(3, 7, 12)},
             line("3.7.12", 3)},
            {"an offline hub keeps the versions",
             Heartbeat(true, []() -> Tuple { THROW_EXCEPTION(TransportException("offline")); }),
             {KeyStackVersion::V3, SemVer(3, 7, 12)},
             ""},
            {"any other failure keeps them",
             Heartbeat(true, []() -> Tuple { throw std::runtime_error("boom"); }),
             {KeyStackVersion::V3, SemVer(3, 7, 12)},
             ""},
            {"so does an answer that is no version record",
             Heartbeat(true, [] { return MakeTuple(std::uint32_t{3}); }),
             {KeyStackVersion::V3, SemVer(3, 7, 12)},
             ""},
            {"a lost connection again",
             Heartbeat(false),
             {KeyStackVersion::V3, SemVer(3, 7, 12)},
             ""},
        });
}

TEST(ServerInfoDiscovererVersionTest, TheDnsRoadKnowsNoVersionUntilTheFirstAnswer)
{
    const std::string hub = "hub.zeltorane.invalid";
    DiscoveryWorld world({{hub}, HubId});
    world.transport->answers[hub] = {Ip("10.0.0.1", 443)};
    RunSteps(world, {
                        {"the first discovery", Discover, {}, ""},
                        {"a lost connection", Heartbeat(false), {}, ""},
                        {"setting the accessor while offline", SetAccessor, {}, ""},
                        {"the first answer",
                         Heartbeat(true),
                         {KeyStackVersion::V1, SemVer()},
                         "Server executable version: 0.0.0; key stack version: 1"},
                    });
}

TEST(ServerInfoDiscovererVersionTest, LogsWhyAVersionAnswerWasNotTaken)
{
    DiscoveryWorld world;
    world.rendezvous->registrations["hub"] = Registration(MakeNode(HubId, "n", {"10.0.0.2:443"}));
    world.Discover();
    std::function<Tuple()> answer = [] { return Tuple(); };
    world.SetAccessor([&answer] { return answer(); });
    LogCapture capture;
    world.Heartbeat(true);
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Received empty result for GetVersion stored proc!"),
              1u);
    answer = []() -> Tuple { THROW_EXCEPTION(TransportException("offline")); };
    world.Heartbeat(true);
    EXPECT_EQ(capture.Count(LogLevel::Debug, "The server is offline, can't get its version."), 1u);
    answer = []() -> Tuple { throw std::runtime_error("boom"); };
    world.Heartbeat(true);
    EXPECT_EQ(capture.Count(LogLevel::Warning,
                            "Unexpected error while trying to retrieve server version: boom. "
                            "Assuming the version has not changed."),
              1u);
    // Not connected: the accessor is not asked.
    answer = []() -> Tuple { throw std::logic_error("asked while offline"); };
    capture.Clear();
    world.Heartbeat(false);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "asked while offline"));
}

} // namespace
} // namespace ServerInfoDiscovererVersionTestLocal
