#pragma once

#include "Common/Utils/TcpEndpointDeclaration.h"

// The endpoint alone, not the sockets and resolvers of <boost/asio/ip/tcp.hpp>, which a unit that
// only holds or compares endpoints need not parse.
#include <boost/asio/ip/basic_endpoint.hpp>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

// One way to reach a remote peer: the name it is known by (the host name a host was registered
// with, the hub's fully qualified domain name, or an accepted peer's "address:port") and the
// TCP endpoint to connect to. Identity is the endpoint alone: two values with the same address
// family, address, IPv6 scope id and port are equal and hash alike whatever their names, so an
// accepted connection finds the host of its peer by address. Its text form is the name.
struct RemoteTcpEndpoint
{
    std::string name;
    TcpEndpoint endpoint;

    friend bool operator==(const RemoteTcpEndpoint& left, const RemoteTcpEndpoint& right)
    {
        return left.endpoint == right.endpoint;
    }
};

std::ostream& operator<<(std::ostream& stream, const RemoteTcpEndpoint& remote);

template <>
struct std::hash<RemoteTcpEndpoint>
{
    std::size_t operator()(const RemoteTcpEndpoint& remote) const noexcept;
};
