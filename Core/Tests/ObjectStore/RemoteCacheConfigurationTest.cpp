#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RemoteCacheConfigurationTestLocal {

TEST(RemoteCacheConfigurationTest, HttpsOnlyForTheExactLowerCaseScheme)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://cache.example:8443", true},
        {"https://", true},
        {"HTTPS://cache.example", false},
        {"Https://cache.example", false},
        {"http://cache.example", false},
        {"10.0.0.5:8080", false},
        {"https:/", false},
        {"cache.example/https://", false},
    };
    for (const auto& [location, useHttps] : cases)
    {
        const RemoteCacheConfiguration configuration(location);
        EXPECT_EQ(configuration.endpoint, location);
        EXPECT_EQ(configuration.useHttps, useHttps) << location;
    }
}

TEST(RemoteCacheConfigurationTest, EmptyLocationMeansNoRemoteCache)
{
    EXPECT_FALSE(RemoteCacheConfiguration::FromLocation("").has_value());
    const auto configuration = RemoteCacheConfiguration::FromLocation("https://10.0.0.5");
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(*configuration, RemoteCacheConfiguration("https://10.0.0.5"));
    EXPECT_TRUE(configuration->useHttps);
}

} // namespace RemoteCacheConfigurationTestLocal
