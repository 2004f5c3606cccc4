/*
 * Checks that truncating a file changes the cache and the store below in step, or changes neither
 * when the request is refused or fails. The fixture writes blocks 0 to 4 through an UpdateRequest,
 * and each test cuts the file at block 2. A last block with data is kept and rewritten, so the
 * store below is cut after it; an empty one is removed, so the cut falls on it. Results are read
 * from the page map, from the calls recorded by `next`, and through a RetrieveRequest.
 */
#include "BlockStore/Cache/CacheTruncateRequest.h"

#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/RetrieveRequest.h"
#include "BlockStore/Cache/UpdateRequest.h"
#include "Metadata/FileMetadataOperation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace CacheTruncateRequestTestLocal {

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

const FileId file(1, 11);
const ExtendedObjectId liveFile(file);
// One below the largest 32-bit value, so that `metadataBlockId + 1` still fits as the exclusive
// end of an interval.
constexpr std::uint32_t metadataBlockId = 4294967294u;

class CacheTruncateRequestTest : public CacheRequestFixture
{
protected:
    // The cache holds blocks 0 to 4 of the file, dirty.
    CacheTruncateRequestTest()
    {
        BlockVector blocks;
        for (std::int32_t index = 0; index < 5; ++index)
        {
            blocks.push_back(TaggedBlock(index, DataOf(index)));
        }
        host.Run([&] {
            UpdateParams params;
            params.objectId = file;
            // A raw pointer into `blocks`, which has to outlive the request.
            params.blocks = blocks.data();
            params.blockCount = blocks.size();
            UpdateRequest request(&Cache(), params);
            request.AwaitExecute();
        });
    }

    // The new last block: `data` (none for a cut at a block boundary), with the size change in
    // its "metadata" entry unless `withMetadata` is false.
    static Block LastBlock(std::int32_t index, const std::string& data, bool withMetadata = true)
    {
        Block block = data.empty() ? Block(index, BlockBuffer()) : TaggedBlock(index, data);
        if (withMetadata)
        {
            FileMetadataOperation operation;
            // The tests need the entry to be present; none of them reads the 1000.
            operation.fileSize = 1000;
            block.SetMetadataOperation(operation);
        }
        return block;
    }

    void Truncate(Block lastBlock)
    {
        host.Run([&] {
            CacheTruncateRequest request(&Cache(), file, std::move(lastBlock));
            request.AwaitExecute();
        });
    }

    std::vector<std::uint32_t> Mapped()
    {
        // The end is exclusive, but the metadata block, at the maximum minus one, is still inside.
        return MappedBlocks(liveFile, {0, std::numeric_limits<std::uint32_t>::max()});
    }

    // The block indexes of the truncations the store below received.
    std::vector<std::int32_t> TruncationsBelow()
    {
        std::vector<std::int32_t> points;
        for (const StageTest::StoreCall& call : next->calls)
        {
            if (call.operation == "Truncate")
            {
                // The store below must get one block that carries the position of the cut and no
                // data. If the list is empty, `at(0)` throws instead of reading past it.
                EXPECT_EQ(call.written.size(), 1u);
                EXPECT_EQ(call.written.at(0).buffer.GetSize(), 0u);
                points.push_back(call.written.at(0).index);
            }
        }
        return points;
    }
};

TEST_F(CacheTruncateRequestTest, ALastBlockWithDataIsRewrittenAndThePagesAfterItRemoved)
{
    Truncate(LastBlock(2, "short"));
    EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{0, 1, 2}));
    // The first block to go is 3, the one after the rewritten block 2.
    EXPECT_EQ(TruncationsBelow(), (std::vector<std::int32_t>{3}));
    const std::vector<std::string> data = host.Run([this] {
        RetrieveParams params;
        params.id = liveFile;
        params.blocks = {2, 3};
        RetrieveRequest request(&Cache(), params);
        std::vector<std::string> read;
        for (const Block& block : request.AwaitExecute())
        {
            read.push_back(StageTest::DataOf(block));
        }
        return read;
    });
    EXPECT_EQ(data, (std::vector<std::string>{"short"}));
}

TEST_F(CacheTruncateRequestTest, AnEmptyLastBlockGoesTooAndAMetadataBlockIsWritten)
{
    Truncate(LastBlock(2, ""));
    // Block 2 goes along with 3 and 4, and a page for the metadata block appears, which must be
    // dirty.
    EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{0, 1, metadataBlockId}));
    EXPECT_EQ(TruncationsBelow(), (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(host.Run([this] {
        const PageDescriptors pages =
            Cache().GetPageMap()->GetPages(liveFile, {metadataBlockId, metadataBlockId + 1});
        return pages.size() == 1 && Cache().GetPageMap()->IsDirty(pages[0].pageId);
    }));
}

TEST_F(CacheTruncateRequestTest, ALastBlockWithoutMetadataChangeIsRefusedBeforeAnythingChanges)
{
    for (const std::string& data : {std::string(), std::string("short")})
    {
        SCOPED_TRACE(data.empty() ? "empty block" : "data block");
        // The lambda's return type is deduced, so both paths have to return the same type, here
        // std::string.
        const std::string message = host.Run([&] {
            try
            {
                CacheTruncateRequest request(&Cache(), file, LastBlock(2, data, false));
                request.AwaitExecute();
                return std::string("truncated");
            }
            catch (const InvalidArgumentException& error)
            {
                return std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
            }
        });
        EXPECT_EQ(message, "Truncated block has no meta update");
        EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(TruncationsBelow().empty());
    }
}

TEST_F(CacheTruncateRequestTest, ABlockBeingUploadedKeepsItsDirtyMarkAfterTheUpload)
{
    const std::uint64_t pageId = host.Run([this] {
        const std::uint64_t id = Cache().GetPageMap()->GetPages(liveFile, {2, 3}).at(0).pageId;
        // Puts the page into the Sent state by hand, with no upload running. The truncation
        // rewrites block 2 and must turn that state into Removed.
        Cache().GetFlushingPages().Set(id, CacheBase::FlushingState::Sent);
        return id;
    });
    Truncate(LastBlock(2, "short"));
    EXPECT_EQ(host.Run([&] { return Cache().GetFlushingPages().Get(pageId); }),
              CacheBase::FlushingState::Removed);
}

TEST_F(CacheTruncateRequestTest, AFailureBelowReachesTheCallerWithTheCacheAsItWas)
{
    // The failure must leave no trace in the cache: five pages mapped, still dirty, with the old
    // data, although the request carried a new block 2.
    next->FailNext("Truncate", IoException("below failed"));
    EXPECT_THROW(Truncate(LastBlock(2, "short")), IoException);
    EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    const std::vector<std::string> data = host.Run([this] {
        std::vector<std::string> read;
        RetrieveParams params;
        params.id = liveFile;
        params.blocks = {0, 5};
        RetrieveRequest request(&Cache(), params);
        for (const Block& block : request.AwaitExecute())
        {
            // `block.index` serves as a position in the page list. That works because blocks 0 to
            // 4 are all mapped and the interval starts at 0, so block 3 is at position 3.
            EXPECT_TRUE(Cache().GetPageMap()->IsDirty(
                Cache().GetPageMap()->GetPages(liveFile, {0, 5}).at(block.index).pageId));
            read.push_back(StageTest::DataOf(block));
        }
        return read;
    });
    EXPECT_EQ(data,
              (std::vector<std::string>{DataOf(0), DataOf(1), DataOf(2), DataOf(3), DataOf(4)}));
}

} // namespace CacheTruncateRequestTestLocal
