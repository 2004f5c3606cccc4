/*
 * Checks how the keys "configPath", "rootPath" and "instanceId" turn into a daemon's directories,
 * how the root is created and split for the client, and how system information is read and logged.
 * The fixture points HOME at a scratch folder for each test, so defaulted paths land there and not
 * in the real home directory. The setup functions write their results back into the configuration
 * they are given. For that reason the table test of both directories builds a fresh configuration
 * for each row, while the tests with one configuration share the fixture's.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Zelto/Client/DaemonDirectories.h"
#include "Zelto/Client/SystemInfo.h"

#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

class DaemonDirectoriesTest : public ::testing::Test
{
protected:
    DaemonDirectoriesTest()
    {
        // The value is copied before HOME is changed, because the pointer from getenv may not
        // survive the setenv below. The optional keeps an unset HOME apart from an empty one.
        const char* home = std::getenv("HOME");
        if (home != nullptr)
        {
            savedHome = home;
        }
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = std::filesystem::temp_directory_path() /
               ("zt-daemon-dirs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
    }

    ~DaemonDirectoriesTest() override
    {
        if (savedHome)
        {
            ::setenv("HOME", savedHome->c_str(), 1);
        }
        std::filesystem::remove_all(root);
    }

    // Ends in a slash because the directories under test are compared as text and end in one.
    std::string Home() const { return (root / "home").string() + "/"; }

    std::optional<std::string> savedHome;
    std::filesystem::path root;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
    Logger log{"DaemonDirectoriesTest"};
};

} // namespace

TEST_F(DaemonDirectoriesTest, ResolvesBothDirectories)
{
    const std::string cwd = std::filesystem::current_path().string() + "/";
    struct Case
    {
        // An empty optional leaves the key out of the configuration altogether, so the row
        // exercises the default.
        std::optional<std::string> configPath;
        std::optional<std::string> rootPath;
        std::optional<std::string> instanceId;
        std::string configDir; // relative to the home directory unless absolute
        std::string rootDir;
    };
    // The id is padded to three digits, so 5 gives "005" while 1234 keeps its four. It wraps at
    // 65536: that value acts like no id at all, and 65537 like 1. An explicit config path still
    // gets the instance folder appended, but an explicit root path is taken as it is. A relative
    // config path is resolved against the working directory, not the home directory.
    const Case cases[] = {
        {{}, {}, {}, ".zelto/", ".zelto/"},
        {{}, {}, "5", ".zelto/instance_005/", ".zelto/instance_005/"},
        {"/etc/zc", {}, "5", "/etc/zc/instance_005/", ".zelto/instance_005/"},
        {{}, "/data/root", "5", ".zelto/instance_005/", "/data/root/"},
        {"rel/cfg", {}, {}, cwd + "rel/cfg/", ".zelto/"},
        {{}, {}, "65536", ".zelto/", ".zelto/"},
        {{}, {}, "65537", ".zelto/instance_001/", ".zelto/instance_001/"},
        {{}, {}, "1234", ".zelto/instance_1234/", ".zelto/instance_1234/"},
    };
    const auto expected = [&](const std::string& path) {
        return path.front() == '/' ? path : Home() + path;
    };
    for (const auto& c : cases)
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
        if (c.configPath)
            config->setString("configPath", *c.configPath);
        if (c.rootPath)
            config->setString("rootPath", *c.rootPath);
        if (c.instanceId)
            config->setString("instanceId", *c.instanceId);
        EXPECT_EQ(SetUpConfigDir(*config, log), expected(c.configDir));
        // The resolved path replaces the key, so later readers see the final directory and not the
        // raw input.
        EXPECT_EQ(config->getString("configPath"), expected(c.configDir));
        EXPECT_EQ(SetUpRootPath(*config).toString(), expected(c.rootDir));
    }
}

TEST_F(DaemonDirectoriesTest, CutsTheClientDirectoriesOutOfTheRoot)
{
    struct Case
    {
        std::string rootPath;
        uint16_t instanceId;
        std::string base;
        std::string relative;
    };
    // The cut is made before ".zelto/", and the instance folder goes with it when its number
    // matches. In the last row the folder says 003 but the id is 4, so nothing is cut and the
    // relative part stays empty; the path only gains its final slash.
    const Case cases[] = {
        {"/Users/me/.zelto/instance_003/", 3, "/Users/me/", ".zelto/instance_003/"},
        {"/data/.zelto/", 0, "/data/", ".zelto/"},
        {"/data/root/", 0, "/data/root/", ""},
        {"/data/instance_003", 4, "/data/instance_003/", ""},
    };
    for (const auto& c : cases)
    {
        const PathPair pair = MakeClientDirs(c.rootPath, c.instanceId);
        EXPECT_EQ(pair.GetPath().toString(), c.base + c.relative) << c.rootPath;
        EXPECT_EQ(pair.GetRelative().toString(), c.relative) << c.rootPath;
    }
}

TEST_F(DaemonDirectoriesTest, CreatesTheRootDirectoryForItsUserOnly)
{
    // None of the three levels exists yet, so the parents have to be created as well, and each is
    // checked for the same mode.
    const auto wanted = root / "data" / "a" / "b";
    configuration->setString("rootPath", wanted.string());
    EXPECT_EQ(SetUpRootDir(*configuration, log).toString(), wanted.string() + "/");
    EXPECT_EQ(configuration->getString("rootPath"), wanted.string() + "/");
    for (const auto& directory : {root / "data", root / "data" / "a", wanted})
    {
        struct stat status
        {};
        ASSERT_EQ(::stat(directory.c_str(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: full access for the owner,
        // none for group and others.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << directory;
    }

    // The defaulted root lands in the home directory and is written back.
    Poco::AutoPtr<Poco::Util::MapConfiguration> defaulted(new Poco::Util::MapConfiguration);
    defaulted->setString("instanceId", "2");
    SetUpRootDir(*defaulted, log);
    EXPECT_EQ(defaulted->getString("rootPath"), Home() + ".zelto/instance_002/");
    EXPECT_TRUE(std::filesystem::is_directory(Home() + ".zelto/instance_002"));
}

TEST_F(DaemonDirectoriesTest, RefusesARootThatIsAFileWithoutRewritingTheKey)
{
    const auto file = root / "file";
    std::ofstream(file) << "x";
    configuration->setString("rootPath", file.string());
    // The capture is given the name of the fixture's logger, which is the one handed to the
    // function.
    LogCapture capture("DaemonDirectoriesTest");
    EXPECT_EQ(ThrownMessage<InitException>([&] { SetUpRootDir(*configuration, log); }),
              "Initialization error.");
    // The key still holds the text as it was set, without a final slash, so a failed setup leaves
    // the configuration as it found it.
    EXPECT_EQ(configuration->getString("rootPath"), file.string());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, " is not a valid root path."));
}

TEST_F(DaemonDirectoriesTest, ReadsAndLogsTheSystemInformation)
{
    // The configuration is still empty here. At least one of the system values has no default, so
    // reading fails instead of returning blanks.
    EXPECT_THROW(ReadSystemInfo(*configuration), Poco::NotFoundException);
    configuration->setString("system.osArchitecture", "x86_64");
    configuration->setString("system.nodeName", "node");
    configuration->setString("system.pid", "42");
    configuration->setString("system.currentDir", "/cwd");
    SystemInfo info = ReadSystemInfo(*configuration);
    // Neither the config directory nor the log level was set, and both fall back to a fixed text
    // instead of throwing.
    EXPECT_EQ(info.configDir, "(empty)");
    EXPECT_EQ(info.logLevel, "info");
    EXPECT_EQ(info.processId, "42");
    EXPECT_FALSE(info.versionFull.empty());
    LogCapture capture("DaemonDirectoriesTest");
    LogSystemInfo(info, log);
    for (const std::string& line : std::vector<std::string>{
             "Architecture: x86_64", "Node name: node", "Process ID: 42", "Current directory: /cwd",
             "Config directory: (empty)", "Log level: info", "Version: " + info.versionFull})
    {
        EXPECT_TRUE(capture.Contains(LogLevel::Info, line)) << line;
    }
}
