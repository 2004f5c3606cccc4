#include "Common/Unicode/Utf8CodePointCount.h"
#include "Common/Utils/WipeMemory.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {
TEST(Utf8TextTest, CountsCodePointsAndEachIllFormedSequenceOnce)
{
    struct Case
    {
        std::string text;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", 3}, // 2-, 3- and 4-byte sequences
        {"a\xFF"
         "b",
         3},
        {"\xE2\x82", 1}, // truncated sequence
        {"\xE2\x82"
         "a",
         2},
        {"\xED\xA0\x80", 3}, // encoded surrogate
        {std::string("a\0b", 3), 3},
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(Utf8CodePointCount(testCase.text), testCase.expected) << testCase.text;
    }
}

TEST(Utf8TextTest, WipeMemoryZeroesExactlyTheRange)
{
    std::vector<unsigned char> bytes(16, 0xAB);
    WipeMemory(bytes.data() + 2, 12);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        EXPECT_EQ(bytes[i], (i < 2 || i >= 14) ? 0xAB : 0) << i;
    }
    WipeMemory(nullptr, 0);
}

// A secret in the string object's own buffer: the assignment of a longer value would leave its
// tail there.
TEST(Utf8TextTest, AReplacedSecretLeavesNothingInTheStringsBuffer)
{
    const std::string secret = "0123456789abcde";
    alignas(std::string) unsigned char storage[sizeof(std::string)];
    auto* held = new (storage) std::string(secret);
    ASSERT_EQ(held->capacity(), secret.size());
    ReplaceSecret(*held, std::string(64, 'x'));
    EXPECT_EQ(*held, std::string(64, 'x'));
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
    EXPECT_EQ(bytes.find("bcde"), std::string::npos);
    held->~basic_string();

    // A shorter value put where a longer one was: the room after it is wiped too.
    std::string shrunk(40, 's');
    shrunk.assign(3, 'n');
    WipeMemory(shrunk);
    EXPECT_EQ(std::string(shrunk.data(), shrunk.capacity()), std::string(shrunk.capacity(), '\0'));
}
} // namespace
