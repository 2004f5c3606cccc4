#include "Common/Proxy/TcpProxyConfig.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <Poco/Net/HTTPClientSession.h>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace TcpProxyConfigTestLocal {

std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint)
{
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

TEST(TcpProxyConfigTest, AcceptedTexts)
{
    struct Case
    {
        std::string text;
        // Poco writes a URI without an authority as the scheme and a colon.
        std::string uri;
        std::string host;
        std::uint16_t port;
        std::string endpoint;
        std::string user;
        std::string password;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"10.0.0.1:3128", "http://10.0.0.1:3128", "10.0.0.1", 3128, "10.0.0.1:3128", "", "",
         "http://10.0.0.1:3128"},
        {"http://10.0.0.1", "http://10.0.0.1", "10.0.0.1", 80, "10.0.0.1:80", "", "",
         "http://10.0.0.1"},
        {"HTTP://10.0.0.1:8080", "http://10.0.0.1:8080", "10.0.0.1", 8080, "10.0.0.1:8080", "", "",
         "http://10.0.0.1:8080"},
        {"http://bob:se:cret@10.0.0.1:3128", "http://bob:se:cret@10.0.0.1:3128", "10.0.0.1", 3128,
         "10.0.0.1:3128", "bob", "se:cret", "http://bob:*@10.0.0.1:3128"},
        // Escapes stay as written: the text is what the object store is given back.
        {"http://b%20b:p%40ss@10.0.0.1:3128", "http://b%20b:p%40ss@10.0.0.1:3128", "10.0.0.1", 3128,
         "10.0.0.1:3128", "b%20b", "p%40ss", "http://b b:*@10.0.0.1:3128"},
        {"http://bob:@10.0.0.1", "http://bob:@10.0.0.1", "10.0.0.1", 80, "10.0.0.1:80", "bob", "",
         "http://bob@10.0.0.1"},
        {"http://:pw@10.0.0.1", "http://:pw@10.0.0.1", "10.0.0.1", 80, "10.0.0.1:80", "", "pw",
         "http://:*@10.0.0.1"},
        {"bob@10.0.0.1:81", "http://bob@10.0.0.1:81", "10.0.0.1", 81, "10.0.0.1:81", "bob", "",
         "http://bob@10.0.0.1:81"},
        {"http://[::1]:8080", "http://[::1]:8080", "[::1]", 8080, "[::1]:8080", "", "",
         "http://[::1]:8080"},
        {"[fe80::2]", "http://[fe80::2]", "[fe80::2]", 80, "[fe80::2]:80", "", "",
         "http://[fe80::2]"},
        {"", "http:", "", 80, "0.0.0.0:0", "", "", "DIRECT"},
        {"http://", "http:", "", 80, "0.0.0.0:0", "", "", "DIRECT"},
        {"u:p@", "http://u:p@", "", 80, "0.0.0.0:0", "u", "p", "DIRECT"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("'" + c.text + "'");
        const TcpProxyConfig proxy(c.text, "");
        EXPECT_EQ(std::string(proxy.UriText()), c.uri);
        if (!c.password.empty())
        {
            EXPECT_EQ(proxy.uri.getUserInfo().find(c.password), std::string::npos);
        }
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
        EXPECT_EQ(EndpointText(proxy.Endpoint()), c.endpoint);
        EXPECT_EQ(proxy.type, TcpProxyType::Http);
        EXPECT_EQ(proxy.user, c.user);
        EXPECT_EQ(std::string(proxy.password), c.password);
        EXPECT_EQ(proxy.ToString(), c.shown);
        EXPECT_EQ(proxy.ToString().find(c.password.empty() ? "\x01" : c.password),
                  std::string::npos);
        EXPECT_TRUE(proxy.hostName.empty());
    }
    EXPECT_EQ(TcpProxyConfig(), TcpProxyConfig("", ""));
    EXPECT_EQ(TcpProxyConfig("10.0.0.1:3128", "proxy.corp").hostName, "proxy.corp");
}

TEST(TcpProxyConfigTest, RefusedTexts)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proxy.example.com:3128",
         "Invalid proxy host (only IP addresses are supported): proxy.example.com"},
        {"https://10.0.0.1", "Unsupported tcp proxy scheme: https"},
        {"socks5://10.0.0.1:1080", "Unsupported tcp proxy scheme: socks5"},
        {"http://[]:8080", "Invalid proxy URI"},
        {"http://10.0.0.1:port", "Invalid proxy URI"},
        {"http://10.0.0.1:70000", "Invalid proxy URI"},
        {"10.0.0.300", "Invalid proxy host (only IP addresses are supported): 10.0.0.300"},
    };
    for (const auto& [text, error] : cases)
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { TcpProxyConfig(text, ""); }), error)
            << text;
    }
}

TEST(TcpProxyConfigTest, AppliedToASessionOnlyWithAProxy)
{
    Poco::Net::HTTPClientSession session;
    EXPECT_TRUE(TcpProxyConfig("http://bob:pw@10.0.0.1:3128", "").ApplyTo(session));
    EXPECT_EQ(session.getProxyConfig().host, "10.0.0.1");
    EXPECT_EQ(session.getProxyConfig().port, 3128);
    EXPECT_EQ(session.getProxyConfig().username, "bob");
    EXPECT_EQ(session.getProxyConfig().password, "pw");
    EXPECT_EQ(session.getProxyConfig().authMethod,
              Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC);

    EXPECT_FALSE(TcpProxyConfig().ApplyTo(session));
    EXPECT_EQ(session.getProxyConfig().host, "10.0.0.1");
}

} // namespace TcpProxyConfigTestLocal
