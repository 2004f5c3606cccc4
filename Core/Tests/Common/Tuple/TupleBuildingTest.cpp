/*
 * Checks how an owning tuple is built and changed, and what happens to its buffer. The buffer may
 * be larger than the encoded bytes in use, so the tests compare content, view size, buffer size
 * and block address separately. Setting, cutting, appending, joining, moving and assigning are
 * each followed by a look at the bytes or the printed form.
 */
#include "Common/Tuple/Tuple.h"
#include "TupleTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleBuildingTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

TEST(TupleBuilding, MakeTupleOfNothingAllocatesNothing)
{
    const Tuple tuple = MakeTuple();
    EXPECT_EQ(tuple.GetSize(), 0u);
    EXPECT_EQ(tuple.Count(), 0u);
    EXPECT_EQ(const_cast<Tuple&>(tuple).GetBuffer().GetSize(), 0u);
    EXPECT_EQ(const_cast<Tuple&>(tuple).GetBuffer().GetData(), nullptr);
}

TEST(TupleBuilding, MakeTupleAllocatesExactlyOnce)
{
    Tuple tuple = MakeTuple("key"s, std::uint32_t{4}, TupleElement::Empty());
    EXPECT_EQ(tuple.GetBuffer().GetSize(), tuple.GetSize());
    EXPECT_EQ(tuple.GetBuffer().GetData(), tuple.GetData());
    // The string takes a type byte, two length bytes, three characters and a closing zero; the
    // 32-bit number a type byte and four more; the empty element its type byte alone.
    EXPECT_EQ(tuple.GetSize(), 7u + 5 + 1);
}

TEST(TupleBuilding, SetPastTheEndPadsWithEmpty)
{
    Tuple tuple = MakeTuple(std::uint8_t{1});
    // Positions 1 and 2 do not exist yet and are filled with empty elements, the two 0C bytes.
    tuple.Set(3, TupleElement::FromUInt8(9));
    EXPECT_EQ(tuple.Count(), 4u);
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 01 0C 0C 02 09");

    Tuple appended = MakeTuple(std::uint8_t{1});
    // The adaptive form of a short string has a type byte of its own and one length byte instead
    // of two.
    appended.SetAdaptive(1, TupleElement::FromString("a"));
    EXPECT_EQ(ToHex(BytesOf(appended)), "02 01 0D 01 61 00");
}

TEST(TupleBuilding, SetReplacesInPlaceOrMovesTheRest)
{
    Tuple tuple = MakeTuple(std::uint32_t{1}, "tail"s);
    const char* block = tuple.GetData();
    tuple.Set(0, TupleElement::FromUInt32(2));
    // An element of the same size is overwritten where it stands, so the block does not move.
    EXPECT_EQ(tuple.GetData(), block);
    EXPECT_EQ(tuple.ToString(), "(2, \"tail\")");

    tuple.Set(0, TupleElement::FromString("longer"));
    // The string needs ten bytes where the number took five, so the buffer grows, to exactly the
    // new size.
    EXPECT_EQ(tuple.GetBuffer().GetSize(), tuple.GetSize());
    EXPECT_EQ(ToHex(BytesOf(tuple)), ToHex(BytesOf(MakeTuple("longer"s, "tail"s))));

    // A shorter element keeps the buffer and moves the following elements down.
    tuple.Set(0, TupleElement::FromUInt8(3));
    EXPECT_EQ(ToHex(BytesOf(tuple)), ToHex(BytesOf(MakeTuple(std::uint8_t{3}, "tail"s))));
    EXPECT_GT(tuple.GetBuffer().GetSize(), tuple.GetSize());

    tuple.SetAdaptive(1, TupleElement::FromString("t"));
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 03 0D 01 74 00");
    EXPECT_EQ(tuple.Count(), 2u);
}

TEST(TupleBuilding, SetCountCutsPadsOrEmpties)
{
    Tuple tuple = MakeTuple(std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3});
    tuple.SetCount(3);
    EXPECT_EQ(tuple.Count(), 3u);
    tuple.SetCount(2);
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 01 02 02");
    // The cut bytes stay in the buffer.
    tuple.SyncView();
    EXPECT_EQ(tuple.ToString(), "(1, 2, 3)");

    // Counting starts from the three elements now in view, so two empty ones are added: 6 + 2 = 8
    // bytes. Setting the count to 0 later empties the view but keeps those 8 bytes of buffer.
    tuple.SetCount(5);
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 01 02 02 02 03 0C 0C");
    EXPECT_EQ(tuple.Count(), 5u);

    tuple.SetCount(0);
    EXPECT_EQ(tuple.GetSize(), 0u);
    EXPECT_EQ(tuple.Count(), 0u);
    EXPECT_EQ(tuple.GetBuffer().GetSize(), 8u);
}

TEST(TupleBuilding, AppendGrowsToExactlyTheNewLength)
{
    Tuple tuple;
    tuple.Append(TupleElement::FromUInt8(1));
    tuple.AppendAdaptive(TupleElement::FromString("ab"));
    // The second argument is the number of empty elements put before the new one: two here, one in
    // the next call.
    tuple.AppendPadded(TupleElement::FromUInt8(2), 2);
    tuple.AppendPaddedAdaptive(TupleElement::Max(), 1);
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 01 0D 02 61 62 00 0C 0C 02 02 0C 0B");
    EXPECT_EQ(tuple.GetBuffer().GetSize(), tuple.GetSize());
    EXPECT_EQ(tuple.Count(), 7u);

    // After a reservation appends reuse the block.
    tuple.Reserve(100);
    // Taken only after Reserve, which may itself move the data to a new block.
    const char* block = tuple.GetData();
    EXPECT_EQ(tuple.ToString(), "(1, \"ab\", __empty__, __empty__, 2, __empty__, __max__)");
    tuple.Append(TupleElement::FromUInt64(5));
    EXPECT_EQ(tuple.GetData(), block);
    EXPECT_EQ(tuple.Get(7).ScalarAsUint64(), 5u);
}

TEST(TupleBuilding, JoiningPrefixesAndRawBytes)
{
    const Tuple prefix = MakeTuple(std::uint8_t{7}, "dir"s);
    const Tuple key = prefix + TupleElement::FromString("name");
    EXPECT_EQ(key.ToString(), "(7, \"dir\", \"name\")");
    EXPECT_EQ(Tuple(prefix, TupleElement::Min()).ToString(), "(7, \"dir\", __min__)");

    // The raw bytes use the adaptive form while the prefix does not. Joining keeps the bytes as
    // they are, and both kinds of string print alike.
    const std::string raw = BytesOf(MakeAdaptiveTuple("x"s));
    const Tuple joined = prefix + MemRange(raw.data(), raw.size());
    EXPECT_EQ(joined.ToString(), "(7, \"dir\", \"x\")");
    EXPECT_EQ(Tuple::Concat(Tuple(), MemRange()).GetSize(), 0u);
    // A default-made element has no bytes and adds nothing, unlike TupleElement::Empty(), which
    // takes one byte.
    EXPECT_EQ((Tuple() + TupleElement()).GetSize(), 0u);
}

TEST(TupleBuilding, CopyMoveAndAssign)
{
    Tuple source = MakeTuple("abc"s, std::uint8_t{1});
    const Tuple copy = source;
    EXPECT_NE(copy.GetData(), source.GetData());
    EXPECT_EQ(copy.Compare(source), 0);

    const char* block = source.GetData();
    Tuple target = MakeTuple(std::uint8_t{9});
    target = std::move(source);
    // Moving hands over the block itself and leaves the source empty, without a buffer.
    EXPECT_EQ(target.GetData(), block);
    EXPECT_EQ(target.ToString(), "(\"abc\", 1)");
    EXPECT_EQ(source.GetSize(), 0u);
    EXPECT_EQ(source.Count(), 0u);
    EXPECT_EQ(source.GetBuffer().GetData(), nullptr);

    Tuple moved(std::move(target));
    EXPECT_EQ(moved.GetData(), block);
    EXPECT_EQ(target.GetSize(), 0u);

    // Assign grows a small buffer and keeps a larger one.
    Tuple reused = MakeTuple(std::uint8_t{0});
    reused.Assign(moved);
    EXPECT_EQ(reused.ToString(), "(\"abc\", 1)");
    reused.Assign(MakeTuple(std::uint8_t{4}));
    EXPECT_EQ(reused.ToString(), "(4)");
    // The first Assign grew the buffer from 2 to 9 bytes; the short tuple then uses 2 of them and
    // the buffer stays.
    EXPECT_EQ(reused.GetBuffer().GetSize(), moved.GetSize());

    // Assigning a view of its own bytes.
    reused.Assign(moved);
    // The source lies inside the buffer being written, so its bytes must survive being moved to
    // the front.
    reused.Assign(reused.SubTuple(1));
    EXPECT_EQ(reused.ToString(), "(1)");
}

TEST(TupleBuilding, ViewFollowsTheBuffer)
{
    Tuple tuple;
    // Reserve provides room but no elements. Bytes written straight into the buffer become part of
    // the tuple only when the view is synchronised.
    tuple.Reserve(2);
    tuple.GetBuffer().GetData()[0] = 0x02;
    tuple.GetBuffer().GetData()[1] = 0x06;
    tuple.SyncView();
    EXPECT_EQ(tuple.ToString(), "(6)");
    tuple.SetSize(0);
    EXPECT_EQ(tuple.Count(), 0u);
    ExpectThrowWith<std::out_of_range>([&] { tuple.SetSize(3); }, "Tuple size exceeds its buffer");
    // The refused size has changed nothing: the view is still empty.
    EXPECT_EQ(tuple.GetSize(), 0u);
}

} // namespace TupleBuildingTestLocal
