/*
 * Checks a stream buffer laid over a caller's memory, both through standard streams and by direct
 * seek calls. Reads and writes go to that memory itself, so each test keeps its backing string
 * alive beside the buffer. The range is a hard limit: reading past it gives end of file, writing
 * past it turns the stream bad, and seeking past it is refused, while the exact end stays a valid
 * position.
 */
#include "Common/Buffers/MemRangeStreamBuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <ostream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MemRangeStreamBufTestsLocal {

namespace {

using Position = std::streambuf::pos_type;
// Standard seek functions report failure as position -1, so equality with this value means that a
// seek was refused.
const Position Invalid = Position(std::streambuf::off_type(-1));

// Exposes the protected seek operations the way a stream calls them.
class SeekableStreamBuf : public MemRangeStreamBuf
{
public:
    using MemRangeStreamBuf::MemRangeStreamBuf;
    using MemRangeStreamBuf::seekoff;
    using MemRangeStreamBuf::seekpos;
};

TEST(MemRangeStreamBufTest, ReadsTheRangeAndStopsAtItsEnd)
{
    const std::string text = "line one\nline two";
    MemRangeStreamBuf buffer(MemRange(text.data(), text.size()));
    std::istream stream(&buffer);
    std::string line;
    ASSERT_TRUE(std::getline(stream, line));
    EXPECT_EQ(line, "line one");
    const std::string rest((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "line two");
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
}

TEST(MemRangeStreamBufTest, WritesIntoTheRangeAndFailsPastItsEnd)
{
    std::string memory = "......";
    MemRangeStreamBuf buffer(MemRange(memory.data(), memory.size()));
    std::ostream stream(&buffer);
    stream << "abcd";
    EXPECT_TRUE(stream.good());
    // Four of the six bytes are taken, so only "ef" fits; it stays written although the insertion
    // as a whole fails.
    stream << "efgh";
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ(memory, "abcdef");
}

TEST(MemRangeStreamBufTest, SeeksOnlyInsideTheRange)
{
    std::string memory = "0123456789";
    SeekableStreamBuf buffer(MemRange(memory.data(), memory.size()));
    const auto in = std::ios_base::in;
    const auto out = std::ios_base::out;

    EXPECT_EQ(buffer.seekpos(10, in | out), Position(10));
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(buffer.seekpos(11, in), Invalid);
    EXPECT_EQ(buffer.seekpos(-1, in), Invalid);

    EXPECT_EQ(buffer.seekoff(2, std::ios_base::beg, in), Position(2));
    EXPECT_EQ(buffer.seekoff(3, std::ios_base::cur, in), Position(5));
    EXPECT_EQ(buffer.sgetc(), '5');
    // End 10 minus 4 is 6. Writing 'X' there moves the put position to 7, so the next relative
    // seek by 1 lands on 8.
    EXPECT_EQ(buffer.seekoff(-4, std::ios_base::end, out), Position(6));
    buffer.sputc('X');
    EXPECT_EQ(buffer.seekoff(1, std::ios_base::cur, out), Position(8));
    buffer.sputc('Y');
    EXPECT_EQ(memory, "012345X7Y9");

    // The get position is untouched by the output seeks above.
    EXPECT_EQ(buffer.sgetc(), '5');
    // The get position is 5 and the put position 9, so there is no single current position to seek
    // both from.
    EXPECT_EQ(buffer.seekoff(0, std::ios_base::cur, in | out), Invalid);
    EXPECT_EQ(buffer.seekoff(1, std::ios_base::end, in), Invalid);
    EXPECT_EQ(buffer.seekoff(-6, std::ios_base::cur, in), Invalid);
    // The end plus this offset does not fit a streamoff, so it must be refused without relying on
    // the overflowed sum.
    EXPECT_EQ(buffer.seekoff(std::numeric_limits<std::streamoff>::max(), std::ios_base::end, in),
              Invalid);
    EXPECT_EQ(buffer.sgetc(), '5');
}

TEST(MemRangeStreamBufTest, StreamSeeksReachEveryPosition)
{
    const std::string text = "abcdef";
    MemRangeStreamBuf buffer(MemRange(text.data(), text.size()));
    std::istream stream(&buffer);
    stream.seekg(0, std::ios_base::end);
    EXPECT_EQ(stream.tellg(), Position(6));
    stream.seekg(-2, std::ios_base::cur);
    EXPECT_EQ(stream.get(), 'e');
    stream.seekg(7);
    EXPECT_TRUE(stream.fail());
}

} // namespace

} // namespace MemRangeStreamBufTestsLocal
