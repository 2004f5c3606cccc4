#include "ConfigManager/SettingConverters.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/FormatDataSize.h"
#include "ThrownError.h"

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SettingConvertersTestLocal {

using namespace Config;

namespace {

using TextCases = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(SettingConvertersTest, TrimAndLowerCase)
{
    const TextCases cases = {
        {"  MiXeD\t\n", "mixed"}, {"", ""}, {" \t ", ""}, {"In Between", "in between"}};
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(TrimAndLowerCase(text), expected) << text;
    }
}

TEST(SettingConvertersTest, BooleanWords)
{
    const TextCases cases = {
        {"YES", "1"}, {"yes", "1"}, {"True", "1"},  {"no", "0"}, {"FALSE", "0"},
        {"1", "1"},   {"0", "0"},   {"Off", "off"}, {"2", "2"},  {" yes", " yes"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(ConvertBooleanWord(text, "context"), expected) << text;
    }
}

TEST(SettingConvertersTest, ThreeStateWords)
{
    const TextCases cases = {
        {"false", "2"}, {"No", "2"}, {"0", "2"}, {"true", "1"},
        {"YES", "1"},   {"1", "1"},  {"2", "2"}, {"Unset", "unset"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(ConvertOptionalBooleanWord(text, ""), expected) << text;
    }
}

TEST(SettingConvertersTest, DataSizesToBytes)
{
    const TextCases binary = {{"64M", "67108864"}, {"64MiB", "67108864"},
                              {"10KB", "10240"},   {"1 GiB", "1073741824"},
                              {"7", "7"},          {"", "0"}};
    for (const auto& [text, expected] : binary)
    {
        EXPECT_EQ(ConvertBinaryDataSize(text, "ignored"), expected) << text;
    }
    const TextCases decimal = {{"64MB", "64000000"}, {"10K", "10000"}, {"2 T", "2000000000000"}};
    for (const auto& [text, expected] : decimal)
    {
        EXPECT_EQ(ConvertDecimalDataSize(text, "ignored"), expected) << text;
    }
}

TEST(SettingConvertersTest, UnreadableDataSizesThrowTheParsersError)
{
    const auto binaryInDecimal =
        CatchAs<InvalidArgumentException>([] { ConvertDecimalDataSize("64MiB", ""); });
    ASSERT_TRUE(binaryInDecimal);
    EXPECT_EQ(binaryInDecimal->message, "Decimal parse requested but binary value was supplied: ");
    for (const auto* text : {"1.5G", "abc", "-1M", "12X"})
    {
        EXPECT_TRUE(CatchAs<InvalidArgumentException>([&] { ConvertBinaryDataSize(text, ""); }))
            << text;
    }
}

TEST(SettingConvertersTest, BytesToDisplaySizes)
{
    const TextCases cases = {
        {"1048576", "1MiB"},
        {"67108864", "64MiB"},
        {"+2048", "2KiB"},
        {"1024", "1KiB"},
        {"1536", "1536B"},
        {"1000", "1000B"},
        {"0", "0B"},
        {"1152921504606846976", "1EiB"},
        {"18446744073709551615", "18446744073709551615B"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(FormatBinaryDataSize(text), expected) << text;
    }
    for (const auto* text : {"", "abc", "1.5", "64M", "18446744073709551616"})
    {
        EXPECT_THROW(FormatBinaryDataSize(text), boost::bad_lexical_cast) << text;
    }
}

TEST(FormatDataSizeTest, DecimalUnits)
{
    EXPECT_EQ(FormatDataSize(10000000, true), "10MB");
    EXPECT_EQ(FormatDataSize(1500, true), "1500B");
    EXPECT_EQ(FormatDataSize(1024, true), "1024B");
    EXPECT_EQ(FormatDataSize(0, true), "0B");
    EXPECT_EQ(FormatDataSize(1000000000000000000ull, true), "1EB");
    EXPECT_EQ(FormatDataSize(256ull << 20, false), "256MiB");
}

} // namespace SettingConvertersTestLocal
