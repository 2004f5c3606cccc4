#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/UuidHelpers.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "Platform/Unix/MachineInfo.h"

#include <Poco/Util/MapConfiguration.h>

#include <functional>

using namespace FileSystemClientTesting;

namespace {

class FileSystemClientObjectTest : public FileSystemClientFixture
{};

TEST_F(FileSystemClientObjectTest, BaseTelemetryPropertiesFromProcessConfiguration)
{
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    Poco::AutoPtr<Poco::Util::MapConfiguration> values(new Poco::Util::MapConfiguration);
    values->setString("telemetry.componentVersion", "3.7.1-beta");
    values->setString("system.osArchitecture", "x86_64");
    values->setString("system.nodeName", "builder");
    values->setString("instanceId", "4");
    values->setString("rootPath", "/root/dir");
    values->setString("configPath", "/config/dir");
    values->setString("application.runAsService", "true");
    values->setString("logLevel", "debug");
    values->setString("telemetry.application", "ZeltoCli");
    config->add(values);

    struct Case
    {
        Poco::Util::LayeredConfiguration* config;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {config.get(),
         {{"ClientVersion", "3.7.1-beta"},
          {"Architecture", "x86_64"},
          {"MachineName", "builder"},
          {"DaemonInstance", "4"},
          {"RootDir", "/root/dir"},
          {"ConfigDir", "/config/dir"},
          {"ApplicationMode", "service"},
          {"RootLogLevel", "debug"},
          {"Application", "ZeltoCli"}}},
        {nullptr,
         {{"ClientVersion", ExecutableVersion::current.versionText},
          {"Architecture", ""},
          {"MachineName", ""},
          {"DaemonInstance", "0"},
          {"RootDir", ""},
          {"ConfigDir", ""},
          {"ApplicationMode", "daemon"},
          {"RootLogLevel", ""},
          {"Application", "ZeltoDaemon"}}},
    };
    for (const Case& row : cases)
    {
        clientParams.processConfig = row.config;
        FileSystemClient client(clientParams);
        ASSERT_EQ(guardProperties.size(), 14U);
        for (const auto& [name, value] : row.expected)
        {
            EXPECT_EQ(guardProperties.at(name), value) << name;
        }
        EXPECT_EQ(guardProperties.at("OsName"), "Linux");
        EXPECT_EQ(guardProperties.at("Platform"), "OSX");
        const std::string machine = GetPlatformUuid();
        EXPECT_EQ(guardProperties.at("HashedMachineId"),
                  NameToUuidString(machine.data(), machine.size()));
        EXPECT_TRUE(guardProperties.count("OsVersion") && guardProperties.count("HypervisorName"));
    }
}

TEST_F(FileSystemClientObjectTest, WithoutStartupGuardFactoryNothingStarts)
{
    clientParams.startupGuardFactory = nullptr;
    EXPECT_THROW(FileSystemClient client(clientParams), std::bad_function_call);
    EXPECT_TRUE(journal.Lines().empty());
}

TEST_F(FileSystemClientObjectTest, DestructionTearsDownAndEmptiesTheBlockBufferPool)
{
    BlockBufferPool& pool = BlockBufferPool::Instance();
    pool.SetDataSize(4096);
    pool.Release(pool.Allocate());
    ASSERT_GT(pool.GetFreeCount(), 0);
    {
        LogCapture capture("FileSystemClient");
        {
            FileSystemClient client(clientParams);
        }
        EXPECT_EQ(capture.Count(LogLevel::Info, "Stopping file metadata service."), 1U);
        EXPECT_EQ(capture.Count(LogLevel::Info, "File metadata service stopped."), 1U);
    }
    // The filespace's stop comes first, then the teardown.
    const std::vector<std::string> lines = journal.Lines();
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines.front(), "1 Stopping the data services...");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"1 Stopping the object store...",
                                        "1 Stopping the metadata services...",
                                        "1 Stopping the key stores..."}));
    EXPECT_EQ(pool.GetFreeCount(), 0);
    EXPECT_EQ(pool.GetDataSize(), 0U);
}

TEST_F(FileSystemClientObjectTest, FailingStopInDestructorIsLoggedOnceAndSwallowed)
{
    LogCapture capture("FileSystemClient");
    const ActorRef fetcher = MakeRecorder("WebServiceFetcherActor");
    // A configuration manager that serves nothing refuses the stop's call to it.
    const ActorRef manager = MakeRecorder("ClientConfigManager");
    {
        FileSystemClient client(clientParams);
        FileSystemClientProbe::Ref(client, "WebServiceFetcherActor") = fetcher;
        FileSystemClientProbe::Ref(client, "ClientConfigManager") = manager;
        FileSystemClientProbe::Started(client) = true;
    }
    std::size_t failures = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.text.starts_with("Failed to stop filespace client: "))
        {
            ++failures;
            EXPECT_EQ(record.level, LogLevel::Error);
        }
    }
    EXPECT_EQ(failures, 1U);
    // The failed step ends neither the stop nor the destruction's work: the filespace stops and
    // the metadata environment comes down with it.
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Filespace stopped."));
    EXPECT_FALSE(Exists("WebServiceFetcherActor"));
    EXPECT_FALSE(Exists("ClientConfigManager"));
}

} // namespace
