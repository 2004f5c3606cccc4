#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ObjectStore/ObjectStoreScheduler/ConnectionParamsProxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace SchedulerConnectionProxyParamsTestLocal {

TEST(SchedulerConnectionProxyParamsTest, EndpointUrl)
{
    EXPECT_EQ(MakeEndpointUrl({{"protocol", "https"}, {"endpoint", "s3.example.com"}}),
              "https://s3.example.com");
    EXPECT_EQ(MakeEndpointUrl({{"endpoint", "e"}, {"protocol", "http"}, {"protocol", "x"}}),
              "http://e");
    EXPECT_EQ(MakeEndpointUrl({}), "://");
}

TEST(SchedulerConnectionProxyParamsTest, ProxyEntryFollowsTheGivenProxy)
{
    struct Case
    {
        const char* name;
        ConnectionParams before;
        std::string proxy; // empty: a direct connection
        bool changed;
        ConnectionParams after;
        std::optional<std::string> logged;
    };
    const ConnectionParams base = {{"endpoint", "e"}};
    const std::vector<Case> cases = {
        {"first proxy appended",
         base,
         "10.0.0.1:3128",
         true,
         {{"endpoint", "e"}, {"proxy", "http://10.0.0.1:3128"}},
         "Enabling proxy http://10.0.0.1:3128"},
        {"proxy replaced in place",
         {{"proxy", "http://10.0.0.1:3128"}, {"endpoint", "e"}},
         "http://u:secret@10.0.0.2:8080",
         true,
         {{"proxy", "http://u:secret@10.0.0.2:8080"}, {"endpoint", "e"}},
         "Enabling proxy http://u:*@10.0.0.2:8080"},
        {"same proxy",
         {{"endpoint", "e"}, {"proxy", "http://10.0.0.1:3128"}},
         "10.0.0.1:3128",
         false,
         {{"endpoint", "e"}, {"proxy", "http://10.0.0.1:3128"}},
         std::nullopt},
        {"direct connection removes the proxy",
         {{"proxy", "http://10.0.0.1:3128"}, {"endpoint", "e"}},
         "",
         true,
         {{"endpoint", "e"}},
         "Disabling proxy http://10.0.0.1:3128"},
        {"direct connection without a proxy", base, "", false, base, std::nullopt},
    };
    const Logger logger("SchedulerConnectionProxyParamsTest");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        ConnectionParams params = c.before;
        EXPECT_EQ(ApplyProxyToConnectionParams(TcpProxyConfig(c.proxy, ""), params, logger),
                  c.changed);
        EXPECT_EQ(params, c.after);
        if (c.logged)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Notice, *c.logged));
            EXPECT_FALSE(capture.Contains(LogLevel::Notice, "secret")) << "password in a log";
        }
        else
        {
            EXPECT_TRUE(capture.GetRecords().empty());
        }
    }
}

TEST(SchedulerConnectionProxyParamsTest, RefusedProxyEntryChangesNothing)
{
    ConnectionParams params = {{"proxy", "ftp://10.0.0.1"}};
    const ConnectionParams before = params;
    EXPECT_THROW(ApplyProxyToConnectionParams(TcpProxyConfig("10.0.0.2:1", ""), params,
                                              Logger("SchedulerConnectionProxyParamsTest")),
                 InvalidArgumentException);
    EXPECT_EQ(params, before);
}

} // namespace SchedulerConnectionProxyParamsTestLocal
