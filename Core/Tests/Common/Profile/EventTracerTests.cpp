#include "../LogCapture.h"
#include "../ThrownMessage.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/ConfinedFolder.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Tuple/Tuple.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

// The manager is process-wide: every test uses tracers of its own names and leaves the switch
// and the maximum as it found them.
class EventTracerTest : public testing::Test
{
protected:
    EventTracerTest()
        : folder(fs::temp_directory_path() / ("EventTracerTest-" + std::to_string(getpid())))
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        EventTracerManager::Enable();
    }

    ~EventTracerTest() override
    {
        EventTracerManager::Disable();
        EventTracerManager::SetMaxEventsPerTracer(EventTracerManager::DefaultMaxEventsPerTracer);
        EventTracerManager::ClearAll();
        fs::remove_all(folder);
    }

    static EventTracer* StartedTracer(const std::string& name)
    {
        EventTracer* tracer = EventTracerManager::GetTracer(name);
        EventTracerManager::StartTracer(name);
        return tracer;
    }

    // The tuple texts of a dump, block by block: "name: (..)" per event, "name {" per block.
    static std::vector<std::string> Summary(const std::string& dump)
    {
        static const std::regex eventLine(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\.\d{6} \(UTC\) \(\d+, (.*)\))");
        std::vector<std::string> summary;
        std::istringstream stream(dump);
        for (std::string line; std::getline(stream, line);)
        {
            std::smatch match;
            if (std::regex_match(line, match, eventLine))
            {
                summary.push_back(match[1]);
            }
            else if (line.size() > 13 && line.ends_with(" event tracer"))
            {
                summary.push_back("[" + line.substr(0, line.size() - 13) + "]");
            }
            else if (!line.empty() && line != "{" && line != "}")
            {
                summary.push_back("unexpected: " + line);
            }
        }
        return summary;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static std::string DumpOf(EventTracer* tracer)
    {
        std::ostringstream stream;
        tracer->Dump(stream);
        return stream.str();
    }

    fs::path folder;
};

TEST_F(EventTracerTest, KeepsTheNewestEventsUpToTheMaximum)
{
    EventTracerManager::SetMaxEventsPerTracer(3);
    EventTracer* tracer = StartedTracer("bounded");
    for (std::uint64_t i = 1; i <= 5; ++i)
    {
        tracer->Trace(std::string("Put"), i);
    }
    EXPECT_EQ(tracer->GetEventCount(), 3U);

    EventTracerManager::SetMaxEventsPerTracer(1);
    EXPECT_EQ(Summary(DumpOf(tracer)), (std::vector<std::string>{"[bounded]", R"("Put", 5)"}));
    // Dumping consumed the events.
    EXPECT_EQ(Summary(DumpOf(tracer)), std::vector<std::string>{"[bounded]"});
}

TEST_F(EventTracerTest, RecordsOnlyWhileEnabledAndStarted)
{
    LogCapture capture;
    EventTracer* tracer = EventTracerManager::GetTracer("switches");
    tracer->Trace(std::string("before start"));
    EXPECT_FALSE(tracer->IsRecording());
    EventTracerManager::StartTracer("switches");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Tracer switches started."));
    tracer->Trace(std::string("recorded"));

    EventTracerManager::Disable();
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Event tracing disabled."));
    tracer->Trace(std::string("while disabled"));
    EXPECT_EQ(tracer->GetEventCount(), 1U); // kept across the switch

    // A tracer created while tracing is off follows the switch when it is turned on.
    EventTracer* late = EventTracerManager::GetTracer("switches-late");
    EventTracerManager::StartAllTracers();
    EventTracerManager::Enable();
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Event tracing enabled."));
    late->Trace(std::string("late"));
    EXPECT_EQ(late->GetEventCount(), 1U);

    const auto state = EventTracerManager::GetState();
    EXPECT_TRUE(state.enabled);
    for (const auto& tracerState : state.tracers)
    {
        if (tracerState.name == "switches" || tracerState.name == "switches-late")
        {
            EXPECT_TRUE(tracerState.active) << tracerState.name;
        }
    }

    EventTracerManager::ClearAll();
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "All channels cleared."));
    EXPECT_EQ(tracer->GetEventCount(), 0U);

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [] { EventTracerManager::StartTracer("no-such-tracer"); }),
              "Tracer no-such-tracer does not exist");
}

TEST_F(EventTracerTest, DumpsTheListedTracersInOrder)
{
    LogCapture capture;
    EventTracer* first = StartedTracer("list-a");
    EventTracer* second = StartedTracer("list-b");
    first->Trace(std::string("Get"), std::uint64_t{7});
    second->Trace(MakeTuple(std::uint64_t{1}, std::uint64_t{2}));

    const fs::path path = folder / "dump.log";
    EventTracerManager::DumpTraceEvents("list-b,missing,list-a", path.string());
    EXPECT_EQ(Summary(Read(path)),
              (std::vector<std::string>{"[list-b]", "(1, 2)", "[list-a]", R"("Get", 7)"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Events dumped to " + path.string()));

    EventTracerManager::DumpTraceEvents("missing", path.string());
    EXPECT_EQ(Read(path), "");

    EventTracerManager::Disable();
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { EventTracerManager::DumpTraceEvents("all", path.string()); }),
              "Tracing is not currently enabled.");
}

TEST_F(EventTracerTest, DumpOfAllTracersIsInNameOrder)
{
    StartedTracer("order-z")->Trace(std::string("z"));
    StartedTracer("order-m")->Trace(std::string("m"));
    std::ostringstream stream;
    EventTracerManager::DumpAll(stream);
    const auto summary = Summary(stream.str());
    const auto z = std::find(summary.begin(), summary.end(), "[order-z]");
    const auto m = std::find(summary.begin(), summary.end(), "[order-m]");
    ASSERT_NE(z, summary.end());
    ASSERT_NE(m, summary.end());
    EXPECT_LT(m, z);
    EXPECT_EQ(*(m + 1), R"("m")");
}

TEST_F(EventTracerTest, FailedDumpsConsumeNothingAndReportTheFailure)
{
    LogCapture capture;
    EventTracer* tracer = StartedTracer("failures");
    tracer->Trace(std::string("precious"));

    EXPECT_THROW(
        EventTracerManager::DumpTraceEvents("failures", (folder / "missing" / "dump.log").string()),
        IoException);
    EXPECT_THROW(EventTracerManager::DumpTraceEvents("failures", ""), InvalidArgumentException);

    const ConfinedFolder diagnostics = EventTracerManager::OpenDiagnosticsFolder(folder);
    fs::create_symlink(folder / "target", diagnostics.GetPath() / "link");
    for (const char* name : {"../escape", "a/b", ".."})
    {
        EXPECT_THROW(EventTracerManager::DumpTraceEvents("failures", diagnostics, name),
                     InvalidArgumentException)
            << name;
    }
    EXPECT_THROW(EventTracerManager::DumpTraceEvents("failures", diagnostics, "link"), IoException);
    EXPECT_FALSE(fs::exists(folder / "target"));
    EXPECT_FALSE(fs::exists(folder / "escape"));

    EXPECT_EQ(tracer->GetEventCount(), 1U);
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Events dumped to"));
}

TEST_F(EventTracerTest, RequestedDumpsStayInTheDiagnosticsFolder)
{
    EventTracer* tracer = StartedTracer("requested");
    const ConfinedFolder diagnostics = EventTracerManager::OpenDiagnosticsFolder(folder);
    EXPECT_EQ(diagnostics.GetPath(), folder / "diagnostics");

    tracer->Trace(std::string("one"));
    EventTracerManager::DumpTraceEvents("requested", diagnostics, "");
    EXPECT_EQ(Summary(Read(folder / "diagnostics" / "trace.etl")),
              (std::vector<std::string>{"[requested]", R"("one")"}));

    tracer->Trace(std::string("two"));
    EventTracerManager::DumpTraceEvents("requested", diagnostics, "named.log");
    EXPECT_EQ(Summary(Read(folder / "diagnostics" / "named.log")),
              (std::vector<std::string>{"[requested]", R"("two")"}));

    EXPECT_EQ(EventTracerManager::MakeStopDumpPath("/var/zt/config/zeltorane.json", 1700000000),
              "/var/zt/config/events-1700000000.log");
}

TEST_F(EventTracerTest, ConcurrentTracingAndDumpingLoseNothing)
{
    EventTracer* tracer = StartedTracer("concurrent");
    constexpr int threads = 4;
    constexpr std::uint64_t perThread = 5000;
    std::atomic<int> running{threads};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
    {
        writers.emplace_back([&] {
            for (std::uint64_t i = 0; i < perThread; ++i)
            {
                tracer->Trace(i);
            }
            --running;
        });
    }
    size_t dumped = 0;
    const auto countEvents = [&] {
        const auto summary = Summary(DumpOf(tracer));
        dumped += summary.size() - 1;
    };
    while (running > 0)
    {
        countEvents();
    }
    for (auto& writer : writers)
    {
        writer.join();
    }
    countEvents();
    EXPECT_EQ(dumped, threads * perThread);
}

} // namespace
