/*
 * Checks the read-only view of an encoded tuple: counting, comparing, printing, element access,
 * sub-ranges and iteration. Tuples built with MakeTuple supply the bytes, and views are then taken
 * of them or of plain memory and strings. Bad positions must raise std::out_of_range with a useful
 * text.
 */
#include "Common/Tuple/ConstTuple.h"

#include "Common/Tuple/Tuple.h"
#include "TupleTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConstTupleTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

TEST(ConstTuple, EmptyTuple)
{
    const ConstTuple empty;
    EXPECT_EQ(empty.Count(), 0u);
    EXPECT_EQ(empty.ToString(), "()");
    EXPECT_EQ(empty.Compare(ConstTuple()), 0);
    // A tuple with no elements sorts before one that holds even the smallest element.
    EXPECT_LT(empty.Compare(MakeTuple(TupleElement::Min())), 0);
    EXPECT_GT(MakeTuple(TupleElement::Min()).Compare(empty), 0);
    EXPECT_EQ(empty.SubTuple(0).GetSize(), 0u);
    EXPECT_THROW(empty.Get(0), std::out_of_range);
    EXPECT_TRUE(TupleElementIterator(empty).IsEnd());
}

TEST(ConstTuple, GetAndSubTupleBounds)
{
    const Tuple tuple = MakeTuple(std::uint8_t{7}, "ab"s, std::uint32_t{3});
    EXPECT_EQ(tuple.Get(1).TextAsString(), "ab");
    ExpectThrowWith<std::out_of_range>([&] { tuple.Get(3); }, "elementIndex too big");
    ExpectThrowWith<std::out_of_range>([&] { tuple.Get(3); }, "hexRepr:");
    ExpectThrowWith<std::out_of_range>([&] { tuple.Get(3); }, "0207010200616200");

    EXPECT_EQ(tuple.SubTuple(1).ToString(), "(\"ab\", 3)");
    // A start equal to the count is allowed and gives an empty view; one past that is refused.
    EXPECT_EQ(tuple.SubTuple(3).GetSize(), 0u);
    ExpectThrowWith<std::out_of_range>([&] { tuple.SubTuple(4); },
                                       "ConstTuple::Subtuple 'pos' param out of range");
    EXPECT_EQ(tuple.SubTuple(1, 1).ToString(), "(\"ab\")");
    EXPECT_EQ(tuple.SubTuple(0, 3).Compare(tuple), 0);
    EXPECT_EQ(tuple.SubTuple(3, 0).GetSize(), 0u);
    ExpectThrowWith<std::out_of_range>([&] { tuple.SubTuple(2, 2); },
                                       "ConstTuple::Subtuple param out of range");
    // In 64 bits, 1 plus this count wraps to 0, so a bounds check on the plain sum would let it
    // through.
    EXPECT_THROW(tuple.SubTuple(1, ~std::uint64_t{0}), std::out_of_range);
}

TEST(ConstTuple, IteratorWalksAndStopsAtTheEnd)
{
    const Tuple tuple = MakeTuple(std::uint8_t{7}, TupleElement::Max());
    TupleElementIterator it(tuple);
    EXPECT_EQ(it.Get().ScalarAsUint64(), 7u);
    it.Next();
    // The position is a byte offset: the 8-bit element takes two bytes, its type and its value.
    EXPECT_EQ(it.GetPosition(), 2u);
    EXPECT_EQ(it.Get().GetType(), TupleElementType::Max);
    it.Next();
    EXPECT_TRUE(it.IsEnd());
    ExpectThrowWith<std::out_of_range>(
        [&] { it.Get(); }, "TupleElementIterator past last element on key:(7, __max__)");
    it.Next();
    EXPECT_TRUE(it.IsEnd());
}

TEST(ConstTuple, ViewsFromRangesAndStrings)
{
    const std::string bytes = BytesOf(MakeTuple(std::uint8_t{1}, std::uint8_t{2}));
    MemRange range(bytes.data(), bytes.size());
    const ConstTuple fromRange(range);
    EXPECT_EQ(fromRange.Count(), 2u);
    // Moving from the range leaves it null and empty, while the view points at the same bytes.
    // Nothing is copied, so the string must outlive the views.
    const ConstTuple taken(std::move(range));
    EXPECT_EQ(taken.GetData(), bytes.data());
    EXPECT_EQ(range.GetSize(), 0u);
    EXPECT_EQ(range.GetData(), nullptr);
    const ConstTuple copy = taken;
    EXPECT_EQ(copy.ToString(), "(1, 2)");
    EXPECT_EQ(ConstTuple(bytes).Get(1).ScalarAsUint64(), 2u);
}

} // namespace ConstTupleTestLocal
