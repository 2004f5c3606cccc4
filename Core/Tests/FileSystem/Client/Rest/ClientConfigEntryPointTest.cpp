// The configuration entry point over a threaded actor system: the recording configuration
// manager of the file-system tests, a session that takes only the administrator's token and the
// recording telemetry client. Which roads ask for a proof and how often, what a refusal leaves
// unchanged, and what the administrative records hold; then, over a real file-system actor, a
// global change that switches auditing on.

#include "FileSystem/Client/Rest/Private/ClientConfigEntryPoint.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Rest/ConfigRouteFakes.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ClientConfigEntryPointTestLocal {
namespace {

using namespace ConfigRouteTest;

// A provider that hands out the tokens in turn and counts its calls; past the end it throws,
// as the handler's provider does without a token parameter.
struct Tokens
{
    AuthorizationProvider Provider()
    {
        return [this] {
            const std::size_t call = calls++;
            if (call >= tokens.size())
            {
                THROW_EXCEPTION(InvalidArgumentException(
                    "Empty required parameter 'workspaceAccessToken' is not allowed!"));
            }
            return AuthorizationParams{WorkspaceTokenAuthorization{
                SecureString(tokens[call].begin(), tokens[call].end())}};
        };
    }

    std::vector<std::string> tokens;
    std::atomic<std::size_t> calls{0};
};

// The texts of a record's tuple past the user name and the time.
std::vector<std::string> Arguments(const Tuple& record)
{
    std::vector<std::string> texts;
    for (std::uint64_t i = 2; i < record.Count(); ++i)
    {
        texts.push_back(record.Get(i).TextAsString());
    }
    return texts;
}

// The changes the manager received, without its definition look-ups.
std::vector<std::string> Changes(const CallLog& log)
{
    std::vector<std::string> changes;
    for (const std::string& call : log.Calls())
    {
        if (call.find("GetDefinition") == std::string::npos)
        {
            changes.push_back(call);
        }
    }
    return changes;
}

Config::Setting Uint(const std::string& fullName, std::uint32_t value)
{
    return Config::Setting(fullName, value);
}

class ClientConfigEntryPointTest : public testing::Test
{
protected:
    ClientConfigEntryPointTest()
    {
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [this] {
                auto manager = std::make_unique<RecordingConfigManager>(log);
                manager->definitions = RouteDefinitions();
                return manager;
            });
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor",
                                       [this] { return std::make_unique<TokenSession>(checked); });
        telemetry = system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [this] {
            return std::make_unique<RecordingTelemetryClient>(records);
        });
        // No file-system actor: only a global change that switches auditing on would need one.
        entryPoint =
            std::make_unique<ClientConfigEntryPoint>(configManager, nullptr, session, telemetry);
    }

    ~ClientConfigEntryPointTest() override { system.Stop(30); }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<CheckedProofs> checked = std::make_shared<CheckedProofs>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> records =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    ActorRef configManager;
    ActorRef session;
    ActorRef telemetry;
    std::unique_ptr<ClientConfigEntryPoint> entryPoint;
};

} // namespace

TEST_F(ClientConfigEntryPointTest, ChangesAnyoneMayMakeNeverAskForAProof)
{
    Tokens none;
    entryPoint->SetLocalConfig(none.Provider(),
                               {Uint("Cache.Anyone", 1), Uint("Cache.Below10", 2)});
    entryPoint->DeleteLocalConfig(none.Provider(), {"Cache.Anyone"});
    EXPECT_EQ(none.calls.load(), 0u);
    EXPECT_TRUE(checked->Get().empty());
    EXPECT_EQ(Changes(*log), (std::vector<std::string>{"ConfigManager.SetLocalConfig(2)",
                                                       "ConfigManager.DeleteLocalConfig("
                                                       "Cache.Anyone)"}));
    EXPECT_TRUE(records->Updates().empty());
}

TEST_F(ClientConfigEntryPointTest, OneAdminSettingAsksOnceAndTheRecordNamesEverySetting)
{
    Tokens admin{{AdminToken}};
    const Config::SettingList list = {
        Uint("Cache.Anyone", 1),
        Config::Setting("Secret.Client", std::string("client-secret-value")),
        Config::Setting("Secret.Both", std::string("both-secret-value")),
        Config::Setting("Secret.Server", std::string("server-secret-value")),
        Config::Setting("Secret.Three", std::string("server-only-value")),
        Config::Setting("ConfigBootstrap.commonConfigKey", std::string("legacy-key-value")),
        Uint("Cache.AdminOnly", 2),
    };
    entryPoint->SetLocalConfig(admin.Provider(), list);
    EXPECT_EQ(admin.calls.load(), 1u);
    EXPECT_EQ(checked->Get(), std::vector<std::string>{AdminToken});
    EXPECT_EQ(Changes(*log), std::vector<std::string>{"ConfigManager.SetLocalConfig(7)"});

    const auto updates = records->AwaitUpdates(1);
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].count("SetConfig"), 1u);
    const Tuple& record = updates[0].at("SetConfig");
    EXPECT_EQ(record.Get(0).TextAsString(), "alice");
    EXPECT_EQ(Arguments(record),
              (std::vector<std::string>{
                  "Cache.Anyone: 1", "Secret.Client: <encrypted>", "Secret.Both: <encrypted>",
                  "Secret.Server: <encrypted>", "Secret.Three: <encrypted>",
                  "ConfigBootstrap.commonConfigKey: <encrypted>", "Cache.AdminOnly: 2"}));
}

TEST_F(ClientConfigEntryPointTest, ARefusedProofChangesAndRecordsNothing)
{
    Tokens member{{MemberToken, MemberToken, MemberToken}};
    const auto refusal = [](auto call) { return ThrownMessage<UnauthorizedException>(call); };
    EXPECT_EQ(refusal([&] {
                  entryPoint->SetLocalConfig(member.Provider(), {Uint("Cache.AdminOnly", 1)});
              }),
              "Admin access required");
    EXPECT_EQ(
        refusal([&] { entryPoint->DeleteLocalConfig(member.Provider(), {"Cache.AdminOnly"}); }),
        "Admin access required");
    EXPECT_EQ(refusal([&] { entryPoint->DeleteGlobalConfig(member.Provider(), {"Cache.Anyone"}); }),
              "Admin access required");
    EXPECT_EQ(checked->Get(), std::vector<std::string>(3, MemberToken));
    EXPECT_TRUE(Changes(*log).empty());
    EXPECT_TRUE(records->Updates().empty());

    // A provider that fails ends the operation before the session is asked.
    Tokens none;
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { entryPoint->SetGlobalConfig(none.Provider(), {Uint("Cache.Anyone", 1)}); }),
              "Empty required parameter 'workspaceAccessToken' is not allowed!");
    EXPECT_EQ(checked->Get().size(), 3u);
    EXPECT_TRUE(Changes(*log).empty());
}

TEST_F(ClientConfigEntryPointTest, GlobalChangesAlwaysAskAndSetAsksTwice)
{
    // A setting anyone may edit still needs an administrator in the global scope.
    Tokens admin{{AdminToken, AdminToken, AdminToken}};
    entryPoint->DeleteGlobalConfig(admin.Provider(), {"Cache.Anyone", "Secret.Client"});
    EXPECT_EQ(admin.calls.load(), 1u);

    // Without the audit switch on, the list reaches the manager as it was given.
    const Config::SettingList list = {Uint("Cache.Anyone", 4), Uint("Audit.FsEvents", 0)};
    entryPoint->SetGlobalConfig(admin.Provider(), list);
    EXPECT_EQ(admin.calls.load(), 3u);
    EXPECT_EQ(checked->Get(), std::vector<std::string>(3, AdminToken));
    EXPECT_EQ(Changes(*log), (std::vector<std::string>{
                                 "ConfigManager.DeleteGlobalConfig(Cache.Anyone,Secret.Client)",
                                 "ConfigManager.SetGlobalConfig(2)"}));
    EXPECT_EQ(
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetGlobalConfig).size(),
        2u);

    const auto updates = records->AwaitUpdates(2);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(Arguments(updates[0].at("DeleteConfig")),
              (std::vector<std::string>{"Cache.Anyone", "Secret.Client"}));
    EXPECT_EQ(Arguments(updates[1].at("SetConfig")),
              (std::vector<std::string>{"Cache.Anyone: 4", "Audit.FsEvents: 0"}));
}

TEST_F(ClientConfigEntryPointTest, FailuresOfTheManagerPassThroughAndRecordNothing)
{
    log->failing = {"ConfigManager.SetLocalConfig(1)"};
    Tokens admin{{AdminToken}};
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  entryPoint->SetLocalConfig(admin.Provider(), {Uint("Cache.AdminOnly", 1)});
              }),
              "ConfigManager.SetLocalConfig(1) refused");
    EXPECT_TRUE(records->Updates().empty());
    // An unknown name is the manager's refusal too.
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { entryPoint->DeleteLocalConfig(admin.Provider(), {"No.Such"}); }),
              "Invalid key No.Such");
}

// A global change that switches auditing on, against a real file-system actor on a manual
// system: the session, manager and telemetry client run there too, and the entry point is
// called from another thread while the test thread runs the actors.
class ClientConfigEntryPointAuditTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(entries.Start());
        world.lockingLog->fileSystem = world.actor;
        TestActorSystem& system = world.system;
        configManager = system.CreateActorOf(system.GetDefaultDispatcher(), "RouteConfig", [this] {
            auto manager = std::make_unique<RecordingConfigManager>(log);
            manager->definitions = RouteDefinitions();
            return manager;
        });
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "RouteSession",
                                       [this] { return std::make_unique<TokenSession>(checked); });
        telemetry = system.CreateActorOf(system.GetDefaultDispatcher(), "RouteTelemetry", [this] {
            return std::make_unique<RecordingTelemetryClient>(records);
        });
    }

    void TearDown() override { world.lockingLog->fileSystem = nullptr; }

    template <typename Function>
    void Blocking(Function function)
    {
        auto future = std::async(std::launch::async, function);
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            world.system.RunUntilIdle();
            std::this_thread::yield();
        }
        // What the call posted just before it returned (the telemetry record, sent without
        // waiting) may have come after the last run, and would stay queued.
        world.system.RunUntilIdle();
        future.get();
    }

    bool AuditDirExists() { return world.Call(&FileSystem::DirExists, AuditDirPath); }

    FsEntriesTest::FsEntriesWorld entries{
        FsEntriesTest::FsEntriesWorld::Options(FilespaceVersion::V10)};
    FsActorTest::FsActorWorld& world = entries.world;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<CheckedProofs> checked = std::make_shared<CheckedProofs>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> records =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorRef configManager;
    ActorRef session;
    ActorRef telemetry;
};

TEST_F(ClientConfigEntryPointAuditTest, TheDirectoryStaysWhenTheSecondProofIsRefused)
{
    const ClientConfigEntryPoint entryPoint(configManager, world.actor, session, telemetry);
    Tokens adminThenMember{{AdminToken, MemberToken}};
    std::string refusal;
    Blocking([&] {
        refusal = ThrownMessage<UnauthorizedException>([&] {
            entryPoint.SetGlobalConfig(adminThenMember.Provider(), {Uint("Audit.FsEvents", 1)});
        });
    });
    EXPECT_EQ(refusal, "Admin access required");
    EXPECT_EQ(adminThenMember.calls.load(), 2u);
    EXPECT_TRUE(AuditDirExists());
    EXPECT_TRUE(Changes(*log).empty());
    EXPECT_TRUE(records->Updates().empty());

    // With both proofs the key setting travels with the switch and its value stays out of the
    // record.
    Tokens admin{{AdminToken, AdminToken}};
    Blocking([&] { entryPoint.SetGlobalConfig(admin.Provider(), {Uint("Audit.FsEvents", 1)}); });
    EXPECT_EQ(Changes(*log), std::vector<std::string>{"ConfigManager.SetGlobalConfig(2)"});
    const auto updates = records->AwaitUpdates(1);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Arguments(updates[0].at("SetConfig")),
              (std::vector<std::string>{"Audit.FsEvents: 1",
                                        "FileSystem.AuditDirCryptoKey: <encrypted>"}));
}

} // namespace ClientConfigEntryPointTestLocal
