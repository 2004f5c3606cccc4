/*
 * Pins down ToNfd: composed characters are split into base and marks, text already in that form
 * returns unchanged, and ill-formed UTF-8 is refused only when the text also holds something to
 * decompose. ICU's own composition serves as an independent check of the results. The last test
 * calls one normalizer from several threads at once.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/UnicodeNormalizer.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Composes with ICU directly, not through the class under test. It suits valid text only, since
// fromUTF8 replaces ill-formed bytes with U+FFFD.
std::string ToNfc(const std::string& utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string result;
    nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status).toUTF8String(result);
    EXPECT_TRUE(U_SUCCESS(status));
    return result;
}

// GoogleTest builds a new fixture for each test, so no normalizer state carries over from one to
// the next.
class UnicodeNormalizerTest : public ::testing::Test
{
protected:
    UnicodeNormalizer normalizer;
};

} // namespace

TEST_F(UnicodeNormalizerTest, DecomposesComposedCharacters)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    // Decomposition has to go all the way down: U+1EA5 first gives U+00E2 and U+0301, and U+00E2
    // then gives a and U+0302. In the reordering case the dot below (U+0323) has a lower combining
    // class than the acute (U+0301) and so goes first. The NUL case passes explicit lengths
    // because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"\xC3\xA9", "e\xCC\x81"}, // U+00E9
        {"/Caf\xC3\xA9/na\xC3\xAFve/\xC3\x85.txt", "/Cafe\xCC\x81/nai\xCC\x88ve/A\xCC\x8A.txt"},
        {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},                    // Hangul U+AC00
        {"a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81"},                      // marks reordered
        {"\xE1\xBA\xA5", "a\xCC\x82\xCC\x81"},                           // U+1EA5, two marks
        {std::string("x\0\xC3\xA9", 4), std::string("x\0e\xCC\x81", 5)}, // NUL kept
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(normalizer.ToNfd(c.input), c.expected) << c.input;
    }
}

TEST_F(UnicodeNormalizerTest, StableTextComesBackByteForByte)
{
    for (const std::string& text :
         {std::string(), std::string("plain/ascii path.txt"), std::string("e\xCC\x81"),
          std::string("\xE6\x97\xA5\xE6\x9C\xAC"), std::string("\xF0\x9F\x98\x80")})
    {
        EXPECT_EQ(normalizer.ToNfd(text), text);
    }
}

TEST_F(UnicodeNormalizerTest, RoundTripsThroughComposition)
{
    // The first literal is split after \x9C because a hex escape would also swallow the b and e
    // that follow.
    const std::vector<std::string> texts = {
        "R\xC3\xA9sum\xC3\xA9/\xC3\x9C"
        "ber/\xC3\xB1o\xC3\xB1o",
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
        "A\xCC\x8A"
        "ngstr\xC3\xB6m",
    };
    for (const std::string& text : texts)
    {
        const std::string nfd = normalizer.ToNfd(text);
        // Normalizing twice changes nothing, and composed and decomposed spellings of one text end
        // in the same bytes.
        EXPECT_EQ(normalizer.ToNfd(nfd), nfd);
        EXPECT_EQ(ToNfc(nfd), ToNfc(text));
        EXPECT_EQ(normalizer.ToNfd(ToNfc(text)), nfd);
    }
}

TEST_F(UnicodeNormalizerTest, InvalidUtf8IsRefusedWhenItWouldBeRewritten)
{
    // Each of these would otherwise become U+FFFD and clash with any other bad name.
    for (const std::string& text :
         {std::string("\xC3\xA9\xFF"), std::string("\xC3\xA9/\xC0\xAF"),
          std::string("\xC3\xA9\xED\xA0\x80"), std::string("caf\xC3\xA9\xC3")})
    {
        // Each input has a valid U+00E9 that must be rewritten, next to the ill-formed bytes.
        EXPECT_THROW(normalizer.ToNfd(text), InvalidArgumentException);
    }
}

TEST_F(UnicodeNormalizerTest, InvalidUtf8ThatIsStablePassesThroughUnchanged)
{
    for (const std::string& text : {std::string("abc\xFF"), std::string("\xC0\xAF"),
                                    std::string("e\xCC\x81\xC3"), std::string("\xED\xA0\x80")})
    {
        // The same kinds of ill-formed bytes as in the refused inputs, but with nothing to
        // decompose around them.
        EXPECT_EQ(normalizer.ToNfd(text), text);
    }
}

TEST_F(UnicodeNormalizerTest, ServesConcurrentCallers)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed, and the slots are read only
    // after every join.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
            {
                failures[t] +=
                    normalizer.ToNfd("dir/\xC3\xA9t\xC3\xA9") != "dir/e\xCC\x81te\xCC\x81";
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
