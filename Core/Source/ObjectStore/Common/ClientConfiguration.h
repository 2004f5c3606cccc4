#pragma once

// What the cloud object stores' HTTP clients are configured with. Only the fields the client set-up
// fills so far: the region and the proxy.

#include <cstdint>
#include <string>

// The region a store talks to when its configuration names none. A constant of the HTTP layer,
// never written into the process environment: other threads may read the environment meanwhile,
// and a host program's environment is not ours to change.
inline constexpr const char* defaultAwsRegion = "us-east-1";

enum class ProxyScheme
{
    Http,
    Https,
};

struct ClientConfiguration
{
    std::string region = defaultAwsRegion;
    ProxyScheme proxyScheme = ProxyScheme::Https;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string proxyUserName;
    std::string proxyPassword;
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
