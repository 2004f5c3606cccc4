// Where the in-memory filespace of a daemon keeps its node's local settings: in the daemon's
// configuration folder, whatever folder the process runs in.

#include "Actors/ExternalQuery.h"
#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "Zelto/DaemonTestWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace DaemonLocalSettingsTestsLocal {

// A setting stored in the clear that a node may hold a value of its own for.
const std::string Flag = "FileSystem.ForbidSpecialCharacters";

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A settings file in the folder that gives the flag a local value.
std::filesystem::path WriteFlag(const std::filesystem::path& folder, const std::string& value)
{
    const std::filesystem::path path = Config::JsonLocalConfig(folder.string()).GetPath();
    std::filesystem::create_directories(folder);
    std::ofstream(path) << R"({"_settingsVer": 1, "settings": {")" << Flag << R"(": ")" << value
                        << R"("}})";
    return path;
}

// Runs the process in another folder for the scope, as a program started from a home folder.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder)
        : previous(std::filesystem::current_path())
    {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() { std::filesystem::current_path(previous); }

    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path previous;
};

} // namespace DaemonLocalSettingsTestsLocal

using namespace DaemonLocalSettingsTestsLocal;

// The filespace lists its node's local settings from the configuration folder's settings file; a
// settings file in the current folder is neither read nor changed, and none appears there.
TEST(DaemonLocalSettingsTest, TheInMemoryFilespaceKeepsItsLocalSettingsInTheConfigurationFolder)
{
    for (const bool strayInCurrentFolder : {true, false})
    {
        SCOPED_TRACE(strayInCurrentFolder ? "a stray file in the current folder" : "none there");
        DaemonTestWorld world("zt-local-settings");
        world.keys->setBool("memfs", true);
        const std::filesystem::path elsewhere = world.folder / "elsewhere";
        const ScopedCurrentFolder scoped(elsewhere);
        const std::filesystem::path stray = Config::JsonLocalConfig(elsewhere.string()).GetPath();
        if (strayInCurrentFolder)
        {
            WriteFlag(elsewhere, "0");
        }
        const std::string strayText = ReadText(stray);
        const std::filesystem::path configured = WriteFlag(world.ConfigDir(), "1");
        const std::string configuredText = ReadText(configured);

        TestDaemon& daemon = world.Make();
        daemon.Start();
        LinkToFileSystemParams params;
        params.fileSystemName = "Memory.zelto";
        params.principal.name = "ann";
        params.noMount = true;
        daemon.LinkToFS(params).get();
        ASSERT_NE(daemon.GetClient(), nullptr);
        const ActorRef configManager =
            daemon.GetClient()->GetFileSystemClient()->GetActorRefs().configManager;
        std::string listed;
        for (const Config::ExtendedSetting& setting :
             ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetLocalConfig))
        {
            listed += setting.GetFullName() + "=" + setting.ValueToString() + ";";
        }
        EXPECT_EQ(listed, Flag + "=1;");
        daemon.UnlinkFromFS().get();

        EXPECT_EQ(ReadText(configured), configuredText);
        EXPECT_EQ(std::filesystem::exists(stray), strayInCurrentFolder);
        EXPECT_EQ(ReadText(stray), strayText);
    }
}
