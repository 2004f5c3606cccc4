/*
 * Decides whether candidate setting values are acceptable, answering with a plain true or false.
 * The proxy check is the involved one: it normalises the text, completes a missing scheme, lets
 * the URL parser take it apart and then judges the parts, using the host name and port checks. The
 * remaining checks look only at an element's type and, for numbers, its range.
 */
#include "ConfigManager/SettingValidators.h"

#include "ConfigManager/SettingConverters.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace Config {
namespace {

constexpr std::string_view HttpScheme = "http";
constexpr std::string_view HttpsScheme = "https";
constexpr std::string_view SchemeSeparator = "://";

constexpr size_t MaxHostNameLength = 253;
constexpr size_t MaxLabelLength = 63;

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Scans rather than regular expressions: the standard matcher recurses once per character, and a
// name near the longest overflows the 64 KiB fiber stack the configuration manager checks on.
bool IsValidHostName(const std::string& host)
{
    if (host.empty() || host.size() > MaxHostNameLength)
    {
        return false;
    }
    // Upper-case letters are refused here, so a caller must lower-case the name first, as
    // ValidateProxyLocation does.
    const auto isLetterOrDigit = [](char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z'); };
    std::size_t labelStart = 0;
    // The bound includes host.size() so that a trailing dot is seen: for "a." the second round
    // starts at 2, finds an empty label and refuses. For "a" the start moves to 2, past the size
    // of 1, and the loop ends.
    while (labelStart <= host.size())
    {
        const std::size_t dot = std::min(host.find('.', labelStart), host.size());
        const std::string_view label(host.data() + labelStart, dot - labelStart);
        if (label.empty() || label.size() > MaxLabelLength || !isLetterOrDigit(label.front()) ||
            !isLetterOrDigit(label.back()) || !std::all_of(label.begin(), label.end(), [&](char c) {
                return isLetterOrDigit(c) || c == '-';
            }))
        {
            return false;
        }
        labelStart = dot + 1;
    }
    // A name such as 1.2.3 or a1.2.3.example would read as a mistyped IPv4 address: a label ending
    // in a digit, one of digits only, then one beginning with a digit.
    for (std::size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
    {
        const std::size_t next = host.find('.', dot + 1);
        if (next == std::string::npos)
        {
            break;
        }
        const std::string_view middle(host.data() + dot + 1, next - dot - 1);
        // Both neighbours exist because the loop above has refused empty labels. In
        // "a1.2.3.example" the dots at 2 and 4 enclose "2", with "1" before and "3" after, so the
        // name is refused.
        if (IsAsciiDigit(host[dot - 1]) && IsAsciiDigit(host[next + 1]) &&
            std::all_of(middle.begin(), middle.end(), IsAsciiDigit))
        {
            return false;
        }
    }
    return true;
}

bool IsValidPort(const std::string& port)
{
    if (port.empty() || port.front() < '0' || port.front() > '9')
    {
        return false;
    }
    uint64_t number = 0;
    // A number too large for 64 bits sets the error and is refused, rather than wrapping into the
    // range.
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

    // The parsed result refers to the characters of text, so text must stay unchanged until the
    // last check.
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

// Both bounds are inclusive, and the type is tested before the word is read. A low above high
// refuses everything.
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
