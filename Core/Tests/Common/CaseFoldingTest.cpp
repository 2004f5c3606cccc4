#include "Common/Unicode/CaseFolding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// The comparison's definition: the lower-cased texts, code point by code point. Lower-cased
// text is well-formed UTF-8, whose byte order is its code point order.
int ReferenceCompare(std::string_view a, std::string_view b)
{
    return Sign(ToLowerUtf8(a).compare(ToLowerUtf8(b)));
}

TEST(CaseFoldingTest, ToLowerUtf8MapsLettersAndReplacesIllFormedSequences)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Hello World 123", "hello world 123"},
        {"@[`{", "@[`{"},                                         // neighbours of the ASCII letters
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"}, // ÄÖÜ
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"}, // ΣΑΣ, no final-sigma rule
        {"\xE2\x84\xAA", "k"},                                    // KELVIN SIGN
        {"\xC4\xB0", "i"},                                        // LATIN CAPITAL I WITH DOT ABOVE
        {"\xC3\x9F", "\xC3\x9F"},                 // sharp s has no simple upper/lower pair
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // DESERET CAPITAL LONG I, 4 bytes
        {"A\xFF"
         "B",
         "a?b"},         // invalid byte
        {"A\xC3", "a?"}, // truncated at the end
        {"\xE2\x84"
         "A",
         "?a"},                  // truncated before an ASCII byte
        {"\xED\xA0\x80", "???"}, // encoded surrogate
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(ToLowerUtf8(testCase.input), testCase.expected) << testCase.input;
    }
}

TEST(CaseFoldingTest, CompareIgnoreCaseOrdersByLowerCasedCodePoints)
{
    struct Case
    {
        std::string a;
        std::string b;
        int expected;
    };
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ABC", 0},
        {"abc", "ABD", -1},
        {"ABD", "abc", 1},
        {"abc", "AB", 1},
        {"[", "a", -1}, // '[' lies between 'Z' and 'a': lower-casing puts it before 'a'
        {"_", "A", -1},
        {"a very long name that differs LATE", "A VERY LONG NAME THAT DIFFERS late", 0},
        {"a very long name that differs laTe!", "A VERY LONG NAME THAT DIFFERS lAtE", 1},
        {"0123456789abcdefX", "0123456789ABCDEFy", -1},
        {"\xC3\x84pfel", "\xC3\xA4PFEL", 0},
        {"\xE2\x84\xAAx", "ky", -1}, // KELVIN SIGN equals 'k' after lower-casing
        {"12345678\xE2\x84\xAA", "12345678K", 0},
        {"12345678\xE2\x84\xAA", "12345678l", -1},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", 1},
        {"a\xFF"
         "b",
         "A?B", 0},
        {"a\xFF", "a", 1},
        {"\xC3\xA9", "z", 1}, // code point order, not locale order
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(Sign(CompareIgnoreCaseUtf8(testCase.a, testCase.b)), testCase.expected)
            << testCase.a << " | " << testCase.b;
        EXPECT_EQ(Sign(CompareIgnoreCaseUtf8(testCase.b, testCase.a)), -testCase.expected)
            << testCase.b << " | " << testCase.a;
        EXPECT_EQ(ReferenceCompare(testCase.a, testCase.b), testCase.expected)
            << testCase.a << " | " << testCase.b;
    }
}

// The ASCII fast path must give exactly the result of the full path: random texts with mixed
// case, punctuation around the letters, non-ASCII and ill-formed bytes at every position.
TEST(CaseFoldingTest, FastPathAgreesWithLowerCasedComparisonOnRandomTexts)
{
    const std::vector<std::string> alphabet = {
        "a",        "A",        "z",    "Z",    "k",        "K",    "@",
        "[",        "`",        "{",    "0",    "_",        "\x7F", "\xE2\x84\xAA",
        "\xC3\x84", "\xC3\xA4", "\xFF", "\xC3", "\xC4\xB0", "i"};
    std::mt19937 random(12345);
    auto randomText = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
        {
            // Mostly ASCII letters, so that long equal prefixes exercise the word-wise loop.
            const size_t pick = random() % 8 < 6 ? random() % 4 : random() % alphabet.size();
            text += alphabet[pick];
        }
        return text;
    };
    for (int round = 0; round < 20000; ++round)
    {
        const std::string a = randomText(random() % 40);
        std::string b = a;
        // Derive b from a by a few edits so that most pairs share a long prefix.
        const int edits = static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits && !b.empty(); ++edit)
        {
            const size_t at = random() % b.size();
            b.replace(at, 1, alphabet[random() % alphabet.size()]);
        }
        if (random() % 4 == 0)
        {
            b.resize(random() % (b.size() + 1));
        }
        ASSERT_EQ(Sign(CompareIgnoreCaseUtf8(a, b)), ReferenceCompare(a, b)) << a << " | " << b;
    }
}
} // namespace
