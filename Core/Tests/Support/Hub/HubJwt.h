#pragma once

// The stand-in hub's login tokens: HS256 JWTs whose payload is {"sub": principal, "filespaceId":
// filespace id, "exp": seconds since 1970}, signed with the bytes of the hub's token key file as
// they are (a trailing newline is part of the key). The hub verifies them; tests sign theirs with
// HubJwtMaker over the same file.
//
//     const HubJwtMaker tokens(options.tokenKeyFile);
//     std::string token = tokens.Make("alice", options.filespaceId);

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace HubTest {

struct HubTokenClaims
{
    std::string subject;
    std::string filespaceId;
    std::chrono::system_clock::time_point expiresAt;
};

// Writes `key` to "<folder>/token.key" and returns that path. Throws std::runtime_error when the
// file cannot be written.
std::filesystem::path WriteHubTokenKey(const std::filesystem::path& folder,
                                       const std::string& key = "stand-in hub token key");

// The key in the file. Throws std::runtime_error naming the file when it cannot be read or is
// empty.
std::string ReadHubTokenKey(const std::filesystem::path& keyFile);

// The claims of `token` when it is an HS256 JWT signed with `key`, for `filespaceId`, with a
// subject, and not expired; otherwise throws UnauthorizedException saying which check failed
// ("Invalid token: ..."): the form, the algorithm, the signature, a missing claim, another
// filespace, the expiry.
HubTokenClaims VerifyHubToken(const std::string& key, const std::string& token,
                              std::string_view filespaceId);

// `claims` as an HS256 JWT signed with `key`.
std::string MakeHubToken(const std::string& key, const HubTokenClaims& claims);

// Signs test tokens with the hub's key.
class HubJwtMaker
{
public:
    // Reads the key (ReadHubTokenKey).
    explicit HubJwtMaker(const std::filesystem::path& keyFile);

    // A token for the principal and filespace, expiring `lifetime` from now (a negative one has
    // expired already).
    std::string Make(const std::string& subject, const std::string& filespaceId,
                     std::chrono::seconds lifetime = std::chrono::hours(1)) const;
    std::string Make(const HubTokenClaims& claims) const;

private:
    std::string m_key;
};

} // namespace HubTest
