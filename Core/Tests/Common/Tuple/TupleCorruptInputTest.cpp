#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleComparator.h"
#include "Common/Tuple/TupleElementProto.h"
#include "TupleTestUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleCorruptInputTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

namespace {
// Every reading operation over the bytes: each either succeeds or throws one of the tuple's
// errors. Run under the address sanitizer, any read past the exact heap block fails the test.
void ReadEverything(const ExactBytes& bytes)
{
    const ConstTuple tuple = bytes.View();
    const ConstTuple other(bytes.Data(), bytes.Size());
    try
    {
        tuple.ToString();
    }
    catch (const std::out_of_range&)
    {}
    try
    {
        for (std::uint64_t i = 0; i < tuple.Count(); ++i)
        {
            tuple.Get(i).ToString();
            tuple.SubTuple(i).ToString();
        }
    }
    catch (const std::out_of_range&)
    {}
    for (const bool caseSensitive : {true, false})
    {
        try
        {
            tuple.Compare(other, caseSensitive);
        }
        catch (const std::out_of_range&)
        {}
        catch (const InvalidArgumentException&)
        {}
    }
    try
    {
        for (TupleElementIterator it(tuple); !it.IsEnd(); it.Next())
        {
            it.Get();
        }
    }
    catch (const std::out_of_range&)
    {}
}
} // namespace

TEST(TupleCorruptInput, LengthFieldsPastTheEndAreRefused)
{
    const char* const cases[] = {
        "01",                            // text without its length field
        "01 05",                         // text with half a length field
        "01 05 00 61 62",                // text shorter than its length
        "01 02 00 61 62",                // text without its 0 byte
        "01 00 00 61 62",                // measured text without any 0 byte
        "0D 03 61 62 63",                // 8-bit text without its 0 byte
        "0E FF FF FF FF 61",             // 32-bit text claiming 4 GiB
        "07 03 00 02 01",                // sub-tuple shorter than its length
        "0F 01",                         // 8-bit sub-tuple without payload
        "10 00 00 00 80 02",             // 32-bit sub-tuple claiming 2 GiB
        "08 FF FF AB",                   // bytes shorter than their length
        "11 02 AB",                      // 8-bit bytes shorter than their length
        "12 02 00 00",                   // 32-bit bytes with a short length field
        "02",                            // uint8 without its byte
        "03 01 00 00",                   // uint32 short by one byte
        "04 01 00 00 00 00 00 00",       // uint64 short by one byte
        "05 01 00 00 00 00 00 01",       // version short by one byte
        "06 00 11 22 33 44 55 66 77 88", // uuid short by seven bytes
        "02 01 08 05 00 AB",             // a good element, then a bad one
    };
    for (const char* hex : cases)
    {
        SCOPED_TRACE(hex);
        const ExactBytes bytes(FromHex(hex));
        const ConstTuple tuple = bytes.View();
        ExpectThrowWith<std::out_of_range>([&] { tuple.Count(); },
                                           "Tuple element runs past the end of the tuple");
        EXPECT_THROW(tuple.ToString(), std::out_of_range);
        EXPECT_THROW(tuple.Compare(tuple), std::out_of_range);
        const Tuple longer = MakeTuple(std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{1});
        EXPECT_THROW(TupleComparator()(tuple, longer), std::out_of_range);
        EXPECT_THROW(TupleIComparator()(longer, tuple), std::out_of_range);
        // A failed count leaves the cache unknown: asking again throws again.
        EXPECT_THROW(tuple.Count(), std::out_of_range);
    }
}

TEST(TupleCorruptInput, CorruptSubTupleIsCaughtInsideItsOwnBounds)
{
    // The outer sub-tuple is well-formed; the text inside it claims 5 bytes of the 2 it holds,
    // and the bytes after the sub-tuple would satisfy it if the reader looked past its bounds.
    const ExactBytes bytes(FromHex("0F 03 01 05 00 61 62 63 64 65 00"));
    const ConstTuple tuple = bytes.View();
    // The byte after the sub-tuple has an unknown code and ends the walk.
    EXPECT_EQ(tuple.Count(), 2u);
    EXPECT_THROW(tuple.ToString(), std::out_of_range);
    const ConstTuple first(bytes.Data(), 5);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_THROW(first.ToString(), std::out_of_range);
    EXPECT_THROW(first.Compare(MakeTuple(MakeTuple("abcde"s))), std::out_of_range);
    EXPECT_THROW(ConstTuple(first.Get(0).AsMemRange()).Get(0), std::out_of_range);
}

TEST(TupleCorruptInput, UnknownCodeEndsTheWalk)
{
    // Code 0x14 is unknown: it counts as an element and nothing after it is read, even a
    // length field that reaches past the end.
    const ExactBytes bytes(FromHex("02 07 14 07 FF FF 02"));
    const ConstTuple tuple = bytes.View();
    EXPECT_EQ(tuple.Count(), 2u);
    EXPECT_EQ(tuple.ToString(), "(7)");
    EXPECT_EQ(tuple.Get(1).GetType(), TupleElementType::Invalid);
    ExpectThrowWith<std::out_of_range>([&] { tuple.Get(2); }, "elementIndex too big");
    EXPECT_EQ(tuple.SubTuple(2).GetSize(), 0u);
    EXPECT_EQ(TupleElementProto::GetSize(bytes.Data() + 2, bytes.Size() - 2), 0u);
}

TEST(TupleCorruptInput, TruncationsOfValidTuplesNeverReadPastTheirEnd)
{
    const std::string sub = BytesOf(MakeAdaptiveTuple("inner"s, std::uint64_t{5}));
    const Tuple full =
        MakeTuple("name"s, std::uint8_t{1}, std::uint32_t{2}, std::uint64_t{3}, Version(7, 9),
                  ConstTuple(sub), MemRange(sub.data(), sub.size()), TupleElement::Max());
    const Tuple adaptive =
        MakeAdaptiveTuple("name"s, ConstTuple(sub), MemRange(sub.data(), sub.size()), "x"s);
    for (const Tuple* source : {&full, &adaptive})
    {
        const std::string bytes = BytesOf(*source);
        for (std::size_t length = 0; length <= bytes.size(); ++length)
        {
            SCOPED_TRACE(length);
            ReadEverything(ExactBytes(bytes.substr(0, length)));
        }
    }
}

TEST(TupleCorruptInput, RandomBytesGiveOnlyTupleErrors)
{
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> code(0, 20);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes;
        const int size = length(random);
        for (int i = 0; i < size; ++i)
        {
            // Mostly small values, so that codes and short lengths are common.
            bytes += static_cast<char>(i % 3 == 0 ? code(random) : byte(random) % 8);
        }
        ReadEverything(ExactBytes(bytes));
    }
}

} // namespace TupleCorruptInputTestLocal
