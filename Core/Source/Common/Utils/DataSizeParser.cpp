#include "Common/Utils/DataSizeParser.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view ScaleLetters = "BKMGTPEZY";

std::optional<std::uint32_t> FindScale(char letter)
{
    const auto position =
        ScaleLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (position == std::string_view::npos)
    {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(position);
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsLetter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool EqualsIgnoreCase(char c, char upper)
{
    return std::toupper(static_cast<unsigned char>(c)) == upper;
}

// The number and suffix of a size text, as views into it.
struct SizeText
{
    std::string_view number;
    std::string_view suffix;
};

SizeText SplitSizeText(const std::string& text)
{
    std::size_t position = 0;
    const auto skipBlanks = [&] {
        while (position < text.size() && text[position] == ' ')
        {
            ++position;
        }
    };
    const auto takeWhile = [&](bool (*accept)(char)) {
        const std::size_t start = position;
        while (position < text.size() && accept(text[position]))
        {
            ++position;
        }
        return std::string_view(text).substr(start, position - start);
    };

    SizeText parts;
    skipBlanks();
    parts.number = takeWhile(IsDigit);
    skipBlanks();
    parts.suffix = takeWhile(IsLetter);
    skipBlanks();
    if (position != text.size())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid input: "), text);
    }
    return parts;
}

bool IsValidSuffixShape(std::string_view suffix)
{
    switch (suffix.size())
    {
    case 0:
    case 1:
        return true;
    case 2:
        return !EqualsIgnoreCase(suffix[0], 'B') && EqualsIgnoreCase(suffix[1], 'B');
    case 3:
        return !EqualsIgnoreCase(suffix[0], 'B') && EqualsIgnoreCase(suffix[1], 'I') &&
               EqualsIgnoreCase(suffix[2], 'B');
    default:
        return false;
    }
}

} // namespace

std::uint64_t DataSizeParser::ParseInternal(const std::string& text, Mode mode)
{
    if (text.find('.') != std::string::npos)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("DataSizeParser doesn't support input in double format"));
    }
    const SizeText parts = SplitSizeText(text);
    if (parts.number.empty() && parts.suffix.empty())
    {
        return 0;
    }

    std::uint64_t number = 0;
    const auto [end, error] =
        std::from_chars(parts.number.data(), parts.number.data() + parts.number.size(), number);
    if (parts.number.empty() || error != std::errc() ||
        end != parts.number.data() + parts.number.size())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid base: "), text);
    }

    if (!IsValidSuffixShape(parts.suffix))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid suffix: "), text);
    }
    std::uint32_t exponent = 0;
    if (!parts.suffix.empty())
    {
        const std::optional<std::uint32_t> scale = FindScale(parts.suffix[0]);
        if (!scale)
        {
            THROW_EXCEPTION(InvalidArgumentException("Invalid input"), text);
        }
        exponent = *scale;
    }

    const bool binarySuffix = parts.suffix.size() == 3;
    if (mode == Mode::Decimal && binarySuffix)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Decimal parse requested but binary value was supplied: "),
            text);
    }
    std::uint64_t base = 1000;
    if (mode == Mode::Binary || (mode != Mode::Decimal && binarySuffix))
    {
        base = 1024;
    }

    // A size that does not fit 64 bits would otherwise wrap to a small, plausible number.
    std::uint64_t result = number;
    for (std::uint32_t i = 0; i < exponent; ++i)
    {
        if (result > std::numeric_limits<std::uint64_t>::max() / base)
        {
            THROW_EXCEPTION(InvalidArgumentException("Data size exceeds 64 bits: "), text);
        }
        result *= base;
    }
    return result;
}

std::uint32_t DataSizeParser::ScaleFromSuffix(char letter)
{
    const std::optional<std::uint32_t> scale = FindScale(letter);
    if (!scale)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid input"), letter);
    }
    return *scale;
}
