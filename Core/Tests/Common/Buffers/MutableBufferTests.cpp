/*
 * Checks two writable buffers that share a writing interface: one over fixed memory that refuses
 * to grow, and one that owns a heap block and grows on demand. Copy, Fill and At write at an
 * offset and, in the growing buffer, must zero whatever gap they open between the old end and that
 * offset. To catch a missed gap, the tests fill freed heap blocks with a nonzero pattern just
 * before the growth. Failures are checked by exception type, and for the fixed buffer also by
 * message and recorded arguments; a failed call must leave the contents as they were.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MutableBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MaxSize = std::numeric_limits<std::size_t>::max();

// Runs `action`, expects a wrapped E with `message`, and returns the throw site's arguments.
template <typename E, typename Action>
std::vector<std::string> ExpectWrapped(Action action, const std::string& message)
{
    // Only the wrapper type is caught, so a plain E or another exception escapes and fails the
    // calling test. If nothing is thrown, the failure is recorded here and the empty result keeps
    // the test running.
    try
    {
        action();
    }
    catch (const ExceptionWrapper<E>& e)
    {
        EXPECT_EQ(e.GetWhat(), message);
        return e.arguments;
    }
    ADD_FAILURE() << "expected " << message;
    return {};
}

std::string Text(const MemRange& range)
{
    return std::string(range.ToStringView());
}

std::string Text(const Buffer& buffer)
{
    return Text(buffer.GetMemRange());
}

MemRange Bytes(const std::string& text)
{
    return MemRange(text.data(), text.size());
}

// Leaves a freed heap block of `size` bytes full of 0xAA, which the allocator is likely to hand
// out again for the next request of that size: bytes that a buffer forgets to initialise then
// show up as 0xAA instead of happening to be 0.
void DirtyHeap(std::size_t size)
{
    std::vector<void*> blocks;
    // All four blocks are held before the first is freed, which makes them distinct. Freeing
    // inside this loop could hand the same block back each time.
    for (int i = 0; i < 4; ++i)
    {
        blocks.push_back(::operator new(size));
        std::memset(blocks.back(), 0xAA, size);
    }
    for (void* block : blocks)
    {
        ::operator delete(block);
    }
}

bool AllZero(const char* begin, const char* end)
{
    return std::all_of(begin, end, [](char c) { return c == 0; });
}

// The buffer works on the member array itself, so a test can look at memory_ to see what a call
// really wrote. GoogleTest builds a new fixture for each test, so each one starts from "abcdefgh".
class BasicMutableBufferTest : public ::testing::Test
{
protected:
    char memory_[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    BasicMutableBuffer buffer_{memory_, sizeof(memory_)};
};

TEST_F(BasicMutableBufferTest, GetBufferChecksBounds)
{
    EXPECT_EQ(Text(buffer_.GetBuffer(2, 3)), "cde");
    // Length 0 means everything up to the end, here 8 - 5 = 3 bytes. At offset 8 that leaves an
    // empty range, which still points at the end of the memory and is not null.
    EXPECT_EQ(Text(buffer_.GetBuffer(5, 0)), "fgh");
    const MemRange atEnd = buffer_.GetBuffer(8, 0);
    EXPECT_TRUE(atEnd.IsEmpty());
    EXPECT_EQ(atEnd.GetBegin(), memory_ + 8);

    // The recorded arguments are the offset and the size; when the length is at fault, they are
    // offset, length and size.
    EXPECT_EQ(ExpectWrapped<std::out_of_range>([&] { buffer_.GetBuffer(9, 0); },
                                               "The offset should not be greater than size"),
              (std::vector<std::string>{"9", "8"}));
    EXPECT_EQ(ExpectWrapped<std::out_of_range>([&] { buffer_.GetBuffer(6, 3); },
                                               "Offset plus len should not exceed size"),
              (std::vector<std::string>{"6", "3", "8"}));
    // 1 + MaxSize wraps to 0, so a check on the plain sum would let this through.
    ExpectWrapped<std::out_of_range>([&] { buffer_.GetBuffer(1, MaxSize); },
                                     "Offset plus len should not exceed size");
    EXPECT_EQ(buffer_.GetSize(), 8u);
}

TEST_F(BasicMutableBufferTest, CopyAndFillWriteInPlace)
{
    const std::string source = "XYZ";
    // The arguments after the source are offset and length, so two bytes land at index 1. A length
    // of 0 takes the whole source, which fills indexes 5 to 7.
    const MemRange written = buffer_.Copy(Bytes(source), 1, 2);
    EXPECT_EQ(written.GetBegin(), memory_ + 1);
    EXPECT_EQ(Text(written), "XY");
    EXPECT_EQ(Text(buffer_.Copy(Bytes(source), 5, 0)), "XYZ");
    EXPECT_EQ(Text(buffer_), "aXYdeXYZ");

    // For Fill, length 0 runs to the end of the buffer: 8 - 6 = 2 characters.
    EXPECT_EQ(Text(buffer_.Fill('-', 6, 0)), "--");
    EXPECT_EQ(Text(buffer_.Fill('+', 0, 1)), "+");
    *buffer_.At(7) = '!';
    EXPECT_EQ(Text(buffer_), "+XYdeX-!");
}

TEST_F(BasicMutableBufferTest, GrowingFailsBeforeAnythingIsWritten)
{
    const std::string source = "XYZ";
    // 6 + 3 = 9 is one byte too many. The first two bytes would fit, but the final comparison
    // proves that not even those are written.
    ExpectWrapped<std::out_of_range>([&] { buffer_.Copy(Bytes(source), 6, 0); },
                                     "This buffer cannot be expanded!");
    ExpectWrapped<std::out_of_range>([&] { buffer_.Fill('-', 7, 2); },
                                     "This buffer cannot be expanded!");
    ExpectWrapped<std::out_of_range>([&] { buffer_.At(8); }, "This buffer cannot be expanded!");
    ExpectWrapped<NotImplementedException>([&] { buffer_.Resize(4); },
                                           "This operation is not implemented.");
    // Asking for the size it already has is no growth and must pass, whereas Resize is refused
    // even for a smaller size.
    EXPECT_NO_THROW(buffer_.SetBufferSize(8));
    EXPECT_EQ(Text(buffer_), "abcdefgh");
    EXPECT_EQ(buffer_.GetSize(), 8u);
}

TEST_F(BasicMutableBufferTest, CopyRefusesMoreThanTheSource)
{
    const std::string source = "XYZ";
    // The buffer has room for four bytes, so it is the three-byte source that sets the limit; the
    // arguments are the requested length and the source size.
    EXPECT_EQ(ExpectWrapped<std::out_of_range>(
                  [&] { buffer_.Copy(Bytes(source), 0, 4); },
                  "len cannot be greater than the size of the source buffer"),
              (std::vector<std::string>{"4", "3"}));
    // The second half alone still refuses to write outside the buffer or the source.
    ExpectWrapped<std::out_of_range>([&] { buffer_.CopyImpl(Bytes(source), 6, 3); },
                                     "Offset plus len should not exceed size");
    ExpectWrapped<std::out_of_range>([&] { buffer_.CopyImpl(Bytes(source), 0, 4); },
                                     "len cannot be greater than the size of the source buffer");
    EXPECT_EQ(Text(buffer_), "abcdefgh");
}

TEST_F(BasicMutableBufferTest, ClearForgetsWithoutTouchingTheMemory)
{
    buffer_.Clear();
    EXPECT_TRUE(buffer_.IsEmpty());
    EXPECT_EQ(buffer_.GetBegin(), nullptr);
    EXPECT_EQ(std::string(memory_, sizeof(memory_)), "abcdefgh");
}

TEST(MutableBufferTest, CopyGrowsToTheEndAndZeroesTheGap)
{
    MutableBuffer buffer(Bytes("abcd"));
    // The size must match the one the copy grows to, 61 + 3 = 64, or the allocator is less likely
    // to reuse a dirtied block.
    DirtyHeap(64);
    const MemRange written = buffer.Copy(Bytes("xyz"), 61, 0);
    EXPECT_EQ(buffer.GetSize(), 64u);
    EXPECT_EQ(written.GetBegin(), buffer.GetBegin() + 61);
    EXPECT_EQ(Text(buffer).substr(0, 4), "abcd");
    // Bytes 4 to 60 belong neither to the old contents nor to the copied text, so only explicit
    // zeroing can clear them.
    EXPECT_TRUE(AllZero(buffer.GetBegin() + 4, buffer.GetBegin() + 61));
    EXPECT_EQ(Text(written), "xyz");

    // A copy inside the buffer never shrinks it.
    buffer.Copy(Bytes("Q"), 0, 0);
    EXPECT_EQ(buffer.GetSize(), 64u);
}

TEST(MutableBufferTest, EmptyCopyPastTheEndStillGrowsToTheOffset)
{
    MutableBuffer buffer(Bytes("ab"));
    DirtyHeap(48);
    const MemRange written = buffer.Copy(MemRange(), 48, 0);
    EXPECT_TRUE(written.IsEmpty());
    EXPECT_EQ(buffer.GetSize(), 48u);
    EXPECT_TRUE(AllZero(buffer.GetBegin() + 2, buffer.GetEnd()));

    MutableBuffer empty;
    // Offset 0 asks for no growth, so an empty copy leaves an empty buffer empty.
    empty.Copy(MemRange(), 0, 0);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(MutableBufferTest, FillAndAtGrowWithZeroedGaps)
{
    MutableBuffer buffer(Bytes("abc"));
    // Length 0 fills from index 1 to the current end of 3, giving two characters and no growth.
    EXPECT_EQ(Text(buffer.Fill('x', 1, 0)), "xx");
    DirtyHeap(40);
    const MemRange filled = buffer.Fill('y', 36, 4);
    EXPECT_EQ(Text(filled), "yyyy");
    EXPECT_EQ(buffer.GetSize(), 40u);
    EXPECT_EQ(Text(buffer).substr(0, 3), "axx");
    EXPECT_TRUE(AllZero(buffer.GetBegin() + 3, buffer.GetBegin() + 36));

    // Length 0 past the end grows to the offset and fills nothing.
    DirtyHeap(56);
    EXPECT_TRUE(buffer.Fill('z', 56, 0).IsEmpty());
    EXPECT_EQ(buffer.GetSize(), 56u);
    EXPECT_TRUE(AllZero(buffer.GetBegin() + 40, buffer.GetEnd()));

    DirtyHeap(57);
    // At grows the buffer just far enough to make the index valid: index 56 in 56 bytes gives size
    // 57, with the new byte zeroed.
    char* last = buffer.At(56);
    EXPECT_EQ(buffer.GetSize(), 57u);
    EXPECT_EQ(last, buffer.GetBegin() + 56);
    EXPECT_EQ(*last, 0);
    DirtyHeap(80);
    buffer.At(79);
    EXPECT_TRUE(AllZero(buffer.GetBegin() + 57, buffer.GetEnd()));
    EXPECT_EQ(Text(buffer).substr(36, 4), "yyyy");
}

TEST(MutableBufferTest, UnrepresentableEndsFailWithoutChange)
{
    MutableBuffer buffer(Bytes("abc"));
    // These ends wrap around to 1, 3 and 0, which would all seem to fit the three-byte buffer.
    // Each must be recognised as unrepresentable before memory is touched.
    EXPECT_THROW(buffer.Copy(Bytes("xy"), MaxSize, 0), std::bad_alloc);
    EXPECT_THROW(buffer.Fill('x', MaxSize - 1, 5), std::bad_alloc);
    EXPECT_THROW(buffer.At(MaxSize), std::bad_alloc);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address and thread sanitizers end the process on an impossible allocation through
    // operator new instead of throwing, even with allocator_may_return_null=1.
    EXPECT_THROW(buffer.SetBufferSize(MaxSize / 2), std::bad_alloc);
#endif
    EXPECT_EQ(Text(buffer), "abc");
}

TEST(MutableBufferTest, SetBufferSizeKeepsLeadingBytes)
{
    MutableBuffer buffer(Bytes("abcdef"));
    // Setting the same size must keep the block, so pointers into the buffer stay valid across
    // that call.
    const char* block = buffer.GetBegin();
    buffer.SetBufferSize(6);
    EXPECT_EQ(buffer.GetBegin(), block);
    buffer.SetBufferSize(3);
    EXPECT_EQ(Text(buffer), "abc");
    buffer.Resize(5);
    EXPECT_EQ(buffer.GetSize(), 5u);
    // Only the three kept bytes are compared; nothing is asserted about the two that Resize added.
    EXPECT_EQ(Text(buffer).substr(0, 3), "abc");
    // Size 0 ends in the same state as Clear, with a null begin, and the buffer can be written
    // again afterwards.
    buffer.SetBufferSize(0);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.GetBegin(), nullptr);

    buffer.Copy(Bytes("xyz"), 0, 0);
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.GetBegin(), nullptr);
}

TEST(MutableBufferTest, CopiesAreDeepAndMovesEmptyTheSource)
{
    MutableBuffer original(Bytes("abc"));
    MutableBuffer copy(original);
    EXPECT_NE(copy.GetBegin(), original.GetBegin());
    *copy.At(0) = 'X';
    EXPECT_EQ(Text(original), "abc");
    EXPECT_EQ(Text(copy), "Xbc");

    copy = original;
    EXPECT_EQ(Text(copy), "abc");
    EXPECT_NE(copy.GetBegin(), original.GetBegin());
    const char* block = copy.GetBegin();
    // Self-assignment must neither free nor replace the block, since source and target are the
    // same memory.
    copy = *&copy;
    EXPECT_EQ(copy.GetBegin(), block);

    copy = MutableBuffer();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(MutableBuffer(MutableBuffer()).IsEmpty());

    // A move hands over the block itself, shown by the unchanged address through construction and
    // then assignment. The source is left empty with a null begin, so two buffers never own one
    // block.
    const char* originalBlock = original.GetBegin();
    MutableBuffer moved(std::move(original));
    EXPECT_EQ(moved.GetBegin(), originalBlock);
    EXPECT_TRUE(original.IsEmpty());
    EXPECT_EQ(original.GetBegin(), nullptr);

    MutableBuffer target(Bytes("zz"));
    target = std::move(moved);
    EXPECT_EQ(target.GetBegin(), originalBlock);
    EXPECT_EQ(Text(target), "abc");
    EXPECT_TRUE(moved.IsEmpty());
}

TEST(MutableBufferTest, WorksThroughTheWritingInterface)
{
    MutableBuffer buffer;
    MutableBufferBase& output = buffer;
    // The call goes through the base reference, yet the buffer still grows from nothing to five
    // bytes.
    const MemRange written = output.Copy(Bytes("value"), 0, 0);
    EXPECT_EQ(Text(written), "value");
    EXPECT_EQ(Text(output.GetBuffer(1, 3)), "alu");
}

} // namespace
