#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Zelto/AzureLayerProbe.h"
#include "Zelto/Common/LoggersConfiguration.h"

#include <Poco/Logger.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

namespace {

class LoggersConfigurationTest : public ::testing::Test
{
protected:
    LoggersConfigurationTest()
        : previousRootLevel(Poco::Logger::root().getLevel())
        , configurator(configuration.get(), {"LcTestAws", "LcTestExtra"}, &daemonLogger,
                       [this](std::string level) { rootChanges.push_back(std::move(level)); })
    {}

    ~LoggersConfigurationTest() override
    {
        SetLogLevel("", previousRootLevel);
        GetDefaultLogger().SetPattern("detailed");
    }

    static int LevelOf(const std::string& name) { return Poco::Logger::get(name).getLevel(); }

    int previousRootLevel;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
    Logger daemonLogger{"LcTestDaemon"};
    LogCapture capture{"LcTestDaemon"};
    std::vector<std::string> rootChanges;
    LoggersConfiguration configurator;
};

} // namespace

TEST_F(LoggersConfigurationTest, ParsesLevelNamesOnlyIgnoringCase)
{
    const std::pair<std::string, LogLevel> valid[] = {{"Debug", LogLevel::Debug},
                                                      {"INFO", LogLevel::Info},
                                                      {"trace", LogLevel::Trace},
                                                      {"Disabled", LogLevel::Disabled}};
    for (const auto& [text, level] : valid)
    {
        EXPECT_EQ(configurator.ParseLogLevel(text), level) << text;
    }
    for (const std::string text : {"5", "verbose", "", "info "})
    {
        EXPECT_EQ(
            ThrownMessage<InvalidArgumentException>([&] { configurator.ParseLogLevel(text); }),
            "Invalid argument");
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Invalid log level: " + text)) << text;
    }
}

TEST_F(LoggersConfigurationTest, ConfigureSetsRootLevelKeepsSomeAtInfoAndStoresTheDefault)
{
    Poco::Logger::get("LcTestAws.Child");
    configuration->setString("logLevel", "Debug");
    configurator.Configure();
    EXPECT_EQ(LevelOf("LcTestSomeComponent"), 7);
    EXPECT_EQ(LevelOf("LcTestAws"), 6);
    EXPECT_EQ(LevelOf("LcTestAws.Child"), 6);
    EXPECT_EQ(LevelOf("LcTestExtra"), 6);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "'root' log level set to: Debug (7)"));
    EXPECT_TRUE(rootChanges.empty());

    configuration->remove("logLevel");
    configurator.Configure();
    EXPECT_EQ(configuration->getString("logLevel"), "info");
    EXPECT_EQ(rootChanges, std::vector<std::string>{"info"});
    EXPECT_EQ(LevelOf("LcTestSomeComponent"), 6);

    configuration->setString("logLevel", "verbose");
    EXPECT_THROW(configurator.Configure(), InvalidArgumentException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Invalid log level: verbose"));
}

TEST_F(LoggersConfigurationTest, LoadsPerLoggerKeysAndRemovesBadOnes)
{
    Poco::Logger::get("LcStore.Cache.Pages");
    configuration->setString("logger.LcStore/Cache", "trace");
    configuration->setString("logger.LcLoud", "loud");
    configuration->setString("logger.LcEmpty", "");
    configuration->setString("logger.Lc Bad Name", "debug");
    configuration->setString("logger.LcQuiet", "error");
    configurator.Configure();

    EXPECT_EQ(LevelOf("LcStore.Cache"), 8);
    EXPECT_EQ(LevelOf("LcStore.Cache.Pages"), 8);
    EXPECT_EQ(LevelOf("LcQuiet"), 3);
    EXPECT_EQ(configuration->getString("logger.LcStore/Cache"), "trace");
    for (const std::string bad : {"LcLoud", "LcEmpty", "Lc Bad Name"})
    {
        EXPECT_FALSE(configuration->has("logger." + bad)) << bad;
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Failed to load configuration for key '" + bad + "': "))
            << bad;
        EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                     "Successfully removed bad configuration for logger: " + bad));
    }
    EXPECT_EQ(Poco::Logger::has("Lc Bad Name"), nullptr);
}

TEST_F(LoggersConfigurationTest, ClearingDescendantsRemovesOnlyKeysBelow)
{
    for (const std::string key : {"LcS", "LcS/Cache", "LcS/Cache/Pages", "LcSX"})
    {
        configuration->setString("logger." + key, "info");
    }
    EXPECT_FALSE(configurator.SetLogLevel("error", "LcS", true));
    EXPECT_EQ(configuration->getString("logger.LcS"), "error");
    EXPECT_FALSE(configuration->has("logger.LcS/Cache"));
    EXPECT_FALSE(configuration->has("logger.LcS/Cache/Pages"));
    EXPECT_EQ(configuration->getString("logger.LcSX"), "info");
    EXPECT_TRUE(configurator.SetLogLevel("error", "LcS", false));

    configuration->setString("logLevel", "debug");
    EXPECT_TRUE(configurator.SetLogLevel("info", "", true));
    EXPECT_FALSE(configuration->has("logger.LcS"));
    EXPECT_FALSE(configuration->has("logger.LcSX"));
    EXPECT_EQ(rootChanges, std::vector<std::string>{"info"});
}

TEST_F(LoggersConfigurationTest, RefusesBadNamesAndLevelsWithoutChangingAnything)
{
    const std::string longest(LoggersConfiguration::maxLoggerNameLength, 'a');
    EXPECT_NO_THROW(configurator.SetLogLevel("debug", longest, false));
    EXPECT_NO_THROW(configurator.SetLogLevel("debug", "Lc.Name-2_x", false));
    for (const std::string& name :
         {longest + "a", std::string("Lc/Slash"), std::string("Lc %s"), std::string("Lc\nLine")})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { configurator.SetLogLevel("debug", name, false); }),
                  "Invalid logger name: " + name);
        EXPECT_EQ(Poco::Logger::has(name), nullptr);
    }
    EXPECT_THROW(configurator.SetLogLevel("loud", "LcLoudTarget", false), InvalidArgumentException);
    EXPECT_EQ(Poco::Logger::has("LcLoudTarget"), nullptr);
    EXPECT_FALSE(configuration->has("logger.LcLoudTarget"));

    // "Azure" is the Azure request layer's own level: nothing of ours changes.
    EXPECT_TRUE(configurator.SetLogLevel("trace", "Azure", true));
    EXPECT_EQ(AzureLayerProbe::LayerLevel(), 4);
    EXPECT_EQ(Poco::Logger::has("Azure"), nullptr);
    EXPECT_FALSE(configuration->has("logger.Azure"));
    EXPECT_TRUE(configurator.SetLogLevel("Warning", "Azure", false));
    EXPECT_EQ(AzureLayerProbe::LayerLevel(), 2);
    EXPECT_THROW(configurator.SetLogLevel("loud", "Azure", false), InvalidArgumentException);
    EXPECT_EQ(AzureLayerProbe::LayerLevel(), 2);
    configurator.SetLogLevel("disabled", "Azure", false);
    EXPECT_EQ(AzureLayerProbe::LayerLevel(), 0);
}

TEST_F(LoggersConfigurationTest, StoresTheChosenFormatSoItSurvivesARestart)
{
    configurator.SetLogFormat("detailed");
    EXPECT_FALSE(configuration->has("logFormat"));
    configurator.SetLogFormat("default");
    EXPECT_EQ(configuration->getString("logFormat"), "default");
    configurator.Configure();
    EXPECT_EQ(configuration->getString("logFormat"), "default");
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Setting log format to: default"));
    configurator.SetLogFormat("%t");
    EXPECT_EQ(configuration->getString("logFormat"), "%t");
}
