#include "Common/Proxy/FixedProxyResolver.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FixedProxyResolverTestLocal {

TEST(FixedProxyResolverTest, GivesTheOneConfiguredProxyOrDirectForEveryUrl)
{
    struct Case
    {
        std::string setting;
        // Empty: direct.
        std::string host;
        std::uint16_t port;
        std::string user;
    };
    const std::vector<Case> cases = {
        {"", "", 80, ""},
        {"http://10.1.2.3:3128", "10.1.2.3", 3128, ""},
        {"bob:pw@10.1.2.3", "10.1.2.3", 80, "bob"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        FixedProxyResolver resolver(c.setting);
        EXPECT_TRUE(resolver.HasFixedOverride());
        for (const std::string url : {"hub.zeltorane.invalid:8910", "10.0.0.5:8910"})
        {
            resolver.ResolveAsync(url, nullptr);
            ASSERT_TRUE(resolver.HasMoreProxies(url));
            for (int turn = 0; turn < 2; ++turn)
            {
                const TcpProxyConfig proxy = resolver.GetNextProxy(url);
                EXPECT_EQ(proxy.host, c.host);
                EXPECT_EQ(proxy.user, c.user);
                if (!c.host.empty())
                {
                    EXPECT_EQ(proxy.endpoint.port(), c.port);
                }
            }
        }
    }
}

TEST(FixedProxyResolverTest, SettingItCannotReadIsRefusedWithItsReason)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"socks5://10.1.2.3:1080", "Unsupported tcp proxy scheme: socks5"},
        {"http://proxy.example:3128",
         "Invalid proxy host (only IP addresses are supported): proxy.example"},
    };
    for (const auto& [setting, text] : cases)
    {
        SCOPED_TRACE(setting);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { FixedProxyResolver{setting}; }),
                  text);
    }
}

} // namespace FixedProxyResolverTestLocal
