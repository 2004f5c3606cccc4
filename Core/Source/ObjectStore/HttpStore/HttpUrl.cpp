/*
 * Turns URL text into an owned URI in two steps: bytes the URI grammar has no place for are
 * escaped first, then Boost.URL parses the result, and only http or https with a host is accepted.
 * Without the first step a single blank would fail the parse.
 */
#include "ObjectStore/HttpStore/HttpUrl.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/HttpClientRequest.h"

#include <boost/url/parse.hpp>

#include <cctype>
#include <string>

namespace HttpUrlLocal {

bool IsHex(char c)
{
    // The cast matters where char is signed: isxdigit is undefined for negative values other than
    // EOF.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Characters a URI holds as they are: unreserved, reserved and "%" (for escapes).
bool IsUriCharacter(unsigned char c)
{
    if (std::isalnum(c) != 0)
    {
        return true;
    }
    switch (c)
    {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

std::string EncodeStrayBytes(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // The bound keeps both digits inside the text: in "a%2" the percent sign at index 1 fails
        // it (3 < 3), so the result is "a%252".
        const bool escape =
            c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
        if (escape || (c != '%' && IsUriCharacter(c)))
        {
            // For an escape only the percent sign is copied here; its digits follow as ordinary
            // characters in the next rounds, their letter case unchanged.
            encoded += static_cast<char>(c);
        }
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

} // namespace HttpUrlLocal

boost::urls::url ParseUrl(std::string_view text)
{
    const std::string encoded = HttpUrlLocal::EncodeStrayBytes(text);
    auto parsed = boost::urls::parse_uri(encoded);
    if (parsed &&
        (parsed->scheme_id() == boost::urls::scheme::http ||
         parsed->scheme_id() == boost::urls::scheme::https) &&
        !parsed->encoded_host().empty())
    {
        // The parse result is a view into the local encoded string, so it is copied into an owning
        // url before that string goes away.
        return boost::urls::url(*parsed);
    }
    THROW_EXCEPTION(InvalidArgumentException("Invalid URL: " + StripUrlQuery(text)));
}
