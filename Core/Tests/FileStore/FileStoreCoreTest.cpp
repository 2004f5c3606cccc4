/*
 * Drives the file store's core logic through its own methods and checks the requests, blocks and
 * metadata it prepares, mostly without running a block chain. Most tests take a store from the
 * fixture's MakeStore, seed records with AddFile, and look at the manager's records and update
 * counter, or at the tiering day, after a call. Reads are followed as PrepareGetRequest, then the
 * copying of cached and fetched blocks, then FinishGetOperation; writes as boundary requests, then
 * the prepared put. One fixture builds the store over an actor-owned manager instead and holds its
 * commits, so that a read can end while an update is still under way. Offsets are mostly written
 * as multiples of the block size B, so a case shows which block it touches.
 */
#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "FileStoreCoreTestSupport.h"
#include "Metadata/FileNodeTestSupport.h"
#include "Metadata/SyncFileNodeManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace FileStoreCoreTestLocal {

using BlockStore::Block;
using BlockStore::BlockBuffer;
using BlockStore::GetRequest;
using FileStore::BlockConstPointerVector;
using FileStore::OffsetInterval;

constexpr std::uint64_t B = FileStoreCoreFixture::BlockSize;
// One past the last byte a file may hold. The highest usable block index is 4294967293, so the
// exclusive end of a block range may reach 4294967294 but not go past it.
constexpr std::uint64_t TopEnd = 4294967294ull * B;

// Copies the bytes into a buffer of exactly their size, so a string shorter than B makes a short
// block and an empty string makes a block of no data, which the copy tests use for a cached hole.
Block MakeBlock(std::int32_t index, const std::string& bytes)
{
    Block block(index, BlockBuffer(bytes.size()));
    std::memcpy(block.buffer.GetData(), bytes.data(), bytes.size());
    return block;
}

// Builds the string from pointer and size, so zero bytes inside a block survive and the padding of
// a block can be compared.
std::string DataOf(const Block& block)
{
    return std::string(block.buffer.GetBegin(), block.buffer.GetSize());
}

// The expectation does not end the test: a block that carries no change is reported with its
// index, and the default operation is returned for the comparisons that follow.
FileMetadataOperation OperationOf(const Block& block)
{
    FileMetadataOperation operation;
    EXPECT_TRUE(block.GetMetadataOperation(operation)) << "block " << block.index;
    return operation;
}

// The result points into the given vector and owns nothing. The vector must outlive the pointers
// and must not grow while they are in use; the tests build them inside the call that consumes
// them.
BlockConstPointerVector Pointers(const BlockStore::BlockVector& blocks)
{
    BlockConstPointerVector pointers;
    for (const Block& block : blocks)
    {
        pointers.push_back(&block);
    }
    return pointers;
}

// Polls with a zero wait and runs no actors itself, so a test must let the actor system go idle
// first for the answer to mean anything.
template <typename T>
bool Ready(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Unsigned, to compare directly with the times in metadata. Tests take one reading before a call,
// and sometimes another after it, and expect the time the call chose to lie between them.
std::uint64_t Now()
{
    return static_cast<std::uint64_t>(NowNanoseconds());
}

} // namespace FileStoreCoreTestLocal

using namespace FileStoreCoreTestLocal;

using FileStoreCoreTest = FileStoreCoreFixture;

TEST_F(FileStoreCoreTest, BlockRangesAndTheLimitOfTheBlockIdSpace)
{
    const auto store = MakeStore();
    struct Case
    {
        OffsetInterval range;
        std::optional<BlockInterval> expected; // none: "File size limit exceeded."
    };
    // Ranges are half open in bytes and in blocks: the start rounds down and the end rounds up. [B
    // - 1, B + 1) touches the last byte of block 0 and the first of block 1, which gives [0, 2).
    // One byte past TopEnd would need the block end 4294967295 and is refused.
    const Case cases[] = {
        {{0, 1}, BlockInterval{0, 1}},
        {{B, 2 * B}, BlockInterval{1, 2}},
        {{B - 1, B + 1}, BlockInterval{0, 2}},
        {{0, 0}, BlockInterval{0, 0}},
        {{5, 3 * B}, BlockInterval{0, 3}},
        {{TopEnd - 1, TopEnd}, BlockInterval{4294967293u, 4294967294u}},
        {{0, TopEnd}, BlockInterval{0, 4294967294u}},
        {{0, TopEnd + 1}, std::nullopt},
        {{TopEnd, TopEnd + 1}, std::nullopt},
        {{0, std::numeric_limits<std::uint64_t>::max()}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.range);
        if (c.expected)
        {
            EXPECT_EQ(store->ToValidatedBlockInterval(c.range), *c.expected);
            // The static conversion is compared only where the range has a nonzero end; the case
            // {0, 0} therefore fixes the result of the validating method alone.
            if (c.range.end != 0)
            {
                EXPECT_EQ(FileStore::FileStore::ToBlockRangeChecked(c.range, B), *c.expected);
            }
        }
        else
        {
            EXPECT_EQ(
                MessageOf<FileTooBigException>([&] { store->ToValidatedBlockInterval(c.range); }),
                "File size limit exceeded.");
        }
    }
    // The unvalidated conversion only refuses quotients past 32 bits.
    EXPECT_EQ(FileStore::FileStore::ToBlockRangeChecked({0, TopEnd + 1}, B),
              (BlockInterval{0, 4294967295u}));
    // One byte more than 2^32 blocks rounds up to 2^32 + 1, which no longer fits a 32-bit block
    // index, so even the unvalidated conversion has to throw.
    EXPECT_EQ(MessageOf<FileTooBigException>([] {
                  FileStore::FileStore::ToBlockRangeChecked({0, (1ull << 32) * B + 1}, B);
              }),
              "File size limit exceeded.");
    EXPECT_NO_THROW(FileStore::FileStore::CheckBlockId(4294967293u));
    for (const std::uint32_t id : {4294967294u, 4294967295u})
    {
        EXPECT_EQ(MessageOf<FileTooBigException>([&] { FileStore::FileStore::CheckBlockId(id); }),
                  "File size limit exceeded.");
    }
}

// Random files of up to six blocks, each block absent, short or full, read over random ranges:
// whole through CopyFromBlocks, and split into a cached head and a fetched rest as a read does.
TEST_F(FileStoreCoreTest, BlocksCopyIntoTheReaderAsTheFileBytesWithHolesAsZeros)
{
    const auto store = MakeStore();
    // The fixed seed gives the same sequence of files and ranges on each run, so a failing round
    // can be repeated. Adding or removing a draw in the loop shifts the cases that come after it.
    std::mt19937 random(46);
    for (int round = 0; round < 400; ++round)
    {
        const std::uint32_t blockCount = 1 + random() % 6;
        // The model starts as zeros, and only bytes a block really holds are laid over it. Absent
        // blocks and the tails of short ones thus stay zero, which is what a reader must get.
        std::string model(blockCount * B, '\0');
        BlockStore::BlockVector blocks;
        for (std::uint32_t i = 0; i < blockCount; ++i)
        {
            const std::uint32_t kind = random() % 3; // absent, short, full
            if (kind == 0)
            {
                continue;
            }
            // A short block has 0 to B - 1 bytes, so a block that is present yet empty turns up as
            // well.
            std::string bytes(kind == 1 ? random() % B : B, '\0');
            for (char& byte : bytes)
            {
                byte = static_cast<char>('a' + random() % 26);
            }
            model.replace(i * B, bytes.size(), bytes);
            blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), bytes));
        }
        const std::uint64_t begin = random() % (blockCount * B);
        // The end lies between begin + 1 and the end of the last block, so the range is never
        // empty. With begin on the very last byte the remainder is taken modulo 1, and the range
        // is that one byte.
        const std::uint64_t end = begin + 1 + random() % (blockCount * B - begin);
        const std::string expected = model.substr(begin, end - begin);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " range [" << begin << ", " << end << ")");

        // The buffer is four bytes longer than the range. Those bytes must still be '#'
        // afterwards, which shows that the copy stops at the end of the range and not at the end
        // of the buffer.
        std::string out(end - begin + 4, '#');
        BasicMutableBuffer buffer(out.data(), out.size());
        store->CopyFromBlocks({begin, end}, Pointers(blocks), &buffer);
        ASSERT_EQ(out, expected + "####");

        // A read's split: the cached blocks are consecutive from the range's first block, with
        // holes and short blocks among them; the rest is fetched.
        const std::uint32_t first = static_cast<std::uint32_t>(begin / B);
        const std::uint32_t last = static_cast<std::uint32_t>((end - 1) / B);
        // Ranges from 0, where nothing is cached, to the full number of blocks the read touches.
        // For blocks 2 to 4 that is 0 to 3, so both extremes of the split occur.
        const std::uint32_t cachedCount = random() % (last - first + 2);
        BlockStore::BlockVector cached;
        BlockStore::BlockVector fetched;
        for (const Block& block : blocks)
        {
            // Blocks before the range go to neither side, while blocks after its last one stay
            // among the fetched. The copy must therefore also cope with fetched blocks that the
            // reader did not ask for.
            const auto index = static_cast<std::uint32_t>(block.index);
            if (index >= first && index < first + cachedCount)
            {
                cached.push_back(block);
            }
            else if (index >= first + cachedCount)
            {
                fetched.push_back(block);
            }
        }
        // A cached hole is a block of no data in the memory cache.
        for (std::uint32_t i = first; i < first + cachedCount; ++i)
        {
            if (std::none_of(cached.begin(), cached.end(), [&](const Block& b) {
                    return static_cast<std::uint32_t>(b.index) == i;
                }))
            {
                cached.push_back(MakeBlock(static_cast<std::int32_t>(i), ""));
            }
        }
        // The hole blocks were appended behind the real ones, so the order by index has to be
        // restored to make the cached head consecutive again.
        std::sort(cached.begin(), cached.end(),
                  [](const Block& l, const Block& r) { return l.index < r.index; });
        std::string split(end - begin, '#');
        BasicMutableBuffer splitBuffer(split.data(), split.size());
        store->ProcessCachedBlocks(Pointers(cached), {begin, end}, &splitBuffer);
        // The file ends on a block boundary at or after the end of the range, so in this test the
        // length of the reader's buffer limits the copy, not the file size.
        const std::uint64_t fileSize = blockCount * B;
        // When the cached head reaches the last block there is nothing to fetch, and the cached
        // copy alone must have filled the buffer.
        if (first + cachedCount <= last)
        {
            store->ProcessFetchedBlocks(fileSize, begin, first + cachedCount, Pointers(fetched),
                                        &splitBuffer);
        }
        ASSERT_EQ(split, expected) << "cached " << cachedCount;

        // The same fetch with the reader's buffer offered: the stage below decodes every other
        // fetched block the output takes into its place there, as a decoding stage would.
        if (first + cachedCount > last)
        {
            continue;
        }
        GetRequest request(ExtendedObjectId(), BlockInterval{first + cachedCount, last + 1}, 0,
                           blockCount, {});
        // Starts from a fresh buffer of '#' rather than zeros, so a hole or a short block's tail
        // that nobody clears shows up in the comparison.
        std::string direct(end - begin, '#');
        BasicMutableBuffer directBuffer(direct.data(), direct.size());
        store->ProcessCachedBlocks(Pointers(cached), {begin, end}, &directBuffer);
        store->OfferOutput(&request, {begin, end}, &directBuffer);
        // The store may decline to offer its buffer. When it does offer, each offered block must
        // lie wholly inside the read range, since a stage writes whole blocks there, and none may
        // belong to the cached head that has already been copied.
        if (request.output != nullptr)
        {
            ASSERT_GE(std::uint64_t{request.outputBlocks.first} * B, begin);
            ASSERT_LE(std::uint64_t{request.outputBlocks.end} * B, end);
            ASSERT_GE(request.outputBlocks.first, first + cachedCount);
        }
        // The random start decides which half of the offered blocks is decoded in place. If it is
        // true, the first offered block flips it to false and is skipped, and the second flips it
        // back and is decoded. Blocks outside the offered range do not flip it, because the
        // condition stops before that.
        bool decodeNext = random() % 2 == 0;
        for (Block& block : fetched)
        {
            const auto index = static_cast<std::uint32_t>(block.index);
            if (request.output == nullptr || !request.outputBlocks.Contains(index) ||
                !(decodeNext = !decodeNext))
            {
                continue;
            }
            char* place = request.output + std::uint64_t{index - request.outputBlocks.first} * B;
            std::memcpy(place, block.buffer.GetBegin(), block.buffer.GetSize());
            // Records how many bytes were put into the output. For a short block, the rest of its
            // place still holds '#', and ProcessFetchedBlocks has to turn that into zeros.
            request.SetOutputSize(index, static_cast<std::uint32_t>(block.buffer.GetSize()));
            // With its own buffer gone, the block's bytes exist only in the reader's buffer, so
            // the final comparison fails if the copy overlooks the recorded output.
            block.buffer.Free();
        }
        store->ProcessFetchedBlocks(fileSize, begin, first + cachedCount, Pointers(fetched),
                                    &directBuffer, &request);
        ASSERT_EQ(direct, expected) << "cached " << cachedCount << ", output offered";
    }
}

// A block recorded as decoded into an output that is not its place in the reader's buffer is
// refused rather than read as whatever lies there.
TEST_F(FileStoreCoreTest, ABlockDecodedOutsideItsPlaceFailsTheCopy)
{
    const auto store = MakeStore();
    std::string out(2 * B, '#');
    BasicMutableBuffer buffer(out.data(), out.size());
    GetRequest request(ExtendedObjectId(), BlockInterval{0, 2}, 0, 2, {});
    store->OfferOutput(&request, {0, 2 * B}, &buffer);
    // Both blocks must have been offered at the very start of the buffer. Without that, moving the
    // pointer below would not prove that a wrong place is noticed.
    ASSERT_EQ(request.output, out.data());
    ASSERT_EQ(request.outputBlocks, (BlockInterval{0, 2}));
    // Shifts the output by a single byte and then records block 1 as decoded there with 10 bytes.
    // Block 0 brings its data along as usual, and block 1 comes without a buffer, so its data
    // could only be taken from the shifted place.
    request.output += 1;
    request.SetOutputSize(1, 10);
    BlockStore::BlockVector fetched;
    fetched.push_back(MakeBlock(0, std::string(B, 'a')));
    fetched.push_back(Block(1, BlockStore::BlockBuffer()));
    EXPECT_THROW(store->ProcessFetchedBlocks(2 * B, 0, 0, Pointers(fetched), &buffer, &request),
                 AssertionFailedException);
}

TEST_F(FileStoreCoreTest, CopyIntoATooSmallBufferFailsWithoutWriting)
{
    const auto store = MakeStore();
    BlockStore::BlockVector blocks;
    blocks.push_back(MakeBlock(0, std::string(B, 'x')));
    std::string out(4, '#');
    BasicMutableBuffer buffer(out.data(), out.size());
    // Ten bytes are asked for and four fit. The untouched '#' bytes show that the size is checked
    // before the first byte is copied, so a failed call leaves no partial data behind.
    EXPECT_THROW(store->CopyFromBlocks({0, 10}, Pointers(blocks), &buffer),
                 InvalidArgumentException);
    EXPECT_EQ(out, "####");
}

TEST_F(FileStoreCoreTest, ReadRequestsCoverTheBlocksBelowTheFileSize)
{
    const auto live = MakeStore();
    AddFile(file, 5 * B + 3);
    const SecureString key("k");
    struct Case
    {
        std::uint64_t offset;
        std::size_t size;
        std::optional<BlockInterval> blocks;
    };
    // The file has five full blocks and a block of 3 bytes, so it counts as 6 blocks. A read of no
    // bytes, or one that starts at or past the end, gets no request, while the operation still
    // carries the file's size and times. A read from 4 * B that runs into the short last block
    // asks for [4, 6).
    const Case cases[] = {
        {0, 0, std::nullopt},
        {0, 1, BlockInterval{0, 1}},
        {B - 1, 2, BlockInterval{0, 2}},
        {4 * B, 100, BlockInterval{4, 6}},
        {5 * B + 3, 10, std::nullopt},
        {9 * B, 10, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size);
        const FileStore::PreparedGetOperation prepared =
            live->PrepareGetRequest(file, c.offset, c.size, key, {}, std::nullopt);
        EXPECT_EQ(prepared.operation.fileSize, 5 * B + 3);
        EXPECT_EQ(prepared.operation.blockSize, 5 * B + 3);
        EXPECT_EQ(prepared.operation.createTime, 1000u);
        EXPECT_EQ(prepared.operation.updateTime, 2000u);
        ASSERT_EQ(prepared.request.has_value(), c.blocks.has_value());
        if (c.blocks)
        {
            EXPECT_EQ(prepared.request->blocks, *c.blocks);
            // Snapshot id -1 stands for the live file; a store made for a snapshot puts its own id
            // here instead.
            EXPECT_EQ(prepared.request->id, ExtendedObjectId(file, -1));
            EXPECT_EQ(prepared.request->flags, 0u);
            EXPECT_EQ(prepared.request->sizeInBlocks, 6u);
            EXPECT_EQ(prepared.request->key, key);
        }
    }
    const auto pinned =
        live->PrepareGetRequest(file, 0, 1, key, FileStore::RequestOption::Pin, std::nullopt);
    EXPECT_EQ(pinned.request->flags, BlockStore::GetRequest::PIN_BLOCKS);
    // Metadata passed in is not looked up: the file need not exist.
    const auto given =
        live->PrepareGetRequest(FileId(3, 99), 0, 100, key, {}, FileMetadata{B + 1, 1, 2, {}});
    EXPECT_EQ(given.request->blocks, (BlockInterval{0, 2}));

    EXPECT_EQ(MessageOf<InvalidKeyException>(
                  [&] { live->PrepareGetRequest(FileId(3, 99), 0, 1, key, {}, std::nullopt); }),
              "Invalid key.");
}

TEST_F(FileStoreCoreTest, ASnapshotStoreReadsItsSnapshotAndRefusesPinning)
{
    const auto snapshot = MakeStore(4);
    AddFile(file, 3 * B);
    const auto prepared = snapshot->PrepareGetRequest(file, 0, B, SecureString(), {}, std::nullopt);
    EXPECT_EQ(prepared.request->id, ExtendedObjectId(file, 4));
    EXPECT_EQ(MessageOf<InvalidArgumentException>([&] {
                  snapshot->PrepareGetRequest(file, 0, B, SecureString(),
                                              FileStore::RequestOption::Pin, std::nullopt);
              }),
              "Pinning not supported for snapshots");
    EXPECT_EQ(snapshot->CreateTruncateGetRequest(file, B + 1, SecureString())->id,
              ExtendedObjectId(file, 4));

    // A read on a snapshot never writes the live file's tiering data.
    tiering->readDay = 99;
    std::string out(4, '\0');
    BasicMutableBuffer buffer(out.data(), out.size());
    snapshot->FinishGetOperation(file, 0, &buffer, prepared.operation);
    EXPECT_EQ(manager->globalUpdates, 0);
}

TEST_F(FileStoreCoreTest, FinishingAReadRaisesTheTieringDayOnceAndReturnsTheFilePart)
{
    const auto store = MakeStore();
    AddFile(file, 10);
    std::string out(8, '\0');
    BasicMutableBuffer buffer(out.data(), out.size());
    struct Case
    {
        std::uint64_t offset;
        std::uint64_t readDay;
        std::size_t length;
        int globalUpdates;
    };
    // The file's day is 10.
    const Case cases[] = {{0, 10, 8, 0}, {4, 9, 6, 0}, {10, 10, 0, 0}, {6, 11, 4, 1}};
    // The file has 10 bytes and the buffer 8, so the returned part is the smaller of 8 and 10 -
    // offset: 8 at offset 0, 6 at 4, none at 10, 4 at 6. Only the last case has a day above the
    // stored 10 and with bytes to return, so it alone writes; it must stay last because it changes
    // the record the others rely on.
    for (const Case& c : cases)
    {
        manager->globalUpdates = 0;
        tiering->readDay = c.readDay;
        const auto prepared =
            store->PrepareGetRequest(file, c.offset, out.size(), SecureString(), {}, std::nullopt);
        const MemRange result =
            store->FinishGetOperation(file, c.offset, &buffer, prepared.operation);
        EXPECT_EQ(result.GetBegin(), out.data());
        EXPECT_EQ(result.GetSize(), c.length) << c.offset;
        EXPECT_EQ(manager->globalUpdates, c.globalUpdates) << c.offset;
    }
    // Sizes and times stay; only the day moved.
    EXPECT_EQ(manager->records[file].globalMetadata, (FileMetadata{10, 1000, 2000, {11}}));

    // A read into an empty buffer records no access.
    tiering->readDay = 12;
    BasicMutableBuffer empty(out.data(), 0);
    const auto prepared = store->PrepareGetRequest(file, 0, 0, SecureString(), {}, std::nullopt);
    EXPECT_EQ(store->FinishGetOperation(file, 0, &empty, prepared.operation).GetSize(), 0u);
    EXPECT_EQ(manager->records[file].globalMetadata.tieringData.lastAccessDay, 11u);

    // Fetched blocks never reach the buffer of a read at or past the end.
    BlockStore::BlockVector fetched;
    fetched.push_back(MakeBlock(0, std::string(B, 'f')));
    out.assign(8, '#');
    // The file size is 10 and the reads start at 10 and 12. No file bytes are left for either, and
    // the subtraction of start from size must not wrap for the second one.
    store->ProcessFetchedBlocks(10, 10, 0, Pointers(fetched), &buffer);
    store->ProcessFetchedBlocks(10, 12, 0, Pointers(fetched), &buffer);
    EXPECT_EQ(out, "########");
}

TEST_F(FileStoreCoreTest, TheAccessDayOfAReadGoesOntoTheRecordAsItIsWhenTheReadEnds)
{
    const auto store = MakeStore();
    AddFile(file, 100, 1000, 2000);
    std::string out(8, '\0');
    BasicMutableBuffer buffer(out.data(), out.size());
    tiering->readDay = 11;

    // A shrink finishes while the read waits for its blocks.
    const auto prepared =
        store->PrepareGetRequest(file, 0, out.size(), SecureString(), {}, std::nullopt);
    // Replaces the record behind the prepared read, which still remembers 100 bytes and update
    // time 2000. Writing the remembered metadata back would undo the shrink; only the day may
    // change, from 10 to 11.
    manager->records[file].globalMetadata = FileMetadata{20, 1000, 3000, {10}};
    EXPECT_EQ(store->FinishGetOperation(file, 0, &buffer, prepared.operation).GetSize(), 8u);
    EXPECT_EQ(manager->records[file].globalMetadata, (FileMetadata{20, 1000, 3000, {11}}));

    // Two reads of the next day overlap: the one that ends first records the day, the other
    // finds it on the record and writes nothing.
    tiering->readDay = 12;
    manager->globalUpdates = 0;
    const auto earlier =
        store->PrepareGetRequest(file, 0, out.size(), SecureString(), {}, std::nullopt);
    const auto later =
        store->PrepareGetRequest(file, 0, out.size(), SecureString(), {}, std::nullopt);
    // The read prepared second is finished first. Both were prepared while the record said day 11,
    // so the other one can avoid a second write only by looking at the current record when it
    // finishes.
    store->FinishGetOperation(file, 0, &buffer, later.operation);
    store->FinishGetOperation(file, 0, &buffer, earlier.operation);
    EXPECT_EQ(manager->globalUpdates, 1);
    EXPECT_EQ(manager->records[file].globalMetadata, (FileMetadata{20, 1000, 3000, {12}}));

    // The file was deleted meanwhile: the read's end brings no record back.
    tiering->readDay = 13;
    const auto last =
        store->PrepareGetRequest(file, 0, out.size(), SecureString(), {}, std::nullopt);
    manager->records.erase(file);
    EXPECT_NO_THROW(store->FinishGetOperation(file, 0, &buffer, last.operation));
    EXPECT_FALSE(manager->records.contains(file));
}

// A store over the manager the file-store actor keeps, on the fibers of an owner actor, over a
// metadata store whose commits the test can hold.
class FileStoreCoreOverTheSyncManager : public FileStoreCoreFixture
{
protected:
    // The store is created on the owner actor because its manager is bound to that actor and waits
    // on the actor's fibers. Calls to the store in this fixture go through OnOwner or Post for the
    // same reason.
    FileStoreCoreOverTheSyncManager()
    {
        store = harness.OnOwner([this](ResumableActor& owner) {
            return std::make_unique<FileStore::FileStore>(
                std::make_unique<SyncFileNodeManager>(
                    harness.client.actor, &owner,
                    std::make_unique<FileNodeManager>(harness.Params(FilespaceVersion::V11),
                                                      harness.store)),
                tiering, FileStore::FileStore::Settings{}, nullptr, NodeId(1), -1);
        });
    }
    // The store has to be released on its owner as well, and this must happen here, while the
    // harness that runs the owner still exists.
    ~FileStoreCoreOverTheSyncManager() override
    {
        harness.OnOwner([this](ResumableActor&) { store.reset(); });
    }

    FileNodeTest::FileNodeHarness harness;
    // Uses the same filespace version as the manager above, so the records the test writes and
    // parses directly have the keys and values the store works with.
    FileMetadataKvHelper helper{NodeKvHelper::Create(FilespaceVersion::V11)};
    // Built over the harness, so destroyed before it.
    std::unique_ptr<FileStore::FileStore> store;
};

// The data cache publishes stored blocks (a new update time) while a read of a new day ends: the
// read waits for the update, then puts its day onto the record the update left, and nothing of
// the record it had looked at before.
TEST_F(FileStoreCoreOverTheSyncManager, AReadsAccessDayKeepsAnUpdateThatLandsBeforeIt)
{
    const FileId id(NodeId(5u), 1);
    struct Case
    {
        std::uint64_t updateDay;
        std::uint64_t dayAfter;
    };
    // The read's day is 20; the stored day is 10.
    for (const Case c : {Case{15, 20}, Case{25, 25}})
    {
        SCOPED_TRACE(c.updateDay);
        harness.Write({{helper.MakeGlobalMetadataKey(id),
                        helper.MakeMetadataValue(FileMetadata{10, 1000, 2000, {10}})}});
        // The record was written straight to the metadata store, past the file store. Without
        // dropping the cached metadata, the second round could start from what the first one left.
        harness.OnOwner([this, id](ResumableActor&) { store->InvalidateCache({id}); });
        std::string out(8, '\0');
        BasicMutableBuffer buffer(out.data(), out.size());
        const auto prepared = harness.OnOwner([&](ResumableActor&) {
            return store->PrepareGetRequest(id, 0, out.size(), SecureString(), {}, std::nullopt);
        });

        // From here the update can start but not complete, which is how the test gets the read's
        // end to fall in the middle of it.
        harness.store->holdCommits = true;
        auto update = harness.Post([&](ResumableActor&) {
            store->UpdateGlobalMetadata(id,
                                        FileMetadataOperation(1000, 5000, 30, 30, {c.updateDay}));
        });
        harness.system.RunUntilIdle();
        // Confirms that the update is really held at its commit. If it had finished already, the
        // read would have nothing to wait for and the test would prove nothing.
        ASSERT_FALSE(Ready(update));
        auto read = harness.Post([&](ResumableActor&) {
            return store->FinishGetOperation(id, 0, &buffer, prepared.operation).GetSize();
        });
        harness.system.RunUntilIdle();
        EXPECT_FALSE(Ready(read)) << "the read's day went by the update under way";
        harness.store->holdCommits = false;
        harness.ReleaseHeld();
        ASSERT_TRUE(Ready(update) && Ready(read));
        // Fetching the result also rethrows an exception the update ended with, so a failed update
        // is not mistaken for a finished one.
        update.get();
        EXPECT_EQ(read.get(), 8u);

        const std::map<std::string, Tuple> stored = harness.Read(helper.MakeGlobalMetadataRange());
        ASSERT_EQ(stored.size(), 1u);
        // Size 30 and update time 5000 come from the update and only the day depends on the read.
        // A read that wrote back its prepared metadata would restore size 10 and time 2000.
        EXPECT_EQ(helper.ParseMetadataValue(stored.begin()->second),
                  (FileMetadata{30, 1000, 5000, {c.dayAfter}}));
    }
}

TEST_F(FileStoreCoreTest, AWriteReadsOnlyTheBlocksItCoversInPartThatHoldData)
{
    const auto store = MakeStore();
    struct Case
    {
        std::string name;
        std::uint64_t fileSize;
        OffsetInterval range;
        std::vector<std::uint32_t> fetched;
    };
    // A block is fetched only if the write leaves some of its existing bytes in place. With 2 * B
    // + 4 bytes and a write up to exactly that end, block 2 is covered in part, but its 4 bytes
    // are all replaced, so nothing is read. With 3 * B + 2 bytes and a write from 3 * B + 4, the
    // two bytes at the start of block 3 must survive, so it is read.
    const Case cases[] = {
        {"unaligned first and last", 10 * B, {B + 3, 4 * B + 5}, {1, 4}},
        {"unaligned first only", 10 * B, {B + 3, 4 * B}, {1}},
        {"unaligned last only", 10 * B, {B, 4 * B + 5}, {4}},
        {"inside one block, fetched once", 10 * B, {B + 3, B + 5}, {1}},
        {"aligned", 10 * B, {B, 4 * B}, {}},
        {"file of size 0", 0, {B + 3, 4 * B + 5}, {}},
        {"starts past the end", 2 * B, {3 * B + 1, 3 * B + 2}, {}},
        {"ends past the end", 2 * B + 4, {B + 3, 2 * B + 9}, {1}},
        {"ends at the end inside a block", 2 * B + 4, {B, 2 * B + 4}, {}},
        {"past the end inside the file's short last block",
         3 * B + 2,
         {3 * B + 4, 3 * B + 10},
         {3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AddFile(file, c.fileSize);
        const FileStore::GetRequestPtrs requests =
            store->CreatePartialBoundaryRequests(file, c.range, SecureString("k"), {});
        std::vector<std::uint32_t> indexes;
        for (const auto& request : requests)
        {
            EXPECT_EQ(request->blocks.Size(), 1u);
            EXPECT_EQ(request->flags, BlockStore::GetRequest::NO_PREFETCH_FEED);
            // The file's size in blocks, rounded up, as it is before the write: 2 * B + 4 bytes
            // count as 3 blocks, even when the write will extend the file.
            EXPECT_EQ(request->sizeInBlocks, (c.fileSize + B - 1) / B);
            EXPECT_EQ(request->id, ExtendedObjectId(file, -1));
            indexes.push_back(request->blocks.first);
        }
        EXPECT_EQ(indexes, c.fetched);
    }
    AddFile(file, 10 * B);
    const auto pinned = store->CreatePartialBoundaryRequests(file, {B + 3, B + 4}, SecureString(),
                                                             FileStore::RequestOption::Pin);
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0]->flags, 9u);
}

// A write of 10 bytes at offset 20 of an 18-byte file: block 1 was read first (it holds bytes 16
// and 17), the gap 18 to 19 becomes zeros, and every block carries the change as it stands after
// it, times now + 1, now + 2, ...
TEST_F(FileStoreCoreTest, AWriteFillsItsBlocksAndAttachesTheGrowingChangeToEach)
{
    const auto store = MakeStore();
    AddFile(file, B + 2);
    BlockStore::BlockVector boundary;
    boundary.push_back(MakeBlock(1, "AB"));
    // Block 7 lies outside the written range, so its data must not find its way into the request.
    boundary.push_back(MakeBlock(7, "stray"));
    // The data is 10 + 2 * B + 4 bytes long. With 16-byte blocks that is 46 bytes from offset 20
    // to 66, which covers blocks 1 to 4: the first takes 12 bytes after its 4-byte head, the next
    // two take 16 each, and the last takes the remaining 2.
    const std::string data = "0123456789" + std::string(2 * B, 'z') + "tail";
    const std::uint64_t begin = B + 4;
    const std::uint64_t before = Now();
    FileStore::PreparedPutOperation prepared = store->PreparePutWithBlocksOperation(
        file, MemRange(data.data(), data.size()), SecureString("key"),
        FileStore::RequestOption::Pin, {begin, begin + data.size()}, std::move(boundary));
    const std::uint64_t after = Now();

    BlockStore::PutRequest& request = prepared.request;
    EXPECT_EQ(request.objectId, file);
    EXPECT_EQ(request.key, SecureString("key"));
    EXPECT_EQ(request.flags, BlockStore::PutRequest::PIN_BLOCKS);
    ASSERT_EQ(request.blocks.size(), 4u);
    EXPECT_EQ(DataOf(request.blocks[0]), std::string("AB\0\0", 4) + data.substr(0, B - 4));
    EXPECT_EQ(DataOf(request.blocks[1]), data.substr(B - 4, B));
    EXPECT_EQ(DataOf(request.blocks[2]), data.substr(2 * B - 4, B));
    EXPECT_EQ(DataOf(request.blocks[3]), data.substr(3 * B - 4));
    const std::uint64_t firstTime = OperationOf(request.blocks[0]).updateTime;
    // The first block's time is the clock reading plus one, so it has to lie between the two
    // readings taken around the call, each plus one.
    EXPECT_GE(firstTime, before + 1);
    EXPECT_LE(firstTime, after + 1);
    for (std::size_t k = 0; k < request.blocks.size(); ++k)
    {
        const Block& block = request.blocks[k];
        EXPECT_EQ(block.index, static_cast<std::int32_t>(k + 1));
        const FileMetadataOperation operation = OperationOf(block);
        EXPECT_EQ(operation.updateTime, firstTime + k);
        EXPECT_EQ(operation.createTime, 1000u);
        // The end of this block's data as a file offset. With 16-byte blocks the values are 32,
        // 48, 64 and 66. The old file ended at 18, so the file size grows with each block to the
        // same value.
        EXPECT_EQ(operation.blockSize, (k + 1) * B + block.buffer.GetSize());
        EXPECT_EQ(operation.fileSize, operation.blockSize);
        EXPECT_EQ(operation.tieringData.lastAccessDay, 30u);
    }
    // The operation returned beside the request equals the change on the last block, that is, the
    // state once the whole write has been applied.
    EXPECT_EQ(prepared.operation.updateTime, firstTime + 3);
    EXPECT_EQ(prepared.operation.fileSize, begin + data.size());
    EXPECT_EQ(prepared.operation.blockSize, begin + data.size());
}

TEST_F(FileStoreCoreTest, AWriteInsideALongerFileKeepsTheBlockTailAndTheFileSize)
{
    const auto store = MakeStore();
    AddFile(file, 10 * B);
    BlockStore::BlockVector boundary;
    boundary.push_back(MakeBlock(2, std::string(B, '.')));
    const FileStore::PreparedPutOperation prepared = store->PreparePutWithBlocksOperation(
        file, MemRange("xy", 2), SecureString(), {}, {2 * B + 5, 2 * B + 7}, std::move(boundary));
    ASSERT_EQ(prepared.request.blocks.size(), 1u);
    EXPECT_EQ(DataOf(prepared.request.blocks[0]), ".....xy" + std::string(B - 7, '.'));
    EXPECT_EQ(prepared.request.flags, 0u);
    // The change reaches to the end of block 2, at 3 * B, because the whole block is written again
    // with its old tail. The file size stays at 10 * B, since a write inside the file must not
    // shorten it.
    EXPECT_EQ(prepared.operation.blockSize, 3 * B);
    EXPECT_EQ(prepared.operation.fileSize, 10 * B);
}

TEST_F(FileStoreCoreTest, PutBlocksTakeTheBoundaryBlockOfTheirIndexAndLeaveTheRest)
{
    const auto store = MakeStore();
    BlockStore::BlockVector boundary;
    boundary.push_back(MakeBlock(9, "late"));
    boundary.push_back(MakeBlock(3, "last"));
    boundary.push_back(MakeBlock(1, "first"));
    // The range touches blocks 1 to 3. The boundary blocks are given out of order, so they have to
    // be matched by index and not by position; 1 and 3 are taken out of the vector, 2 gets no
    // buffer yet, and 9 is left behind.
    const BlockStore::BlockVector blocks = store->PreparePutBlocks({B + 1, 3 * B + 1}, &boundary);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(DataOf(blocks[0]), "first");
    EXPECT_EQ(blocks[1].index, 2);
    EXPECT_FALSE(blocks[1].buffer.IsAllocated());
    EXPECT_EQ(DataOf(blocks[2]), "last");
    ASSERT_EQ(boundary.size(), 1u);
    EXPECT_EQ(DataOf(boundary[0]), "late");
}

TEST_F(FileStoreCoreTest, BadWritesFailWithAClearErrorAndChangeNothing)
{
    const auto store = MakeStore();
    AddFile(file, 5);
    const FileNodeMetadataRecords before = manager->records[file];
    // Tries a 3-byte write with a boundary block at hand. The offset alone decides the outcome
    // near the limit: TopEnd - 3 ends exactly at TopEnd and is accepted, TopEnd - 2 ends one byte
    // later and is refused.
    const auto write = [&](const FileId& id, std::uint64_t offset) {
        BlockStore::BlockVector boundary;
        boundary.push_back(MakeBlock(0, "keep"));
        store->PreparePutWithBlocksOperation(id, MemRange("abc", 3), SecureString(), {},
                                             {offset, offset + 3}, std::move(boundary));
    };
    EXPECT_EQ(MessageOf<InvalidKeyException>([&] { write(FileId(3, 99), 0); }), "Invalid key.");
    EXPECT_EQ(MessageOf<FileTooBigException>([&] { write(file, TopEnd - 2); }),
              "File size limit exceeded.");
    EXPECT_EQ(MessageOf<FileTooBigException>([&] {
                  store->CreatePartialBoundaryRequests(file, {TopEnd - 2, TopEnd + 1},
                                                       SecureString(), {});
              }),
              "File size limit exceeded.");
    EXPECT_EQ(MessageOf<InvalidKeyException>([&] { store->GetFileSize(FileId(3, 99), true); }),
              "Invalid key.");
    // The flag chooses what a missing file means: an exception when it is true, as above, or a
    // size of 0 when it is false.
    EXPECT_EQ(store->GetFileSize(FileId(3, 99), false), 0u);
    EXPECT_EQ(MessageOf<InvalidKeyException>(
                  [&] { store->PrepareUpdateTimeOperation(FileId(3, 99), 5, SecureString()); }),
              "Invalid key.");
    // The failed calls must neither add a record for the unknown file nor alter the existing one.
    EXPECT_EQ(manager->records.size(), 1u);
    EXPECT_EQ(manager->records[file], before);
    // The last data block is still writable.
    EXPECT_NO_THROW(write(file, TopEnd - 3));
}

TEST_F(FileStoreCoreTest, AWriteOfNoBytesSendsOneMetadataBlockThatExtendsTheFile)
{
    const auto store = MakeStore();
    AddFile(file, 40);
    struct Case
    {
        std::uint64_t offset;
        std::uint64_t fileSize;
    };
    // A write of no bytes can extend a file but not shorten it: offset 100 raises the size from 40
    // to 100, while offset 10 leaves it at 40. The block size in the change is the offset itself
    // in both cases.
    for (const Case c : {Case{100, 100}, Case{10, 40}})
    {
        const FileStore::PreparedPutOperation prepared = store->PreparePutWithoutBlocksOperation(
            file, c.offset, SecureString("k"), FileStore::RequestOption::Pin);
        ASSERT_EQ(prepared.request.blocks.size(), 1u);
        EXPECT_EQ(prepared.request.blocks[0].index, Block::MetadataIndex);
        EXPECT_EQ(prepared.request.blocks[0].buffer.GetSize(), 0u);
        EXPECT_EQ(prepared.request.flags, BlockStore::PutRequest::PIN_BLOCKS);
        EXPECT_NO_THROW(BlockStore::MetadataOperationUtils::CheckPutRequest(prepared.request));
        const FileMetadataOperation carried = OperationOf(prepared.request.blocks[0]);
        EXPECT_EQ(carried.fileSize, c.fileSize);
        EXPECT_EQ(carried.blockSize, c.offset);
        EXPECT_EQ(carried.createTime, 1000u);
        EXPECT_EQ(carried.updateTime, prepared.operation.updateTime);
        EXPECT_EQ(carried.tieringData.lastAccessDay, 30u);
    }
    // A file without metadata counts as empty and made now.
    const std::uint64_t before = Now();
    const auto fresh =
        store->PreparePutWithoutBlocksOperation(FileId(3, 99), 8, SecureString(), {});
    EXPECT_EQ(fresh.operation.fileSize, 8u);
    EXPECT_GE(fresh.operation.createTime, before);
    // Both times must come from a single clock reading; two separate readings could differ by some
    // nanoseconds.
    EXPECT_EQ(fresh.operation.createTime, fresh.operation.updateTime);
    EXPECT_EQ(fresh.request.flags, 0u);
}

TEST_F(FileStoreCoreTest, ATimeUpdateSetsTheUpdateTimeAndLowersALaterCreationTime)
{
    const auto store = MakeStore();
    AddFile(file, 40, 1000, 2000);
    struct Case
    {
        std::uint64_t time;
        std::uint64_t createTime;
    };
    // The creation time may not be later than the update time. Setting 5000 keeps the creation
    // time 1000, while setting 500 pulls it down to 500.
    for (const Case c : {Case{5000, 1000}, Case{500, 500}})
    {
        const FileStore::PreparedPutOperation prepared =
            store->PrepareUpdateTimeOperation(file, c.time, SecureString("k"));
        ASSERT_EQ(prepared.request.blocks.size(), 1u);
        EXPECT_EQ(prepared.request.blocks[0].index, Block::MetadataIndex);
        EXPECT_EQ(prepared.request.flags, 0u);
        const FileMetadataOperation carried = OperationOf(prepared.request.blocks[0]);
        EXPECT_EQ(carried.updateTime, c.time);
        EXPECT_EQ(carried.createTime, c.createTime);
        EXPECT_EQ(carried.fileSize, 40u);
        EXPECT_EQ(carried.blockSize, 40u);
        // Setting a time is not an access: the day stays at the file's own 10, whereas the writes
        // above carry day 30.
        EXPECT_EQ(carried.tieringData.lastAccessDay, 10u);
    }
}

TEST_F(FileStoreCoreTest, TruncationCutsOrPadsTheNewLastBlock)
{
    const auto store = MakeStore();
    AddFile(file, 10 * B);
    struct Case
    {
        std::string name;
        std::uint64_t newSize;
        std::optional<std::string> fetched; // none: the block was a hole
        std::string expected;
    };
    // The new last block has index newSize / B and keeps newSize % B bytes. For 3 * B + 6 with
    // only "qq" stored, block 3 becomes those two bytes and four zeros; a hole becomes zeros
    // altogether. An aligned size leaves no partial block, so nothing is read, yet the request
    // still carries one empty block at that index.
    const Case cases[] = {
        {"aligned", 3 * B, std::nullopt, ""},
        {"aligned to zero", 0, std::nullopt, ""},
        {"cut", 3 * B + 4, std::string(B, 'q'), "qqqq"},
        {"short block padded", 3 * B + 6, std::string("qq"), std::string("qq\0\0\0\0", 6)},
        {"hole", 3 * B + 3, std::nullopt, std::string(3, '\0')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::optional<FileStore::GetRequest> get =
            store->CreateTruncateGetRequest(file, c.newSize, SecureString("k"));
        const std::uint32_t index = static_cast<std::uint32_t>(c.newSize / B);
        ASSERT_EQ(get.has_value(), c.newSize % B != 0);
        if (get)
        {
            EXPECT_EQ(get->blocks, (BlockInterval{index, index + 1}));
            EXPECT_EQ(get->flags, 0u);
            // Counts the blocks up to and including the one being cut, not the ten blocks of the
            // file as it still is.
            EXPECT_EQ(get->sizeInBlocks, index + 1);
            EXPECT_EQ(get->key, SecureString("k"));
        }
        BlockStore::BlockVector fetched;
        if (c.fetched)
        {
            fetched.push_back(MakeBlock(static_cast<std::int32_t>(index), *c.fetched));
        }
        const std::uint64_t before = Now();
        const FileStore::PreparedTruncateOperation prepared =
            store->PrepareTruncateOperation(file, c.newSize, 1234, SecureString("k"), &fetched);
        // The fetched block is taken out of the caller's vector when the cut falls inside a block,
        // so the caller must not expect to find it there afterwards.
        EXPECT_TRUE(fetched.empty() || c.newSize % B == 0);
        ASSERT_EQ(prepared.request.blocks.size(), 1u);
        const Block& block = prepared.request.blocks[0];
        EXPECT_EQ(block.index, static_cast<std::int32_t>(index));
        EXPECT_EQ(DataOf(block), c.expected);
        EXPECT_NO_THROW(BlockStore::MetadataOperationUtils::CheckTruncateRequest(prepared.request));
        const FileMetadataOperation carried = OperationOf(block);
        EXPECT_EQ(carried.fileSize, c.newSize);
        EXPECT_EQ(carried.blockSize, c.newSize);
        EXPECT_EQ(carried.createTime, 1234u);
        EXPECT_GE(carried.updateTime, before);
        EXPECT_FALSE(prepared.operation.truncate);
        EXPECT_EQ(prepared.operation.fileSize, c.newSize);
    }
}

TEST_F(FileStoreCoreTest, RemoteUploadStateFollowsOtherNodesRecordsAndTheirAge)
{
    struct Case
    {
        std::string name;
        std::uint64_t intervalSeconds;
        std::vector<std::uint32_t> localNodes;
        std::uint64_t ageSeconds; // of the newest record
        FsEntryState::RemoteData expected;
    };
    // Only records of other nodes count, and the newest one is measured against the interval. With
    // 60 seconds, an age of 10 gives Yes and 120 gives Stuck; with interval 0, an age of one
    // second is already Stuck.
    const Case cases[] = {
        {"no local record", 60, {}, 0, FsEntryState::RemoteData::No},
        {"only this node's record", 60, {OwnNode}, 3600, FsEntryState::RemoteData::No},
        {"another node's recent record", 60, {OwnNode, 9}, 10, FsEntryState::RemoteData::Yes},
        {"another node's old record", 60, {9}, 120, FsEntryState::RemoteData::Stuck},
        {"interval 0", 0, {9}, 1, FsEntryState::RemoteData::Stuck},
        {"a future record", 0, {9}, 0, FsEntryState::RemoteData::Yes},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto store = MakeStore(-1, {c.intervalSeconds * 1000000000ull});
        // The case is recognised by its name, so the text here and in the table must stay the
        // same. A record one hour ahead of the clock must count as recent; a plain unsigned
        // subtraction would wrap to a huge age and report Stuck.
        const std::uint64_t newest = c.name == "a future record"
                                         ? Now() + 3600ull * 1000000000
                                         : Now() - c.ageSeconds * 1000000000ull;
        AddFile(file, 10, 1, newest - 5);
        for (const std::uint32_t node : c.localNodes)
        {
            manager->records[file].localRecords.push_back({NodeId(node), {10, 1, newest, {}}});
        }
        EXPECT_EQ(store->GetRemoteUploadState(file), c.expected);
    }
    const auto store = MakeStore();
    EXPECT_EQ(store->GetRemoteUploadState(FileId(3, 99)), FsEntryState::RemoteData::No);
    // Without settings of its own the store uses 7200 seconds, which is two hours, kept in
    // nanoseconds.
    EXPECT_EQ(store->GetSettings().stuckStateInterval, 7200ull * 1000000000);
    store->SetSettings({5});
    EXPECT_EQ(store->GetSettings().stuckStateInterval, 5u);
}

TEST_F(FileStoreCoreTest, AStoreNeedsABlockSizeAndItsCollaborators)
{
    // The block size belongs to a pool shared by the whole process. It must be set back before the
    // next stores are made, or they would fail for the wrong reason and later tests with them.
    // EXPECT_THROW does not leave the test on failure, so the reset below is still reached.
    BlockBufferPool::Instance().SetDataSize(0);
    EXPECT_THROW(MakeStore(), InvalidArgumentException);
    BlockBufferPool::Instance().SetDataSize(BlockSize);
    // The block size is valid again here, so the missing manager, and then the missing tiering
    // object, is what makes the constructor throw.
    EXPECT_THROW(FileStore::FileStore(nullptr, tiering, {}, nullptr, NodeId(OwnNode), -1),
                 InvalidArgumentException);
    EXPECT_THROW(FileStore::FileStore(std::make_unique<MapFileNodeManager>(NodeId(OwnNode)),
                                      nullptr, {}, nullptr, NodeId(OwnNode), -1),
                 InvalidArgumentException);
    EXPECT_EQ(MakeStore()->GetBlockSize(), BlockSize);
}
