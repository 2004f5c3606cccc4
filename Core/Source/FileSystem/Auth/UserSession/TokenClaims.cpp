#include "FileSystem/Auth/UserSession/TokenClaims.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JWT/JWTException.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace TokenClaimsLocal {

// The library's full text of the error: Poco's what() is only the exception's name.
std::string TextOf(const std::exception& error)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
    {
        return poco->displayText();
    }
    return error.what();
}

bool IsLoopbackHost(const std::string& host)
{
    if (Poco::icompare(host, "localhost") == 0)
    {
        return true;
    }
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address) && address.isLoopback();
}

bool IsAllowedWebServiceUrl(const Poco::URI& url)
{
    return url.getScheme() == "https" ||
           (url.getScheme() == "http" && IsLoopbackHost(url.getHost()));
}

} // namespace TokenClaimsLocal

namespace Auth {

std::optional<Poco::JWT::Token> TokenClaims::TryParseToken(const SecureString& token)
{
    std::string text(token.begin(), token.end());
    try
    {
        Poco::JWT::Token parsed(text);
        WipeMemory(text);
        return parsed;
    }
    catch (const Poco::JWT::ParseException&)
    {
        WipeMemory(text);
        return std::nullopt;
    }
    catch (...)
    {
        WipeMemory(text);
        throw;
    }
}

std::string TokenClaims::ExtractWorkspaceId(const Poco::JWT::Token& token) const
{
    const Poco::Dynamic::Var claim = token.payload().get("workspaceId");
    if (claim.isEmpty())
    {
        log.Log(LogLevel::Error, "Unable to parse workspaceId from token");
        THROW_EXCEPTION(WrongCredentialsException());
    }
    return claim.convert<std::string>();
}

boost::uuids::uuid TokenClaims::ExtractPrincipalId(const Poco::JWT::Token& token) const
{
    try
    {
        return boost::lexical_cast<boost::uuids::uuid>(
            token.payload().get("principalId").convert<std::string>());
    }
    catch (...)
    {
        log.Log(LogLevel::Error, "Invalid principalId supplied in token");
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

std::optional<boost::uuids::uuid> TokenClaims::ExtractUserId(const Poco::JWT::Token& token) const
{
    const Poco::Dynamic::Var claim = token.payload().get("userId");
    if (claim.isEmpty())
    {
        log.Log(LogLevel::Warning, "Unable to parse userId from token");
        return std::nullopt;
    }
    return boost::lexical_cast<boost::uuids::uuid>(claim.convert<std::string>());
}

Poco::URI TokenClaims::ExtractWebServiceUrl(const Poco::JWT::Token& token) const
{
    Poco::URI url;
    try
    {
        url = Poco::URI(token.payload().get("iss").convert<std::string>());
    }
    catch (const Poco::InvalidAccessException& error)
    {
        log.Log(LogLevel::Error,
                "Web service url is missing in token: ", TokenClaimsLocal::TextOf(error));
        THROW_EXCEPTION(WrongCredentialsException());
    }
    catch (const Poco::BadCastException& error)
    {
        log.Log(LogLevel::Error,
                "Web service url is in unexpected format: ", TokenClaimsLocal::TextOf(error));
        THROW_EXCEPTION(WrongCredentialsException());
    }
    catch (const Poco::SyntaxException& error)
    {
        log.Log(LogLevel::Error,
                "Web service url has invalid format: ", TokenClaimsLocal::TextOf(error));
        THROW_EXCEPTION(WrongCredentialsException());
    }
    catch (const std::exception& error)
    {
        log.Log(LogLevel::Error,
                "Web service url parsing unexpectedly failed: ", TokenClaimsLocal::TextOf(error));
        THROW_EXCEPTION(WrongCredentialsException());
    }
    if (!TokenClaimsLocal::IsAllowedWebServiceUrl(url))
    {
        log.Log(LogLevel::Error, "Web service url is not allowed: ", url.toString());
        THROW_EXCEPTION(WrongCredentialsException());
    }
    return url;
}

} // namespace Auth
