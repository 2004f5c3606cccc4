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
#include "FileSystem/Common/InitManagerHubFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace FileSystemInitManagerHubTestLocal {
namespace {

using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;

constexpr const char* RootPassword = InitManagerHubWorld::RootPassword;

class FileSystemInitManagerHubTest : public testing::TestWithParam<HubRoad>,
                                     public InitManagerHubWorld
{
protected:
    FileSystemInitManagerHubTest()
        : InitManagerHubWorld(GetParam())
    {}

    void TearDown() override { EXPECT_EQ(TearDownClient(), std::vector<std::string>{}); }

    static FileSystemInitParams InMemoryParams()
    {
        return {{"objectStore", "ram"},           {"encryptionMode", "encrypted"},
                {"filespaceVersion", "6"},        {"password", RootPassword},
                {"fileSystemName", "Team Files"}, {"accessKeyId", "AKID-given"},
                {"secretKey", "secret-given"}};
    }

    // Every global setting of the client, as "<full name>=<value>".
    std::vector<std::string> GlobalSettings()
    {
        std::vector<std::string> settings;
        for (const Config::ExtendedSetting& setting : ExternalQuery<>::AwaitCall(
                 0, Access::ConfigManager(Client()), &ConfigManagerBase::GetGlobalConfig))
        {
            settings.push_back(setting.GetFullName() + "=" + setting.ValueToString());
        }
        return settings;
    }

    // The in-memory parameters asking for version 10, by name and by the default of none, are
    // refused with `message` of type E, and nothing is written.
    template <typename E>
    void ExpectVersionTenRefused(const std::string& message)
    {
        FileSystemInitParams named = InMemoryParams();
        named["filespaceVersion"] = "10";
        FileSystemInitParams none = InMemoryParams();
        none.erase("filespaceVersion");
        const std::vector<std::string> before = GlobalSettings();
        for (const FileSystemInitParams& params : {named, none})
        {
            EXPECT_EQ(ThrownMessage<E>([&] { Manager().Init(Session(), params); }), message);
            EXPECT_EQ(GlobalSettings(), before);
            EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), std::nullopt);
        }
    }
};

TEST_P(FileSystemInitManagerHubTest, AnInMemoryFilespaceIsInitialisedOnce)
{
    FileSystemInitManager& manager = SetUpVersionSix();
    EXPECT_FALSE(manager.GetInfo().initialized);
    // The client does not lay its filespace out for the version 10 the parameters ask for, and
    // the refusal spoils nothing for the right parameters.
    ExpectVersionTenRefused<InvalidArgumentException>("Invalid filespace version 10");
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

// Only a client of a version below 7 initialises a filespace: a version 10 client (on the
// initialisation road, whose set-up makes the manager) is refused whatever the parameters ask for.
TEST_P(FileSystemInitManagerHubTest, AVersionTenClientInitialisesNothing)
{
    StartEmptyHub(FilespaceVersion::V10);
    Client().SetupMetadataEnv(WebServiceCredentials(), FilespaceVersion::V10, "encrypted");
    ExpectVersionTenRefused<InitException>("Cannot initialize V7 filespaces with the daemon.");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, FileSystemInitManagerHubTest,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemInitManagerHubTestLocal
