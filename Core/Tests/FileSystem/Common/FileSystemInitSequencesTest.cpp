// The initialisation sequences over the real version 6 user session (on the real client metadata
// store in front of the stand-in hub, with the in-process principal service) and the real client
// configuration manager on the same store. Both actors are wrapped only to record what reaches
// them; each call is then handled by the real actor.

#include "AuthV6/UserSessionWorld.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemInitSequencesTestLocal {
namespace {

using namespace AuthV6Test;
using Params = FileSystemInitParams;
using Journal = std::vector<std::string>;

constexpr const char* RootPassword = UserSessionWorld::RootPassword;

std::string Plain(const SecureString& text)
{
    return std::string(text.data(), text.size());
}

// The client configuration manager, journalling the calls the initialisation makes to it.
class RecordingConfigManager : public Config::ClientConfigManager
{
public:
    RecordingConfigManager(Config::ConfigManagerParams&& params, std::shared_ptr<Journal> journal)
        : ClientConfigManager(std::move(params))
        , journal(std::move(journal))
    {}

    void SetGlobalConfig(const Config::SettingList& settings, CallerKind caller) override
    {
        std::string names;
        for (const Config::Setting& setting : settings)
        {
            names += (names.empty() ? "" : ",") + setting.GetFullName();
        }
        journal->push_back("set " + names);
        ClientConfigManager::SetGlobalConfig(settings, caller);
    }

    void DeleteGlobalConfig(const std::vector<std::string>& fullNames, CallerKind caller) override
    {
        std::string names;
        for (const std::string& name : fullNames)
        {
            names += (names.empty() ? "" : ",") + name;
        }
        journal->push_back("delete " + names);
        ClientConfigManager::DeleteGlobalConfig(fullNames, caller);
    }

    void SetCryptoConfig(ActorRef keyRangeLocking, std::shared_ptr<UserCryptoConfig> userCrypto,
                         std::shared_ptr<ServerCryptoConfig> serverCrypto) override
    {
        journal->push_back(std::string("login") + (keyRangeLocking ? " with locking" : "") +
                           (userCrypto ? " user" : "") + (serverCrypto ? " server" : ""));
        ClientConfigManager::SetCryptoConfig(std::move(keyRangeLocking), std::move(userCrypto),
                                             std::move(serverCrypto));
    }

    void InitializeCommonConfigKey() override
    {
        journal->push_back("common config key");
        ClientConfigManager::InitializeCommonConfigKey();
    }

private:
    std::shared_ptr<Journal> journal;
};

// What the version 6 session was asked to check.
struct SessionRecord
{
    std::vector<std::string> rootPasswords;
    std::vector<Auth::UserCredentials> adminChecks;
};

class RecordingUserSession : public ProbedUserSession
{
public:
    RecordingUserSession(const UserSessionActorParams& params,
                         std::shared_ptr<SessionRecord> record)
        : ProbedUserSession(params)
        , record(std::move(record))
    {}

    CreatedLogin InitRootUser(const SecureString& rootPassword) override
    {
        record->rootPasswords.push_back(Plain(rootPassword));
        return ProbedUserSession::InitRootUser(rootPassword);
    }

    void CheckAdminPrivileges(const Auth::UserCredentials& credentials) const override
    {
        record->adminChecks.push_back(credentials);
        ProbedUserSession::CheckAdminPrivileges(credentials);
    }

private:
    std::shared_ptr<SessionRecord> record;
};

// The two actors on one test actor system; the helper's calls run on an actor of the same system.
class InitWorld
{
public:
    InitWorld()
    {
        Config::ConfigManagerParams params;
        params.nodeId = NodeId(7);
        params.keyStackVersion = MakeKeyStackVersion(FilespaceVersion::V6);
        params.metaStore = world.store.actor;
        params.configDirectory = folder.Path().string();
        auto builder = std::make_unique<Config::ClientSettingsBuilder>();
        builder->RegisterDefinitionsForVersion(FilespaceVersion::V6);
        params.settingsBuilder = std::move(builder);
        configManager = system().CreateActorOf(
            &system().GetDispatcher(), "ClientConfigManager", [this, &params] {
                return std::make_unique<RecordingConfigManager>(std::move(params), journal);
            });
        system().RunUntilIdle();
    }

    ~InitWorld() { system().StopActor(configManager, 10); }

    TestActorSystem& system() { return world.system(); }
    ActorRef Session() const { return world.session; }

    // Runs the work on an actor's fiber, where the helper's calls await.
    template <typename Work>
    auto Run(Work work)
    {
        return world.principals.Run(std::move(work));
    }

    // What the hub side stores when it creates a filespace: its public key.
    void StoreServerKey()
    {
        Run([&] {
            FileSystemInitHelper::WriteInitSettings(
                configManager, {{"serverRSAPublic", world.serverKey->ExportKeys().first}},
                FilespaceVersion::V6, {});
        });
        journal->clear();
    }

    // The value stored in the global scope, as text; none when nothing is stored.
    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        Config::Setting* out = &setting;
        if (!ActorsTest::Call(system(), configManager, &ConfigManagerBase::GetSetting, section,
                              name, ConfigManagerBase::GetSettingScope::Global, out))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    // The four credential settings as stored; the server pair only shows whether it is there.
    std::vector<std::optional<std::string>> StoredCredentials()
    {
        const auto present = [](const std::optional<std::string>& value) {
            return value ? std::optional<std::string>("<present>") : std::nullopt;
        };
        return {Stored("FilespaceConfig", "accessKeyId"), Stored("FilespaceConfig", "secretKey"),
                present(Stored("FilespaceConfig", "serverAccessKeyId")),
                present(Stored("FilespaceConfig", "serverSecretKey"))};
    }

    // Journal entries that begin with the prefix.
    std::vector<std::string> JournalOf(const std::string& prefix) const
    {
        std::vector<std::string> entries;
        for (const std::string& entry : *journal)
        {
            if (entry.starts_with(prefix))
            {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    std::shared_ptr<UserCryptoConfig> Initialize(Params* params)
    {
        return Run([&] {
            return FileSystemInitHelper::Initialize(configManager, Session(), FilespaceVersion::V6,
                                                    params);
        });
    }

    // A filespace initialised with the root user logged in, its stored sequence at 4.
    void InitializeAndLogInRoot()
    {
        StoreServerKey();
        Params params{{"password", RootPassword}, {"objectStore", "ram"}};
        Initialize(&params);
        Run([&] {
            FileSystemInitHelper::WriteInitSettings(configManager, {{"reconfigureSequence", "4"}},
                                                    FilespaceVersion::V6, {});
        });
        world.Login("root", RootPassword);
        journal->clear();
    }

    const std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    const std::shared_ptr<SessionRecord> record = std::make_shared<SessionRecord>();
    UserSessionWorld world{FilespaceVersion::V6,
                           [record = record](const UserSessionActorParams& params) {
                               return std::make_unique<RecordingUserSession>(params, record);
                           }};
    const ScratchFolder folder;
    ActorRef configManager;
};

// The message of a wrapped exception, and its report.
struct Failure
{
    std::string message;
    std::string report;
};

template <typename Exception, typename Work>
std::optional<Failure> FailureOf(Work work)
{
    try
    {
        work();
    }
    catch (const Exception& error)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return Failure{wrapped ? wrapped->GetWhat() : error.what(),
                       wrapped ? wrapped->GetDetailedReport() : ""};
    }
    return std::nullopt;
}

// A refusal before the configuration manager is logged in writes nothing, and the password never
// stays in the parameters.
TEST(FileSystemInitSequencesTest, ARefusedRootOrAnUnsecuredFilespaceWritesNothing)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> password;
        bool serverKey;
        const char* message;
    };
    const Row rows[] = {
        {"no server key", RootPassword, false, "The filespace is not initialized in a secure way."},
        {"no password", std::nullopt, true, "The given password should contain at least"},
        {"weak password", "short", true, "The given password should contain at least"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        InitWorld test;
        if (row.serverKey)
        {
            test.StoreServerKey();
        }
        Params params{{"objectStore", "ram"}, {"accessKeyId", "AKID"}, {"secretKey", "secret"}};
        if (row.password)
        {
            params["password"] = *row.password;
        }
        const std::optional<Failure> failure =
            row.serverKey ? FailureOf<InvalidArgumentException>([&] { test.Initialize(&params); })
                          : FailureOf<InvalidStateException>([&] { test.Initialize(&params); });
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->message.starts_with(row.message)) << failure->message;
        EXPECT_EQ(params.count("password"), 0u);
        EXPECT_EQ(test.record->rootPasswords, std::vector<std::string>{row.password.value_or("")});
        EXPECT_EQ(*test.journal, Journal{});
        EXPECT_EQ(test.Stored("FilespaceConfig", "objectStore"), std::nullopt);
        EXPECT_EQ(test.Stored("FilespaceConfig", "accessKeyId"), std::nullopt);
        if (!row.serverKey)
        {
            EXPECT_NE(failure->report.find(
                          "static void FileSystemInitHelper::LogInAndInitializeConfigManager(const "
                          "ActorRef &, const shared_ptr<UserCryptoConfig> &, const "
                          "FilespaceVersion &)"),
                      std::string::npos)
                << failure->report;
        }
    }
}

// One write with every defined parameter, then one delete with every defined name to delete;
// neither call when it would carry nothing. The definition's own spelling is what is sent.
TEST(FileSystemInitSequencesTest, WritingSendsOnlyCallsThatCarrySomething)
{
    struct Row
    {
        const char* name;
        Params params;
        std::vector<std::string> keysToDelete;
        Journal calls;
    };
    const Row rows[] = {
        {"nothing defined", {{"noSuchSetting", "x"}, {"password", "p"}}, {}, {}},
        {"nothing defined to delete", {{"noSuchSetting", "x"}}, {"noSuchSetting", "proxyUser"}, {}},
        {"only deletions",
         {{"noSuchSetting", "x"}},
         {"region", "ENDPOINT"},
         {"delete FilespaceConfig.region,FilespaceConfig.endpoint"}},
        {"both",
         {{"BUCKETNAME", "zt"}, {"filespaceVersion", "6"}, {"noSuchSetting", "x"}},
         {"region", "noSuchSetting"},
         {"set FilespaceConfig.bucketName,FilespaceInit.filespaceVersion",
          "delete FilespaceConfig.region"}},
    };
    InitWorld test;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        test.journal->clear();
        test.Run([&] {
            FileSystemInitHelper::WriteInitSettings(test.configManager, row.params,
                                                    FilespaceVersion::V6, row.keysToDelete);
        });
        EXPECT_EQ(*test.journal, row.calls);
    }
    EXPECT_EQ(test.Stored("FilespaceConfig", "bucketName"), "zt");
}

// The stored counter decides the next sequence; a refused value leaves everything as it was.
TEST(FileSystemInitSequencesTest, ReconfigureRaisesTheStoredSequenceOrWritesNothing)
{
    struct Row
    {
        const char* name;
        Params params;
        std::optional<std::string> sequence; // none: refused
    };
    const Row rows[] = {
        {"sequence given", {{"reconfigureSequence", "100"}, {"bucketName", "zt-new"}}, "5"},
        {"refused value", {{"bucketName", "zt-new"}, {"blockSize", "large"}}, std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        InitWorld test;
        test.Run([&] {
            FileSystemInitHelper::WriteInitSettings(
                test.configManager,
                {{"reconfigureSequence", "4"}, {"bucketName", "zt-old"}, {"region", "eu"}},
                FilespaceVersion::V6, {});
        });
        Params params = row.params;
        const auto reconfigure = [&] {
            test.Run([&] {
                FileSystemInitHelper::Reconfigure(test.configManager, FilespaceVersion::V6,
                                                  &params);
            });
        };
        if (!row.sequence)
        {
            EXPECT_ANY_THROW(reconfigure());
            EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"), "4");
            EXPECT_EQ(test.Stored("FilespaceConfig", "bucketName"), "zt-old");
            EXPECT_EQ(test.Stored("FilespaceConfig", "region"), "eu");
            continue;
        }
        reconfigure();
        EXPECT_EQ(params.at("reconfigureSequence"), *row.sequence);
        EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"), *row.sequence);
        EXPECT_EQ(test.Stored("FilespaceConfig", "bucketName"), "zt-new");
        EXPECT_EQ(test.Stored("FilespaceConfig", "region"), std::nullopt);
        // Nobody logs in for a reconfiguration.
        EXPECT_EQ(test.JournalOf("login"), Journal{});
        EXPECT_EQ(test.JournalOf("common"), Journal{});
    }
}

TEST(FileSystemInitSequencesTest, TheSequenceLinesAreWrittenOnlyAtInfo)
{
    InitWorld test;
    const std::vector<std::string> lines{
        "Reconfiguring filespace with access control support (version 6)",
        "Reconfiguring completed!"};
    for (const LogLevel level : {LogLevel::Notice, LogLevel::Info})
    {
        LogCapture capture("", level);
        Params params{{"bucketName", "zt"}};
        test.Run([&] {
            FileSystemInitHelper::Reconfigure(test.configManager, FilespaceVersion::V6, &params);
        });
        for (const std::string& line : lines)
        {
            EXPECT_EQ(capture.Count(LogLevel::Info, line), level == LogLevel::Info ? 1u : 0u)
                << line;
        }
    }
}

// The administrator check carries the session's principal and, by version, the password or the
// workspace token, never the other.
TEST(FileSystemInitSequencesTest, TheAdministratorCheckCarriesTheSecretOfTheVersion)
{
    InitWorld test;
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        Params params;
        std::string secret;
        std::string token;
        bool admitted;
    };
    const Row rows[] = {
        {"V6 password", FilespaceVersion::V6, {{"password", RootPassword}}, RootPassword, "", true},
        {"V6 token, no password",
         FilespaceVersion::V6,
         {{"workspaceAccessToken", "token"}},
         "",
         "",
         false},
        {"V7 token and password",
         FilespaceVersion::V7,
         {{"workspaceAccessToken", "token"}, {"password", RootPassword}},
         "",
         "token",
         false},
        {"V7 no token", FilespaceVersion::V7, {{"password", RootPassword}}, "", "", false},
    };
    test.world.InitRoot();
    test.world.Login("root", RootPassword);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        test.record->adminChecks.clear();
        const auto check = [&] {
            test.Run([&] {
                FileSystemInitHelper::CheckAdminPrivileges(row.params, row.version, test.Session());
            });
        };
        // The version 6 session checks the password: a token proves nothing to it.
        bool refused = false;
        try
        {
            check();
        }
        catch (const WrongCredentialsException&)
        {
            refused = true;
        }
        EXPECT_EQ(refused, !row.admitted);
        ASSERT_EQ(test.record->adminChecks.size(), 1u);
        const Auth::UserCredentials& carried = test.record->adminChecks.front();
        EXPECT_EQ(carried.key.name, "root");
        EXPECT_EQ(carried.key.provider, "");
        EXPECT_EQ(carried.key.kind, Auth::UserPrincipalType);
        EXPECT_EQ(Plain(carried.secret), row.secret);
        EXPECT_EQ(Plain(carried.crypto.token), row.token);
        EXPECT_EQ(Plain(carried.filespaceKey), "");
    }
}

} // namespace
} // namespace FileSystemInitSequencesTestLocal
