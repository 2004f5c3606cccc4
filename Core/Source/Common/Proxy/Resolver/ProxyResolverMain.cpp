// The helper that the proxy resolver runs for one destination URL: it answers from the proxy
// variables of the environment it was started with, as a PAC result on standard output.
//
//   ProxyResolver <url>   ->   "PROXY <value>" or "DIRECT", exit status 0
//
// The variable is the URL scheme's (https_proxy / HTTPS_PROXY for https, http_proxy / HTTP_PROXY
// for http), else all_proxy / ALL_PROXY; the lower-case name wins, an empty value counts as
// unset. no_proxy / NO_PROXY (comma-separated "*", host names, domain suffixes with or without a
// leading dot, addresses) that matches the URL's host gives "DIRECT".

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
    {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::string> Variable(const char* lower, const char* upper)
{
    for (const char* name : {lower, upper})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && !Trim(value).empty())
        {
            return Trim(value);
        }
    }
    return std::nullopt;
}

struct Destination
{
    std::string scheme;
    std::string host;
};

// The scheme and host of "scheme://[user@]host[:port][/...]"; a host in brackets (IPv6) loses
// them.
Destination Parse(const std::string& url)
{
    Destination destination;
    std::size_t hostBegin = 0;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos)
    {
        destination.scheme = Lower(url.substr(0, schemeEnd));
        hostBegin = schemeEnd + 3;
    }
    std::string authority = url.substr(hostBegin, url.find_first_of("/?#", hostBegin) - hostBegin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        authority.erase(0, at + 1);
    }
    if (authority.starts_with("["))
    {
        const std::size_t close = authority.find(']');
        destination.host = authority.substr(1, close == std::string::npos ? std::string::npos
                                                                           : close - 1);
    }
    else
    {
        destination.host = authority.substr(0, authority.find(':'));
    }
    destination.host = Lower(destination.host);
    return destination;
}

bool Bypassed(const std::string& host, const std::string& noProxy)
{
    std::size_t begin = 0;
    while (begin <= noProxy.size())
    {
        std::size_t end = noProxy.find(',', begin);
        if (end == std::string::npos)
        {
            end = noProxy.size();
        }
        std::string entry = Lower(Trim(noProxy.substr(begin, end - begin)));
        begin = end + 1;
        if (entry.starts_with("[") && entry.ends_with("]"))
        {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (entry.starts_with("."))
        {
            entry.erase(0, 1);
        }
        if (entry.empty())
        {
            continue;
        }
        if (entry == "*" || host == entry ||
            (host.size() > entry.size() && host.ends_with(entry) &&
             host[host.size() - entry.size() - 1] == '.'))
        {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ProxyResolver <url>\n";
        return 2;
    }
    const Destination destination = Parse(argv[1]);
    std::optional<std::string> proxy;
    if (destination.scheme == "https")
    {
        proxy = Variable("https_proxy", "HTTPS_PROXY");
    }
    else if (destination.scheme == "http")
    {
        proxy = Variable("http_proxy", "HTTP_PROXY");
    }
    if (!proxy)
    {
        proxy = Variable("all_proxy", "ALL_PROXY");
    }
    const std::optional<std::string> noProxy = Variable("no_proxy", "NO_PROXY");
    if (!proxy || (noProxy && Bypassed(destination.host, *noProxy)))
    {
        std::cout << "DIRECT\n";
        return 0;
    }
    std::cout << "PROXY " << *proxy << "\n";
    return 0;
}
