/*
 * Looks up and parses response headers, and names the enum values of methods and transport errors.
 * Header does the lookup, and ContentLength passes its text to ParseDecimal. Both Content-Range
 * functions also rely on that strict parser, so malformed numbers end as an empty optional, not an
 * exception.
 */
#include "ObjectStore/Common/Http/HttpResponse.h"

#include <strings.h>

#include <charconv>

const char* HttpMethodName(HttpMethod method)
{
    switch (method)
    {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Head:
        return "HEAD";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Delete:
        return "DELETE";
    }
    return "GET";
}

std::optional<std::string> HttpResponse::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
    {
        // Comparing the sizes first keeps strncasecmp within both strings and stops a name from
        // matching a longer one that it merely begins.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0)
        {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::ContentLength() const
{
    const auto text = Header("content-length");
    return text ? ParseDecimal(*text) : std::nullopt;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12 " or "12a" fails the end test; a sign,
    // leading space or value above 64 bits is refused too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

std::optional<HttpContentRange> ParseContentRange(const std::string& text)
{
    if (text.compare(0, 6, "bytes ") != 0)
    {
        return std::nullopt;
    }
    const auto dash = text.find('-', 6);
    const auto slash = text.find('/', 6);
    // A dash behind the slash would make the length slash - dash - 1 below wrap around.
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
    {
        return std::nullopt;
    }
    // For "bytes 0-99/200" the dash is at 7 and the slash at 10, which gives 0 and 99; the total
    // is not checked here.
    const auto first = ParseDecimal(std::string_view(text).substr(6, dash - 6));
    const auto last = ParseDecimal(std::string_view(text).substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
    {
        return std::nullopt;
    }
    return HttpContentRange{*first, *last};
}

std::optional<std::uint64_t> ContentRangeTotal(const std::string& text)
{
    const auto slash = text.find('/');
    // A total of "*" yields none because ParseDecimal finds no digits.
    return slash == std::string::npos ? std::nullopt
                                      : ParseDecimal(std::string_view(text).substr(slash + 1));
}

const char* HttpTransportErrorName(HttpTransportError error)
{
    switch (error)
    {
    case HttpTransportError::None:
        return "None";
    case HttpTransportError::Stopped:
        return "Stopped";
    case HttpTransportError::Timeout:
        return "Timeout";
    case HttpTransportError::Connect:
        return "Connect";
    case HttpTransportError::Proxy:
        return "Proxy";
    case HttpTransportError::Tls:
        return "Tls";
    case HttpTransportError::BodyOverflow:
        return "BodyOverflow";
    case HttpTransportError::Other:
        return "Other";
    }
    return "Other";
}
