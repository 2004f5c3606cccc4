/*
 * Exercises the epoch manager against a scripted epoch service and a real file in a temporary
 * folder. A handshake loads the stored pair, connects, stores the next epoch as unacknowledged,
 * reports it, compares the hub's answer with the start epoch and finally stores the new epoch as
 * acknowledged. Tests script the two service calls, run the handshake on an owner actor, and
 * compare the file's exact text, the recorded calls and the texts passed to the failure handler.
 * The exact text matters because saves overwrite the file in place and leave padding behind.
 */
#include "Node/EpochManager.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Node/EpochScriptedService.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace EpochManagerTestLocal {

using EpochTest::EpochCall;
using EpochTest::EpochScript;
using EpochTest::EpochScriptedService;

constexpr std::uint32_t Node = 7;
constexpr const char* BrokenChain = "Broken epoch chain detected while executing a handshake.";

// The file's text as the manager writes it, before any padding.
std::string Text(std::uint64_t epoch, bool acknowledged)
{
    // "true" is one character shorter than "false", so acknowledging an epoch just stored as
    // unacknowledged leaves one blank at the end. That is the `+ " "` in the expectations below.
    return "{\n    \"clientEpoch\": " + std::to_string(epoch) +
           ",\n    \"acknowledged\": " + (acknowledged ? "true" : "false") + "\n}";
}

class EpochManagerTest : public ::testing::Test
{
protected:
    EpochManagerTest()
        : folder(std::filesystem::temp_directory_path() /
                 ("EpochManagerTest-" + std::to_string(::getpid())))
    {
        // Clears what an earlier process with the same id may have left, since a stored epoch
        // would change where every handshake starts.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteEpochService", [this] {
            return std::make_unique<EpochScriptedService>(script);
        });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~EpochManagerTest() override { std::filesystem::remove_all(folder); }

    // Each call builds a fresh set that a test may alter. The handler records the text and
    // returns, which lets a handshake go on after a broken chain; it refers to the fixture, so a
    // manager must not outlive it.
    EpochManagerParameters Parameters()
    {
        return {folder.string(), Node, service,
                [this](const std::string& text) { failures.push_back(text); }};
    }

    // Runs `function` on the owner actor's fiber, where the manager's calls await, as they do
    // inside the update sender that owns it.
    template <typename Function>
    auto OnOwner(Function function)
    {
        auto future = ActorsTest::SendScript(owner, function);
        system.RunUntilIdle();
        // Nothing else drives the test system, so a future that is not ready once it is idle would
        // never become ready; throwing here turns a hang into a failure. An exception thrown by
        // `function` comes out of get() below, which is how tests see handshake errors.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("the owner did not run the call");
        }
        return future.get();
    }

    void Handshake(EpochManager& manager)
    {
        OnOwner([&] { manager.PerformHandshake(); });
    }

    std::filesystem::path EpochFile() const { return folder / "epoch.cfg"; }

    std::string FileText() const
    {
        // Read as binary so that padding blanks and line ends are compared exactly. A missing file
        // and an empty one both give an empty string.
        std::ifstream stream(EpochFile(), std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    void WriteFile(const std::string& text) const
    {
        // Truncates first, unlike the manager's own saves, so the file holds exactly `text` with
        // no padding from earlier content.
        std::ofstream(EpochFile(), std::ios::binary | std::ios::trunc) << text;
    }

    std::filesystem::path folder;
    TestActorSystem system;
    std::shared_ptr<EpochScript> script = std::make_shared<EpochScript>();
    ActorRef service;
    ActorRef owner;
    std::vector<std::string> failures;
};

// A new client's epoch from construction through the handshake and two updates, and the next
// start, which continues from the stored epoch.
TEST_F(EpochManagerTest, TheStoredPairMovesAsTheHandshakeAndTheUpdatesGo)
{
    // Filled from inside the report call, to prove that the new epoch was on disk before the hub
    // heard of it.
    std::string textAtReport;
    script->OnConnect([](NodeId, std::uint64_t) { return 55; });
    script->OnReport([&](NodeId, std::uint64_t epoch, std::uint64_t) {
        textAtReport = FileText();
        return epoch - 1;
    });
    // Held by pointer so that the test can destroy it and build another one on the same file.
    auto manager = std::make_unique<EpochManager>(Parameters());
    EXPECT_TRUE(std::filesystem::exists(EpochFile()));
    EXPECT_EQ(manager->GetConnection(), 0u);

    struct Step
    {
        const char* name;
        std::function<std::optional<std::uint64_t>()> action;
        std::optional<std::uint64_t> result;
        std::string text;
    };
    // The order of the steps matters, as each starts from the file the previous one left.
    // NextEpoch moves on only from an acknowledged epoch: after 1 is acknowledged it gives 2,
    // gives 2 again while that is open, and gives 3 once 2 is acknowledged.
    const std::vector<Step> steps = {
        {"no epoch file", [] { return std::nullopt; }, std::nullopt, ""},
        {"handshake",
         [&]() -> std::optional<std::uint64_t> {
             Handshake(*manager);
             EXPECT_EQ(textAtReport, Text(1, false)) << "stored before the report";
             return std::nullopt;
         },
         std::nullopt, Text(1, true) + " "},
        {"NextEpoch before an update", [&] { return manager->NextEpoch(); }, 2, Text(2, false)},
        {"NextEpoch again, unacknowledged", [&] { return manager->NextEpoch(); }, 2,
         Text(2, false)},
        {"AcknowledgeEpoch after it",
         [&]() -> std::optional<std::uint64_t> {
             manager->AcknowledgeEpoch(2);
             return std::nullopt;
         },
         std::nullopt, Text(2, true) + " "},
        {"NextEpoch after the acknowledgement", [&] { return manager->NextEpoch(); }, 3,
         Text(3, false)},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // The action runs before the file is read, so `text` is the state after the step.
        EXPECT_EQ(step.action(), step.result);
        EXPECT_EQ(FileText(), step.text);
    }
    EXPECT_EQ(manager->GetConnection(), 55u);
    EXPECT_EQ(manager->GetNodeId(), Node);

    // The next start: the handshake begins from the unacknowledged 3.
    manager.reset();
    EXPECT_EQ(FileText(), Text(3, false)) << "the destructor writes nothing";
    // Starting from the stored 3, the handshake connects with 3, stores and reports 4, and the
    // scripted answer 4 - 1 matches the start epoch.
    manager = std::make_unique<EpochManager>(Parameters());
    Handshake(*manager);
    EXPECT_EQ(FileText(), Text(4, true) + " ");
    // Both reports carry 55, the connection the hub gave out in the connect call just before.
    EXPECT_EQ(script->Calls(), (std::vector<EpochCall>{
                                   {EpochCall::Type::Connect, Node, 0, 0},
                                   {EpochCall::Type::Report, Node, 1, 55},
                                   {EpochCall::Type::Connect, Node, 3, 0},
                                   {EpochCall::Type::Report, Node, 4, 55},
                               }));
    EXPECT_TRUE(failures.empty());
}

// What each form of the file reads as; a file that cannot stand for an epoch is corrupted.
TEST_F(EpochManagerTest, LoadEpochReadsEachFormOfTheFile)
{
    struct Case
    {
        std::optional<std::string> content;                    // none: no file
        std::optional<std::tuple<std::uint64_t, bool>> loaded; // none: corrupted
    };
    using Loaded = std::tuple<std::uint64_t, bool>;
    // An empty or absent file means a new client, (0, true), whereas an empty object reads as (0,
    // false): a missing epoch counts as 0, and anything but a JSON true counts as unacknowledged.
    // An epoch that is present must be an unsigned 64-bit integer, so 18446744073709551615 loads
    // and one more is refused, as is null. Trailing blanks are accepted because saves leave them;
    // other trailing text is not.
    const std::vector<Case> cases = {
        {std::nullopt, Loaded{0, true}},
        {"", Loaded{0, true}},
        {Text(5, false), Loaded{5, false}},
        {Text(6, true) + "     ", Loaded{6, true}},
        {"{\"clientEpoch\": 7, \"acknowledged\": 1}", Loaded{7, false}},
        {"{\"clientEpoch\": 7, \"acknowledged\": \"true\"}", Loaded{7, false}},
        {"{\"acknowledged\": true}", Loaded{0, true}},
        {"{}", Loaded{0, false}},
        {"{\"clientEpoch\": 18446744073709551615, \"acknowledged\": true}",
         Loaded{18446744073709551615u, true}},
        {"not json", std::nullopt},
        {Text(5, true) + "x", std::nullopt},
        {"{\"clientEpoch\": 5, ", std::nullopt},
        {"[5, true]", std::nullopt},
        {"5", std::nullopt},
        {"{\"clientEpoch\": -1, \"acknowledged\": true}", std::nullopt},
        {"{\"clientEpoch\": \"5\", \"acknowledged\": true}", std::nullopt},
        {"{\"clientEpoch\": 1.5, \"acknowledged\": true}", std::nullopt},
        {"{\"clientEpoch\": 18446744073709551616, \"acknowledged\": true}", std::nullopt},
        {"{\"clientEpoch\": null, \"acknowledged\": true}", std::nullopt},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.content.value_or("<no file>"));
        // Removed for each row, so the row without content really starts with no file.
        std::filesystem::remove(EpochFile());
        if (row.content)
        {
            WriteFile(*row.content);
        }
        EpochManager manager(Parameters());
        if (row.loaded)
        {
            EXPECT_EQ(manager.LoadEpoch(), *row.loaded);
            continue;
        }
        // Capturing starts before the load, as the error is logged while loading fails.
        LogCapture capture("EpochManager");
        EXPECT_EQ(ThrownMessage<MetadataCorruptedException>([&] { manager.LoadEpoch(); }),
                  "Could not parse the epoch file.");
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Could not parse the epoch file: " + EpochFile().string()));
        // Every corrupted row has content, so the optional can be read here without a check.
        EXPECT_EQ(FileText(), *row.content) << "nothing is overwritten";
    }
}

// The file is rewritten in place: a shorter text is padded with blanks to the file's length, a
// longer one grows it, and every form reads back.
TEST_F(EpochManagerTest, SavesRewriteTheFileInPlaceAndNeverShortenIt)
{
    EpochManager manager(Parameters());
    manager.SaveEpoch(10, true);
    EXPECT_EQ(FileText(), "{\n    \"clientEpoch\": 10,\n    \"acknowledged\": true\n}");
    manager.SaveEpoch(9, true);
    EXPECT_EQ(FileText(), "{\n    \"clientEpoch\": 9,\n    \"acknowledged\": true\n} ");
    EXPECT_EQ(manager.LoadEpoch(), std::make_tuple(std::uint64_t{9}, true));
    manager.SaveEpoch(123456, false);
    EXPECT_EQ(FileText(), Text(123456, false));
    // Going from 123456 to 1 drops five digits and from false to true one more letter, hence six
    // blanks.
    manager.SaveEpoch(1, true);
    EXPECT_EQ(FileText(), Text(1, true) + std::string(6, ' '));
    EXPECT_EQ(manager.LoadEpoch(), std::make_tuple(std::uint64_t{1}, true));
}

// A report that does not answer the start epoch calls the handler once; a handler that returns
// lets the handshake store the new epoch as acknowledged, one that throws ends it right there.
TEST_F(EpochManagerTest, ABrokenChainCallsTheHandlerWithItsText)
{
    // The start epoch is 40 and the hub answers 12, which is no match. The first handler returns,
    // so the handshake still ends with 41 acknowledged.
    WriteFile(Text(40, true));
    script->OnReport([](NodeId, std::uint64_t, std::uint64_t) { return 12; });
    {
        EpochManager manager(Parameters());
        Handshake(manager);
        EXPECT_EQ(failures, std::vector<std::string>{BrokenChain});
        EXPECT_EQ(FileText(), Text(41, true) + " ");
    }

    EpochManagerParameters throwing = Parameters();
    // This handler throws before the final save. The second handshake starts from 41, so the file
    // keeps 42 as unacknowledged.
    throwing.failureHandler = [](const std::string& text) {
        THROW_EXCEPTION(ReportEpochException(2, text));
    };
    EpochManager manager(std::move(throwing));
    EXPECT_EQ(ThrownMessage<ReportEpochException>([&] { Handshake(manager); }),
              std::string(BrokenChain) + " Error code: 2");
    EXPECT_EQ(FileText(), Text(42, false));
}

// A failing call of the service propagates out of the handshake; the file holds what the last
// completed step wrote.
TEST_F(EpochManagerTest, ServiceFailuresLeaveTheLastCompletedStep)
{
    // Connect fails before anything is stored, so both the pair and the connection number stay as
    // they were.
    WriteFile(Text(8, true));
    script->OnConnect([](NodeId, std::uint64_t) -> std::uint64_t {
        THROW_EXCEPTION(TransportException("no hub"));
    });
    {
        EpochManager manager(Parameters());
        EXPECT_EQ(ThrownMessage<TransportException>([&] { Handshake(manager); }), "no hub");
        EXPECT_EQ(FileText(), Text(8, true));
        EXPECT_EQ(manager.GetConnection(), 0u);
    }

    script->OnConnect([](NodeId, std::uint64_t) { return 3; });
    // Here the connect succeeds and the report fails: epoch 9 is already stored as unacknowledged
    // and the connection 3 is kept. A service error reaches the caller as an exception and is not
    // passed to the failure handler.
    script->OnReport([](NodeId, std::uint64_t, std::uint64_t) -> std::uint64_t {
        THROW_EXCEPTION(EpochServiceException("refused"));
    });
    EpochManager manager(Parameters());
    EXPECT_EQ(ThrownMessage<EpochServiceException>([&] { Handshake(manager); }), "refused");
    EXPECT_EQ(FileText(), Text(9, false));
    EXPECT_EQ(manager.GetConnection(), 3u);
    EXPECT_TRUE(failures.empty());
}

// An unacknowledged epoch may be one the hub never took (the handshake's report or an update
// failed on the way): the hub then still holds the epoch before it, and the chain is whole. Any
// other answer, and that one after an acknowledged epoch, is a broken chain.
TEST_F(EpochManagerTest, AnEpochTheHubNeverTookBreaksNoChain)
{
    struct Case
    {
        std::uint64_t stored;
        bool acknowledged;
        std::uint64_t hubHeld;
        bool broken;
    };
    // With 9 unacknowledged the hub may hold 9 or 8, while 7 and 10 break the chain; with 9
    // acknowledged only 9 will do. The row for 0 covers a stored epoch that has none before it.
    const std::vector<Case> cases = {
        {9, false, 8, false}, {9, false, 9, false}, {9, false, 7, true},  {9, false, 10, true},
        {9, true, 8, true},   {9, true, 9, false},  {0, false, 0, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE("stored " + std::to_string(row.stored) +
                     (row.acknowledged ? " acknowledged" : " unacknowledged") + ", the hub at " +
                     std::to_string(row.hubHeld));
        // The list belongs to the fixture and would otherwise still hold the failures of earlier
        // rows.
        failures.clear();
        WriteFile(Text(row.stored, row.acknowledged));
        script->OnReport([&row](NodeId, std::uint64_t, std::uint64_t) { return row.hubHeld; });
        EpochManager manager(Parameters());
        Handshake(manager);
        EXPECT_EQ(failures.size(), row.broken ? 1u : 0u);
        // Broken or not, the handshake completes, because the fixture's handler returns.
        EXPECT_EQ(manager.LoadEpoch(), std::make_tuple(row.stored + 1, true));
    }
}

TEST_F(EpochManagerTest, AMissingFolderOrAnUncreatableFileFailsTheConstruction)
{
    EpochManagerParameters parameters = Parameters();
    // The folder must already exist; the constructor refuses it rather than creating it.
    parameters.folder = (folder / "absent").string();
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { EpochManager{parameters}; }),
              "Invalid argument");
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));

    // A file where the folder should be exists, but the epoch file cannot be made inside it.
    std::ofstream(folder / "plain") << "x";
    parameters.folder = (folder / "plain").string();
    EXPECT_EQ(ThrownMessage<IoException>([&] { EpochManager{parameters}; }),
              "Could not create file: " + (folder / "plain" / "epoch.cfg").string());
}

TEST_F(EpochManagerTest, ReportFailureCallsTheHandlerAndFailsWithoutOne)
{
    EpochManager manager(Parameters());
    manager.ReportFailure("Epoch refused by the hub.");
    EXPECT_EQ(failures, std::vector<std::string>{"Epoch refused by the hub."});

    EpochManagerParameters parameters = Parameters();
    // Leaves the std::function empty, and calling an empty one throws std::bad_function_call.
    parameters.failureHandler = nullptr;
    EpochManager withoutHandler(std::move(parameters));
    EXPECT_THROW(withoutHandler.ReportFailure("x"), std::bad_function_call);
}

// The filespace client runs the handshake on its own thread, outside the actors: the calls block
// it until the service has answered.
TEST(EpochManagerThreadTest, TheHandshakeBlocksAThreadOutsideTheActors)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("EpochManagerThreadTest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto script = std::make_shared<EpochScript>();
    {
        // A real system with its own dispatcher threads replaces the test system here: this thread
        // blocks inside the handshake, so it could not drive the actors itself.
        ActorSystem system(std::make_unique<ClientDispatcher>(2));
        ActorRef service =
            system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteEpochService", [script] {
                return std::make_unique<EpochScriptedService>(script);
            });
        // No failure handler is given, so a broken chain would surface as an exception from the
        // handshake.
        EpochManager manager({folder.string(), Node, service, nullptr});
        manager.PerformHandshake();
        EXPECT_EQ(manager.LoadEpoch(), std::make_tuple(std::uint64_t{1}, true));
        // One connect and one report make up the whole handshake.
        EXPECT_EQ(script->Calls().size(), 2u);
        system.Stop(30);
    }
    std::filesystem::remove_all(folder);
}

} // namespace EpochManagerTestLocal
