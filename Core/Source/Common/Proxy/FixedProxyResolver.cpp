/*
 * Turns a proxy setting into one configuration, resolving a host name at most once, and then
 * offers that configuration for every URL. ReadSetting does the parsing and the blocking lookup
 * before construction; the resolver methods afterwards just return fixed answers.
 */
#include "Common/Proxy/FixedProxyResolver.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <utility>

FixedProxyResolver::FixedProxyResolver(TcpProxyConfig proxy)
    : proxy(std::move(proxy))
{}

TcpProxyConfig FixedProxyResolver::ReadSetting(const std::string& proxySetting)
{
    std::string text = proxySetting;
    // Without a scheme, "proxy:3128" would be parsed with "proxy" as the scheme and no host. The
    // prefix goes on a local copy; the early returns pass the original setting on.
    if (!text.empty() && text.find("://") == std::string::npos)
    {
        text.insert(0, "http://");
    }
    Poco::URI uri;
    try
    {
        uri = Poco::URI(text);
    }
    catch (const std::exception&)
    {
        // TcpProxyConfig says what is wrong with the text.
        return TcpProxyConfig(proxySetting, "");
    }
    const std::string name = uri.getHost();
    boost::system::error_code error;
    // Used as a test: no error means the host is already a numeric address and needs no lookup.
    boost::asio::ip::make_address(name, error);
    // An address, no proxy, or a text TcpProxyConfig refuses (a wrong scheme) before any lookup.
    if (name.empty() || !error || uri.getScheme() != "http")
    {
        return TcpProxyConfig(proxySetting, "");
    }
    boost::asio::io_context context;
    boost::asio::ip::tcp::resolver resolver(context);
    const auto results = resolver.resolve(name, "", error);
    if (error || results.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot resolve the proxy host " + name + ": " +
                                                 (error ? error.message() : "no address")));
    }
    const boost::asio::ip::address address = results.begin()->endpoint().address();
    // Replaces the host alone, so the port and any user information of the setting survive.
    uri.setHost(address.to_string());
    return TcpProxyConfig(uri.toString(), name);
}

void FixedProxyResolver::ResolveAsync(const std::string&, std::shared_ptr<ProxyObserver>)
{}

bool FixedProxyResolver::HasMoreProxies(const std::string&) const
{
    // Stays true however often a proxy is taken, so a caller cannot use it to end a retry loop.
    return true;
}

TcpProxyConfig FixedProxyResolver::GetNextProxy(const std::string&)
{
    return proxy;
}

std::string FixedProxyResolver::GetObserverSource() const
{
    return "proxy setting";
}
