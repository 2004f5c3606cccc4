/*
 * Checks BlockBuffer, whose memory is a 1024-byte aux area followed by the block's data, taken
 * from a shared pool or borrowed from a lender. Tests of sizing first leave dirty memory in the
 * pool, so that bytes which were really cleared differ from bytes nobody touched. Others follow
 * one allocation through copies, moves and release by comparing addresses and the pool's count of
 * buffers in use. The last ones lend a string to a buffer and check that reads stay in place, that
 * a possible write first takes a copy, and that the lender is let go in the end.
 */
#include "BlockStore/Common/BlockBuffer.h"

#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace BlockBufferTestLocal {

using BlockStore::BlockBuffer;
using BlockTestSupport::ScopedBlockDataSize;
using BlockTestSupport::ThrownMessage;

// The largest data size allowed in these tests. A whole raw buffer is thus 1024 + 256 = 1280
// bytes, and the refusal cases go just past this limit.
constexpr std::size_t BlockSize = 256;

// Leaves one allocation on the pool's free list whose every byte is 0xAB, so that the next
// buffer made gets memory that is not zero where nobody cleared it.
void DirtyNextAllocation()
{
    // Being local, the buffer gives its memory back on return. The buffer under test must be the
    // next one made, or something else may take the dirty memory.
    BlockBuffer buffer;
    buffer.AllocateRawBuffer(BlockSize + BlockBuffer::AuxBufferSize);
    // Covers the aux area and the full data capacity. The value only has to differ from zero, so
    // that a cleared byte can be told from an untouched one.
    std::memset(buffer.GetRawBuffer().GetData(), 0xAB, BlockSize + BlockBuffer::AuxBufferSize);
}

// Whether, over the whole data capacity, exactly bytes [zeroFrom, zeroTo) are zero: the rest
// holds pooled dirt or written bytes.
bool ZeroExactlyIn(BlockBuffer& buffer, std::size_t zeroFrom, std::size_t zeroTo)
{
    // Goes through the raw view because the check runs to the end of the capacity, beyond the
    // buffer's current size.
    const char* data = buffer.GetRawBuffer().GetData() + BlockBuffer::AuxBufferSize;
    for (std::size_t i = 0; i < BlockSize; ++i)
    {
        // Fails both ways: for a byte in the range that is not zero and for a zero byte outside
        // it. With equal bounds, as in 0 and 0, no byte at all may be zero.
        if ((data[i] == 0) != (zeroFrom <= i && i < zeroTo))
        {
            ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(data[i]);
            return false;
        }
    }
    return true;
}

// Uses the range's length and not a terminator, as the aux areas compared here are mostly zero
// bytes.
std::string Bytes(const MemRange& range)
{
    return std::string(range.GetBegin(), range.GetSize());
}

// The fixture keeps the data size set while a test runs. Without it, no buffer with data could be
// made.
class BlockBufferTest : public ::testing::Test
{
protected:
    ScopedBlockDataSize blockSize{BlockSize};
};

TEST_F(BlockBufferTest, SizesZeroFilledGapsAndClearedRanges)
{
    // Each case starts from dirty pooled memory and checks the data size and which bytes of the
    // data capacity were zeroed; every other byte keeps the dirt or what was written.
    struct Case
    {
        const char* name;
        std::function<void(BlockBuffer&)> action;
        // The data size expected after the action; the raw size must then be this plus 1024.
        std::size_t size;
        // First byte expected to be zero, counted from the start of the data; zeroTo is one past
        // the last.
        std::size_t zeroFrom;
        std::size_t zeroTo;
    };
    const std::string five(5, 'x');
    const std::vector<Case> cases = {
        {"raw buffer of exactly the aux size", [](BlockBuffer& b) { b.AllocateRawBuffer(1024); }, 0,
         0, 0},
        {"raw buffer of a whole block",
         [](BlockBuffer& b) { b.AllocateRawBuffer(1024 + BlockSize); }, BlockSize, 0, 0},
        {"resize 10 to 100 zeroes the added bytes",
         [](BlockBuffer& b) {
             // 1024 + 10 raw bytes give a data size of 10, and those ten stay dirty. Growing to
             // 100 clears only bytes 10 to 99.
             b.AllocateRawBuffer(1024 + 10);
             b.Resize(100);
         },
         100, 10, 100},
        {"resize 100 to 10 clears nothing",
         [](BlockBuffer& b) {
             // Shrinking moves only the size: the 90 bytes cut off keep their old content, which
             // is why growing has to clear what it adds.
             b.AllocateRawBuffer(1024 + 100);
             b.Resize(10);
         },
         10, 0, 0},
        {"copy past the end zero-fills the gap",
         [&five](BlockBuffer& b) {
             // The data holds 8 bytes and five are written at offset 20. Bytes 8 to 19 form the
             // gap and must be zeroed, the size becomes 20 + 5 = 25, and what lies beyond stays
             // dirty.
             b.AllocateRawBuffer(1024 + 8);
             b.Copy(MemRange(five.data(), five.size()), 20, 0);
         },
         25, 8, 20},
        {"clear range of length 0 reaches the capacity, not the size",
         [](BlockBuffer& b) {
             // A length of 0 means up to the end of the capacity, so bytes 4 to 255 are cleared
             // although the size is 10, and the size does not change.
             b.AllocateRawBuffer(1024 + 10);
             b.ClearRange(4, 0);
         },
         10, 4, BlockSize},
        {"clear range ending past the capacity does nothing",
         [](BlockBuffer& b) {
             // 4 + 256 ends at 260, past the capacity of 256. The call is ignored as a whole; it
             // is neither cut down to fit nor answered with an exception.
             b.AllocateRawBuffer(1024 + 10);
             b.ClearRange(4, BlockSize);
         },
         10, 0, 0},
        {"sizing constructor leaves the data as it was",
         [](BlockBuffer& b) { b = BlockBuffer(50); }, 50, 0, 0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Has to come anew for each case and right before the buffer is made, since the case
        // before it may have cleared part of the pooled memory.
        DirtyNextAllocation();
        BlockBuffer buffer;
        test.action(buffer);
        ASSERT_TRUE(buffer.IsAllocated());
        EXPECT_EQ(buffer.GetSize(), test.size);
        EXPECT_EQ(buffer.GetRawBuffer().GetSize(), test.size + 1024);
        EXPECT_TRUE(ZeroExactlyIn(buffer, test.zeroFrom, test.zeroTo));
    }
}

TEST_F(BlockBufferTest, AuxAreaIsZeroedOnlyWhenTheBufferIsMadeForData)
{
    // The next buffer would show 0xAB in its aux area if the sizing constructor did not clear it.
    DirtyNextAllocation();
    BlockBuffer forData(10);
    EXPECT_EQ(Bytes(forData.GetAuxBuffer().GetMemRange()), std::string(1024, '\0'));

    // A raw buffer is about to be filled whole by its caller: nothing is cleared.
    DirtyNextAllocation();
    BlockBuffer raw;
    raw.AllocateRawBuffer(1024 + 10);
    EXPECT_EQ(Bytes(raw.GetAuxBuffer().GetMemRange()), std::string(1024, '\xAB'));
    EXPECT_EQ(Bytes(raw.ResetAuxBuffer().GetMemRange()), std::string(1024, '\0'));
}

TEST_F(BlockBufferTest, RefusalsLeaveTheBufferAsItWas)
{
    BlockBuffer buffer;
    // Copying into a buffer without memory allocates it, so this is also how the buffer gets its
    // starting content.
    buffer.Copy(MemRange("abc", 3), 0, 0);
    const std::string longAux(1025, 'a');

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { buffer.AllocateRawBuffer(1023); }),
              "Requested size is smaller than the block aux buffer size");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { buffer.Resize(BlockSize + 1); }),
              "Requested size is larger than the block data size");
    // Three bytes at offset 254 would end at 257, one past the block size, although the length
    // alone would fit.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { buffer.Copy(MemRange("abc", 3), BlockSize - 2, 0); }),
              "Requested size is larger than the block data size");
    // Alloc wants a buffer that has no memory yet; this one already holds "abc".
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { buffer.Alloc(1); }),
              "The current state is not valid for this operation.");
    EXPECT_EQ(ThrownMessage<std::out_of_range>([&] {
                  buffer.Assign(MemRange("xyz", 3), MemRange(longAux.data(), longAux.size()));
              }),
              "This buffer cannot be expanded!");
    // Checked after all five refusals. The Assign had valid data and only its aux part was one
    // byte too long, so "xyz" must not have been written before the aux size was checked.
    EXPECT_EQ(Bytes(buffer.GetMemRange()), "abc");

    BlockBuffer unallocated;
    EXPECT_THROW(unallocated.AllocateRawBuffer(1023), InvalidArgumentException);
    EXPECT_THROW(BlockBuffer(BlockSize + 1), InvalidArgumentException);
    // A refused first allocation must not leave the buffer half made, with memory but no valid
    // size.
    EXPECT_FALSE(unallocated.IsAllocated());
}

TEST_F(BlockBufferTest, CopiesAssignsAndViews)
{
    const std::string aux = "aux bytes";
    BlockBuffer original(MemRange("data", 4), MemRange(aux.data(), aux.size()));
    BlockBuffer copy(original);
    // Different addresses show that the copy has its own allocation; the equal contents that
    // follow could also come from shared memory.
    ASSERT_NE(copy.GetRawBuffer().GetBegin(), original.GetRawBuffer().GetBegin());
    EXPECT_EQ(Bytes(copy.GetRawBuffer().GetMemRange()),
              Bytes(original.GetRawBuffer().GetMemRange()));
    // The aux area is 9 given bytes followed by 1015 zeros, and the data starts right behind it at
    // offset 1024.
    EXPECT_EQ(Bytes(copy.GetRawBuffer().GetMemRange()),
              aux + std::string(1024 - aux.size(), '\0') + "data");
    EXPECT_EQ(Bytes(copy.GetDataBuffer().GetMemRange()), "data");

    // Aux bytes alone: allocated, data size 0.
    BlockBuffer auxOnly(MemRange(), MemRange(aux.data(), aux.size()));
    // A data size of 0 is not the same as having no memory: the aux bytes alone need an
    // allocation.
    EXPECT_TRUE(auxOnly.IsAllocated());
    EXPECT_EQ(auxOnly.GetSize(), 0u);
    EXPECT_EQ(Bytes(auxOnly.GetAuxBuffer().GetMemRange()).substr(0, aux.size()), aux);

    // Nothing at all: the buffer lets its memory go.
    copy.Assign(MemRange(), MemRange());
    EXPECT_FALSE(copy.IsAllocated());
    // Asking an unallocated buffer for its raw view gives an empty view and does not fail.
    EXPECT_EQ(copy.GetRawBuffer().GetSize(), 0u);

    // A data buffer writes in place; the block sees it.
    BasicMutableBuffer view = original.GetDataBuffer();
    view.Copy(MemRange("D", 1), 0, 0);
    EXPECT_EQ(Bytes(original.GetMemRange()), "Data");

    // The fixed aux view never grows.
    const std::string longAux(1025, 'a');
    // 1025 bytes are one more than the aux area holds; growing would run into the data that
    // follows it.
    EXPECT_THROW(original.GetAuxBuffer().Copy(MemRange(longAux.data(), longAux.size()), 0, 0),
                 std::out_of_range);

    original.Clear();
    EXPECT_FALSE(original.IsAllocated());
}

TEST_F(BlockBufferTest, MovesHandTheAllocationOverAndSelfMoveChangesNothing)
{
    BlockBufferPool& pool = BlockBufferPool::Instance();
    // The pool is shared by the whole process, so counts are compared with this starting value and
    // not with zero.
    const std::int32_t inUse = pool.GetInUseCount();

    BlockBuffer buffer(MemRange("abc", 3), MemRange());
    const char* memory = buffer.GetBegin();
    BlockBuffer& alias = buffer;
    // The alias names the same object, so this is a self-move. An assignment that released its own
    // memory before taking over the source's would lose "abc" here.
    buffer = std::move(alias);
    EXPECT_EQ(buffer.GetBegin(), memory);
    EXPECT_EQ(Bytes(buffer.GetMemRange()), "abc");

    {
        BlockBuffer moved(std::move(buffer));
        EXPECT_FALSE(buffer.IsAllocated());
        // A moved-from buffer is left in a defined state, unallocated with a null start, and so
        // may still be asked about itself.
        EXPECT_EQ(buffer.GetBegin(), nullptr);
        EXPECT_EQ(moved.GetBegin(), memory);

        BlockBuffer target(5);
        // One allocation belongs to moved, the other to target; the emptied source counts for
        // nothing.
        EXPECT_EQ(pool.GetInUseCount(), inUse + 2);
        target = std::move(moved);
        // The target's own memory went back; the source kept nothing.
        EXPECT_EQ(pool.GetInUseCount(), inUse + 1);
        EXPECT_EQ(Bytes(target.GetMemRange()), "abc");
        EXPECT_FALSE(moved.IsAllocated());
    }
    // Destroying the moved-from buffers returned nothing twice.
    EXPECT_EQ(pool.GetInUseCount(), inUse);
}

// The room lies right before the raw view, whatever happens to the buffer's size or holder, and
// its allocation never serves a plain buffer, whose memory would then carry a wasted room.
TEST_F(BlockBufferTest, FrontRoomEndsAtTheRawViewAndStaysWithItsAllocation)
{
    BlockBufferPool& pool = BlockBufferPool::Instance();
    const std::int32_t inUse = pool.GetInUseCount();
    {
        BlockBuffer plain(5);
        EXPECT_TRUE(plain.GetFrontRoom().IsEmpty());
        EXPECT_TRUE(BlockBuffer().GetFrontRoom().IsEmpty());
        // Room can be asked for only when the memory is first allocated; a buffer that already has
        // some refuses, whatever the sizes.
        EXPECT_THROW(plain.AllocateRawBufferWithRoom(BlockBuffer::AuxBufferSize, 100),
                     InvalidStateException);
    }
    const char* roomedMemory = nullptr;
    {
        BlockBuffer roomed;
        // The raw size has the same limits as without a room, 1024 to 1280 here. This asks for
        // 1023 and the next call for 1281, and the room itself does not count towards them.
        EXPECT_THROW(roomed.AllocateRawBufferWithRoom(BlockBuffer::AuxBufferSize - 1, 100),
                     InvalidArgumentException);
        EXPECT_THROW(
            roomed.AllocateRawBufferWithRoom(BlockBuffer::AuxBufferSize + BlockSize + 1, 100),
            InvalidArgumentException);
        EXPECT_FALSE(roomed.IsAllocated());
        const char* raw =
            roomed.AllocateRawBufferWithRoom(BlockBuffer::AuxBufferSize + 5, 100).GetBegin();
        EXPECT_EQ(roomed.GetRawBuffer().GetSize(), BlockBuffer::AuxBufferSize + 5);
        BasicMutableBuffer room = roomed.GetFrontRoom();
        // The room may be larger than requested, so callers should go by its reported size and not
        // by the 100 they asked for.
        EXPECT_GE(room.GetSize(), 100u);
        // The room ends exactly where the raw view begins, so bytes put at its end stand directly
        // before the block in memory.
        EXPECT_EQ(room.GetBegin() + room.GetSize(), raw);
        // Filling the room leaves the block's bytes alone.
        roomed.Copy(MemRange("block", 5), 0, 5);
        std::memset(room.GetData(), 'r', room.GetSize());
        EXPECT_EQ(Bytes(roomed.GetMemRange()), "block");

        // Growing to the full block size must happen in place; the comparisons with raw and room
        // after the move would fail if the memory had changed.
        roomed.Resize(BlockSize);
        BlockBuffer moved(std::move(roomed));
        EXPECT_TRUE(roomed.GetFrontRoom().IsEmpty());
        EXPECT_EQ(moved.GetFrontRoom().GetBegin(), room.GetBegin());
        EXPECT_EQ(moved.GetFrontRoom().GetSize(), room.GetSize());
        EXPECT_EQ(moved.GetRawBuffer().GetBegin(), raw);
        EXPECT_EQ(Bytes(moved.GetMemRange()).substr(0, 5), "block");
        // Kept only as an address to compare with. The memory goes back to the pool when the scope
        // closes, so this pointer must not be read through.
        roomedMemory = moved.GetRawBuffer().GetBegin();
    }
    EXPECT_EQ(pool.GetInUseCount(), inUse);
    // Made while the roomed allocation is free, and kept alive so that it holds its own memory
    // when the next buffer asks for a room.
    BlockBuffer plain(5);
    EXPECT_TRUE(plain.GetFrontRoom().IsEmpty());
    EXPECT_NE(plain.GetRawBuffer().GetBegin(), roomedMemory);
    BlockBuffer again;
    again.AllocateRawBufferWithRoom(BlockBuffer::AuxBufferSize, 100);
    EXPECT_EQ(again.GetRawBuffer().GetBegin(), roomedMemory) << "the roomed allocation is reused";
}

// A stored image to lend: "aux" at the start of the aux area, `data` after it, held by its owner.
std::shared_ptr<std::string> LentImage(const std::string& data)
{
    // Gives the string the layout of a raw buffer, a full aux area and then the data, so its size
    // is 1024 plus the data's length.
    auto image = std::make_shared<std::string>(BlockBuffer::AuxBufferSize, '\0');
    image->replace(0, 3, "aux");
    *image += data;
    return image;
}

BlockBuffer BorrowOf(const std::shared_ptr<std::string>& image)
{
    // The shared pointer goes along with the range so that the lent bytes live as long as the
    // loan; the range alone would not keep them alive.
    return BlockBuffer::Borrow(image, MemRange(image->data(), image->size()));
}

// Reads show the lent bytes in place; whatever may write first takes the buffer's own copy, so
// the lender's bytes never change, whichever way a writer comes at them.
TEST_F(BlockBufferTest, ABorrowedBufferReadsTheLentBytesAndNeverWritesThem)
{
    const std::string data = "lent data";
    {
        const std::shared_ptr<std::string> image = LentImage(data);
        // Const matters here: the const accessors read the lent bytes in place, while the same
        // names on a non-const buffer hand out write access and end the loan.
        const BlockBuffer borrowed = BorrowOf(image);
        EXPECT_TRUE(borrowed.IsBorrowed());
        EXPECT_TRUE(borrowed.IsAllocated());
        EXPECT_EQ(borrowed.GetBegin(), image->data() + BlockBuffer::AuxBufferSize) << "no copy";
        EXPECT_EQ(borrowed.GetSize(), data.size());
        EXPECT_EQ(borrowed.GetRawBuffer().GetBegin(), image->data());
        EXPECT_EQ(Bytes(borrowed.GetAuxBuffer().GetMemRange()).substr(0, 3), "aux");
        EXPECT_EQ(Bytes(borrowed.GetMemRange()), data);
        EXPECT_TRUE(borrowed.IsBorrowed()) << "const views read in place";
    }

    // Each row is one way to get at writable bytes, and a new mutating method needs a row of its
    // own. Assigning the buffer's own bytes is the delicate one: the source lies in the lent
    // memory, so its content must be taken over before the loan is dropped.
    const struct
    {
        const char* name;
        std::function<void(BlockBuffer&)> write;
        // The buffer's data and its first aux bytes afterwards, the rest of the aux area zero;
        // no aux check without them.
        std::string data;
        std::optional<std::string> aux;
    } writers[] = {
        {"GetData", [](BlockBuffer& b) { b.GetData()[0] = 'L'; }, "Lent data", "aux"},
        {"raw view", [](BlockBuffer& b) { b.GetRawBuffer().GetData()[0] = 'A'; }, "lent data",
         "Aux"},
        {"aux view", [](BlockBuffer& b) { b.GetAuxBuffer().Copy(MemRange("AU", 2), 0, 0); },
         "lent data", "AUx"},
        {"data view", [](BlockBuffer& b) { b.GetDataBuffer().GetData()[1] = 'E'; }, "lEnt data",
         "aux"},
        {"base copy", [](BlockBuffer& b) { b.Copy(MemRange("!", 1), 9, 0); }, "lent data!", "aux"},
        {"fill", [](BlockBuffer& b) { b.Fill('-', 4, 1); }, "lent-data", "aux"},
        {"at", [](BlockBuffer& b) { *b.At(0) = 'X'; }, "Xent data", "aux"},
        {"shrink", [](BlockBuffer& b) { b.SetBufferSize(4); }, "lent", "aux"},
        {"grow", [](BlockBuffer& b) { b.Resize(11); }, std::string("lent data\0\0", 11), "aux"},
        {"raw size", [](BlockBuffer& b) { b.AllocateRawBuffer(BlockBuffer::AuxBufferSize + 2); },
         "le", "aux"},
        {"clear range", [](BlockBuffer& b) { b.ClearRange(0, 2); }, std::string("\0\0nt data", 9),
         "aux"},
        {"clear aux", [](BlockBuffer& b) { b.ResetAuxBuffer(); }, "lent data",
         std::string(3, '\0')},
        {"assign its own bytes",
         [](BlockBuffer& b) { b.Assign(b.GetMemRange(), MemRange("AUX", 3)); }, "lent data", "AUX"},
        {"block aux entries",
         [](BlockBuffer& b) {
             // The loan moves into the block with the buffer, SetAuxData ends it there, and the
             // buffer is moved back so that the common checks below can look at it.
             BlockStore::Block block(0, std::move(b));
             block.SetAuxData({{"tag", "x"}});
             b = std::move(block.buffer);
         },
         "lent data", std::nullopt},
    };
    for (const auto& c : writers)
    {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<std::string> image = LentImage(data);
        // A copy of the content, because the image itself is what a faulty write would change.
        const std::string stored = *image;
        BlockBuffer buffer = BorrowOf(image);
        c.write(buffer);
        EXPECT_EQ(*image, stored) << "the lender's bytes are untouched";
        EXPECT_FALSE(buffer.IsBorrowed());
        // One owner is left, the test's own pointer. A higher count would mean that the buffer
        // kept its lender after copying and held that memory for nothing.
        EXPECT_EQ(image.use_count(), 1) << "the buffer let go of its lender";
        const BlockBuffer& view = buffer;
        EXPECT_EQ(Bytes(view.GetMemRange()), c.data);
        if (c.aux)
        {
            const std::string aux = Bytes(view.GetAuxBuffer().GetMemRange());
            // The first bytes may have been changed by the writer; the rest of the 1024 is
            // compared separately, which shows that the copy took the aux area as well as the
            // data.
            EXPECT_EQ(aux.substr(0, c.aux->size()), *c.aux);
            EXPECT_EQ(aux.substr(c.aux->size()),
                      std::string(BlockBuffer::AuxBufferSize - c.aux->size(), '\0'))
                << "the aux area came along whole";
        }
    }
}

TEST_F(BlockBufferTest, ABorrowedBufferMovesWithItsLoanCopiesIntoThePoolAndLetsGoWhenFreed)
{
    BlockBufferPool& pool = BlockBufferPool::Instance();
    const std::int32_t inUse = pool.GetInUseCount();
    const std::shared_ptr<std::string> image = LentImage("abc");
    {
        BlockBuffer borrowed = BorrowOf(image);
        EXPECT_EQ(pool.GetInUseCount(), inUse) << "a loan takes nothing from the pool";
        BlockBuffer moved(std::move(borrowed));
        EXPECT_FALSE(borrowed.IsAllocated());
        EXPECT_TRUE(moved.IsBorrowed());
        // The two holders are the test and moved. The loan was handed on, and the moved-from
        // buffer no longer counts.
        EXPECT_EQ(image.use_count(), 2);

        const BlockBuffer copy(moved);
        // Copying does not share the loan: the copy gets pool memory of its own, hence the count
        // of one more in use, and the source goes on borrowing.
        EXPECT_FALSE(copy.IsBorrowed());
        EXPECT_EQ(pool.GetInUseCount(), inUse + 1);
        EXPECT_EQ(Bytes(copy.GetRawBuffer().GetMemRange()), *image);

        BlockBuffer target(5);
        // Before this, copy and target each hold pool memory; afterwards only copy does, as target
        // exchanged its own for the loan.
        target = std::move(moved);
        EXPECT_TRUE(target.IsBorrowed());
        EXPECT_EQ(pool.GetInUseCount(), inUse + 1) << "the target's own memory went back";
        EXPECT_TRUE(target.GetFrontRoom().IsEmpty()) << "no room before lent bytes";
        target.Free();
        EXPECT_FALSE(target.IsAllocated());
        EXPECT_EQ(image.use_count(), 1);
        EXPECT_EQ(pool.GetInUseCount(), inUse + 1) << "freeing a loan returns nothing to the pool";

        // Left to its destructor on purpose of the count after the scope, whereas target above was
        // released through Free.
        BlockBuffer dropped = BorrowOf(image);
        EXPECT_EQ(image.use_count(), 2);
    }
    EXPECT_EQ(image.use_count(), 1) << "destroying a borrowed buffer lets go of its lender";
    EXPECT_EQ(pool.GetInUseCount(), inUse);
}

TEST_F(BlockBufferTest, LoansOutsideABlocksSizesAreRefusedAndKeepNothing)
{
    // One byte longer than a full raw buffer, so that even the refused range of 1281 bytes lies
    // within real memory.
    const auto image =
        std::make_shared<std::string>(BlockBuffer::AuxBufferSize + BlockSize + 1, 'x');
    const struct
    {
        std::shared_ptr<const void> lender;
        std::size_t size;
        std::string message;
    } refused[] = {
        {nullptr, BlockBuffer::AuxBufferSize, "A borrowed buffer needs its lender"},
        {image, BlockBuffer::AuxBufferSize - 1,
         "Requested size is smaller than the block aux buffer size"},
        {image, BlockBuffer::AuxBufferSize + BlockSize + 1,
         "Requested size is larger than the block data size"},
    };
    // Already 3, as two rows of the table hold the image besides the variable itself; the loop
    // therefore compares with this count and not with 1.
    const long holders = image.use_count();
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { BlockBuffer::Borrow(c.lender, MemRange(image->data(), c.size)); }),
                  c.message);
        EXPECT_EQ(image.use_count(), holders) << "the refused loan's lender is not kept";
    }
    // Both limits themselves are accepted: 1024 + 256 bytes give a full block, and 1024 bytes give
    // a buffer with a data size of 0.
    const BlockBuffer whole =
        BlockBuffer::Borrow(image, MemRange(image->data(), BlockBuffer::AuxBufferSize + BlockSize));
    EXPECT_EQ(whole.GetSize(), BlockSize);
    EXPECT_EQ(
        BlockBuffer::Borrow(image, MemRange(image->data(), BlockBuffer::AuxBufferSize)).GetSize(),
        0u);
}

} // namespace BlockBufferTestLocal
