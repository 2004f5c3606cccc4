/*
 * Checks the text helpers: splitting, trimming, hex output, dotted names, duration formatting and
 * strict integer parsing. The larger checks are tables of input and expected result. ExpectParses
 * runs one parse function over rows of ParseCase, so the 32-bit and 64-bit parsers are held to the
 * same kind of table.
 */
#include "Common/Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(StringUtilsTest, SplitStringKeepsEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(SplitString("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(SplitString("a,", ','), (Pieces{"a", ""}));
    EXPECT_EQ(SplitString(",a", ','), (Pieces{"", "a"}));
    EXPECT_EQ(SplitString(",", ','), (Pieces{"", ""}));
    EXPECT_EQ(SplitString("abc", ','), (Pieces{"abc"}));
    // One separator gives two empty pieces, but an empty text gives no piece at all.
    EXPECT_EQ(SplitString("", ','), Pieces{});
}

TEST(StringUtilsTest, SmallTextHelpers)
{
    EXPECT_EQ(Trim(" \t a b \n"), "a b");
    EXPECT_EQ(Trim("   "), "");
    // The explicit length is needed because the first byte is null, where a plain C string would
    // end.
    EXPECT_EQ(ToHexString(std::string("\x00\x0f\xab\xff", 4)), "000FABFF");
    EXPECT_EQ(ToHexString(""), "");
    EXPECT_EQ(LowercaseFirstChar("HelloWorld"), "helloWorld");
    EXPECT_EQ(LowercaseFirstChar(""), "");
    EXPECT_EQ(TextBeforeLastDot("Config.Section.Name"), "Config.Section");
    EXPECT_EQ(TextAfterLastDot("Config.Section.Name"), "Name");
    // Without a dot both functions return the whole text, whereas a dot at the end leaves an empty
    // last part.
    EXPECT_EQ(TextBeforeLastDot("NoDot"), "NoDot");
    EXPECT_EQ(TextAfterLastDot("NoDot"), "NoDot");
    EXPECT_EQ(TextAfterLastDot("trailing."), "");
    EXPECT_TRUE(EqualsIgnoreCase("Volumes", "vOLUMES"));
    EXPECT_FALSE(EqualsIgnoreCase("Volume", "Volumes"));
}

TEST(StringUtilsTest, FormatDurationPicksTheUnit)
{
    // The unit is the largest in which the value reaches 1, and two decimals are written unless
    // they round to zero: 0.25 gives "250ms", 1.5 gives "1.50s" and 90.004 gives "90s". Zero is
    // written in seconds, and values below one nanosecond stay in nanoseconds, as in "0.10ns".
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2s"},           {1.5, "1.50s"},       {0.25, "250ms"},   {0.0, "0s"},
        {0.0000015, "1.50us"}, {0.000000002, "2ns"}, {1e-10, "0.10ns"}, {90.004, "90s"},
    };
    for (const auto& [seconds, text] : cases)
    {
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
    }
}

// Expected results of parsing: a value, or nullopt for a refused text.
template <typename Int>
struct ParseCase
{
    const char* text;
    std::optional<Int> value;
};

// Int is deduced from both the function and the table, so the two must agree on the type.
template <typename Int>
void ExpectParses(bool (*parse)(std::string_view, Int&), const std::vector<ParseCase<Int>>& cases)
{
    for (const auto& c : cases)
    {
        Int value = 0;
        EXPECT_EQ(parse(c.text, value), c.value.has_value()) << c.text;
        // After a refusal the content of value is not checked, only the false result.
        if (c.value)
        {
            EXPECT_EQ(value, *c.value) << c.text;
        }
    }
}

TEST(StringUtilsTest, TryParseInt32AcceptsExactlyTheSignedRange)
{
    // One sign, leading zeros and decimal digits are accepted; blanks, a second sign and hex are
    // not. 4294967295 and 4294967296 would turn into -1 and 0 if cut to 32 bits, so they show that
    // the range is checked on the full number.
    const std::vector<ParseCase<std::int32_t>> cases = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967295", std::nullopt},
        {"-4294967295", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
    };
    ExpectParses(TryParseInt32, cases);
}

TEST(StringUtilsTest, TryParseInt64AcceptsExactlyTheSignedRange)
{
    // 18446744073709551615 still fits an unsigned 64-bit number and would read as -1, while
    // 99999999999999999999 overflows even that.
    const std::vector<ParseCase<std::int64_t>> cases = {
        {"4294967295", 4294967295LL},
        {"-4294967296", -4294967296LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-", std::nullopt},
        {"12.5", std::nullopt},
    };
    ExpectParses(TryParseInt64, cases);
}

} // namespace
