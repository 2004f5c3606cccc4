// The initialisation manager of a version 6 client on the stand-in hub: the client's own set-up
// makes it, the real user session creates the root user, the client's configuration manager
// stores the settings.

#include "Actors/ExternalQuery.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // stores it before the client initialises, and its user session.
    FileSystemInitManager& SetUpVersionSix()
    {
        StartEmptyHub(FilespaceVersion::V6);
        Auth::UserCredentials root;
        root.key.name = "root";
        root.secret = SecureString(RootPassword);
        Client().SetupMetadataEnv(root, FilespaceVersion::V6, "encrypted");
        FileSystemInitHelper::WriteInitSettings(
            Access::ConfigManager(Client()),
            {{"serverRSAPublic", RSACryptoHelper(FilespaceVersion::V6).ExportKeys().first}},
            FilespaceVersion::V6, {});
        Client().CreateUserSessionActor(Client().CreateServerCryptoConfig());
        FileSystemInitManager* manager = Access::InitManager(Client());
        EXPECT_NE(manager, nullptr);
        return *manager;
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

INSTANTIATE_TEST_SUITE_P(DirectRoad, FileSystemInitManagerHubTest, testing::Values(HubRoad::Direct),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemInitManagerHubTestLocal
