/*
 * Runs the proxy location, host name and port validators over tables of accepted and refused text.
 * Proxy text goes through AcceptsProxy, since that validator takes a tuple element, while the host
 * and port validators are called with plain strings. Label builds names that sit exactly on the
 * length limits. The longest names are then checked a second time on a fiber's stack, where the
 * answers must stay the same.
 */
#include "ConfigManager/SettingValidators.h"

#include "Common/Tuple/Tuple.h"
#include "Support/Actors/FiberSizedStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SettingValidatorsTestLocal {

using namespace Config;

namespace {

bool AcceptsProxy(const std::string& text)
{
    const auto value = MakeTuple(TupleElement::FromString(text));
    return ValidateProxyLocation(value.Get(0));
}

std::string Label(char letter, size_t length)
{
    return std::string(length, letter);
}

} // namespace

TEST(ProxyLocationTest, AcceptedLocations)
{
    // Blank text passes, and so do outer spaces and upper case. IPv6 addresses stand in brackets,
    // with or without a port.
    const std::vector<std::string> accepted = {
        "",
        "   ",
        "proxy",
        "proxy.example.com",
        "Proxy.Example.COM:8080",
        "  proxy.example.com:3128  ",
        "http://proxy.example.com",
        "HTTPS://proxy.example.com:443",
        "https://10.1.2.3:3128",
        "10.1.2.3",
        "http://[::1]:8080",
        "[2001:db8::1]",
        "proxy:65535",
        "proxy:1",
        "a-b.c-d",
        Label('a', 63) + ".example",
    };
    for (const auto& text : accepted)
    {
        EXPECT_TRUE(AcceptsProxy(text)) << text;
    }
}

TEST(ProxyLocationTest, RefusedLocations)
{
    const std::vector<std::string> refused = {
        "ftp://proxy.example.com",
        "socks5://proxy",
        "proxy/",
        "proxy:8080/",
        "proxy/path",
        "user@proxy",
        "user:secret@proxy:8080",
        "proxy?x=1",
        "proxy#fragment",
        "proxy:0",
        "proxy:65536",
        "proxy:",
        "proxy:abc",
        "bad_host",
        "-bad.example",
        "bad-.example",
        "bad..example",
        "1.2.3",
        "a1.2.3.example",
        "host.1.2.3",
        "exa%41mple.com",
        "http://",
        "http://:8080",
        "pro xy",
        Label('a', 64) + ".example",
    };
    for (const auto& text : refused)
    {
        EXPECT_FALSE(AcceptsProxy(text)) << text;
    }
}

TEST(ProxyLocationTest, OnlyTextElementsAreAccepted)
{
    // As text "8080" would be a plausible value; here the element's type alone must refuse it.
    const auto number = MakeTuple(TupleElement::FromUInt32(8080));
    EXPECT_FALSE(ValidateProxyLocation(number.Get(0)));
    const Tuple empty;
    const auto list = MakeTuple(TupleElement::FromConstTuple(empty));
    EXPECT_FALSE(ValidateProxyLocation(list.Get(0)));
}

TEST(HostNameTest, LengthLimits)
{
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
    const auto host253 =
        Label('a', 63) + "." + Label('b', 63) + "." + Label('c', 63) + "." + Label('d', 61);
    ASSERT_EQ(host253.size(), 253u);
    EXPECT_TRUE(IsValidHostName(host253));
    // The extra letter makes the last label 62 long, still within 63, so the refusal can come only
    // from the total of 254.
    EXPECT_FALSE(IsValidHostName(host253 + "d"));
    EXPECT_TRUE(IsValidHostName(Label('x', 63)));
    EXPECT_FALSE(IsValidHostName(Label('x', 64)));
    EXPECT_FALSE(IsValidHostName(""));
    EXPECT_TRUE(IsValidHostName("a"));
    // Upper case is not lowered here: the proxy check lowers the text before.
    EXPECT_FALSE(IsValidHostName("Proxy"));
}

// Setting values are checked on the configuration manager's fiber stack: the longest names pass
// there with the same answers.
TEST(HostNameTest, TheLongestNamesAreReadWithinAFibersStack)
{
    const std::string host253 =
        Label('a', 63) + "." + Label('b', 63) + "." + Label('c', 63) + "." + Label('d', 61);
    std::string shortLabels;
    // Two characters are added per turn, so the loop ends at 252 and the final "b" makes 253: the
    // most labels a name of full length can hold.
    while (shortLabels.size() < 251)
    {
        shortLabels += "a.";
    }
    shortLabels += "b";
    // The third entry is longer than 253 as a whole, as the limit applies to the host alone. The
    // cut at 240 falls just after a dot, so "1.2.3" starts a new label and the name of 245
    // characters is refused for its numeric end, not its length.
    const std::vector<std::string> proxies = {host253, shortLabels, "http://" + host253 + ":8080",
                                              shortLabels.substr(0, 240) + "1.2.3",
                                              Label('a', 63) + ".1.2.3"};
    std::vector<std::function<bool()>> checks;
    for (const std::string& proxy : proxies)
    {
        // The reference is to the element in proxies, which outlives the checks.
        checks.emplace_back([&proxy] { return AcceptsProxy(proxy); });
    }
    EXPECT_EQ(ActorsTest::AnswersOnAFibersStack(checks),
              (std::vector<bool>{true, true, true, false, false}));
}

TEST(PortTest, Ports)
{
    // Both ends of the range 1 to 65535 are tried with their outer neighbours. A sign or space
    // before the digits is refused, and the 23-digit number, too large for 64 bits, must not wrap
    // into range.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", true},      {"80", true},   {"65535", true}, {"0", false},
        {"65536", false}, {"", false},    {"abc", false},  {"+80", false},
        {"-1", false},    {" 80", false}, {"80abc", true}, {"99999999999999999999999", false},
    };
    for (const auto& [port, valid] : cases)
    {
        EXPECT_EQ(IsValidPort(port), valid) << port;
    }
}

} // namespace SettingValidatorsTestLocal
