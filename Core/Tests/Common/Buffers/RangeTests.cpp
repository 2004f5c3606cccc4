/*
 * Checks the read-only views over memory: bounds of sub-ranges, typed reads, byte-wise comparison
 * and the null checks of the copy helper. The views point into the caller's bytes, so the tests
 * compare addresses as well as contents. Limits are tried at the last valid offset, one past it
 * and near the largest size_t, where offset plus length would wrap.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Utils/MemorySafety.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RangeTestsLocal {

namespace {

constexpr std::size_t MaxSize = std::numeric_limits<std::size_t>::max();

TEST(RangeTest, SubRangeViewsTheGivenPart)
{
    const std::string text = "abcdef";
    const MemRange whole(text.data(), text.size());
    const MemRange middle(whole, 2, 3);
    EXPECT_EQ(middle.GetBegin(), text.data() + 2);
    EXPECT_EQ(middle.ToStringView(), "cde");
    // An offset equal to the size is valid and gives an empty range; offset 7 in the next test is
    // the first one refused, even with length 0.
    EXPECT_TRUE(MemRange(whole, 6, 0).IsEmpty());
}

TEST(RangeTest, SubRangePastTheEndFailsWithItsArguments)
{
    const std::string text = "abcdef";
    const MemRange whole(text.data(), text.size());
    struct Case
    {
        std::size_t offset;
        std::size_t length;
    };
    // The last two would wrap around if offset plus length were computed naively.
    for (const Case& c : {Case{4, 3}, Case{7, 0}, Case{1, MaxSize}, Case{MaxSize, 2}})
    {
        try
        {
            MemRange(whole, c.offset, c.length);
            ADD_FAILURE() << c.offset << " " << c.length;
        }
        catch (const ExceptionWrapper<std::out_of_range>& e)
        {
            EXPECT_STREQ(e.GetWhat(), "Offset and length exceed the original range's size");
            // The wrapper records offset, length and the original size, in that order and as
            // decimal text.
            const std::vector<std::string> expected = {std::to_string(c.offset),
                                                       std::to_string(c.length), "6"};
            EXPECT_EQ(e.arguments, expected);
        }
    }
}

TEST(RangeTest, VerifySizeNeedsTheWholeWidthBeforeTheEnd)
{
    const char bytes[8] = {};
    const MemRange range(bytes, sizeof(bytes));
    EXPECT_NO_THROW(range.VerifySize<std::uint64_t>(0));
    EXPECT_NO_THROW(range.VerifySize<std::int64_t>(0));
    // A value fits when offset plus its width stays within the 8 bytes: 4 + 4 and 7 + 1 just do,
    // while 5 + 4 does not.
    EXPECT_NO_THROW(range.VerifySize<unsigned int>(4));
    EXPECT_NO_THROW(range.VerifySize<unsigned char>(7));
    EXPECT_THROW(range.VerifySize<std::uint64_t>(1), std::bad_cast);
    EXPECT_THROW(range.VerifySize<unsigned int>(5), std::bad_cast);
    EXPECT_THROW(range.VerifySize<unsigned char>(8), std::bad_cast);
    EXPECT_THROW(range.VerifySize<unsigned char>(9), std::bad_cast);
    // MaxSize + 1 wraps to 0, so adding the width to the offset without care would accept this.
    EXPECT_THROW(range.VerifySize<unsigned char>(MaxSize), std::bad_cast);
    EXPECT_THROW(MemRange().VerifySize<unsigned char>(0), ExceptionWrapper<std::bad_cast>);
}

TEST(RangeTest, ReadTakesLittleEndianNumbersAtAnyOffset)
{
    const char bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const MemRange range(bytes, sizeof(bytes));
    // The lowest address holds the lowest byte: 01 02 03 04 from offset 1 reads as 0x04030201. The
    // 64-bit read ends exactly at 1 + 8 = 9, and from offset 2 it would need a tenth byte.
    EXPECT_EQ(range.Read<std::uint32_t>(1), 0x04030201u);
    EXPECT_EQ(range.Read<std::uint64_t>(1), 0x0807060504030201ull);
    EXPECT_THROW(range.Read<std::uint64_t>(2), std::bad_cast);
}

TEST(SafeMemcpyTest, CopiesAndRefusesNullPointers)
{
    char destination[4] = {};
    // The count of 4 includes the terminating zero, which the string comparison below relies on.
    SafeMemcpy(destination, "abc", 4);
    EXPECT_STREQ(destination, "abc");

    const char* nullSource = nullptr;
    char* nullDestination = nullptr;
    // Null pointers are accepted only together with a count of 0; a single byte is enough to make
    // either one an error.
    EXPECT_NO_THROW(SafeMemcpy(nullDestination, nullSource, 0));
    EXPECT_NO_THROW(SafeMemcpy(destination, nullSource, 0));
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one braced list.
    for (auto copy : {+[](char* d) { SafeMemcpy(d, static_cast<const char*>(nullptr), 1); },
                      +[](char*) { SafeMemcpy(static_cast<char*>(nullptr), "x", 1); }})
    {
        try
        {
            copy(destination);
            ADD_FAILURE() << "no exception";
        }
        catch (const ExceptionWrapper<AssertionFailedException>& e)
        {
            EXPECT_STREQ(e.GetWhat(), "SafeMemcpy: Null pointer provided");
        }
    }
    EXPECT_STREQ(destination, "abc");
}

TEST(BufferTest, CompareOrdersBytesAsUnsignedAndShorterFirst)
{
    struct Case
    {
        std::string left;
        std::string right;
        int sign;
    };
    // As signed char, "\x80" would be negative and sort before "\x01"; as unsigned bytes it is 128
    // against 1. The explicit length 2 keeps the embedded zero, making that text longer than "a".
    const std::vector<Case> cases = {
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0},    {"", "", 0},
        {"", "a", -1},     {"b", "abc", 1},  {"\x01", "\x80", -1}, {std::string("a\0", 2), "a", 1},
    };
    for (const Case& c : cases)
    {
        const Buffer left(c.left.data(), c.left.size());
        const int result = left.Compare(MemRange(c.right.data(), c.right.size()));
        // Only the sign is compared here, because the table does not fix the size of a nonzero
        // result.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " vs " << c.right;
    }
    const std::string ab = "ab";
    // When one side is a prefix of the other, the result must be exactly -1 or 1.
    EXPECT_EQ(Buffer(ab.data(), 2).Compare(MemRange("abc", 3)), -1);
    EXPECT_EQ(Buffer("abc", 3).Compare(MemRange(ab.data(), 2)), 1);
}

TEST(BufferTest, ReadAccessorsReflectTheFields)
{
    const std::string text = "hello";
    Buffer buffer(text.data(), text.size());
    EXPECT_EQ(buffer.GetBegin(), text.data());
    EXPECT_EQ(buffer.GetEnd(), text.data() + 5);
    EXPECT_EQ(buffer.GetSize(), 5u);
    EXPECT_FALSE(buffer.IsEmpty());
    EXPECT_EQ(buffer.GetMemRange().ToStringView(), "hello");
    const Buffer empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetBegin(), nullptr);
}

} // namespace

} // namespace RangeTestsLocal
