/*
 * Encodes bytes to Base64 and decodes them back, in a standard, a multi-line and a URL variant.
 * Callers provide the output buffer: EncodedSize gives the exact length Encode writes,
 * MaxDecodedSize an upper bound for Decode, which returns the real length. Neither Encode nor
 * Decode checks the buffer's size or adds a terminating zero. Decode looks each character up in a
 * table built at compile time and throws Poco::DataFormatException on malformed text.
 */
#include "Common/Utils/Base64.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <Poco/Exception.h>

#include <array>
#include <cstdint>

namespace Base64Internal {
namespace {
// Must stay a multiple of 4, because Encode tests for a full line only after whole groups.
constexpr std::size_t LineLength = 72;
constexpr std::string_view StandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Negative marks cannot clash with the sextet values 0 to 63.
constexpr int8_t Invalid = -1;
constexpr int8_t Padding = -2;
constexpr int8_t WhiteSpace = -3;

constexpr std::array<int8_t, 256> MakeDecodeTable(std::string_view alphabet, bool skipWhiteSpace)
{
    std::array<int8_t, 256> table{};
    table.fill(Invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
    {
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    }
    table['='] = Padding;
    if (skipWhiteSpace)
    {
        // Without this, as in the URL table, white space stays Invalid and Decode throws on it.
        table[' '] = table['\t'] = table['\r'] = table['\n'] = WhiteSpace;
    }
    return table;
}

constexpr auto StandardDecodeTable = MakeDecodeTable(StandardAlphabet, true);
constexpr auto UrlDecodeTable = MakeDecodeTable(UrlAlphabet, false);

bool IsUrl(Variant variant)
{
    return variant == Variant::Url;
}

[[noreturn]] void ThrowFormatError(const char* what, std::size_t position)
{
    THROW_EXCEPTION(Poco::DataFormatException(what), "position:", position);
}
} // namespace

std::size_t EncodedSize(std::size_t byteCount, Variant variant)
{
    if (IsUrl(variant))
    {
        // No padding here: one remaining byte takes two characters, two take three, so 4 bytes
        // give 4 + 2 = 6.
        return byteCount / 3 * 4 + (byteCount % 3 == 0 ? 0 : byteCount % 3 + 1);
    }
    const std::size_t characters = (byteCount + 2) / 3 * 4;
    if (variant == Variant::StandardMultiLine)
    {
        // Each full line gets CR LF, the last one too: 54 bytes give 72 characters plus 2, while
        // 51 give 68 and no break.
        return characters + characters / LineLength * 2;
    }
    return characters;
}

void Encode(std::string_view bytes, Variant variant, char* output)
{
    const std::string_view alphabet = IsUrl(variant) ? UrlAlphabet : StandardAlphabet;
    const auto* input = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    const bool breakLines = variant == Variant::StandardMultiLine;
    std::size_t lineFill = 0;

    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const uint32_t group =
            (uint32_t{input[i]} << 16) | (uint32_t{input[i + 1]} << 8) | input[i + 2];
        *output++ = alphabet[(group >> 18) & 0x3f];
        *output++ = alphabet[(group >> 12) & 0x3f];
        *output++ = alphabet[(group >> 6) & 0x3f];
        *output++ = alphabet[group & 0x3f];
        lineFill += 4;
        if (breakLines && lineFill == LineLength)
        {
            *output++ = '\r';
            *output++ = '\n';
            lineFill = 0;
        }
    }
    const std::size_t rest = size - i;
    if (rest == 0)
    {
        return;
    }
    // The missing bytes count as zero bits, and input[i + 1] is read only when it exists.
    const uint32_t group =
        (uint32_t{input[i]} << 16) | (rest == 2 ? uint32_t{input[i + 1]} << 8 : 0);
    *output++ = alphabet[(group >> 18) & 0x3f];
    *output++ = alphabet[(group >> 12) & 0x3f];
    if (rest == 2)
    {
        *output++ = alphabet[(group >> 6) & 0x3f];
    }
    if (!IsUrl(variant))
    {
        *output++ = '=';
        if (rest == 1)
        {
            *output++ = '=';
        }
    }
    // The padded group can also complete a line: 53 bytes give 17 whole groups (68 characters)
    // plus this one, and EncodedSize counts the break after it.
    lineFill += 4;
    if (breakLines && lineFill == LineLength)
    {
        *output++ = '\r';
        *output++ = '\n';
    }
}

std::size_t MaxDecodedSize(std::size_t textLength)
{
    // Rounds up to whole groups and counts padding and white space as data, so 6 characters give 6
    // although they hold at most 4 bytes.
    return (textLength + 3) / 4 * 3;
}

// Collects sextets in group and writes three bytes for every four. When it throws, output may
// already hold the bytes of earlier groups.
std::size_t Decode(std::string_view text, Variant variant, char* output)
{
    const auto& table = IsUrl(variant) ? UrlDecodeTable : StandardDecodeTable;
    char* const start = output;
    uint32_t group = 0;
    int groupFill = 0; // sextets of the current group
    int paddingSeen = 0;

    for (std::size_t position = 0; position < text.size(); ++position)
    {
        const int8_t value = table[static_cast<uint8_t>(text[position])];
        if (value == WhiteSpace)
        {
            continue;
        }
        if (value == Invalid)
        {
            ThrowFormatError("Invalid Base64 character", position);
        }
        if (value == Padding)
        {
            // Padding may only fill the third and fourth place of a group.
            if (groupFill < 2)
            {
                ThrowFormatError("Misplaced Base64 padding", position);
            }
            // Two sextets allow two padding characters, three allow one.
            if (++paddingSeen + groupFill > 4)
            {
                ThrowFormatError("Too much Base64 padding", position);
            }
            continue;
        }
        // Padding ends the data for good; only white space, where the variant skips it, or the
        // rest of the padding may follow.
        if (paddingSeen != 0)
        {
            ThrowFormatError("Base64 data after the padding", position);
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++groupFill == 4)
        {
            *output++ = static_cast<char>(group >> 16);
            *output++ = static_cast<char>(group >> 8);
            *output++ = static_cast<char>(group);
            group = 0;
            groupFill = 0;
        }
    }

    if (groupFill == 0)
    {
        // No padding can be pending here, as it is accepted only after two sextets of an open
        // group.
        return static_cast<std::size_t>(output - start);
    }
    // A group of one sextet holds no whole byte; a group without all its padding is complete
    // only where padding is not required.
    const bool padded = groupFill + paddingSeen == 4;
    // The URL variant takes "QQ" and "QQ==" but not "QQ="; the others take only "QQ==".
    if (groupFill == 1 || (!padded && (paddingSeen != 0 || !IsUrl(variant))))
    {
        ThrowFormatError("Base64 text ends inside a group", text.size());
    }
    // Two sextets are 12 bits, of which the upper 8 form the byte: "QQ" gives 16 * 64 + 16 = 1040,
    // and 1040 >> 4 = 65, 'A'. Three sextets are 18 bits, giving two bytes with 2 bits dropped.
    if (groupFill == 2)
    {
        *output++ = static_cast<char>(group >> 4);
    }
    else
    {
        *output++ = static_cast<char>(group >> 10);
        *output++ = static_cast<char>(group >> 2);
    }
    return static_cast<std::size_t>(output - start);
}
} // namespace Base64Internal
