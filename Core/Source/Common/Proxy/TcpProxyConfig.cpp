#include "Common/Proxy/TcpProxyConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <boost/asio/ip/tcp.hpp>

#include <utility>

namespace TcpProxyConfigLocal {

// Where the password begins in the text Poco writes of a URI whose user information has its
// colon at `colon`: "<scheme>://<user>:<password>@...".
std::size_t PasswordOffset(const std::string& scheme, std::size_t colon)
{
    return scheme.size() + 3 + colon + 1;
}

} // namespace TcpProxyConfigLocal

TcpProxyConfig::TcpProxyConfig()
    : TcpProxyConfig(std::string(), std::string())
{}

TcpProxyConfig::TcpProxyConfig(std::string uriText, std::string hostName)
    : hostName(std::move(hostName))
{
    SetUri(std::move(uriText));
    port = uri.getPort();
    host = uri.getHost();
    SetScheme();
    CheckHost();
}

TcpProxyConfig::~TcpProxyConfig()
{
    // The URI is ours, only its string is the library's: zeros in place leave it a valid value.
    WipeMemory(const_cast<std::string&>(uri.getUserInfo()));
}

void TcpProxyConfig::SetUri(std::string uriText)
{
    const bool hasEmptyBrackets = uriText.find("[]") != std::string::npos;
    if (uriText.find("://") == std::string::npos)
    {
        uriText.insert(0, "http://");
    }
    // The text may hold the password.
    Poco::URI full;
    try
    {
        full = Poco::URI(uriText);
        WipeMemory(uriText);
    }
    catch (const Poco::Exception&)
    {
        WipeMemory(uriText);
        THROW_EXCEPTION(InvalidArgumentException("Invalid proxy URI"));
    }
    SetCredentials(full);
    WipeMemory(const_cast<std::string&>(full.getUserInfo()));
    // An empty host otherwise means "no proxy"; empty brackets are a host written wrongly.
    if (uri.getHost().empty() && hasEmptyBrackets)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid proxy URI"));
    }
}

void TcpProxyConfig::SetScheme()
{
    // Poco keeps schemes in lower case, so "HTTP" arrives here as "http".
    if (uri.getScheme() != "http")
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Unsupported tcp proxy scheme: " + uri.getScheme()));
    }
    type = TcpProxyType::Http;
}

void TcpProxyConfig::SetCredentials(const Poco::URI& full)
{
    const std::string& userInfo = full.getUserInfo();
    const std::size_t colon = userInfo.find(':');
    if (colon == std::string::npos || colon + 1 == userInfo.size())
    {
        user = userInfo.substr(0, colon);
        uri = full;
        return;
    }
    // Further colons belong to the password.
    user = userInfo.substr(0, colon);
    password.assign(userInfo, colon + 1);
    // Cut out of the text, not set through setUserInfo, which would decode what the text
    // escapes: UriText puts the password back where it was, and the text comes out unchanged.
    std::string text = full.toString();
    const std::size_t start = TcpProxyConfigLocal::PasswordOffset(full.getScheme(), colon);
    const bool found = start <= text.size() &&
                       text.compare(start, password.size(), password.data(), password.size()) == 0;
    const std::string redacted =
        found ? text.substr(0, start) + text.substr(start + password.size()) : std::string();
    WipeMemory(text);
    if (!found)
    {
        THROW_EXCEPTION(InternalErrorException("The proxy URI's password is not where expected"));
    }
    uri = Poco::URI(redacted);
}

void TcpProxyConfig::CheckHost()
{
    if (host.empty())
    {
        return;
    }
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
    if (error)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Invalid proxy host (only IP addresses are supported): " + host));
    }
    if (address.is_v6() && !host.starts_with("[") && !host.ends_with("]"))
    {
        host = "[" + host + "]";
    }
}

TcpEndpoint TcpProxyConfig::Endpoint() const
{
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    boost::system::error_code error;
    const boost::asio::ip::address address =
        boost::asio::ip::make_address(bracketed ? host.substr(1, host.size() - 2) : host, error);
    if (host.empty() || error)
    {
        return TcpEndpoint(boost::asio::ip::address_v4::any(), 0);
    }
    return TcpEndpoint(address, port);
}

SecureString TcpProxyConfig::UriText() const
{
    const std::string text = uri.toString();
    if (password.empty())
    {
        return SecureString(text);
    }
    const std::size_t start =
        TcpProxyConfigLocal::PasswordOffset(uri.getScheme(), uri.getUserInfo().size() - 1);
    SecureString full;
    full.reserve(text.size() + password.size());
    full.append(text, 0, start);
    full.append(password);
    full.append(text, start);
    return full;
}

std::string TcpProxyConfig::ToString() const
{
    if (host.empty())
    {
        return "DIRECT";
    }
    Poco::URI shown = uri;
    if (!password.empty())
    {
        shown.setUserInfo(user + ":*");
    }
    else if (!uri.getUserInfo().empty())
    {
        shown.setUserInfo(user);
    }
    return shown.toString();
}

bool TcpProxyConfig::ApplyTo(Poco::Net::HTTPClientSession& session) const
{
    if (host.empty())
    {
        return false;
    }
    Poco::Net::HTTPClientSession::ProxyConfig config;
    config.host = host;
    config.port = port;
    config.username = user;
    config.password.assign(password.begin(), password.end());
    session.setProxyConfig(config);
    return true;
}
