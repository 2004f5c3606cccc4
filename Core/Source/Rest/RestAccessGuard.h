#pragma once

// Who may drive the local REST API. The service listens on a port every local user and, through a
// browser, every web page can reach; so a request must name the service itself in its Host header
// (no DNS rebinding), must not come from a page of another origin, and must carry the service's
// random token, which only its own user can read.

#include "Common/BasicTypes/SecureString.h"

#include <Poco/Net/NameValueCollection.h>

#include <cstdint>
#include <string>
#include <vector>

class RestAccessGuard
{
public:
    enum class Verdict
    {
        Allowed,
        ForeignHost,  // 403: Host or Origin names another site
        Unauthorized, // 401: token missing or wrong
    };

    // `host` is the address the service is bound to; requests may name it, 127.0.0.1, [::1] or
    // localhost, each with `port`.
    RestAccessGuard(const std::string& host, uint16_t port, SecureString token);

    // Judges the header fields of one request. The token is compared in constant time.
    Verdict Check(const Poco::Net::NameValueCollection& headers) const;

    // Whether `host` is a loopback name or address.
    static bool IsLoopbackHost(const std::string& host);

private:
    bool IsAllowedHost(const std::string& hostField) const;
    bool IsAllowedOrigin(const std::string& origin) const;
    bool HasToken(const std::string& authorization) const;

    std::vector<std::string> allowedHosts;
    SecureString token;
};
