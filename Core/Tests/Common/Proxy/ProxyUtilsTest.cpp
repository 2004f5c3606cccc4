#include "Common/Proxy/Utils.h"
#include "Common/ThrownMessage.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ProxyUtilsTestLocal {

struct Case
{
    std::string text;
    std::uint16_t defaultPort;
    // The expected result's text, or the expected error when `error` is set.
    std::string expected;
    bool error = false;
};

TEST(ProxyUtilsTest, ParseIpPort)
{
    const std::vector<Case> cases = {
        // An empty text would otherwise stand for every local address.
        {"", 1234, "The IP address is malformed.", true},
        {"", 0, "The IP address is malformed.", true},
        {"10.1.2.3", 0, "10.1.2.3:0"},
        {"10.1.2.3", 8443, "10.1.2.3:8443"},
        {"10.1.2.3:8080", 1, "10.1.2.3:8080"},
        {"10.1.2.3:+80", 1, "10.1.2.3:80"},
        {"10.1.2.3:-1", 1, "10.1.2.3:65535"},
        {"[::1]", 443, "[::1]:443"},
        {"[::1]:80", 443, "[::1]:80"},
        {"[::1]:", 0, "Malformed IPv6 endpoint.", true},
        {"[::1", 0, "Malformed IPv6 endpoint.", true},
        {"[::1]x80", 0, "Malformed IPv6 endpoint.", true},
        {"10.1.2.3:", 0, "Malformed IPv4 endpoint.", true},
        {"::1", 0, "Invalid port.", true},
        {"10.1.2.3:70000", 0, "Invalid port.", true},
        {"10.1.2.3:8a", 0, "Invalid port.", true},
        {"10.1.2.3: 80", 0, "Invalid port.", true},
        {"host:x", 0, "Invalid port.", true},
        {"host:80", 0, "The IP address is malformed.", true},
        {"[host]:80", 0, "The IP address is malformed.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("'" + c.text + "'");
        if (c.error)
        {
            EXPECT_EQ(
                ThrownMessage<std::invalid_argument>([&] { ParseIpPort(c.text, c.defaultPort); }),
                c.expected);
            continue;
        }
        std::ostringstream text;
        text << ParseIpPort(c.text, c.defaultPort);
        EXPECT_EQ(text.str(), c.expected);
    }
}

TEST(ProxyUtilsTest, ParseHostPort)
{
    const std::vector<Case> cases = {
        {"", 7, ":7"},
        {"files.example", 443, "files.example:443"},
        {"files.example:8080", 443, "files.example:8080"},
        {"10.0.0.1:22", 0, "10.0.0.1:22"},
        {":8080", 1, ":8080"},
        {"files.example:", 0, "Invalid port.", true},
        {"files.example:99999", 0, "Invalid port.", true},
        {"a:b:c", 0, "Malformed endpoint address.", true},
        {"::1", 0, "Malformed endpoint address.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("'" + c.text + "'");
        if (c.error)
        {
            EXPECT_EQ(
                ThrownMessage<std::invalid_argument>([&] { ParseHostPort(c.text, c.defaultPort); }),
                c.expected);
            continue;
        }
        const auto [host, port] = ParseHostPort(c.text, c.defaultPort);
        EXPECT_EQ(host + ":" + std::to_string(port), c.expected);
    }
}

// The text ParseIpPort reads back, for both address families.
TEST(ProxyUtilsTest, EndpointToStringRoundTrips)
{
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    EXPECT_EQ(EndpointToString(tcp::endpoint(make_address("192.0.2.10"), 7000)), "192.0.2.10:7000");
    EXPECT_EQ(EndpointToString(tcp::endpoint(make_address("::1"), 443)), "[::1]:443");
    EXPECT_EQ(EndpointToString(tcp::endpoint()), "0.0.0.0:0");
    for (const char* text : {"10.0.0.5:443", "[2001:db8::7]:8910"})
    {
        EXPECT_EQ(EndpointToString(ParseIpPort(text, 1)), text);
    }
}

} // namespace ProxyUtilsTestLocal
