#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/Compressor/CompressionException.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace CompressorStageTestLocal {

using BlockStore::Block;
using BlockStore::BlockCompressor;
using BlockStore::BlockStoreBase;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using StageTest::DataOf;
using StageTest::MakeBlock;

std::string RandomText(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text)
    {
        c = static_cast<char>(generator());
    }
    return text;
}

// Repetitive text that LZ4 shrinks well.
std::string TextLike(std::size_t size)
{
    static const std::string words = "the quick brown fox jumps over the lazy dog; ";
    std::string text;
    while (text.size() < size)
    {
        text += words + std::to_string(text.size() % 97) + " ";
    }
    text.resize(size);
    return text;
}

// The LZ4 form of the text, as the stage writes it.
std::string Lz4Of(const std::string& text)
{
    Block block = MakeBlock(0, text);
    BlockCompressor::CompressBlockInternal(std::make_unique<Lz4Compressor>().get(), &block);
    return DataOf(block);
}

class CompressorStageTest : public ::testing::Test
{
protected:
    explicit CompressorStageTest(std::size_t blockSize = StageTest::DefaultBlockSize)
        : rig(blockSize)
    {
        rig.AddDefinitions(Config::GetCompressorSettings());
        stage = rig.CreateStage(BlockCompressor::ActorName, [this] {
            return std::make_unique<BlockCompressor>(std::make_unique<Lz4Compressor>(1),
                                                     rig.nextRef, rig.dataCacheRef);
        });
    }

    // Applies a value of the section as a change delivered by the configuration manager: made
    // through the setting's definition, as the manager makes it.
    void Set(const std::string& name, const std::string& value)
    {
        for (const Config::SettingDefinition& definition : Config::GetCompressorSettings())
        {
            if (definition.name == name)
            {
                rig.Call(stage, &Config::Configurable::Reconfigure,
                         Config::SettingList{
                             definition.CreateSetting(definition.ConvertInput(value, "set"))});
                return;
            }
        }
        FAIL() << "no definition " << name;
    }

    // Writes the blocks through the stage; returns them as the store below received them.
    std::vector<Block> Write(std::vector<Block> blocks)
    {
        PutRequest request(file, std::move(blocks));
        rig.Call(stage, &BlockStoreBase::Put, &request);
        return StageTest::CopyBlocks(rig.next->calls.back().written);
    }

    std::vector<Block> Read(std::uint32_t first, std::uint32_t end)
    {
        GetRequest request(ExtendedObjectId(file), BlockInterval{first, end}, 0, 0, {});
        return rig.Call(stage, &BlockStoreBase::Get, &request);
    }

    // Reads the request's blocks offering `output` for those of `offered`.
    std::vector<Block> ReadInto(GetRequest& request, std::string& output, BlockInterval offered)
    {
        request.output = output.data();
        request.outputBlocks = offered;
        return rig.Call(stage, &BlockStoreBase::Get, &request);
    }

    // Puts the block into the store below as it is.
    void Plant(Block block)
    {
        const std::int32_t index = block.index;
        rig.next->stored.insert_or_assign({ExtendedObjectId(file), index}, std::move(block));
    }

    BlockStore::CompressorPerformance Performance()
    {
        return rig.Call(stage, &BlockStore::BlockCompressorControl::GetPerformance);
    }

public:
    StageTest::StageRig rig;
    ActorRef stage;
    const FileId file{3, 17};
};

// 4096 zero bytes, inline and as a task: the LZ4 form with "lz4" and "4096" goes down, other
// entries stay, the sums grow by the sizes; reading it back gives the zeros without the entries.
TEST_F(CompressorStageTest, ZeroBlockRoundTrip)
{
    const std::string zeros(4096, '\0');
    const std::string compressed = Lz4Of(zeros);
    ASSERT_LT(compressed.size(), zeros.size());
    std::uint64_t expectedWritten = 0;
    std::uint64_t expectedRead = 0;
    for (const char* threshold : {"8192", "1024"})
    {
        Set("DestageThreshold", threshold);
        const std::vector<Block> written = Write({MakeBlock(4, zeros, {{"keep", "1"}})});
        ASSERT_EQ(written.size(), 1u) << threshold;
        EXPECT_EQ(DataOf(written[0]), compressed) << threshold;
        EXPECT_EQ(written[0].GetAuxData(),
                  (AuxData{{"compr_scheme", "lz4"}, {"keep", "1"}, {"raw_size", "4096"}}));
        expectedWritten += compressed.size();

        const std::vector<Block> read = Read(4, 5);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(DataOf(read[0]), zeros);
        EXPECT_EQ(read[0].GetAuxData(), (AuxData{{"keep", "1"}}));
        expectedRead += compressed.size();

        const BlockStore::CompressorPerformance performance = Performance();
        EXPECT_EQ(performance.totalCompressedBytesWritten, expectedWritten);
        EXPECT_EQ(performance.totalUncompressedBytesWritten,
                  expectedWritten / compressed.size() * 4096);
        EXPECT_EQ(performance.totalCompressedBytesRead, expectedRead);
        EXPECT_EQ(performance.totalCompressedBytes, expectedRead + expectedWritten);
        EXPECT_EQ(performance.concurrentCompresses, 0u);
        EXPECT_EQ(performance.concurrentDecompresses, 0u);
    }
}

// Blocks the stage leaves plain: random data loses stale entries and counts nothing, an empty
// block passes untouched; with compression off the blocks keep everything, yet reads still
// decompress; after acceleration 4 new blocks name it and older ones still read.
TEST_F(CompressorStageTest, PlainBlocksSettingsAndSchemes)
{
    const std::string random = RandomText(3000, 7);
    std::vector<Block> written =
        Write({MakeBlock(0, random, {{"compr_scheme", "lz4"}, {"raw_size", "9"}, {"keep", "1"}}),
               MakeBlock(1, "")});
    EXPECT_EQ(DataOf(written[0]), random);
    EXPECT_EQ(written[0].GetAuxData(), (AuxData{{"keep", "1"}}));
    EXPECT_EQ(DataOf(written[1]), "");
    EXPECT_TRUE(written[1].GetAuxData().empty());
    EXPECT_EQ(Performance().totalUncompressedBytes, 0u);

    const std::string text = TextLike(3000);
    Write({MakeBlock(2, text)});
    const std::string lz4 = Lz4Of(text);

    Set("Enabled", "0");
    written = Write({MakeBlock(9, text, {{"compr_scheme", "x"}, {"raw_size", "1"}})});
    EXPECT_EQ(DataOf(written[0]), text);
    EXPECT_EQ(written[0].GetAuxData(), (AuxData{{"compr_scheme", "x"}, {"raw_size", "1"}}));
    std::vector<Block> read = Read(2, 3);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(DataOf(read[0]), text);

    Set("Enabled", "1");
    Set("Lz4Acceleration", "4");
    EXPECT_EQ(rig.Call(stage, &BlockStore::BlockCompressorControl::GetCompressionInfo).scheme,
              "lz4 (acceleration 4)");
    written = Write({MakeBlock(5, text)});
    EXPECT_EQ(written[0].GetAuxData().at("compr_scheme"), "lz4 (acceleration 4)");
    read = Read(2, 6);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(DataOf(read[0]), text);
    EXPECT_EQ(DataOf(read[1]), text);
}

struct RawSizeCase
{
    const char* name;
    // Absent when null.
    const char* rawSize;
    // Empty when the block comes back unchanged.
    std::string error;
};

// The "raw_size" entry of a compressed block, and LZ4 data cut short: each bad block fails its
// read with the text and is invalidated in "DataCache"; the file's intact blocks still read.
// With IgnoreDecompressionErrors only the size mismatch passes, as a block of "raw_size" bytes.
TEST_F(CompressorStageTest, BadCompressionEntriesFailAndInvalidate)
{
    const std::string text = TextLike(2000);
    const std::string lz4 = Lz4Of(text);
    const std::string invalid = "Decompress failed: uncompressed size is missing or invalid.";
    const std::string equal = std::to_string(lz4.size());
    const std::string smaller = std::to_string(lz4.size() - 1);
    const RawSizeCase cases[] = {
        {"not a number", "abc", invalid},
        {"absent", nullptr, invalid},
        {"empty", "", invalid},
        {"signed", "+2000", invalid},
        {"above the block size", "4097", invalid},
        {"2^64", "18446744073709551616", invalid},
        {"equal to the data size", equal.c_str(), ""},
        {"smaller than the data size", smaller.c_str(),
         "Decompress failed: uncompressed size is smaller than the compressed size."},
        {"larger than the data decodes to", "2001",
         "Decompress failed: uncompressed size mismatch."},
    };
    Plant(MakeBlock(0, text));
    Plant(MakeBlock(2, lz4, {{"compr_scheme", "lz4"}, {"raw_size", "2000"}}));
    for (const RawSizeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AuxData aux{{"compr_scheme", "lz4"}, {"other", "v"}};
        if (c.rawSize != nullptr)
        {
            aux["raw_size"] = c.rawSize;
        }
        Plant(MakeBlock(1, lz4, aux));
        rig.dataCache->received.clear();
        if (c.error.empty())
        {
            const std::vector<Block> read = Read(1, 2);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(DataOf(read[0]), lz4);
            EXPECT_EQ(read[0].GetAuxData(), aux);
            continue;
        }
        LogCapture capture;
        try
        {
            Read(0, 3);
            ADD_FAILURE() << "the read must fail";
        }
        catch (const ExceptionWrapper<CompressionException>& error)
        {
            EXPECT_EQ(error.GetWhat(), c.error);
            ASSERT_GE(error.arguments.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(error.arguments.end() - 3, error.arguments.end()),
                      (std::vector<std::string>{"3:17", "0", "3"}));
        }
        // The line carries the exception's report after the prefix.
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Decompress failed: Exception in "));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, c.error));
        ASSERT_EQ(rig.dataCache->received.size(), 1u);
        EXPECT_EQ(rig.dataCache->received[0].file, file);
        EXPECT_EQ(rig.dataCache->received[0].blocks, (BlockInterval{1, 2}));
        EXPECT_TRUE(rig.dataCache->received[0].deleted);
        EXPECT_EQ(Performance().concurrentDecompresses, 0u);

        std::vector<Block> intact = Read(0, 1);
        ASSERT_EQ(intact.size(), 1u);
        EXPECT_EQ(DataOf(intact[0]), text);
        intact = Read(2, 3);
        ASSERT_EQ(intact.size(), 1u);
        EXPECT_EQ(DataOf(intact[0]), text);
    }

    // Cut short, then with errors ignored.
    Plant(MakeBlock(1, lz4.substr(0, lz4.size() / 2),
                    {{"compr_scheme", "lz4"}, {"raw_size", "2000"}}));
    rig.dataCache->received.clear();
    try
    {
        Read(1, 2);
        ADD_FAILURE() << "the read must fail";
    }
    catch (const ExceptionWrapper<CompressionException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Decompress failed: uncompressed size mismatch.");
    }
    EXPECT_EQ(rig.dataCache->received.size(), 1u);
    Set("IgnoreDecompressionErrors", "1");
    LogCapture capture;
    const std::vector<Block> read = Read(1, 2);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].buffer.GetSize(), 2000u);
    EXPECT_TRUE(read[0].GetAuxData().empty());
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Decompress failed! The data returned is unreliable!"));
    Set("IgnoreDecompressionErrors", "0");
}

// A failure below reaches the caller unchanged and leaves the in-flight counts as they were;
// Delete, FlushAll and Flush pass with their argument at the caller's priority.
TEST_F(CompressorStageTest, PassesThroughAndKeepsCountsOnFailure)
{
    rig.next->FailNext("Get", InvalidStateException("below"));
    GetRequest request(ExtendedObjectId(file), BlockInterval{0, 2}, 0, 0, {});
    EXPECT_THROW(rig.Call(stage, &BlockStoreBase::Get, &request), InvalidStateException);

    rig.SendAt(3, stage, &BlockStoreBase::Delete, file);
    rig.SendAt(4, stage, &BlockStoreBase::FlushAll);
    rig.SendAt(5, stage, &BlockStoreBase::Flush, VecINodeIds{file, FileId(1, 2)});
    rig.RunUntilIdle();
    const auto& calls = rig.next->calls;
    ASSERT_GE(calls.size(), 3u);
    const auto last = calls.end() - 3;
    EXPECT_EQ(last[0].operation, "Delete");
    EXPECT_EQ(last[0].id, ExtendedObjectId(file));
    EXPECT_EQ(last[0].priority, MessagePriority(3));
    EXPECT_EQ(last[1].operation, "FlushAll");
    EXPECT_EQ(last[1].priority, MessagePriority(4));
    EXPECT_EQ(last[2].operation, "Flush");
    EXPECT_EQ(last[2].ids, (VecINodeIds{file, FileId(1, 2)}));
    EXPECT_EQ(last[2].priority, MessagePriority(5));

    // The third of five large blocks is bad: the read waits for the other tasks, invalidates
    // that block and leaves the counts at 0.
    Set("DestageThreshold", "1024");
    const std::string text = TextLike(3000);
    const std::string lz4 = Lz4Of(text);
    for (std::int32_t i = 0; i < 5; ++i)
    {
        Plant(MakeBlock(i, i == 2 ? lz4.substr(0, lz4.size() - 10) : lz4,
                        {{"compr_scheme", "lz4"}, {"raw_size", "3000"}}));
    }
    rig.dataCache->received.clear();
    GetRequest five(ExtendedObjectId(file), BlockInterval{0, 5}, 0, 0, {});
    EXPECT_THROW(rig.Call(stage, &BlockStoreBase::Get, &five), CompressionException);
    ASSERT_EQ(rig.dataCache->received.size(), 1u);
    EXPECT_EQ(rig.dataCache->received[0].blocks, (BlockInterval{2, 3}));
    const BlockStore::CompressorPerformance performance = Performance();
    EXPECT_EQ(performance.concurrentDecompresses, 0u);
    EXPECT_EQ(performance.totalUncompressedBytesRead, 2 * 3000u);
}

// Compressions in flight while a Put of blocks of these sizes waits.
std::uint32_t CompressesDuringPut(CompressorStageTest& test, const std::vector<std::size_t>& sizes)
{
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), TextLike(sizes[i])));
    }
    PutRequest request(FileId(3, 17), std::move(blocks));
    auto put = test.rig.Send(test.stage, &BlockStoreBase::Put, &request);
    auto performance =
        test.rig.Send(test.stage, &BlockStore::BlockCompressorControl::GetPerformance);
    test.rig.RunUntilIdle();
    put.get();
    return performance.get().concurrentCompresses;
}

// The threshold sends 1024 bytes to a task and 1023 inline; Concurrency 0 is one unit per
// hardware thread, reported with the note "auto"; a lowering apply interleaved with a raising one
// leaves the units and the value together, and a stop during a lowering waits for every task.
TEST_F(CompressorStageTest, ThresholdConcurrencyAndStop)
{
    SKIP_UNLESS_TASKS_RUN_BESIDE_THE_STAGE();
    EXPECT_EQ(CompressesDuringPut(*this, {1023}), 0u);
    EXPECT_EQ(CompressesDuringPut(*this, {1024}), 1u);
    EXPECT_EQ(CompressesDuringPut(*this, {100, 1024, 1023, 2048}), 2u);

    const Config::EffectiveConfigMap effective =
        rig.Call(stage, &Config::Configurable::GetEffectiveConfig);
    ASSERT_EQ(effective.size(), 1u);
    EXPECT_EQ(effective.begin()->first, "Compressor.Concurrency");
    EXPECT_EQ(effective.begin()->second.text, std::optional<std::string>("auto"));
    EXPECT_EQ(effective.begin()->second.setting->AsUint32(), UsableCores());
    EXPECT_TRUE(rig.Call(stage, &Config::Configurable::GetConfigStatus).empty());
    {
        // Values in force and names the stage does not know change and log nothing.
        LogCapture capture;
        Set("DestageThreshold", "1024");
        Set("Enabled", "yes");
        rig.Call(stage, &Config::Configurable::Reconfigure,
                 Config::SettingList{Config::Setting("Compressor.Unknown", std::uint32_t{0})});
        EXPECT_TRUE(capture.GetRecords().empty());
        Set("Enabled", "false");
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Compression disabled."));
        Set("Enabled", "1");
    }

    const auto apply = [&](std::uint32_t value) {
        return rig.Send(stage, &Config::Configurable::Reconfigure,
                        Config::SettingList{Config::Setting("Compressor.Concurrency", value)});
    };
    Set("Concurrency", "4");
    std::vector<Block> blocks;
    for (std::int32_t i = 0; i < 4; ++i)
    {
        blocks.push_back(MakeBlock(i, TextLike(2048)));
    }
    PutRequest request(file, std::move(blocks));
    auto put = rig.Send(stage, &BlockStoreBase::Put, &request);
    auto lower = apply(1);
    auto raise = apply(3);
    rig.RunUntilIdle();
    put.get();
    lower.get();
    raise.get();
    EXPECT_EQ(CompressesDuringPut(*this, std::vector<std::size_t>(6, 2048)), 3u);
    EXPECT_EQ(rig.Call(stage, &BlockStore::BlockCompressorControl::GetCompressionInfo).concurrency,
              3u);

    std::vector<Block> last;
    for (std::int32_t i = 0; i < 3; ++i)
    {
        last.push_back(MakeBlock(i, TextLike(2048)));
    }
    PutRequest lastRequest(file, std::move(last));
    auto lastPut = rig.Send(stage, &BlockStoreBase::Put, &lastRequest);
    auto lowerAgain = apply(1);
    rig.StopStage(stage);
    for (const Block& block : lastRequest.blocks)
    {
        EXPECT_EQ(block.GetAuxData().count("compr_scheme"), 1u);
    }
    rig.RunUntilIdle();
    EXPECT_TRUE(StageTest::IsReady(lastPut));
    EXPECT_TRUE(StageTest::IsReady(lowerAgain));
}

class CompressorTraceTest : public CompressorStageTest
{
protected:
    CompressorTraceTest()
        : CompressorStageTest(65536)
    {}
};

// At trace level a compressed block logs its file, index and both sizes; a plain one nothing.
TEST_F(CompressorTraceTest, TraceLineNamesFileBlockAndSizes)
{
    const std::string text = TextLike(65536);
    const std::string lz4 = Lz4Of(text);
    LogCapture capture;
    Write({MakeBlock(7, text), MakeBlock(8, RandomText(65536, 3))});
    EXPECT_TRUE(capture.Contains(LogLevel::Trace,
                                 "Compressed: 3:17, 7, " + std::to_string(lz4.size()) + ", 65536"));
    EXPECT_FALSE(capture.Contains(LogLevel::Trace, "Compressed: 3:17, 8"));
}

// A read that offers its output gets the compressed blocks of the output's interval decoded in
// their places there, a short one included, and back without a buffer; plain blocks and those
// outside the interval come back in buffers as before. Inline and as tasks alike.
TEST_F(CompressorStageTest, CompressedBlocksOfTheOutputAreDecodedInTheirPlaces)
{
    const std::size_t blockSize = StageTest::DefaultBlockSize;
    const std::string full = TextLike(blockSize);
    const std::string shortText = TextLike(2000);
    Plant(MakeBlock(0, RandomText(blockSize, 1)));
    Plant(MakeBlock(1, Lz4Of(shortText), {{"compr_scheme", "lz4"}, {"raw_size", "2000"}}));
    Plant(MakeBlock(2, Lz4Of(full), {{"compr_scheme", "lz4"}, {"raw_size", "4096"}}));
    Plant(MakeBlock(3, Lz4Of(full), {{"compr_scheme", "lz4"}, {"raw_size", "4096"}}));
    for (const char* threshold : {"4294967295", "1"})
    {
        SCOPED_TRACE(threshold);
        Set("DestageThreshold", threshold);
        std::string output(3 * blockSize, 'x');
        GetRequest request(ExtendedObjectId(file), BlockInterval{0, 4}, 0, 0, {});
        const std::vector<Block> read = ReadInto(request, output, BlockInterval{0, 3});

        ASSERT_EQ(read.size(), 4u);
        EXPECT_EQ(DataOf(read[0]), RandomText(blockSize, 1));
        EXPECT_EQ(request.OutputSize(0), GetRequest::NotInOutput);
        EXPECT_EQ(output.substr(0, blockSize), std::string(blockSize, 'x'));
        for (const std::uint32_t index : {1u, 2u})
        {
            EXPECT_FALSE(read[index].buffer.IsAllocated()) << index;
        }
        EXPECT_EQ(request.OutputSize(1), 2000u);
        EXPECT_EQ(output.substr(blockSize, 2000), shortText);
        EXPECT_EQ(output.substr(blockSize + 2000, blockSize - 2000),
                  std::string(blockSize - 2000, 'x'));
        EXPECT_EQ(request.OutputSize(2), blockSize);
        EXPECT_EQ(output.substr(2 * blockSize), full);
        EXPECT_EQ(request.OutputSize(3), GetRequest::NotInOutput);
        EXPECT_EQ(DataOf(read[3]), full);
        EXPECT_EQ(Performance().concurrentDecompresses, 0u);
    }
    Set("DestageThreshold", "1024");
}

// A compressed block of the output that does not decode fails the read as it does without an
// output; with errors ignored, what the codec could not fill of the block reads as zeros rather
// than as whatever the reader's buffer held.
TEST_F(CompressorStageTest, ABlockThatDoesNotDecodeIntoTheOutputFailsTheRead)
{
    const std::string lz4 = Lz4Of(TextLike(2000));
    Plant(MakeBlock(0, lz4.substr(0, lz4.size() / 2),
                    {{"compr_scheme", "lz4"}, {"raw_size", "2000"}}));
    const auto readIntoOutput = [this](std::string& output) {
        GetRequest request(ExtendedObjectId(file), BlockInterval{0, 1}, 0, 0, {});
        ReadInto(request, output, BlockInterval{0, 1});
        return request.OutputSize(0);
    };
    std::string output(StageTest::DefaultBlockSize, 'x');
    try
    {
        readIntoOutput(output);
        ADD_FAILURE() << "the read must fail";
    }
    catch (const ExceptionWrapper<CompressionException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Decompress failed: uncompressed size mismatch.");
    }
    Set("IgnoreDecompressionErrors", "1");
    LogCapture capture;
    EXPECT_EQ(readIntoOutput(output), 2000u);
    EXPECT_EQ(output.substr(0, 2000), std::string(2000, '\0'));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Decompress failed! The data returned is unreliable!"));
    Set("IgnoreDecompressionErrors", "0");
}

// A stage made while the process may use one core only.
class OneCoreCompressorStageTest : private StageTest::OneCoreScope, public CompressorStageTest
{};

// With one usable core no block goes to a task, whatever its size: the Put finds none in flight,
// and a write and a read into the output come back byte for byte as with tasks.
TEST_F(OneCoreCompressorStageTest, EveryBlockIsTransformedOnTheActor)
{
    EXPECT_EQ(CompressesDuringPut(*this, {1024}), 0u);
    EXPECT_EQ(CompressesDuringPut(*this, {100, 1024, 1023, 2048}), 0u);

    const std::size_t blockSize = StageTest::DefaultBlockSize;
    const std::vector<std::string> texts{TextLike(blockSize), TextLike(2000),
                                         RandomText(blockSize, 2)};
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), texts[i]));
    }
    const std::vector<Block> written = Write(std::move(blocks));
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].GetAuxData().count("compr_scheme"), 1u);
    EXPECT_EQ(written[2].GetAuxData().count("compr_scheme"), 0u);

    std::string output(2 * blockSize, 'x');
    GetRequest request(ExtendedObjectId(file), BlockInterval{0, 3}, 0, 0, {});
    const std::vector<Block> read = ReadInto(request, output, BlockInterval{0, 2});
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(output.substr(0, blockSize), texts[0]);
    EXPECT_EQ(output.substr(blockSize, 2000), texts[1]);
    EXPECT_EQ(DataOf(read[2]), texts[2]);
    const BlockStore::CompressorPerformance performance = Performance();
    EXPECT_EQ(performance.concurrentCompresses, 0u);
    EXPECT_EQ(performance.concurrentDecompresses, 0u);
    EXPECT_EQ(performance.totalUncompressedBytesRead, blockSize + 2000);
}

} // namespace CompressorStageTestLocal
