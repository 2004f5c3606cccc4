/*
 * Checks three pieces of the object store client: the use count that starts and stops the SDK, the
 * logger that carries SDK messages into the program's log, and the copying of proxy settings into
 * a client configuration. The SDK state is shared by the process, so the counting test needs to
 * start with no use held and gives back each use it takes. The logger test sets the "AWS" log
 * level through LogCapture before it asks the bridge anything.
 */
#include "Common/LogCapture.h"
#include "ObjectStore/Common/AwsSdkManager.h"
#include "ObjectStore/Common/ClientConfiguration.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(AwsSdkManagerTest, CountsUsesAcrossThreads)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([] { AwsSdkManager::InitApi(); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Kept for comparison after the seven shutdowns: the same logger then shows that the SDK
    // wasn't torn down and set up again in between.
    const auto logger = AwsSdkManager::GetLogger();
    ASSERT_NE(logger, nullptr);
    threads.clear();
    // One shutdown fewer than the eight starts, so one use remains and the SDK must stay up
    // whatever order the threads run in.
    for (int i = 0; i < 7; ++i)
    {
        threads.emplace_back([] { AwsSdkManager::ShutdownApi(); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_TRUE(AwsSdkManager::IsInitialized());
    EXPECT_EQ(AwsSdkManager::GetLogger(), logger); // set up once
    AwsSdkManager::ShutdownApi();
    EXPECT_FALSE(AwsSdkManager::IsInitialized());
    EXPECT_EQ(AwsSdkManager::GetLogger(), nullptr);
    AwsSdkManager::ShutdownApi(); // without a use: nothing
    EXPECT_FALSE(AwsSdkManager::IsInitialized());

    // Also shows that the extra shutdown didn't push the count below zero: from -1 this start
    // would only reach 0 and leave the SDK down.
    AwsSdkManager::InitApi(); // set up afresh
    EXPECT_NE(AwsSdkManager::GetLogger(), nullptr);
    AwsSdkManager::ShutdownApi();
    EXPECT_FALSE(AwsSdkManager::IsInitialized());
}

TEST(AwsLoggerTest, MapsLevelsBothWays)
{
    // One bridge serves all cases, so it has to follow the current program level and not keep the
    // one from its construction.
    AwsLogger bridge;
    struct Case
    {
        LogLevel loggerLevel;
        AwsLogLevel layerLevel;
        // The program level at which a message of each layer level appears; Disabled: dropped.
        std::vector<std::pair<AwsLogLevel, LogLevel>> written;
    };
    // The SDK is more talkative than the program: its warnings appear at Debug and its info
    // messages at Trace. At program level Info the bridge therefore asks for Fatal only, and an
    // Error passed to it anyway is dropped.
    const Case cases[] = {
        {LogLevel::Info,
         AwsLogLevel::Fatal,
         {{AwsLogLevel::Fatal, LogLevel::Fatal},
          {AwsLogLevel::Error, LogLevel::Disabled},
          {AwsLogLevel::Warn, LogLevel::Disabled}}},
        {LogLevel::Debug,
         AwsLogLevel::Warn,
         {{AwsLogLevel::Warn, LogLevel::Debug}, {AwsLogLevel::Info, LogLevel::Disabled}}},
        {LogLevel::Trace,
         AwsLogLevel::Trace,
         {{AwsLogLevel::Warn, LogLevel::Debug}, {AwsLogLevel::Info, LogLevel::Trace}}},
        {LogLevel::Disabled, AwsLogLevel::Off, {{AwsLogLevel::Fatal, LogLevel::Disabled}}},
    };
    for (const auto& c : cases)
    {
        LogCapture capture("AWS", c.loggerLevel);
        EXPECT_EQ(bridge.GetLogLevel(), c.layerLevel);
        for (const auto& [layerLevel, programLevel] : c.written)
        {
            // Removes the previous message's record, so the count below belongs to this message
            // alone.
            capture.Clear();
            bridge.LogStream(layerLevel, "tag", "message");
            const auto records = capture.GetRecords();
            if (programLevel == LogLevel::Disabled)
            {
                EXPECT_TRUE(records.empty());
                continue;
            }
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, programLevel);
            EXPECT_NE(records[0].text.find(" | message"), std::string::npos);
        }
    }
}

namespace {

// A local type works here because the function under test takes any proxy type with these members.
// The tests fill it by position, so the order of the fields matters.
struct TestProxy
{
    std::string host;
    uint16_t port = 80;
    int32_t type = 1;
    std::string user;
    std::string password;
};

} // namespace

TEST(ClientConfigurationTest, AppliesAProxyWithAHostOnly)
{
    ClientConfiguration configuration;
    EXPECT_EQ(configuration.region, "us-east-1");
    // The default type 1 would select Http. The scheme staying Https shows that an empty host
    // leaves the configuration untouched.
    EXPECT_FALSE(ApplyProxyToClientConfiguration(TestProxy{}, configuration));
    EXPECT_EQ(configuration.proxyHost, "");
    EXPECT_EQ(configuration.proxyScheme, ProxyScheme::Https);

    EXPECT_TRUE(
        ApplyProxyToClientConfiguration(TestProxy{"10.0.0.1", 3128, 1, "u", "p"}, configuration));
    EXPECT_EQ(configuration.proxyScheme, ProxyScheme::Http);
    EXPECT_EQ(configuration.proxyHost, "10.0.0.1");
    EXPECT_EQ(configuration.proxyPort, 3128);
    EXPECT_EQ(configuration.proxyUserName, "u");
    EXPECT_EQ(configuration.proxyPassword, "p");

    ClientConfiguration other;
    // Type 2 selects Https. Empty credentials don't prevent the proxy from being applied, and an
    // IPv6 host keeps its brackets.
    EXPECT_TRUE(ApplyProxyToClientConfiguration(TestProxy{"[::1]", 8080, 2, "", ""}, other));
    EXPECT_EQ(other.proxyScheme, ProxyScheme::Https);
    EXPECT_EQ(other.proxyHost, "[::1]");
}
