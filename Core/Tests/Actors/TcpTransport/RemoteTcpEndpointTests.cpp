#include "Actors/TcpTransport/RemoteTcpEndpoint.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RemoteTcpEndpointTestsLocal {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Identity is the endpoint: a name does not tell two values apart, the family, address, scope
// id and port do.
TEST(RemoteTcpEndpointTest, EqualAndHashedByEndpointAlone)
{
    const RemoteTcpEndpoint hub{"hub.example.invalid",
                                tcp::endpoint(make_address("10.0.0.5"), 443)};
    const RemoteTcpEndpoint accepted{"10.0.0.5:443", tcp::endpoint(make_address("10.0.0.5"), 443)};
    EXPECT_EQ(hub, accepted);
    EXPECT_EQ(std::hash<RemoteTcpEndpoint>()(hub), std::hash<RemoteTcpEndpoint>()(accepted));

    const RemoteTcpEndpoint others[] = {
        {"hub.example.invalid", tcp::endpoint(make_address("10.0.0.5"), 444)},
        {"hub.example.invalid", tcp::endpoint(make_address("10.0.0.6"), 443)},
        {"hub.example.invalid", tcp::endpoint(make_address("::ffff:10.0.0.5"), 443)},
        {"a", tcp::endpoint(make_address("fe80::1%1"), 443)},
        {"a", tcp::endpoint(make_address("fe80::1%2"), 443)},
    };
    std::unordered_set<RemoteTcpEndpoint> set{hub};
    for (const RemoteTcpEndpoint& other : others)
    {
        EXPECT_FALSE(other == hub) << other;
        EXPECT_TRUE(set.insert(other).second) << other;
    }
    EXPECT_FALSE(set.insert(accepted).second);

    std::ostringstream text;
    text << hub;
    EXPECT_EQ(text.str(), "hub.example.invalid");
}

} // namespace
} // namespace RemoteTcpEndpointTestsLocal
