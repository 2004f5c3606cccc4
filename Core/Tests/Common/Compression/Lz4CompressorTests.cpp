#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Compression/Lz4Compressor.h"

#include <lz4.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace Lz4CompressorTestsLocal {

namespace {

std::string TextLike(std::size_t size)
{
    static const char* words[] = {"block ", "file ",     "cache ",   "object ", "store ",
                                  "hub ",   "metadata ", "version ", "\n"};
    std::mt19937 engine(7);
    std::string text;
    while (text.size() < size)
    {
        text += words[engine() % 9];
    }
    text.resize(size);
    return text;
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
    {
        byte = static_cast<char>(engine());
    }
    return bytes;
}

Buffer View(const std::string& bytes)
{
    return Buffer(bytes.data(), bytes.size());
}

std::string Text(const MemRange& range)
{
    return std::string(range.GetBegin(), range.GetSize());
}

class Lz4CompressorTest : public ::testing::Test
{
protected:
    // Compresses into a buffer of the worst-case size and returns the compressed bytes.
    std::string CompressAll(const std::string& input)
    {
        std::vector<char> output(
            static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
        BasicMutableBuffer destination(output.data(), output.size());
        const MemRange compressed = compressor.Compress(View(input), destination, 0);
        EXPECT_EQ(compressed.GetBegin(), output.data());
        return Text(compressed);
    }

    Lz4Compressor compressor;
};

} // namespace

TEST_F(Lz4CompressorTest, NamesItsAcceleration)
{
    EXPECT_EQ(compressor.GetName(), "lz4");
    EXPECT_EQ(compressor.GetAcceleration(), 1);
    compressor.SetAcceleration(2);
    EXPECT_EQ(compressor.GetAcceleration(), 2);
    EXPECT_EQ(compressor.GetName(), "lz4 (acceleration 2)");
    const BufferCompressor& asInterface = Lz4Compressor(4);
    EXPECT_EQ(asInterface.GetName(), "lz4 (acceleration 4)");
}

TEST_F(Lz4CompressorTest, RoundTripsAnyInput)
{
    const std::vector<std::string> inputs = {std::string(),
                                             std::string("x"),
                                             TextLike(100),
                                             TextLike(65536),
                                             RandomBytes(65536, 1),
                                             std::string(1 << 20, '\0'),
                                             RandomBytes(3, 2) + TextLike(70000)};
    for (const int acceleration : {1, 8, 0, -5})
    {
        compressor.SetAcceleration(acceleration);
        for (const std::string& input : inputs)
        {
            const std::string compressed = CompressAll(input);
            ASSERT_FALSE(compressed.empty());
            // The block format is LZ4's own: the plain library reads it back.
            std::string plain(input.size(), '\0');
            EXPECT_EQ(LZ4_decompress_safe(compressed.data(), plain.data(),
                                          static_cast<int>(compressed.size()),
                                          static_cast<int>(plain.size())),
                      static_cast<int>(input.size()));
            EXPECT_EQ(plain, input);

            MutableBuffer output(input.size() + 10);
            const MemRange restored = compressor.Decompress(View(compressed), output, 0);
            EXPECT_EQ(Text(restored), input) << "size " << input.size();
            if (!input.empty())
            {
                EXPECT_EQ(restored.GetBegin(), output.GetBegin());
            }
        }
    }
    EXPECT_LT(CompressAll(TextLike(65536)).size(), 65536u / 2);
}

TEST_F(Lz4CompressorTest, CompressesOnlyTheGivenLength)
{
    const std::string input = TextLike(4096);
    const std::string compressed = [&] {
        std::vector<char> output(8192);
        BasicMutableBuffer destination(output.data(), output.size());
        return Text(compressor.Compress(View(input), destination, 1000));
    }();
    MutableBuffer output(4096);
    EXPECT_EQ(Text(compressor.Decompress(View(compressed), output, 0)), input.substr(0, 1000));

    // A length within the source decompresses just that prefix of the stored bytes.
    const std::string stored = compressed + "trailing garbage";
    EXPECT_EQ(Text(compressor.Decompress(View(stored), output, compressed.size())),
              input.substr(0, 1000));
}

TEST_F(Lz4CompressorTest, OutputThatDoesNotFitGivesAnEmptyRange)
{
    const std::string input = RandomBytes(4096, 3);
    BasicMutableBuffer none;
    EXPECT_TRUE(compressor.Compress(View(input), none, 0).IsEmpty());

    // Random data does not shrink, so a destination of the input's size is too small.
    std::vector<char> output(input.size(), 'z');
    BasicMutableBuffer destination(output.data(), output.size());
    EXPECT_TRUE(compressor.Compress(View(input), destination, 0).IsEmpty());
    EXPECT_EQ(destination.GetSize(), input.size());
}

TEST_F(Lz4CompressorTest, MalformedOrOversizedBlocksGiveAnEmptyRange)
{
    const std::string input = TextLike(10000);
    const std::string compressed = CompressAll(input);

    std::vector<char> exact(input.size());
    BasicMutableBuffer exactDestination(exact.data(), exact.size());
    EXPECT_EQ(Text(compressor.Decompress(View(compressed), exactDestination, 0)), input);

    std::vector<char> small(input.size() - 1);
    BasicMutableBuffer smallDestination(small.data(), small.size());
    const MemRange tooSmall = compressor.Decompress(View(compressed), smallDestination, 0);
    EXPECT_TRUE(tooSmall.IsEmpty());
    EXPECT_EQ(tooSmall.GetBegin(), nullptr);

    MutableBuffer output(input.size());
    for (unsigned seed = 0; seed < 20; ++seed)
    {
        EXPECT_TRUE(compressor.Decompress(View(RandomBytes(1000, seed)), output, 0).IsEmpty());
    }
    EXPECT_TRUE(compressor.Decompress(View(compressed), output, compressed.size() / 2).IsEmpty());
}

TEST_F(Lz4CompressorTest, CorruptedBlocksStayInsideTheDestination)
{
    const std::string input = TextLike(8192);
    const std::string compressed = CompressAll(input);
    std::mt19937 engine(11);
    std::vector<char> guarded(input.size() + 64, '#');
    BasicMutableBuffer destination(guarded.data(), input.size());
    for (int round = 0; round < 500; ++round)
    {
        std::string corrupted = compressed;
        corrupted[engine() % corrupted.size()] = static_cast<char>(engine());
        const MemRange result = compressor.Decompress(View(corrupted), destination, 0);
        EXPECT_LE(result.GetSize(), input.size());
        EXPECT_EQ(std::string(guarded.data() + input.size(), 64), std::string(64, '#'));
    }
}

TEST_F(Lz4CompressorTest, RefusesALengthBeyondTheSource)
{
    const std::string input = TextLike(100);
    MutableBuffer output(1000);
    EXPECT_THROW(compressor.Compress(View(input), output, 101), InvalidArgumentException);
    EXPECT_THROW(compressor.Decompress(View(input), output, 101), InvalidArgumentException);
}

} // namespace Lz4CompressorTestsLocal
