#pragma once

#include "Common/Utils/TcpEndpointDeclaration.h"

// Names the Boost.Asio types that the transport's interfaces take by pointer or reference, so
// that the units that only make or hold a transport need not parse Asio's sockets and resolvers.
// A unit that makes, runs or reads one of them includes its Asio header; TcpTransport.cpp checks
// that each name is Asio's own type.
namespace boost::asio {
class any_io_executor;
class io_context;
template <typename Protocol, typename Executor>
class basic_stream_socket;
namespace ip {
template <typename InternetProtocol, typename Executor>
class basic_resolver;
} // namespace ip
} // namespace boost::asio

namespace boost::system {
class error_code;
} // namespace boost::system

// boost::asio::ip::tcp::socket.
using TcpSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::any_io_executor>;
// boost::asio::ip::tcp::resolver.
using TcpResolver =
    boost::asio::ip::basic_resolver<boost::asio::ip::tcp, boost::asio::any_io_executor>;
