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
        // The name the proxy was found under; empty for an address.
        std::string hostName;
    };
    const std::vector<Case> cases = {
        {"", "", 80, "", ""},
        {"http://10.1.2.3:3128", "10.1.2.3", 3128, "", ""},
        {"bob:pw@10.1.2.3", "10.1.2.3", 80, "bob", ""},
        {"[::1]:8080", "[::1]", 8080, "", ""},
        // A name is looked up once, when the setting is read.
        {"bob:pw@localhost:3128", "", 3128, "bob", "localhost"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        FixedProxyResolver resolver(FixedProxyResolver::ReadSetting(c.setting));
        EXPECT_TRUE(resolver.HasFixedOverride());
        for (const std::string url : {"hub.zeltorane.invalid:8910", "10.0.0.5:8910"})
        {
            resolver.ResolveAsync(url, nullptr);
            ASSERT_TRUE(resolver.HasMoreProxies(url));
            for (int turn = 0; turn < 2; ++turn)
            {
                const TcpProxyConfig proxy = resolver.GetNextProxy(url);
                EXPECT_EQ(proxy.user, c.user);
                EXPECT_EQ(proxy.hostName, c.hostName);
                if (!c.hostName.empty())
                {
                    EXPECT_TRUE(proxy.endpoint.address().is_loopback()) << proxy.host;
                    EXPECT_EQ(proxy.endpoint.port(), c.port);
                    EXPECT_EQ(proxy.password, "pw");
                    continue;
                }
                EXPECT_EQ(proxy.host, c.host);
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
        {"socks5://proxy.invalid:1080", "Unsupported tcp proxy scheme: socks5"},
        {"http://10.1.2.3:99999", "Invalid proxy URI"},
        // ".invalid" never resolves.
        {"http://no-such-proxy.invalid:3128",
         "Cannot resolve the proxy host no-such-proxy.invalid: "},
    };
    for (const auto& [setting, text] : cases)
    {
        SCOPED_TRACE(setting);
        const std::string thrown = ThrownMessage<InvalidArgumentException>(
            [&] { FixedProxyResolver::ReadSetting(setting); });
        EXPECT_TRUE(thrown.starts_with(text)) << thrown;
    }
}

} // namespace FixedProxyResolverTestLocal
