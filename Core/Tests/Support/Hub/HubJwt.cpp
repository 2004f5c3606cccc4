#include "Support/Hub/HubJwt.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/JWT/JWTException.h>
#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace HubTest {

namespace {

[[noreturn]] void Refuse(const std::string& reason)
{
    THROW_EXCEPTION(UnauthorizedException("Invalid token: " + reason));
}

std::string TextClaim(const Poco::JWT::Token& token, const std::string& name)
{
    const Poco::JSON::Object& payload = token.payload();
    if (!payload.has(name) || !payload.get(name).isString())
    {
        Refuse("no \"" + name + "\" claim");
    }
    std::string value = payload.getValue<std::string>(name);
    if (value.empty())
    {
        Refuse("empty \"" + name + "\" claim");
    }
    return value;
}

} // namespace

std::string ReadHubTokenKey(const std::filesystem::path& keyFile)
{
    std::ifstream file(keyFile, std::ios::binary);
    if (!file)
    {
        throw std::runtime_error("cannot read the token key file " + keyFile.string());
    }
    std::ostringstream key;
    key << file.rdbuf();
    if (key.str().empty())
    {
        throw std::runtime_error("the token key file " + keyFile.string() + " is empty");
    }
    return key.str();
}

std::filesystem::path WriteHubTokenKey(const std::filesystem::path& folder, const std::string& key)
{
    const std::filesystem::path path = folder / "token.key";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << key;
    if (!file.flush())
    {
        throw std::runtime_error("cannot write the token key file " + path.string());
    }
    return path;
}

HubTokenClaims VerifyHubToken(const std::string& key, const std::string& token,
                              std::string_view filespaceId)
{
    Poco::JWT::Signer signer(key);
    signer.setAlgorithms({Poco::JWT::Signer::ALGO_HS256});
    Poco::JWT::Token verified;
    try
    {
        verified = signer.verify(token);
    }
    catch (const Poco::JWT::ParseException&)
    {
        Refuse("not a JWT");
    }
    catch (const Poco::JWT::UnallowedAlgorithmException&)
    {
        Refuse("not signed with HS256");
    }
    catch (const Poco::JWT::SignatureVerificationException&)
    {
        Refuse("bad signature");
    }
    catch (const Poco::Exception& error)
    {
        // A payload that is not a JSON object, for instance.
        Refuse(error.displayText());
    }
    HubTokenClaims claims;
    claims.subject = TextClaim(verified, "sub");
    claims.filespaceId = TextClaim(verified, "filespaceId");
    const Poco::JSON::Object& payload = verified.payload();
    if (!payload.has("exp") || !payload.get("exp").isNumeric())
    {
        Refuse("no \"exp\" claim");
    }
    const auto expiry = payload.getValue<Poco::Int64>("exp");
    claims.expiresAt = std::chrono::system_clock::time_point(std::chrono::seconds(expiry));
    if (claims.filespaceId != filespaceId)
    {
        Refuse("issued for filespace " + claims.filespaceId);
    }
    if (claims.expiresAt <= std::chrono::system_clock::now())
    {
        Refuse("expired");
    }
    return claims;
}

HubJwtMaker::HubJwtMaker(const std::filesystem::path& keyFile)
    : m_key(ReadHubTokenKey(keyFile))
{}

std::string HubJwtMaker::Make(const std::string& subject, const std::string& filespaceId,
                              std::chrono::seconds lifetime) const
{
    const auto expiry = std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() + lifetime);
    return Make(HubTokenClaims{subject, filespaceId, expiry});
}

std::string HubJwtMaker::Make(const HubTokenClaims& claims) const
{
    return MakeHubToken(m_key, claims);
}

std::string MakeHubToken(const std::string& key, const HubTokenClaims& claims)
{
    Poco::JWT::Token token;
    token.setType("JWT");
    token.setSubject(claims.subject);
    token.payload().set("filespaceId", claims.filespaceId);
    token.payload().set("exp",
                        static_cast<Poco::Int64>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     claims.expiresAt.time_since_epoch())
                                                     .count()));
    return Poco::JWT::Signer(key).sign(token, Poco::JWT::Signer::ALGO_HS256);
}

} // namespace HubTest
