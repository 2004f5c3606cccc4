#include "ConfigManager/SettingValidators.h"

#include "ConfigManager/SettingConverters.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>
#include <regex>
#include <string_view>

namespace Config {
namespace {

constexpr std::string_view HttpScheme = "http";
constexpr std::string_view HttpsScheme = "https";
constexpr std::string_view SchemeSeparator = "://";

constexpr size_t MaxHostNameLength = 253;

} // namespace

bool IsValidHostName(const std::string& host)
{
    static const std::regex labels(
        R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$)",
        std::regex::ECMAScript | std::regex::optimize);
    // A name such as 1.2.3 or a1.2.3.example would read as a mistyped IPv4 address.
    static const std::regex dottedDigits(R"(^.*[0-9]+\.[0-9]+\.[0-9]+.*$)",
                                         std::regex::ECMAScript | std::regex::optimize);

    if (host.empty() || host.size() > MaxHostNameLength)
    {
        return false;
    }
    return std::regex_match(host, labels) && !std::regex_match(host, dottedDigits);
}

bool IsValidPort(const std::string& port)
{
    if (port.empty() || port.front() < '0' || port.front() > '9')
    {
        return false;
    }
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    return error == std::errc() && number >= 1 && number <= 65535;
}

bool ValidateProxyLocation(const TupleElement& element)
{
    if (element.GetType() != TupleElementType::Text)
    {
        return false;
    }
    auto text = TrimAndLowerCase(element.TextAsString());
    if (text.empty())
    {
        return true;
    }
    if (text.find(SchemeSeparator) == std::string::npos)
    {
        text = std::string(HttpScheme).append(SchemeSeparator).append(text);
    }

    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
    {
        return false;
    }
    const auto& location = *parsed;

    if (location.scheme() != HttpScheme && location.scheme() != HttpsScheme)
    {
        return false;
    }
    if (location.encoded_host().empty())
    {
        return false;
    }
    if (location.host_type() == boost::urls::host_type::name &&
        !IsValidHostName(std::string(location.encoded_host())))
    {
        return false;
    }
    if (location.has_port() && !IsValidPort(std::string(location.port())))
    {
        return false;
    }
    return location.encoded_path().empty() && !location.has_query() && !location.has_fragment() &&
           !location.has_userinfo();
}

bool IsText(const TupleElement& element)
{
    return element.GetType() == TupleElementType::Text;
}

bool IsUint32Between(const TupleElement& element, std::uint64_t low, std::uint64_t high)
{
    return element.GetType() == TupleElementType::UInt32 && element.GetWord() >= low &&
           element.GetWord() <= high;
}

bool IsUint32Flag(const TupleElement& element)
{
    return IsUint32Between(element, 0, 1);
}

} // namespace Config
