#pragma once

#include <memory>
#include <optional>
#include <string>

// A platform source of Negotiate tokens (SPNEGO) for authenticating HTTPS tunnels at a proxy.
// The HTTPS client session asks it for one token per authenticated CONNECT. Used by one thread
// at a time.
class NegotiateProvider
{
public:
    virtual ~NegotiateProvider() = default;

    // The base64 token for `spn`, or nothing when none can be made (no credentials, an unknown
    // principal).
    virtual std::optional<std::string> GenerateToken() = 0;

    // The service principal name of the proxy, "HTTP/" and its host name.
    std::string spn;
};

// The platform's provider; this build has none and returns an empty pointer, so proxied HTTPS
// connections go through the library's own tunnel with Basic credentials.
std::unique_ptr<NegotiateProvider> CreateNegotiateProvider();
