#include "Common/Proxy/Utils.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/lexical_cast.hpp>

#include <optional>
#include <stdexcept>

namespace UtilsLocal {

// A host text and the port text after it, if there was one.
using SplitEndpoint = std::pair<std::string, std::optional<std::string>>;

// Reads a port as boost::lexical_cast does: an optional sign, then digits; a minus negates modulo
// 65536, and values above 65535 are refused.
std::uint16_t ParsePort(const std::string& text)
{
    try
    {
        return boost::lexical_cast<std::uint16_t>(text);
    }
    catch (const boost::bad_lexical_cast&)
    {
        THROW_EXCEPTION(std::invalid_argument("Invalid port."));
    }
}

// "[address]" or "[address]:port".
SplitEndpoint ParseIpV6Endpoint(const std::string& text)
{
    const std::size_t close = text.find(']');
    if (close == std::string::npos)
    {
        THROW_EXCEPTION(std::invalid_argument("Malformed IPv6 endpoint."));
    }
    std::string host = text.substr(1, close - 1);
    if (close + 1 == text.size())
    {
        return {std::move(host), std::nullopt};
    }
    if (text[close + 1] != ':' || close + 2 == text.size())
    {
        THROW_EXCEPTION(std::invalid_argument("Malformed IPv6 endpoint."));
    }
    return {std::move(host), text.substr(close + 2)};
}

// "address" or "address:port", split at the first colon.
SplitEndpoint ParseIpV4Endpoint(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
    {
        return {text, std::nullopt};
    }
    if (colon + 1 == text.size())
    {
        THROW_EXCEPTION(std::invalid_argument("Malformed IPv4 endpoint."));
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::pair<std::string, std::uint16_t> ParseEndpoint(const std::string& text,
                                                    std::uint16_t defaultPort)
{
    auto [host, portText] =
        text.starts_with("[") ? ParseIpV6Endpoint(text) : ParseIpV4Endpoint(text);
    const std::uint16_t port = portText ? ParsePort(*portText) : defaultPort;
    return {std::move(host), port};
}

} // namespace UtilsLocal

boost::asio::ip::tcp::endpoint ParseIpPort(const std::string& text, std::uint16_t defaultPort)
{
    // An empty text is refused with the other malformed ones: read as 0.0.0.0 it would connect
    // to, or listen on, every address of this machine.
    const auto [host, port] = UtilsLocal::ParseEndpoint(text, defaultPort);
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
    if (error)
    {
        THROW_EXCEPTION(std::invalid_argument("The IP address is malformed."));
    }
    return boost::asio::ip::tcp::endpoint(address, port);
}

std::pair<std::string, std::uint16_t> ParseHostPort(const std::string& text,
                                                    std::uint16_t defaultPort)
{
    if (text.empty())
    {
        return {std::string(), defaultPort};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
    {
        return {text, defaultPort};
    }
    if (text.find(':', colon + 1) != std::string::npos)
    {
        THROW_EXCEPTION(std::invalid_argument("Malformed endpoint address."));
    }
    const std::string portText = text.substr(colon + 1);
    if (portText.empty())
    {
        THROW_EXCEPTION(std::invalid_argument("Invalid port."));
    }
    return {text.substr(0, colon), UtilsLocal::ParsePort(portText)};
}

std::string EndpointToString(const boost::asio::ip::tcp::endpoint& endpoint)
{
    const boost::asio::ip::address address = endpoint.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}
