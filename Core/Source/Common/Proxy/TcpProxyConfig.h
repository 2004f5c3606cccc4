#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Utils/TcpEndpointDeclaration.h"

#include <Poco/URI.h>

#include <cstdint>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

// The kinds of proxy a TCP connection can go through.
enum class TcpProxyType : std::int32_t
{
    Http = 1,
};

// One HTTP proxy for TCP connections: its URI, the IP endpoint to connect to, and the credentials
// for basic proxy authentication. A configuration with an empty host means no proxy: connect
// directly. A plain value, copied into each component that uses it.
class TcpProxyConfig
{
public:
    // No proxy: uri "http://" without a host, host empty, port 80, endpoint 0.0.0.0 port 0.
    TcpProxyConfig();
    // The proxy of `uriText` ("http://" is put in front when it has no scheme); `hostName` is the
    // DNS name the proxy was found under, empty when it was given as an address. An empty text or
    // "http://" alone gives no proxy. Only IP addresses are accepted as hosts: names are looked
    // up before a configuration is built. Throws InvalidArgumentException "Invalid proxy URI",
    // "Unsupported tcp proxy scheme: " + scheme (anything but http, in any letter case) or
    // "Invalid proxy host (only IP addresses are supported): " + host.
    TcpProxyConfig(std::string uriText, std::string hostName);
    TcpProxyConfig(const TcpProxyConfig&) = default;
    TcpProxyConfig(TcpProxyConfig&&) = default;
    TcpProxyConfig& operator=(const TcpProxyConfig&) = default;
    TcpProxyConfig& operator=(TcpProxyConfig&&) = default;
    // Wipes the URI's user information, which holds the user name.
    ~TcpProxyConfig();

    // "DIRECT" without a proxy; otherwise the URI with a password shown as "*" ("user:*"), so
    // that the text can go into logs.
    std::string ToString() const;

    // The URI as it was given, password included, written as Poco writes it: the text that the
    // connection parameters carry to the object store, which reads it back through this class.
    SecureString UriText() const;

    // Sets the session's proxy to host, port, user and password and returns true; without a proxy
    // leaves the session alone and returns false.
    bool ApplyTo(Poco::Net::HTTPClientSession& session) const;

    // The address and port to connect to; 0.0.0.0 port 0 without a proxy. Worked out from `host`
    // and `port`, which the constructor has checked; the caller includes <boost/asio/ip/tcp.hpp>.
    TcpEndpoint Endpoint() const;

    friend bool operator==(const TcpProxyConfig&, const TcpProxyConfig&) = default;

    // The URI without the password: its user information is the user name, followed by the colon
    // when a password was given.
    Poco::URI uri;
    TcpProxyType type = TcpProxyType::Http;
    // The URI's host as text, an IPv6 address in brackets; empty means no proxy.
    std::string host;
    // The DNS name the proxy was found under; empty when it was given as an address.
    std::string hostName;
    // The URI's port, or 80 when it names none.
    std::uint16_t port = 80;
    std::string user;
    // As the URI's user information wrote it; only here, and wiped in every copy when the copy
    // goes or is assigned over.
    SecureString password;

private:
    void SetUri(std::string uriText);
    void SetScheme();
    // The user and the password of `full`'s user information; `uri` becomes `full` without the
    // password.
    void SetCredentials(const Poco::URI& full);
    void CheckHost();
};
