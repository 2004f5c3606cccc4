#pragma once

// What the cloud object stores' HTTP clients are configured with: the client set-ups fill it,
// the asynchronous engine (Http/CurlEngine.h) runs every exchange of a client under it.

#include "Common/BasicTypes/SecureString.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The region a store talks to when its configuration names none. A constant of the HTTP layer,
// never written into the process environment: other threads may read the environment meanwhile,
// and a host program's environment is not ours to change.
inline constexpr const char* defaultAwsRegion = "us-east-1";

enum class ProxyScheme
{
    Http,
    Https,
};

enum class HttpScheme
{
    Http,
    Https,
};

struct ClientConfiguration
{
    std::string region = defaultAwsRegion;
    // Sent as the User-Agent header; empty: none.
    std::string userAgent;
    // The scheme of a service endpoint that names none.
    HttpScheme scheme = HttpScheme::Https;
    // The service endpoint ("host", "host:port", optionally with a scheme); empty: the standard
    // one.
    std::string endpointOverride;
    // Connections open at once to all hosts; further exchanges wait for one. 0: no limit.
    std::uint32_t maxConnections = 25;
    // How long a connection (TCP and TLS, through the proxy when there is one) may take.
    std::chrono::milliseconds connectTimeout{1000};
    // How long an exchange may go without moving a byte before it fails (a no-progress limit,
    // not a limit on the whole exchange).
    std::chrono::milliseconds requestTimeout{3000};
    // Whether the server's certificate chain and host name are verified (against
    // `trustAnchors`). Only a local setting may turn it off.
    bool verifySSL = true;
    // The certificate authorities trusted; empty: the system's (SystemTrustAnchorSources).
    std::vector<TrustAnchorSource> trustAnchors;

    ProxyScheme proxyScheme = ProxyScheme::Https;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string proxyUserName;
    SecureString proxyPassword;
};

// Copies a proxy record (a TcpProxyConfig: public host, port, user, password and type, 1 for a
// plain HTTP proxy) into the configuration's proxy fields. A proxy without a host changes nothing
// and gives false.
template <typename Proxy>
bool ApplyProxyToClientConfiguration(const Proxy& proxy, ClientConfiguration& configuration)
{
    if (proxy.host.empty())
    {
        return false;
    }
    if (static_cast<std::int32_t>(proxy.type) == 1)
    {
        configuration.proxyScheme = ProxyScheme::Http;
    }
    configuration.proxyHost = proxy.host;
    configuration.proxyPort = static_cast<uint16_t>(proxy.port);
    configuration.proxyUserName = proxy.user;
    configuration.proxyPassword = proxy.password;
    return true;
}
