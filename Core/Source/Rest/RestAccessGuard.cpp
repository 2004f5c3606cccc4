/*
 * Judges a request by its header fields alone. The constructor builds a list of host:port texts,
 * and both the Host field and the part of Origin after its scheme must equal one of them; the
 * token is looked at last, so a request with a foreign host gets that verdict whatever token it
 * carries. Nothing changes after construction, and Check keeps no state between requests.
 */
#include "Rest/RestAccessGuard.h"

#include <boost/algorithm/string/predicate.hpp>
#include <openssl/crypto.h>

#include <algorithm>

namespace {

std::string HostWithPort(const std::string& host, uint16_t port)
{
    // "::1" with port 8080 becomes "[::1]:8080", the form a Host field uses. front() is reached
    // only after a ':' was found, so an empty host is no problem.
    const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

RestAccessGuard::RestAccessGuard(const std::string& host, uint16_t port, SecureString token)
    : token(std::move(token))
{
    for (const char* loopback : {"127.0.0.1", "::1", "localhost"})
    {
        allowedHosts.push_back(HostWithPort(loopback, port));
    }
    // Loopback names are in the list already, so only another bound address adds a fourth entry.
    if (!host.empty() && !IsLoopbackHost(host))
    {
        allowedHosts.push_back(HostWithPort(host, port));
    }
}

bool RestAccessGuard::IsLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
           boost::algorithm::iequals(host, "localhost");
}

RestAccessGuard::Verdict RestAccessGuard::Check(const Poco::Net::NameValueCollection& headers) const
{
    // Several Host or Origin fields could make this check and a later reader disagree.
    int hostFields = 0;
    int originFields = 0;
    int authorizationFields = 0;
    for (const auto& [name, value] : headers)
    {
        if (boost::algorithm::iequals(name, "Host"))
        {
            ++hostFields;
            if (!IsAllowedHost(value))
            {
                return Verdict::ForeignHost;
            }
        }
        else if (boost::algorithm::iequals(name, "Origin"))
        {
            ++originFields;
            if (!IsAllowedOrigin(value))
            {
                return Verdict::ForeignHost;
            }
        }
        else if (boost::algorithm::iequals(name, "Authorization"))
        {
            ++authorizationFields;
        }
    }
    if (hostFields != 1 || originFields > 1)
    {
        return Verdict::ForeignHost;
    }
    // The count is tested first because get throws when the field is absent. Two Authorization
    // fields are refused even if one holds the right token.
    if (authorizationFields != 1 || !HasToken(headers.get("Authorization")))
    {
        return Verdict::Unauthorized;
    }
    return Verdict::Allowed;
}

bool RestAccessGuard::IsAllowedHost(const std::string& hostField) const
{
    return std::any_of(allowedHosts.begin(), allowedHosts.end(), [&](const std::string& allowed) {
        return boost::algorithm::iequals(allowed, hostField);
    });
}

bool RestAccessGuard::IsAllowedOrigin(const std::string& origin) const
{
    // Other schemes fail here, and so does the Origin value "null".
    static constexpr std::string_view scheme = "http://";
    return boost::algorithm::istarts_with(origin, scheme) &&
           IsAllowedHost(origin.substr(scheme.size()));
}

bool RestAccessGuard::HasToken(const std::string& authorization) const
{
    static constexpr std::string_view scheme = "Bearer ";
    // Without the test for an empty token, a bare "Bearer " would match one: both sizes would be
    // 0.
    if (token.empty() || !boost::algorithm::istarts_with(authorization, scheme))
    {
        return false;
    }
    const std::string_view offered = std::string_view(authorization).substr(scheme.size());
    // The length is no secret; the bytes are compared without an early exit.
    return offered.size() == token.size() &&
           CRYPTO_memcmp(offered.data(), token.data(), token.size()) == 0;
}
