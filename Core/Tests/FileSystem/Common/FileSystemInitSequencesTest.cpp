// The initialisation sequences over the real version 6 user session (on the real client metadata
// store in front of the stand-in hub, with the in-process principal service) and the real client
// configuration manager on the same store. Both actors are wrapped only to record what reaches
// them; each call is then handled by the real actor.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"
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

    // The four credential settings as stored, read with the root user's keys and the hub's
    // private key (the server pair is readable only with the latter).
    // REQUIRES: Initialize succeeded.
    std::vector<std::optional<std::string>> StoredCredentials()
    {
        ActorsTest::Call(system(), configManager, &ClientConfigManagerBase::SetCryptoConfig,
                         ActorRef(), rootCrypto,
                         std::make_shared<ServerCryptoConfig>(
                             std::shared_ptr<const RSACryptoBase>(world.serverKey)));
        std::vector<std::optional<std::string>> values;
        for (const char* name :
             {"accessKeyId", "secretKey", "serverAccessKeyId", "serverSecretKey"})
        {
            values.push_back(Stored("FilespaceConfig", name));
        }
        return values;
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
        rootCrypto = Run([&] {
            return FileSystemInitHelper::Initialize(configManager, Session(), FilespaceVersion::V6,
                                                    params);
        });
        return rootCrypto;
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
    std::shared_ptr<UserCryptoConfig> rootCrypto;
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

TEST(FileSystemInitSequencesTest, InitializeLogsTheManagerInAndStoresThePairTwice)
{
    InitWorld test;
    test.StoreServerKey();
    Params params{{"password", RootPassword},  {"objectStore", "ram"},
                  {"accessKeyId", "AKID"},     {"secretKey", "s3cr3t"},
                  {"proxy", "http://proxy:1"}, {"bucketName", "zt-bucket"}};
    LogCapture capture("", LogLevel::Info);
    const std::shared_ptr<UserCryptoConfig> crypto = test.Initialize(&params);

    const Journal calls = *test.journal;
    ASSERT_TRUE(crypto);
    EXPECT_EQ(test.world.Login("root", RootPassword)->ExportUserKeys().publicKey,
              crypto->ExportUserKeys().publicKey);
    EXPECT_EQ(params.count("password"), 0u);
    EXPECT_EQ(params.count("proxy"), 0u);
    // The server pair is encrypted for the key the hub stored.
    EXPECT_EQ(test.StoredCredentials(),
              (std::vector<std::optional<std::string>>{"AKID", "s3cr3t", "AKID", "s3cr3t"}));
    EXPECT_EQ(test.Stored("FilespaceConfig", "bucketName"), "zt-bucket");
    EXPECT_EQ(test.Stored("FilespaceInit", "filespaceVersion"), "6");
    EXPECT_EQ(test.Stored("FilespaceConfig", "proxy"), std::nullopt);
    // No sequence given, none stored.
    EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"), std::nullopt);
    // The manager holds both keys before the first encrypted setting reaches it, without a lock.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "login user server");
    EXPECT_EQ(calls[1], "common config key");
    EXPECT_EQ(test.JournalOf("delete "),
              Journal{"delete FilespaceConfig.virtualAddressing,"
                      "FilespaceConfig.locationConstraint,"
                      "FilespaceConfig.region,FilespaceConfig.endpoint"});
    EXPECT_EQ(calls.back(), test.JournalOf("delete ").front());
    EXPECT_EQ(capture.Count(LogLevel::Info,
                            "Initializing filespace with access control support (version 6)"),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Initialization completed!"), 1u);
}

// Only an administrator's accepted credentials are stored; every refusal comes before anything
// is written. The rows run in turn on one filespace, each over what the rows before it left.
TEST(FileSystemInitSequencesTest, ChangeParamsStoresOnlyAnAdministratorsAcceptedCredentials)
{
    struct Row
    {
        const char* name;
        Params params;
        bool validationRefuses;
        const char* refusal; // null: stored
        std::vector<ObjectStoreCredentials> validated;
    };
    const Params root{{"password", RootPassword}};
    const auto with = [](Params params, const Params& more) {
        params.insert(more.begin(), more.end());
        return params;
    };
    const Row rows[] = {
        {"refusing validation",
         with(root, {{"accessKeyId", "AK2"}, {"secretKey", "S2"}}),
         true,
         "refused by the store",
         {{"AK2", "S2"}}},
        {"one key of the pair",
         with(root, {{"accessKeyId", "AK2"}}),
         false,
         "Both accessKeyId and secretKey parameters must be provided!",
         {}},
        {"no credential keys", root, false, nullptr, {{"", ""}}},
        {"new pair",
         with(root, {{"accessKeyId", "AK3"}, {"secretKey", "S3"}}),
         false,
         nullptr,
         {{"AK3", "S3"}}},
    };
    InitWorld test;
    test.InitializeAndLogInRoot();
    test.Run([&] {
        FileSystemInitHelper::StoreObjectStoreCredentials(test.configManager, {"AK1", "S1"});
    });
    std::vector<ObjectStoreCredentials> validated;
    bool refuse = false;
    const auto validate = [&](const ObjectStoreCredentials& credentials) {
        validated.push_back(credentials);
        if (refuse)
        {
            THROW_EXCEPTION(ObjectStoreAuthException("refused by the store"));
        }
    };
    const auto change = [&](const Params& params) {
        test.Run([&] {
            FileSystemInitHelper::ChangeParams(test.configManager, test.Session(), params,
                                               validate);
        });
    };
    // A refusal keeps what is stored.
    const auto expectUnchanged = [&](const std::string& sequence) {
        EXPECT_EQ(test.JournalOf("set"), Journal{});
        EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"), sequence);
        EXPECT_EQ(test.StoredCredentials(),
                  (std::vector<std::optional<std::string>>{"AK1", "S1", "AK1", "S1"}));
    };
    std::uint64_t sequence = 5;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        test.journal->clear();
        validated.clear();
        refuse = row.validationRefuses;
        if (row.refusal)
        {
            const std::optional<Failure> failure =
                FailureOf<std::exception>([&] { change(row.params); });
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, row.refusal);
            EXPECT_EQ(validated, row.validated);
            expectUnchanged(std::to_string(sequence));
            continue;
        }
        change(row.params);
        EXPECT_EQ(validated, row.validated);
        EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"),
                  std::to_string(++sequence));
        EXPECT_EQ(test.StoredCredentials(),
                  (std::vector<std::optional<std::string>>{
                      row.validated.front().accessKeyId, row.validated.front().secretKey,
                      row.validated.front().accessKeyId, row.validated.front().secretKey}));
        // One write: the client and server pairs with the sequence.
        EXPECT_EQ(test.JournalOf("set"),
                  Journal{"set FilespaceConfig.accessKeyId,FilespaceConfig.reconfigureSequence,"
                          "FilespaceConfig.secretKey,FilespaceConfig.serverAccessKeyId,"
                          "FilespaceConfig.serverSecretKey"});
    }
}

// A user who is no administrator is refused before the new credentials are looked at.
TEST(FileSystemInitSequencesTest, ChangeParamsRefusesAPlainUserBeforeAnything)
{
    InitWorld test;
    test.InitializeAndLogInRoot();
    test.Run([&] {
        FileSystemInitHelper::StoreObjectStoreCredentials(test.configManager, {"AK1", "S1"});
    });
    test.world.AddUser("alice", "Alice5ecret-Word");
    test.world.Call(&Auth::UserSession::Logout);
    test.world.Login("alice", "Alice5ecret-Word");
    test.journal->clear();
    bool validated = false;
    const std::optional<Failure> failure = FailureOf<WrongCredentialsException>([&] {
        test.Run([&] {
            FileSystemInitHelper::ChangeParams(
                test.configManager, test.Session(),
                {{"password", "Alice5ecret-Word"}, {"accessKeyId", "AK2"}, {"secretKey", "S2"}},
                [&](const ObjectStoreCredentials&) { validated = true; });
        });
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Insufficient privileges!");
    EXPECT_FALSE(validated);
    EXPECT_EQ(test.JournalOf("set"), Journal{});
    EXPECT_EQ(test.Stored("FilespaceConfig", "reconfigureSequence"), "5");
    EXPECT_EQ(test.StoredCredentials(),
              (std::vector<std::optional<std::string>>{"AK1", "S1", "AK1", "S1"}));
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
