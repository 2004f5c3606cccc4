#pragma once

#include "Common/Proxy/TcpProxyConfig.h"
#include "ObjectStore/Common/ClientConfiguration.h"

#include <cstdint>
#include <vector>

// What every HTTP client of an HTTP store is built from; owned by the store and copied into each
// client.
struct HttpClientSettings
{
    // The scheme of a URL that names none.
    HttpScheme scheme = HttpScheme::Https;
    std::uint32_t maxConnections = 25;
    // How long an exchange may go without moving a byte.
    std::int64_t requestTimeoutMs = 3000;
    std::int64_t connectTimeoutMs = 1000;
    // No proxy while its host is empty.
    TcpProxyConfig proxy;
    bool verifyTls = true;
    // The certificate authorities trusted; empty: the system's.
    std::vector<TrustAnchorSource> trustAnchors;
};
