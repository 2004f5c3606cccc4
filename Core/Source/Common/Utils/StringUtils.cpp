/*
 * Splits, trims, formats and parses short texts without keeping any state. Both integer parsers
 * share one template, which reads the magnitude as unsigned and checks it against the signed range
 * before it writes the result. Trimming, lower-casing and the case-blind comparison follow the
 * global locale, so their results can change with it.
 */
#include "Common/Utils/StringUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <type_traits>

std::vector<std::string> SplitString(std::string_view text, char delimiter)
{
    std::vector<std::string> pieces;
    if (text.empty())
    {
        return pieces;
    }
    // "a,,b" gives "a", "" and "b". For "a," the second search starts at the text's length, finds
    // nothing and adds the final empty piece.
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos)
        {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string Trim(std::string_view text)
{
    return boost::algorithm::trim_copy(std::string(text));
}

std::string ToHexString(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes)
    {
        // As a signed char, a byte such as 0xE9 would be negative and its shifted value would
        // index before the table.
        const auto value = static_cast<unsigned char>(byte);
        hex.push_back(Digits[value >> 4]);
        hex.push_back(Digits[value & 0x0F]);
    }
    return hex;
}

std::string LowercaseFirstChar(std::string_view text)
{
    std::string result(text);
    if (!result.empty())
    {
        result[0] = std::tolower(result[0], std::locale());
    }
    return result;
}

std::string TextBeforeLastDot(std::string_view text)
{
    const std::size_t dot = text.rfind('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(0, dot));
}

std::string TextAfterLastDot(std::string_view text)
{
    const std::size_t dot = text.rfind('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

std::string FormatDuration(double seconds)
{
    static constexpr const char* Units[] = {"s", "ms", "us", "ns"};
    double value = seconds;
    std::size_t unit = 0;
    // 0.00025 is scaled twice and becomes 250 us. Zero and negative values fail the first test and
    // stay in seconds.
    while (value > 0 && value < 1 && unit < 3)
    {
        value *= 1000;
        ++unit;
    }
    double whole = 0;
    const double fraction = std::fabs(std::modf(value, &whole));
    char text[64];
    // The fraction is judged before rounding, so 1.999 prints as "2.00s" while 1.005 prints as
    // "1s".
    std::snprintf(text, sizeof(text), fraction < 0.01 ? "%.0f%s" : "%.2f%s", value, Units[unit]);
    return text;
}

namespace {

// Digits only after at most one sign; refuses what does not fit the signed range of Signed
// instead of wrapping it around (4294967295 is not -1).
template <typename Signed>
bool TryParseSigned(std::string_view text, Signed& value)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    if (text.empty())
    {
        return false;
    }
    bool negative = false;
    if (text.front() == '-' || text.front() == '+')
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
    {
        return false;
    }
    Unsigned magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars stops at the first character it cannot use, so "12x" is caught only by comparing
    // the end. A second sign is refused too, as the unsigned form accepts none.
    if (error != std::errc() || end != text.data() + text.size())
    {
        return false;
    }
    // For 32 bits the limit is 2147483647, or 2147483648 behind a minus sign, so -2147483648 is
    // accepted and 2147483648 refused.
    const Unsigned limit =
        static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
    {
        return false;
    }
    // Negating in the unsigned type keeps the minimum value representable.
    value = static_cast<Signed>(negative ? Unsigned(0) - magnitude : magnitude);
    return true;
}

} // namespace

bool TryParseInt32(std::string_view text, std::int32_t& value)
{
    return TryParseSigned(text, value);
}

bool TryParseInt64(std::string_view text, std::int64_t& value)
{
    return TryParseSigned(text, value);
}

bool EqualsIgnoreCase(std::string_view left, std::string_view right)
{
    return boost::algorithm::iequals(left, right);
}
