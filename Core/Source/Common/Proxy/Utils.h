#pragma once

#include "Common/Utils/TcpEndpointDeclaration.h"

#include <cstdint>
#include <string>
#include <utility>

// Parsers of configured endpoint texts. Every failure is std::invalid_argument inside
// ExceptionWrapper; nothing is logged.

// An IP address with an optional port: "1.2.3.4", "1.2.3.4:80", "[::1]" or "[::1]:80"; without a
// port, `defaultPort`. Throws "Malformed IPv6 endpoint.", "Malformed IPv4 endpoint.", "Invalid
// port." (not a 16-bit number as boost::lexical_cast reads one) or "The IP address is malformed."
// (also for an empty text). A caller that keeps or reads the endpoint includes
// <boost/asio/ip/tcp.hpp>.
TcpEndpoint ParseIpPort(const std::string& text, std::uint16_t defaultPort);

// A host (name or IPv4 address, not checked) with an optional port: "host" or "host:8080";
// without a port, `defaultPort`. An empty text gives an empty host. IPv6 addresses are not
// accepted. Throws "Malformed endpoint address." (more than one colon) or "Invalid port.".
std::pair<std::string, std::uint16_t> ParseHostPort(const std::string& text,
                                                    std::uint16_t defaultPort);

// The text of an endpoint, as log lines show it and ParseIpPort reads it back: "1.2.3.4:80", or
// "[::1]:80" for an IPv6 address.
std::string EndpointToString(const TcpEndpoint& endpoint);
