/*
 * Checks how block requests are validated, how file sizes become block counts, how ids and
 * intervals order and print, and what moving or copying blocks leaves behind. The first two tests
 * run tables of cases, while the last two follow a few objects step by step. Printed forms and
 * error messages are compared as exact text, so a change of wording in the code under test fails
 * here. Tests that allocate block buffers first set the pool's data size through a scope object,
 * which has to outlive those buffers.
 */
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "BlockStore/Common/FileTooBigException.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "BlockTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/FileMetadataOperation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace BlockRequestTestLocal {

using BlockStore::Block;
using BlockStore::BlockBuffer;
using BlockStore::BlockVector;
using BlockStore::PutRequest;
using BlockTestSupport::ScopedBlockDataSize;
using namespace BlockStore::MetadataOperationUtils;

template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// The bytes are left unset because the request checks are exercised on index and size only.
Block DataBlock(std::int32_t index, std::size_t size)
{
    return Block(index, BlockBuffer(size));
}

TEST(BlockRequestTest, PutAndTruncateChecks)
{
    // Declared before any block so that it is destroyed last: the buffers in the cases are gone
    // before the pool is drained.
    ScopedBlockDataSize blockSize(64);
    const Block metadata = MakeMetadataBlock(FileMetadataOperation(1, 2, 10, 10, TieringData()));
    struct Case
    {
        const char* name;
        BlockVector blocks;
        std::string putError;      // "" when the put passes
        std::string truncateError; // "" when the truncate passes
    };
    const std::string alone = "The metadata block should be alone in a put request";
    const std::string onlyMetadata = "Only the metadata block can be empty";
    std::vector<Case> cases;
    cases.push_back({"no blocks", {}, "Empty blocks", "Empty blocks"});
    cases.push_back({"the metadata block alone", {metadata}, "", ""});
    // Position matters: a final metadata block may have nothing before it, yet the next case, with
    // the metadata block first and data last, passes both checks.
    cases.push_back({"data, then the metadata block", {DataBlock(0, 10), metadata}, alone, alone});
    cases.push_back({"the metadata block, then data", {metadata, DataBlock(0, 10)}, "", ""});
    cases.push_back({"one empty data block", {DataBlock(4, 0)}, onlyMetadata, ""});
    // An empty block is accepted here because data follows it. The same empty block in last place
    // fails the put but not the truncate, the one point where the two checks differ in this table.
    cases.push_back({"an empty block before data", {DataBlock(0, 0), DataBlock(1, 5)}, "", ""});
    cases.push_back(
        {"data, then an empty block", {DataBlock(0, 5), DataBlock(1, 0)}, onlyMetadata, ""});
    for (Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const PutRequest request(FileId(1, 7), test.blocks);
        for (const auto& [check, error] : {std::pair{&CheckPutRequest, test.putError},
                                           std::pair{&CheckTruncateRequest, test.truncateError}})
        {
            if (error.empty())
            {
                EXPECT_NO_THROW(check(request));
            }
            else
            {
                EXPECT_EQ(BlockTestSupport::ThrownMessage<AssertionFailedException>(
                              [&] { check(request); }),
                          error);
            }
        }
        // Only the last block decides. Data followed by metadata therefore expects true from
        // IsMetadataOnlyRequest as well, although both checks reject that list, and metadata
        // followed by data expects false.
        const bool endsWithMetadata = !test.blocks.empty() && test.blocks.back().index == -2;
        EXPECT_EQ(IsMetadataOnlyRequest(request), endsWithMetadata);
        EXPECT_EQ(EndsWithMetadataBlock(request), endsWithMetadata);
    }
}

TEST(BlockRequestTest, FileSizeToSizeInBlocks)
{
    using BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks;
    constexpr std::uint64_t B = 4096;
    constexpr std::uint64_t twoTo32 = std::uint64_t{1} << 32;
    struct Case
    {
        std::uint64_t size;
        std::uint64_t blockSize;
        std::uint32_t blocks;
    };
    // Partial blocks round up, so 4097 bytes need 2 blocks of 4096. The last case guards the
    // rounding itself: adding blockSize - 1 to 2^64 - 1 would wrap and give 0 blocks instead of
    // 2^31.
    for (const Case& test :
         std::vector<Case>{{0, B, 0},
                           {1, B, 1},
                           {B, B, 1},
                           {B + 1, B, 2},
                           {B * (twoTo32 - 1), B, 0xFFFFFFFFu},
                           {twoTo32 - 1, 1, 0xFFFFFFFFu},
                           {std::numeric_limits<std::uint64_t>::max(), twoTo32 * 2, 0x80000000u}})
    {
        EXPECT_EQ(FileSizeToSizeInBlocks(test.size, test.blockSize), test.blocks) << test.size;
    }
    // Each size needs at least 2^32 blocks, one more than 32 bits hold; cut to 32 bits, the first
    // would look like 0 blocks. The third is the smallest failing size: its whole blocks still
    // fit, and the one extra byte rounds the count up to 2^32.
    for (std::uint64_t size : {B * twoTo32, B * twoTo32 + 1, B * (twoTo32 - 1) + 1})
    {
        EXPECT_EQ(BlockTestSupport::ThrownMessage<FileTooBigException>(
                      [&] { FileSizeToSizeInBlocks(size, B); }),
                  "File size limit exceeded.")
            << size;
    }
    EXPECT_THROW(FileSizeToSizeInBlocks(std::numeric_limits<std::uint64_t>::max(), 1),
                 FileTooBigException);
    // A zero block size is reported as a bad argument, not as a file that is too big.
    EXPECT_THROW(FileSizeToSizeInBlocks(10, 0), InvalidArgumentException);
}

TEST(BlockRequestTest, ObjectIdsAndIntervals)
{
    const FileId file(1, 7);
    const ExtendedObjectId live(file);
    const ExtendedObjectId snapshot(file, 3);
    EXPECT_EQ(Text(live), "(1:7)");
    EXPECT_EQ(Text(snapshot), "(1:7, snap3)");
    EXPECT_EQ(Text(ExtendedObjectId()), "(<nil>)");
    EXPECT_TRUE(live == file);
    EXPECT_FALSE(snapshot == file);
    // Snapshot 0 is a snapshot like others, so it can't stand for "no snapshot"; for the same
    // reason an id with a default file and snapshot 0 is not nil.
    EXPECT_FALSE(ExtendedObjectId(file, 0) == file);
    EXPECT_TRUE(ExtendedObjectId().IsNil());
    EXPECT_FALSE(ExtendedObjectId(FileId(), 0).IsNil());

    // Ordered by file id (node first), then snapshot, live before snapshot 0.
    const std::set<ExtendedObjectId> ordered{ExtendedObjectId(file, 0), snapshot, live,
                                             ExtendedObjectId(FileId(0, 9)),
                                             ExtendedObjectId(FileId(2, 1))};
    // Joining the ids checks order and distinctness together, since a set would silently drop an
    // id that compared equal to another.
    std::string order;
    for (const ExtendedObjectId& id : ordered)
    {
        order += id.ToString();
    }
    EXPECT_EQ(order, "(0:9)(1:7)(1:7, snap0)(1:7, snap3)(2:1)");

    EXPECT_EQ(Text(BlockInterval{5, 5}), "(5, 5)");
    EXPECT_TRUE((BlockInterval{5, 5}).IsEmpty());
    EXPECT_EQ(WholeObjectBlockInterval.Size(), 4294967295u);
    EXPECT_EQ(Text(BlockStore::GetRequest(snapshot, {2, 4}, 8, 10, {})),
              "GetRequest(id=(1:7, snap3), blocks=(2, 4), flags=8)");
}

TEST(BlockRequestTest, MovingABlockOutLeavesAMark)
{
    ScopedBlockDataSize blockSize(64);
    BlockVector blocks;
    blocks.emplace_back(3, BlockBuffer(MemRange("abc", 3), MemRange()));
    Block taken = std::move(blocks[0]);
    EXPECT_EQ(taken.index, 3);
    // Reading the source after the move is deliberate: its index is reset to -1, so the emptied
    // slot can't pass for block 3.
    EXPECT_EQ(blocks[0].index, -1);
    EXPECT_FALSE(blocks[0].buffer.IsAllocated());

    // A copied request keeps its own copy of every block.
    blocks[0] = taken;
    PutRequest request(FileId(1, 7), std::move(blocks), SecureString("key"),
                       PutRequest::PIN_BLOCKS);
    const PutRequest copy = request;
    EXPECT_NE(copy.blocks[0].buffer.GetBegin(), request.blocks[0].buffer.GetBegin());
    EXPECT_EQ(copy.key, request.key);
    // The key is part of the request but does not appear in its printed form.
    EXPECT_EQ(Text(copy), "PutRequest(objectId=1:7, blocks=[3], flags=2)");
}

} // namespace BlockRequestTestLocal
