#include "Actors/TcpTransport/RemoteTcpEndpoint.h"

#include <boost/asio/ip/address.hpp>
#include <boost/container_hash/hash.hpp>

std::ostream& operator<<(std::ostream& stream, const RemoteTcpEndpoint& remote)
{
    return stream << remote.name;
}

std::size_t std::hash<RemoteTcpEndpoint>::operator()(const RemoteTcpEndpoint& remote) const noexcept
{
    const boost::asio::ip::address address = remote.endpoint.address();
    std::size_t seed = 0;
    boost::hash_combine(seed, address.is_v6());
    if (address.is_v6())
    {
        const boost::asio::ip::address_v6 v6 = address.to_v6();
        boost::hash_combine(seed, v6.to_bytes());
        boost::hash_combine(seed, v6.scope_id());
    }
    else
    {
        boost::hash_combine(seed, address.to_v4().to_uint());
    }
    boost::hash_combine(seed, remote.endpoint.port());
    return seed;
}
