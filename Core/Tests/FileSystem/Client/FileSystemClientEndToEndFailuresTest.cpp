#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ProcessTermination.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "Session/SessionProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientEndToEndFailuresTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using FileSystemClientTesting::NextUnnamedActorNumber;
using FileSystemClientTesting::UnnamedActorsLeft;

constexpr const char* WrongCredentialsText =
    "Hmm, that didn't work. Please check your username / password.";

// Journals the set-up's steps, so a row sees that the failure path stopped the heartbeat.
class WatchedClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;
    using FileSystemClient::SetupStep;

    std::vector<SetupStep> steps;
    // The limit of the logins of the set-ups from here on.
    std::chrono::milliseconds loginLimit = SessionProxy::CallTimeLimit;

protected:
    void RunSetupStep(SetupStep step, const std::function<void()>& work) override
    {
        steps.push_back(step);
        FileSystemClient::RunSetupStep(step, work);
    }

    std::unique_ptr<Actor> MakeSessionProxy(const ActorRef& service) override
    {
        return std::make_unique<SessionProxy>(service, loginLimit);
    }
};

using Step = WatchedClient::SetupStep;

class FileSystemClientEndToEndFailuresTest : public FileSystemClientEndToEndFixture
{
protected:
    WatchedClient& Watched()
    {
        return static_cast<WatchedClient&>(Client([](FileSystemClientParams clientParams) {
            return std::unique_ptr<FileSystemClient>(
                std::make_unique<WatchedClient>(std::move(clientParams)));
        }));
    }

    // The start road's set-up with the fixture administrator's web-service credentials.
    void SetUpMetadata()
    {
        Watched().SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::Unknown, {});
    }

    // Every unnamed actor of the system: its numbers start at 1.
    std::vector<std::string> UnnamedLeft()
    {
        return UnnamedActorsLeft(system, 1, NextUnnamedActorNumber(system));
    }

    // After a failed set-up: no actor of the client under its name or a number, and the
    // heartbeat stopped once on the way.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
        EXPECT_FALSE(system.GetActor("ClientWebServiceHeaders"));
        EXPECT_EQ(UnnamedLeft(), std::vector<std::string>{});
        const std::vector<Step>& steps = Watched().steps;
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::StopHeartbeat), 1);
    }

    // With the hub's fault gone, the same client sets up and tears down: the failure left
    // nothing in the way, neither a name nor the process's key stack nor the node's files.
    void ExpectASetUpAfterwards()
    {
        hub->Faults().Clear();
        Watched().steps.clear();
        SetUpMetadata();
        EXPECT_EQ(FileSystemClientTestAccess::Properties(Watched()).version, FilespaceVersion::V10);
        EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
        Watched().TearDownMetadataEnv();
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    }

    // A refused filespace token, a broken epoch chain: some failures ask the process to end
    // (once per process); the test binary stays.
    const ScopedProcessTerminationHandler keepTheProcess{[](const ProcessTerminationRequest&) {}};
};

class SeededHubFailures : public FileSystemClientEndToEndFailuresTest
{
protected:
    SeededHubFailures() { StartSeededHub(); }
};

TEST_P(SeededHubFailures, ARefusedTokenIsWrongCredentials)
{
    hub->Faults().Add("fail SessionService.LOGIN*1 6 token refused");
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] { SetUpMetadata(); }),
              WrongCredentialsText);
    EXPECT_EQ(hub->Counters().Get(HubTest::SessionServiceName, "LOGIN").failures, 1u);
    ExpectNothingLeft();
    ExpectASetUpAfterwards();
}

// The session proxy's own limit ends the login; the row gives it 2 s instead of its 30 s, which
// no setting shortens, and the set-up afterwards the usual limit.
TEST_P(SeededHubFailures, AnUnansweredLoginTimesOut)
{
    hub->Faults().Add("drop SessionService.LOGIN*1");
    Watched().loginLimit = std::chrono::seconds(2);
    EXPECT_THROW(SetUpMetadata(), TimeoutException);
    EXPECT_EQ(hub->Counters().Get(HubTest::SessionServiceName, "LOGIN").dropped, 1u);
    ExpectNothingLeft();
    Watched().loginLimit = SessionProxy::CallTimeLimit;
    ExpectASetUpAfterwards();
}

TEST_P(SeededHubFailures, AnEpochRefusalMidWayIsLoggedAndRethrown)
{
    // The node's handshake opens its epoch connection, then the report of its next epoch fails.
    hub->Faults().Add("fail EpochService.REPORT_EPOCH*1 2 epoch table unreadable");
    {
        const LogCapture capture("FileSystemClient");
        EXPECT_EQ(ThrownMessage<IoException>([&] { SetUpMetadata(); }), "epoch table unreadable");
        EXPECT_EQ(capture.Count(LogLevel::Error, "Cannot set up the file metadata service!"), 1u);
    }
    EXPECT_EQ(hub->Counters().Get("EpochService", "CONNECT_EPOCH").calls, 1u);
    ExpectNothingLeft();
    ExpectASetUpAfterwards();
}

TEST_P(SeededHubFailures, AnUnsupportedKeyStackIsRefused)
{
    hub->VersionAnswer().RunKeyStackCommand("4");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { SetUpMetadata(); }),
              "Unsupported keystack version!");
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    ExpectNothingLeft();
    hub->VersionAnswer().RunKeyStackCommand("3");
    ExpectASetUpAfterwards();
}

// The probe takes a refused "GetVersion" for a hub of the oldest key layout; this hub serves the
// later one, so the oldest layout's first request is refused there and the set-up ends, leaving
// nothing behind and the process's key stack the one before it.
TEST_P(SeededHubFailures, AHubWithoutTheVersionProcedureRunsKeyStackOne)
{
    hub->Faults().Add("fail KeyStoreService.GetVersion*1 4 no such procedure");
    {
        const LogCapture capture("FileSystemClient");
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { SetUpMetadata(); }),
                  "No metadata-store request in the call");
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Using key stack version 1!"));
        EXPECT_EQ(capture.Count(LogLevel::Error, "Cannot set up the file metadata service!"), 1u);
    }
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    ExpectNothingLeft();
    // The refused set-up had opened the node's database in the oldest layout; the same hub never
    // answers with another key stack later, so the set-up afterwards starts without it.
    EXPECT_TRUE(std::filesystem::exists(folder / "metadb"));
    std::filesystem::remove_all(folder / "metadb");
    ExpectASetUpAfterwards();
}

TEST_P(SeededHubFailures, NoProbeLeavesItsProxy)
{
    SetUpMetadata();
    // The set-up's own probe is gone.
    EXPECT_EQ(UnnamedLeft(), std::vector<std::string>{});

    const std::uint64_t first = NextUnnamedActorNumber(system);
    const std::size_t sessions = hub->Sessions().Count();
    const std::uint64_t connections = hub->Counters().Connections();
    for (int probe = 0; probe < 2; ++probe)
    {
        EXPECT_EQ(Watched().GetRemoteKeyStackVersion(&system, FilespaceVersion::V10),
                  KeyStackVersion::V3);
    }
    // Two proxies under their own numbers, both gone, and the hub saw no one new.
    EXPECT_EQ(NextUnnamedActorNumber(system), first + 3);
    EXPECT_EQ(UnnamedLeft(), std::vector<std::string>{});
    EXPECT_EQ(hub->Sessions().Count(), sessions);
    EXPECT_EQ(hub->Counters().Connections(), connections);
    Watched().TearDownMetadataEnv();
}

INSTANTIATE_TEST_SUITE_P(BothRoads, SeededHubFailures,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

class EmptyHubFailures : public FileSystemClientEndToEndFailuresTest
{
protected:
    EmptyHubFailures() { StartEmptyLoginHub(); }
};

TEST_P(EmptyHubFailures, NothingStoredIsAnUnknownFilespaceVersion)
{
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { SetUpMetadata(); }),
              "Unknown filespace version!");
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(BothRoads, EmptyHubFailures,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemClientEndToEndFailuresTestLocal
