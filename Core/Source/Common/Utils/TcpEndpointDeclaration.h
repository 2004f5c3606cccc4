#pragma once

// Names Boost.Asio's TCP endpoint for interfaces that take one by reference or return one, so
// that their users need not parse Asio, which costs a compilation more than most of our own
// headers together. A unit that builds, copies or reads an endpoint includes
// <boost/asio/ip/tcp.hpp>; the type is the same as boost::asio::ip::tcp::endpoint.
namespace boost::asio::ip {
class tcp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace boost::asio::ip

using TcpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>;
