/*
 * Checks the standard and URL variants of Base64 against known vectors, random round trips and
 * malformed text. Standard output is padded, and its multi-line form breaks lines with CRLF; URL
 * output has no padding. The decoders differ in the same way: the standard one skips white space
 * but insists on padding, while the URL one rejects white space and takes padding as optional but,
 * if present, complete.
 */
#include "Common/Utils/Base64.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {
struct Vector
{
    std::string bytes;
    std::string standard;
    std::string url;
};

// The bytes FB FF produce sextets 62 and 63, the two places where the alphabets differ. The row of
// zero bytes passes its length, as a plain literal would end at the first one.
const std::vector<Vector> Rfc4648Vectors = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
};

TEST(Base64Test, EncodesAndDecodesKnownVectors)
{
    for (const auto& vector : Rfc4648Vectors)
    {
        // All vectors encode to fewer than 72 characters, so the multi-line form has no break and
        // equals the single-line one.
        EXPECT_EQ(Base64Encode(vector.bytes), vector.standard);
        EXPECT_EQ(Base64EncodeSingleLine(vector.bytes), vector.standard);
        EXPECT_EQ(Base64UrlEncode(vector.bytes), vector.url);
        EXPECT_EQ(Base64Decode(vector.standard), vector.bytes);
        EXPECT_EQ(Base64UrlDecode(vector.url), vector.bytes);
    }
}

TEST(Base64Test, MultiLineEncodingBreaksAfterEvery72Characters)
{
    const std::string hundred(100, '\x5A');
    const std::string text = Base64Encode(hundred);
    // 100 bytes make 34 groups, or 136 characters: a line of 72, CRLF, then 64 with no break after
    // them.
    ASSERT_EQ(text.size(), 136u + 2u);
    EXPECT_EQ(text.find("\r\n"), 72u);
    // Starting at 73 skips the '\r' of the first break, so only a second one could be found.
    EXPECT_EQ(text.find("\r\n", 73), std::string::npos);
    EXPECT_EQ(Base64EncodeSingleLine(hundred).find_first_of("\r\n"), std::string::npos);

    // A full last line is broken too.
    const std::string full = Base64Encode(std::string(54, 'x'));
    // 54 bytes fill exactly 72 characters, and the break adds two.
    EXPECT_EQ(full.size(), 74u);
    EXPECT_EQ(full.substr(72), "\r\n");
}

TEST(Base64Test, RoundTripsEveryLengthInEveryVariant)
{
    std::mt19937 random(7);
    // Covers all three remainders of length modulo 3, and up to five line breaks: 299 bytes give
    // 400 characters.
    for (std::size_t length = 0; length < 300; ++length)
    {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
        {
            byte = static_cast<char>(random());
        }
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << length;
        EXPECT_EQ(Base64Decode(Base64EncodeSingleLine(bytes)), bytes) << length;
        EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)), bytes) << length;
        const std::string url = Base64UrlEncode(bytes);
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
    }
}

TEST(Base64Test, StandardDecodingSkipsWhiteSpaceAnywhere)
{
    EXPECT_EQ(Base64Decode(" Zm\t9v\r\nYm Fy\n"), "foobar");
    // White space may even separate the two padding signs.
    EXPECT_EQ(Base64Decode("Zm9vYg= =\r\n"), "foob");
    EXPECT_EQ(Base64UrlDecode("Zm9vYg=="), "foob") << "padding is accepted";
}

TEST(Base64Test, MalformedTextIsADataFormatError)
{
    struct Case
    {
        std::string text;
        // Selects the decoder, since the same text can be right for one and wrong for the other:
        // "Zg" decodes to "f" as URL text but lacks its padding as standard text.
        bool url;
    };
    const std::vector<Case> cases = {
        {"Zm9v!", false},                     // outside the alphabet
        {"Zm9v-_", false},                    // URL characters in standard text
        {"Zm9v+/", true},                     // standard characters in URL text
        {"Zm9v YmFy", true},                  // white space is not skipped in URL text
        {"Zg", false},                        // standard text must be padded
        {"Zg=", false},                       // incomplete padding
        {"Zg=", true},                        // incomplete padding, even where padding is optional
        {"Z", true},                          // one sextet holds no byte
        {"Zm9vY", false},    {"=Zg=", false}, // padding in the first place
        {"Z===", false},                      // padding in the second place
        {"Zg===", false},                     // too much padding
        {"Zg==Zg==", false},                  // data after the padding
        {"Zg==\x80", false},
    };
    for (const auto& testCase : cases)
    {
        const auto decode = [&] {
            return testCase.url ? Base64UrlDecode(testCase.text) : Base64Decode(testCase.text);
        };
        EXPECT_THROW(decode(), Poco::DataFormatException) << testCase.text;
    }
}
} // namespace
