// The initialisation manager of a version 6 client on the stand-in hub: the client's own set-up
// makes it, the real user session creates the root user, the client's configuration manager
// stores the settings.

#include "Actors/ExternalQuery.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace FileSystemInitManagerHubTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;

constexpr const char* RootPassword = "Pa55word-of-some-length!";

class FileSystemInitManagerHubTest : public FileSystemClientEndToEndFixture
{
protected:
    // A version 6 client set up for initialisation, with the hub's key stored as the hub side
    // stores it before the client initialises, and its user session. The hub keeps its store in
    // the scratch folder, beside the private half of its key, so that a later hub can serve both.
    FileSystemInitManager& SetUpVersionSix()
    {
        std::ofstream(HubKeyFile(), std::ios::binary)
            << StartVersionSixInitialisation(RootCredentials(), scratch.Path() / "hub");
        FileSystemInitManager* manager = Access::InitManager(Client());
        EXPECT_NE(manager, nullptr);
        return *manager;
    }

    std::filesystem::path HubKeyFile() const { return scratch.Path() / "hub-key.pem"; }

    static Auth::UserCredentials RootCredentials(const char* password = RootPassword)
    {
        Auth::UserCredentials root;
        root.key.name = "root";
        root.secret = SecureString(password);
        return root;
    }

    // What the client's own initialisation does after the manager's: the user leaves the session,
    // the store's services start and one synchronisation takes what the client wrote to the hub;
    // then the teardown.
    void FinishInitialisation()
    {
        Client().UserSessionLogout();
        MetadataServicesHost& host = *Access::Host(Client());
        host.StartServices(Access::ConfigManager(Client()));
        ExternalQuery<>::AwaitCall(0, host.GetKeyStore(), &SynchronizerControl::Synchronize);
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
    }

    // A new hub on the store the initialisation left, whose sessions need a login and whose
    // "AuthService" reads the stored SCRAM records with the hub's key, and a new client in a
    // folder of its own, set up as a later start sets it up: through the password login at the
    // hub.
    void StartAgainAsRoot()
    {
        TestHubOptions options = hubOptions;
        hub.reset();
        client.reset();
        options.openSession = false;
        options.serverKeyFile = HubKeyFile();
        StartHub(std::move(options));
        folder = scratch.Path() / "second-client";
        std::filesystem::create_directories(folder);
        Client().SetupMetadataEnv(RootCredentials(), FilespaceVersion::Unknown, {});
        Client().CreateUserSessionActor(Client().CreateServerCryptoConfig());
    }

    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        if (!ExternalQuery<>::AwaitCall(0, Access::ConfigManager(Client()),
                                        &ConfigManagerBase::GetSetting, section, name,
                                        ConfigManagerBase::GetSettingScope::Global, &setting))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    void TearDown() override
    {
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    }

    static FileSystemInitParams InMemoryParams()
    {
        return {{"objectStore", "ram"},           {"encryptionMode", "encrypted"},
                {"filespaceVersion", "6"},        {"password", RootPassword},
                {"fileSystemName", "Team Files"}, {"accessKeyId", "AKID-given"},
                {"secretKey", "secret-given"}};
    }
};

TEST_P(FileSystemInitManagerHubTest, AnInMemoryFilespaceIsInitialisedOnce)
{
    FileSystemInitManager& manager = SetUpVersionSix();
    EXPECT_FALSE(manager.GetInfo().initialized);
    // A tuned value of this node stands in for its default.
    const ActorRef configManager = Access::ConfigManager(Client());
    const Config::SettingDefinition tuned = ExternalQuery<>::AwaitCall(
        0, configManager,
        static_cast<Config::SettingDefinition (ConfigManagerBase::*)(const std::string&) const>(
            &ConfigManagerBase::GetDefinition),
        std::string("InitializerTuning.InMemorySecretKey"));
    ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::SetLocalConfig,
                               Config::SettingList{tuned.CreateSetting(std::string("QAV_TUNED"))},
                               ConfigManagerBase::CallerKind::Internal);

    std::vector<std::string> lines;
    {
        const LogCapture capture("", LogLevel::Info);
        EXPECT_NE(manager.Init(Access::UserSession(Client()), InMemoryParams()), nullptr);
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            lines.push_back(record.text);
        }
    }
    // The in-memory line follows the sequence's last one.
    const auto completed = std::find(lines.begin(), lines.end(), "Initialization completed!");
    ASSERT_NE(completed, lines.end());
    EXPECT_NE(
        std::find(completed, lines.end(), "Initializing filespace with in-memory object store"),
        lines.end());
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.find("secret-given"), std::string::npos) << line;
        EXPECT_EQ(line.find(RootPassword), std::string::npos) << line;
    }

    EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), "ram");
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), "Team-Files-" + keys.filespaceId);
    // The placeholder pair replaced what the caller gave.
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), "QAV_PORTAL_OWN_ZR");
    EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), "QAV_TUNED");
    EXPECT_EQ(Stored("FilespaceInit", "filespaceVersion"), "6");
    const FileSystemInitInfo info = manager.GetInfo();
    EXPECT_EQ(info.objectStore, "in-memory");
    EXPECT_TRUE(info.initialized);
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion::V6);

    EXPECT_EQ(ThrownMessage<InitException>(
                  [&] { manager.Init(Access::UserSession(Client()), InMemoryParams()); }),
              "Cannot initialize the filespace: it's already initialized");
}

TEST_P(FileSystemInitManagerHubTest, RootLogsInWithItsPasswordOnTheNextStart)
{
    FileSystemInitManager& manager = SetUpVersionSix();
    ASSERT_NE(manager.Init(Access::UserSession(Client()), InMemoryParams()), nullptr);
    FinishInitialisation();

    StartAgainAsRoot();
    EXPECT_EQ(Access::Properties(Client()).version, FilespaceVersion::V6);
    EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), "ram");
    // A wrong password is refused as an unknown user is, and spoils nothing for the right one.
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>(
                  [&] { Client().UserSessionLogin(RootCredentials("Wrong-password-of-length!")); }),
              "Hmm, that didn't work. Please check your username / password.");
    EXPECT_FALSE(Client().IsAdminUser());
    Client().UserSessionLogin(RootCredentials());
    EXPECT_TRUE(Client().IsAdminUser());
    // The check a later change of the object-store parameters makes.
    EXPECT_NO_THROW(FileSystemInitHelper::CheckAdminPrivileges(
        {{"password", RootPassword}}, FilespaceVersion::V6, Access::UserSession(Client())));
}

INSTANTIATE_TEST_SUITE_P(DirectRoad, FileSystemInitManagerHubTest, testing::Values(HubRoad::Direct),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemInitManagerHubTestLocal
