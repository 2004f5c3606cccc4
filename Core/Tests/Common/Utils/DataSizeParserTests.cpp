/*
 * Pins down how DataSizeParser turns text such as "10 KiB" into a byte count, and which message
 * each kind of bad input gives. The mode decides what a plain K means: 1024 in Binary, 1000 in
 * Decimal and in Auto, where an added i selects 1024. Both tables call ParseInternal, the second
 * through ParseError, which turns the exception into text that can be searched.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/DataSizeParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DataSizeParserTestsLocal {

namespace {

using Mode = DataSizeParser::Mode;

// Returns the message of the refusal. Exceptions of other types pass through and fail the calling
// test.
std::string ParseError(const std::string& text, Mode mode)
{
    try
    {
        DataSizeParser::ParseInternal(text, mode);
    }
    catch (const InvalidArgumentException& e)
    {
        return e.what();
    }
    // Contains none of the expected messages, so an input that is wrongly accepted fails the
    // search and shows up in the report.
    return "<no exception>";
}

} // namespace

TEST(DataSizeParserTest, ReadsSizesInEveryMode)
{
    struct Case
    {
        const char* text;
        Mode mode;
        std::uint64_t expected;
    };
    // Letter case and surrounding blanks do not matter, and blank text counts as 0. The large
    // entries sit just under the 64-bit limit: 15E is 15 * 2^60, while 16 * 2^60 would be 2^64.
    // "0Y" shows that a scale too large for 64 bits is still accepted when the number is 0.
    const Case cases[] = {
        {"10K", Mode::Binary, 10240},
        {"10KB", Mode::Binary, 10240},
        {"10 KiB", Mode::Binary, 10240},
        {"1M", Mode::Binary, 1048576},
        {"  7 gb  ", Mode::Binary, 7ull << 30},
        {"3B", Mode::Binary, 3},
        {"10KB", Mode::Auto, 10000},
        {"10KiB", Mode::Auto, 10240},
        {"10kib", Mode::Auto, 10240},
        {"10", Mode::Auto, 10},
        {"", Mode::Auto, 0},
        {"   ", Mode::Decimal, 0},
        {"10K", Mode::Decimal, 10000},
        {"2TB", Mode::Decimal, 2000000000000ull},
        {"18446744073709551615", Mode::Auto, UINT64_MAX},
        {"15E", Mode::Binary, 15ull << 60},
        {"18EB", Mode::Decimal, 18000000000000000000ull},
        {"0Y", Mode::Binary, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DataSizeParser::ParseInternal(c.text, c.mode), c.expected)
            << '"' << c.text << '"';
    }
}

TEST(DataSizeParserTest, RefusesMalformedSizes)
{
    struct Case
    {
        const char* text;
        Mode mode;
        const char* message;
    };
    // Two kinds of overflow give different messages. 18446744073709551616 is 2^64 and already
    // fails as a number, while 17179869184G has a number that fits, 2^34, and fails only when
    // multiplied by 2^30.
    const Case cases[] = {
        {"1.5G", Mode::Auto, "DataSizeParser doesn't support input in double format"},
        {"1.5G", Mode::Binary, "DataSizeParser doesn't support input in double format"},
        {"1.5G", Mode::Decimal, "DataSizeParser doesn't support input in double format"},
        {"10KiB", Mode::Decimal, "Decimal parse requested but binary value was supplied: "},
        {"KB", Mode::Auto, "Invalid base: "},
        {"18446744073709551616", Mode::Auto, "Invalid base: "},
        {"10BB", Mode::Auto, "Invalid suffix: "},
        {"10KBB", Mode::Auto, "Invalid suffix: "},
        {"10KX", Mode::Auto, "Invalid suffix: "},
        {"10KIBB", Mode::Auto, "Invalid suffix: "},
        {"10 K B", Mode::Auto, "Invalid input: "},
        {"10K8", Mode::Auto, "Invalid input: "},
        {"-10", Mode::Auto, "Invalid input: "},
        {"10\tK", Mode::Auto, "Invalid input: "},
        {"10X", Mode::Auto, "Invalid input"},
        // Sizes beyond 64 bits are refused rather than wrapped to a small number.
        {"16E", Mode::Binary, "Data size exceeds 64 bits: "},
        {"19E", Mode::Decimal, "Data size exceeds 64 bits: "},
        {"1Z", Mode::Binary, "Data size exceeds 64 bits: "},
        {"17179869184G", Mode::Binary, "Data size exceeds 64 bits: "},
    };
    for (const Case& c : cases)
    {
        const std::string error = ParseError(c.text, c.mode);
        // Only a part of the message is looked for, so text before or after it does not matter.
        EXPECT_NE(error.find(c.message), std::string::npos) << '"' << c.text << "\" -> " << error;
    }
}

TEST(DataSizeParserTest, MapsScaleLetters)
{
    // The position of a letter is its scale, the power of 1000 or 1024: B is 0, K is 1 and Y is 8.
    const std::string letters = "BKMGTPEZY";
    for (std::uint32_t i = 0; i < letters.size(); ++i)
    {
        EXPECT_EQ(DataSizeParser::ScaleFromSuffix(letters[i]), i);
        EXPECT_EQ(DataSizeParser::ScaleFromSuffix(static_cast<char>(std::tolower(letters[i]))), i);
    }
    // The i is refused here although "KiB" is a valid suffix, because it marks the binary form and
    // is no scale itself.
    for (const char letter : {'X', 'i', '1', ' '})
    {
        EXPECT_THROW(DataSizeParser::ScaleFromSuffix(letter), InvalidArgumentException) << letter;
    }
}

} // namespace DataSizeParserTestsLocal
