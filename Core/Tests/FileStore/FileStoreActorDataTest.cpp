#include "Actors/ActorStoppedException.h"
#include "Actors/CompletionSignal.h"
#include "Actors/LifecycleMessages.h"
#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Time/HubTimeInfo.h"
#include "Common/Time/TimeSync.h"
#include "FileStoreChainRig.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace FileStoreActorDataTestLocal {

using FileStore::FileStoreBase;
using FileStore::RequestOption;
using FileStore::RequestOptions;
using FileStoreChainTest::ChainRig;
using FileStoreChainTest::IsReady;
using PutOutcome = FileStore::FileStoreBase::PutOutcome;

constexpr std::uint64_t B = ChainRig::DefaultBlockSize;

std::string Pattern(std::size_t size, char first)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        data[i] = static_cast<char>(first + i % 23);
    }
    return data;
}

class FileStoreActorData : public ::testing::Test
{
protected:
    PutOutcome Write(const FileId& id, const std::string& data, std::uint64_t offset,
                     RequestOptions options = {})
    {
        return rig.Call(&FileStoreBase::Put, id, MemRange(data.data(), data.size()), offset, key,
                        options);
    }

    // The first `size` bytes at `offset`, as many as the file holds there.
    std::string Read(const FileId& id, std::uint64_t offset, std::size_t size)
    {
        std::vector<char> bytes(size, '\xee');
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const MemRange range =
            rig.Call(&FileStoreBase::Get, id, &buffer, offset, key, RequestOptions());
        return std::string(range.GetData(), range.GetSize());
    }

    // Drops the file's blocks from the memory cache, so that the next reads reach the sink.
    void ForgetCachedBlocks(const FileId& id)
    {
        rig.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{id});
    }

    std::vector<BlockInterval> SinkReads(std::size_t from) const
    {
        std::vector<BlockInterval> reads;
        for (std::size_t i = from; i < rig.sink->calls.size(); ++i)
        {
            if (rig.sink->calls[i].operation == "Get")
            {
                reads.push_back(rig.sink->calls[i].blocks);
            }
        }
        return reads;
    }

    // Every data call on the file, sent and answered.
    std::vector<std::future<void>> DataCallsAfter(const FileId& file)
    {
        static const std::string data = "abc";
        static std::vector<char> bytes(16);
        static BasicMutableBuffer buffer(bytes.data(), bytes.size());
        std::vector<std::future<void>> replies;
        auto read =
            rig.Send(&FileStoreBase::Get, file, &buffer, std::uint64_t{0}, key, RequestOptions());
        auto write = rig.Send(&FileStoreBase::Put, file, MemRange(data.data(), data.size()),
                              std::uint64_t{0}, key, RequestOptions());
        replies.push_back(rig.Send(&FileStoreBase::SetEndOfFile, file, std::uint64_t{1}, key));
        replies.push_back(rig.Send(&FileStoreBase::SetUpdateTime, file, std::uint64_t{1}, key));
        replies.push_back(rig.Send(&FileStoreBase::Delete, file));
        replies.push_back(rig.Send(&FileStoreBase::Flush, VecINodeIds{file}));
        rig.RunUntilIdle();
        replies.push_back(
            std::async(std::launch::deferred, [r = std::move(read)]() mutable { r.get(); }));
        replies.push_back(
            std::async(std::launch::deferred, [w = std::move(write)]() mutable { w.get(); }));
        return replies;
    }

    ChainRig rig;
    SecureString key{std::string(32, 'q')};
};

// Two writes to one block complete one after the other, a write to another block of the file
// proceeds meanwhile, and a read is served while all of them wait.
TEST_F(FileStoreActorData, SameBlockWritesSerialiseWhileAReadIsNotDelayed)
{
    const FileId file = rig.CreateFile();
    const std::string original = Pattern(2 * B, 'A');
    Write(file, original, 0);
    const std::string first = Pattern(10, 'a');
    const std::string second = Pattern(10, 'k');
    const std::string other = Pattern(10, 'u');

    rig.sink->holdOperations = {"Put"};
    const std::size_t before = rig.CallsOf("Put").size();
    auto writeFirst = rig.Send(&FileStoreBase::Put, file, MemRange(first.data(), first.size()),
                               std::uint64_t{100}, key, RequestOptions());
    auto writeSecond = rig.Send(&FileStoreBase::Put, file, MemRange(second.data(), second.size()),
                                std::uint64_t{105}, key, RequestOptions());
    auto writeOther = rig.Send(&FileStoreBase::Put, file, MemRange(other.data(), other.size()),
                               B + 7, key, RequestOptions());
    rig.RunUntilIdle();
    // The first write and the write to block 1 reached the sink; the second waits for block 0.
    ASSERT_EQ(rig.CallsOf("Put").size(), before + 2);
    EXPECT_EQ(rig.sink->HeldCount(), 2u);

    std::vector<char> bytes(2 * B);
    BasicMutableBuffer buffer(bytes.data(), bytes.size());
    auto read =
        rig.Send(&FileStoreBase::Get, file, &buffer, std::uint64_t{0}, key, RequestOptions());
    rig.RunUntilIdle();
    ASSERT_TRUE(IsReady(read));
    EXPECT_EQ(read.get().GetSize(), 2 * B);
    EXPECT_FALSE(IsReady(writeFirst));
    EXPECT_FALSE(IsReady(writeSecond));

    rig.sink->Release(0);
    rig.RunUntilIdle();
    ASSERT_TRUE(IsReady(writeFirst));
    EXPECT_EQ(rig.CallsOf("Put").size(), before + 3);
    rig.sink->holdOperations.clear();
    rig.sink->ReleaseAll();
    rig.RunUntilIdle();
    writeFirst.get();
    writeSecond.get();
    writeOther.get();

    std::string expected = original;
    expected.replace(100, 10, first);
    expected.replace(105, 10, second);
    expected.replace(B + 7, 10, other);
    ForgetCachedBlocks(file);
    EXPECT_EQ(Read(file, 0, 3 * B), expected);
}

// A write reads first exactly the blocks it covers only in part and that hold data, each once.
TEST_F(FileStoreActorData, AWriteReadsOnlyThePartlyCoveredBlocksThatHoldData)
{
    struct Case
    {
        const char* name;
        std::uint64_t offset;
        std::size_t size;
        std::vector<BlockInterval> reads;
    };
    // The file holds 2 × B + 100 bytes: blocks 0 and 1 whole, 100 bytes of block 2.
    const std::vector<Case> cases = {
        {"inside one block", 10, 20, {{0, 1}}},
        {"whole blocks", B, B, {}},
        {"both ends inside blocks", 100, B, {{0, 1}, {1, 2}}},
        {"from a block edge to inside a block", 0, 10, {{0, 1}}},
        {"inside the last block and past the end", 2 * B + 50, 300, {{2, 3}}},
        {"past the end of file", 5 * B + 3, 10, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FileId file = rig.CreateFile();
        std::string model = Pattern(2 * B + 100, 'A');
        Write(file, model, 0);
        ForgetCachedBlocks(file);
        const std::size_t from = rig.sink->calls.size();

        const std::string data = Pattern(c.size, 'a');
        EXPECT_EQ(Write(file, data, c.offset), PutOutcome::NotPinned);
        EXPECT_EQ(SinkReads(from), c.reads);

        if (c.offset + c.size > model.size())
        {
            model.resize(c.offset + c.size, '\0');
        }
        model.replace(c.offset, c.size, data);
        ForgetCachedBlocks(file);
        EXPECT_EQ(Read(file, 0, 8 * B), model);
    }
}

TEST_F(FileStoreActorData, APinningWriteReportsWhetherTheChainPinned)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(B + 10, 'p');
    EXPECT_EQ(Write(file, data, 0), PutOutcome::NotPinned);
    EXPECT_EQ(Write(file, data, 0, RequestOption::Pin), PutOutcome::PinFailed);
    rig.sink->putReply = [](BlockStore::PutRequest& request) {
        EXPECT_TRUE(request.HasFlag(BlockStore::PutRequest::PIN_BLOCKS));
        request.pinned = true;
    };
    EXPECT_EQ(Write(file, data, 0, RequestOption::Pin), PutOutcome::Pinned);
    EXPECT_EQ(Write(file, std::string(), 3 * B, RequestOption::Pin), PutOutcome::Pinned);
}

// Writes and update-time changes go to this node's local record only; a shortening end of file
// writes the global record with the truncate flag, which drops the local record.
TEST_F(FileStoreActorData, AShrinkWritesTheGlobalRecordAndWritesOnlyTheLocalOne)
{
    const NodeId node = 1;
    const FileId file = rig.CreateFile();
    ASSERT_TRUE(rig.StoredRecord(file).has_value());
    EXPECT_EQ(rig.StoredRecord(file)->size, 0u);

    Write(file, Pattern(B + 500, 'w'), 0);
    EXPECT_EQ(rig.StoredRecord(file)->size, 0u);
    ASSERT_TRUE(rig.StoredRecord(file, node).has_value());
    EXPECT_EQ(rig.StoredRecord(file, node)->size, B + 500);

    const std::uint64_t time = 1800000000000000000ull;
    rig.Call(&FileStoreBase::SetUpdateTime, file, time, key);
    EXPECT_EQ(rig.StoredRecord(file, node)->updateTime, time);
    EXPECT_NE(rig.StoredRecord(file)->updateTime, time);

    rig.Call(&FileStoreBase::SetEndOfFile, file, std::uint64_t{100}, key);
    ASSERT_TRUE(rig.StoredRecord(file).has_value());
    EXPECT_EQ(rig.StoredRecord(file)->size, 100u);
    EXPECT_FALSE(rig.StoredRecord(file, node).has_value());
    EXPECT_EQ(rig.Metadata(file)->size, 100u);

    // Growing again is a write of no bytes: local record only, zeros after the old end.
    rig.Call(&FileStoreBase::SetEndOfFile, file, 2 * B, key);
    EXPECT_EQ(rig.StoredRecord(file)->size, 100u);
    EXPECT_EQ(rig.StoredRecord(file, node)->size, 2 * B);
    ForgetCachedBlocks(file);
    const std::string bytes = Read(file, 0, 4 * B);
    EXPECT_EQ(bytes, Pattern(B + 500, 'w').substr(0, 100) + std::string(2 * B - 100, '\0'));
}

TEST_F(FileStoreActorData, AWriteOfNoBytesPastTheEndExtendsTheFileWithZeros)
{
    const FileId file = rig.CreateFile();
    Write(file, Pattern(50, 'z'), 0);
    const std::size_t from = rig.sink->calls.size();
    EXPECT_EQ(Write(file, std::string(), 100), PutOutcome::NotPinned);
    const std::vector<StageTest::StoreCall> puts = rig.CallsOf("Put");
    ASSERT_EQ(rig.sink->calls.size(), from + 1);
    ASSERT_EQ(puts.back().written.size(), 1u);
    EXPECT_EQ(puts.back().written[0].index, -2);
    EXPECT_EQ(rig.Metadata(file)->size, 100u);
    EXPECT_EQ(Read(file, 50, 100), std::string(50, '\0'));

    // Not past the end: the size stays.
    Write(file, std::string(), 20);
    EXPECT_EQ(rig.Metadata(file)->size, 100u);

    // An end of file at the current size is such a write too: same size, a newer update time.
    const std::uint64_t before = rig.Metadata(file)->updateTime;
    rig.Call(&FileStoreBase::SetEndOfFile, file, std::uint64_t{100}, key);
    EXPECT_EQ(rig.Metadata(file)->size, 100u);
    EXPECT_GT(rig.Metadata(file)->updateTime, before);
    EXPECT_EQ(rig.CallsOf("Put").back().written.at(0).index, -2);
    EXPECT_TRUE(rig.CallsOf("Truncate").empty());
}

TEST_F(FileStoreActorData, FlushesPassDownTheChain)
{
    const FileId file = rig.CreateFile();
    rig.Call(&FileStoreBase::Flush, VecINodeIds{file});
    rig.Call(&FileStoreBase::FlushAll);
    const std::vector<StageTest::StoreCall> flushes = rig.CallsOf("Flush");
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].ids, VecINodeIds{file});
    EXPECT_EQ(rig.CallsOf("FlushAll").size(), 1u);
}

// The chain's deletion and the core's both run; only "Invalid key." is forgiven.
TEST_F(FileStoreActorData, DeleteDropsTheRecordsUnlessTheChainFailsOtherwise)
{
    const FileId plain = rig.CreateFile();
    Write(plain, Pattern(3 * B, 'd'), 0);
    rig.Call(&FileStoreBase::Delete, plain);
    EXPECT_FALSE(rig.Metadata(plain).has_value());
    EXPECT_FALSE(rig.StoredRecord(plain).has_value());
    EXPECT_TRUE(rig.sink->stored.empty());

    // The chain does not know the file: its records go all the same.
    const FileId unknownBelow = rig.CreateFile();
    Write(unknownBelow, Pattern(10, 'd'), 0);
    rig.sink->FailNext("Delete", InvalidKeyException());
    rig.Call(&FileStoreBase::Delete, unknownBelow);
    EXPECT_FALSE(rig.Metadata(unknownBelow).has_value());
    EXPECT_FALSE(rig.StoredRecord(unknownBelow).has_value());
    EXPECT_FALSE(rig.StoredRecord(unknownBelow, NodeId(1)).has_value());

    // A file without records is no error.
    rig.Call(&FileStoreBase::Delete, FileId(NodeId(7u), 999));

    // Any other failure below leaves the file as it was, data and records.
    const FileId kept = rig.CreateFile();
    const std::string data = Pattern(B + 3, 'k');
    Write(kept, data, 0);
    rig.sink->FailNext("Delete", IoException());
    EXPECT_THROW(rig.Call(&FileStoreBase::Delete, kept), IoException);
    ASSERT_TRUE(rig.Metadata(kept).has_value());
    ForgetCachedBlocks(kept);
    EXPECT_EQ(Read(kept, 0, 2 * B), data);
}

// Bad requests fail with their error before anything reaches the chain, and change nothing.
TEST_F(FileStoreActorData, BadRequestsFailClearlyAndChangeNothing)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(300, 'b');
    Write(file, data, 0);
    const FileId missing(NodeId(7u), 4242);
    const std::string two = "xy";
    const MemRange twoBytes(two.data(), two.size());
    const std::uint64_t lastEnd = 4294967294ull * B;
    std::vector<char> bytes(16);
    BasicMutableBuffer buffer(bytes.data(), bytes.size());

    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a write past the last block",
         [&] { rig.Call(&FileStoreBase::Put, file, twoBytes, lastEnd - 1, key, RequestOptions()); },
         "File size limit exceeded."},
        {"a write whose end passes 2^64",
         [&] {
             rig.Call(&FileStoreBase::Put, file, twoBytes,
                      std::numeric_limits<std::uint64_t>::max(), key, RequestOptions());
         },
         "File size limit exceeded."},
        {"a write to a file without records",
         [&] { rig.Call(&FileStoreBase::Put, missing, twoBytes, 0, key, RequestOptions()); },
         "Invalid key."},
        {"a read of a file without records",
         [&] {
             rig.Call(&FileStoreBase::Get, missing, &buffer, std::uint64_t{0}, key,
                      RequestOptions());
         },
         "Invalid key."},
        {"a read without a buffer",
         [&] {
             rig.Call(&FileStoreBase::Get, file, static_cast<BasicMutableBuffer*>(nullptr),
                      std::uint64_t{0}, key, RequestOptions());
         },
         "No buffer to read into"},
        {"an update time of a file without records",
         [&] { rig.Call(&FileStoreBase::SetUpdateTime, missing, std::uint64_t{5}, key); },
         "Invalid key."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t from = rig.sink->calls.size();
        try
        {
            c.call();
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            EXPECT_EQ(std::string(wrapped != nullptr ? wrapped->GetWhat() : error.what()), c.text);
        }
        EXPECT_EQ(rig.sink->calls.size(), from);
    }
    EXPECT_EQ(Read(file, 0, 1000), data);
    // The last data block itself is fine (the chain carries its index as an int32).
    EXPECT_NO_THROW(Write(file, two, lastEnd - 2));
    EXPECT_EQ(rig.CallsOf("Put").back().written.back().index,
              static_cast<std::int32_t>(4294967293u));
    EXPECT_EQ(rig.Metadata(file)->size, lastEnd);
}

TEST_F(FileStoreActorData, AGetAtOrPastTheEndLeavesTheBufferAlone)
{
    const FileId file = rig.CreateFile();
    Write(file, Pattern(100, 'e'), 0);
    for (const std::uint64_t offset : {std::uint64_t{100}, std::uint64_t{5000}})
    {
        std::vector<char> bytes(32, '\x7f');
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const MemRange range =
            rig.Call(&FileStoreBase::Get, file, &buffer, offset, key, RequestOptions());
        EXPECT_EQ(range.GetSize(), 0u);
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string(32, '\x7f'));
    }
}

// The size look-up and the read in one call: the size the metadata holds, then what Get reads;
// nothing read (and no error, where Get alone would throw) below the size; Get's errors above it.
TEST_F(FileStoreActorData, AReadWithinTheSizeAnswersAsTheLookUpAndThenTheRead)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(300, 'k');
    Write(file, data, 0);
    const FileId missing(NodeId(7u), 4242);
    struct Case
    {
        const char* name;
        FileId id;
        std::uint64_t offset;
        std::uint64_t size;
        std::string read;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"from the start", file, 0, 300, data, ""},
        {"from inside", file, 290, 300, data.substr(290), ""},
        {"at the end", file, 300, 300, "", ""},
        {"past the end", file, 5000, 300, "", ""},
        {"a file without records, from 0", missing, 0, 0, "", "Invalid key."},
        {"a file without records, past 0", missing, 5, 0, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes(64, '\x7f');
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        std::uint64_t size = 12345;
        const std::size_t from = rig.sink->calls.size();
        try
        {
            const MemRange range = rig.Call(&FileStoreBase::GetWithinSize, c.id, &buffer, c.offset,
                                            key, RequestOptions(), &size);
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(range.GetBegin(), bytes.data());
            EXPECT_EQ(std::string(range.GetData(), range.GetSize()), c.read.substr(0, 64));
            EXPECT_EQ(std::string(bytes.data() + range.GetSize(), bytes.size() - range.GetSize()),
                      std::string(bytes.size() - range.GetSize(), '\x7f'));
        }
        catch (const std::exception& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            EXPECT_EQ(std::string(wrapped != nullptr ? wrapped->GetWhat() : error.what()), c.error);
        }
        EXPECT_EQ(size, c.size);
        if (c.offset >= c.size)
        {
            EXPECT_EQ(rig.sink->calls.size(), from) << "a read reached the chain";
        }
    }
}

// Two large reads at once, each of which may copy its fetched blocks beside the actor while the
// other waits for it: each returns the file's bytes from an offset inside a block, zeros over a
// hole, up to the end of the file.
TEST_F(FileStoreActorData, LargeReadsAtOnceKeepTheirBytes)
{
    const FileId file = rig.CreateFile();
    std::string expected = Pattern(20 * B, 'A');
    const std::string tail = Pattern(20 * B + 300, 'a');
    Write(file, expected, 0);
    Write(file, tail, 30 * B);
    expected += std::string(10 * B, '\0') + tail;
    ForgetCachedBlocks(file);
    const std::size_t before = SinkReads(0).size();
    std::vector<char> first(64 * B, '\xee');
    std::vector<char> second(40 * B, '\xee');
    BasicMutableBuffer firstBuffer(first.data(), first.size());
    BasicMutableBuffer secondBuffer(second.data(), second.size());
    auto firstRead = rig.Send(&FileStoreBase::Get, file, &firstBuffer, std::uint64_t{1000}, key,
                              RequestOptions());
    auto secondRead = rig.Send(&FileStoreBase::Get, file, &secondBuffer, std::uint64_t{5 * B + 7},
                               key, RequestOptions());
    rig.RunUntilIdle();
    ASSERT_TRUE(IsReady(firstRead));
    ASSERT_TRUE(IsReady(secondRead));
    const MemRange firstRange = firstRead.get();
    const MemRange secondRange = secondRead.get();
    EXPECT_EQ(std::string(firstRange.GetData(), firstRange.GetSize()), expected.substr(1000));
    EXPECT_EQ(std::string(secondRange.GetData(), secondRange.GetSize()),
              expected.substr(5 * B + 7, 40 * B));
    EXPECT_GT(SinkReads(0).size(), before);
}

// A shortening end of file at a block edge needs no block; elsewhere it reads the new last
// block once and cuts it.
TEST_F(FileStoreActorData, ATruncationReadsTheNewLastBlockOnlyWhenItIsCut)
{
    for (const std::uint64_t size : {2 * B, B + 17})
    {
        SCOPED_TRACE(size);
        const FileId file = rig.CreateFile();
        const std::string data = Pattern(3 * B + 9, 't');
        Write(file, data, 0);
        ForgetCachedBlocks(file);
        const std::size_t from = rig.sink->calls.size();
        rig.Call(&FileStoreBase::SetEndOfFile, file, size, key);
        const std::vector<BlockInterval> expected =
            size % B == 0 ? std::vector<BlockInterval>{}
                          : std::vector<BlockInterval>{{static_cast<std::uint32_t>(size / B),
                                                        static_cast<std::uint32_t>(size / B + 1)}};
        EXPECT_EQ(SinkReads(from), expected);
        ForgetCachedBlocks(file);
        EXPECT_EQ(Read(file, 0, 4 * B), data.substr(0, size));
        // Growing back shows zeros, not the cut bytes.
        rig.Call(&FileStoreBase::SetEndOfFile, file, 3 * B, key);
        EXPECT_EQ(Read(file, 0, 4 * B), data.substr(0, size) + std::string(3 * B - size, '\0'));
    }
}

// A shortening that the chain refuses leaves the file as it was, and nothing of it is carried
// through later: no record of it stays for the next start, and the next write does not cut.
TEST_F(FileStoreActorData, ATruncationTheChainRefusesLeavesTheFileAsItWas)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(3 * B + 9, 'r');
    Write(file, data, 0);
    rig.sink->FailNext("Truncate", IoException());
    EXPECT_THROW(rig.Call(&FileStoreBase::SetEndOfFile, file, B + 17, key), IoException);
    const auto records =
        rig.metaStore.Call(&TupleKeyStore::GetIterator,
                           KeyRangeQuery(TupleRange(MakeTuple(MetadataKeySpace::PendingTruncations),
                                                    MakeTuple(MetadataKeySpace::PendingTruncations,
                                                              TupleElement::Max()))));
    EXPECT_FALSE(records->IsValid()) << "the refused truncation stays recorded: "
                                     << (records->IsValid() ? records->GetKey().ToString() : "");
    Write(file, "w", 1);
    ASSERT_TRUE(rig.Metadata(file).has_value());
    EXPECT_EQ(rig.Metadata(file)->size, data.size());
    ForgetCachedBlocks(file);
    EXPECT_EQ(Read(file, 0, 4 * B), data.substr(0, 1) + "w" + data.substr(2));
}

// A shortening to a size above 0 waits for the file's blocks to be stored below before anything
// is cut: the new size goes to the global record, which other clients read, only after the blocks
// it covers. A flush that fails refuses the shortening with the file as it was.
TEST_F(FileStoreActorData, AShorteningWaitsForTheFilesBlocksBeforeTheNewSizeGoesOut)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(3 * B + 9, 'f');
    Write(file, data, 0);
    rig.sink->holdOperations = {"Flush"};
    auto cut = rig.Send(&FileStoreBase::SetEndOfFile, file, B + 17, key);
    rig.RunUntilIdle();
    ASSERT_EQ(rig.sink->HeldOperations(), std::vector<std::string>{"Flush"});
    EXPECT_EQ(rig.CallsOf("Flush").back().ids, VecINodeIds{file});
    EXPECT_TRUE(rig.CallsOf("Truncate").empty());
    EXPECT_EQ(rig.StoredRecord(file)->size, 0u);
    EXPECT_FALSE(IsReady(cut));
    rig.sink->holdOperations.clear();
    rig.sink->ReleaseAll();
    rig.RunUntilIdle();
    ASSERT_TRUE(IsReady(cut));
    cut.get();
    EXPECT_EQ(rig.CallsOf("Truncate").size(), 1u);
    EXPECT_EQ(rig.StoredRecord(file)->size, B + 17);

    // Nothing lies below a cut to 0: no flush is asked.
    const std::size_t flushes = rig.CallsOf("Flush").size();
    rig.Call(&FileStoreBase::SetEndOfFile, file, std::uint64_t{0}, key);
    EXPECT_EQ(rig.CallsOf("Flush").size(), flushes);
    EXPECT_EQ(rig.StoredRecord(file)->size, 0u);

    const FileId other = rig.CreateFile();
    Write(other, data, 0);
    rig.sink->FailNext("Flush", IoException());
    EXPECT_THROW(rig.Call(&FileStoreBase::SetEndOfFile, other, B + 17, key), IoException);
    EXPECT_EQ(rig.CallsOf("Truncate").size(), 2u);
    EXPECT_EQ(rig.Metadata(other)->size, data.size());
    EXPECT_EQ(rig.StoredRecord(other)->size, 0u);
    ForgetCachedBlocks(other);
    EXPECT_EQ(Read(other, 0, 4 * B), data);
}

// The chain rig with a recording "DataCache" neighbour, which the tests steer.
class FileStoreActorDataOutage : public ::testing::Test
{
protected:
    RecordingDataCache* dataCache = nullptr;
    ChainRig rig{ChainRig::DefaultBlockSize, FilespaceVersion::V10, 1, ChainRig::LiveSnapshot,
                 [this] {
                     auto actor = std::make_unique<RecordingDataCache>(std::make_shared<CallLog>());
                     dataCache = actor.get();
                     return actor;
                 }};
    const SecureString key{std::string(32, 'q')};

    // The file's first 4 blocks as a read gives them, past every cache of the file store.
    std::string ReadBack(const FileId& file)
    {
        std::vector<char> bytes(4 * B);
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        rig.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{file});
        const MemRange range =
            rig.Call(&FileStoreBase::Get, file, &buffer, std::uint64_t{0}, key, RequestOptions());
        return std::string(range.GetData(), range.GetSize());
    }

    // Cuts the file to `size` while the store is away and its blocks are dirty in the data
    // cache, which holds the new size for the store.
    void CutWhileTheStoreIsAway(const FileId& file, std::uint64_t size)
    {
        dataCache->dirtyObjects = {file};
        dataCache->holdsTruncations = true;
        rig.sink->FailNext("Flush", ObjectFlushPausedException("Object flushing is disabled"));
        rig.Call(&FileStoreBase::SetEndOfFile, file, size, key);
    }
};

// A flush that fails refuses the cut of a file the data cache holds dirty (its size and content
// kept); a clean one is cut all the same (its blocks are all below). While the store is away (the
// flush paused) a dirty one is cut too, since writes go on locally then, but its new size is this
// node's alone: the data cache holds the global update until the blocks below the cut are stored,
// and a record keeps it for a start after a kill until then. A cache that has nothing of the file
// left to store by then holds nothing, and the size goes out at once.
TEST_F(FileStoreActorDataOutage, AShorteningThatCannotFlushIsRefusedOnlyForADirtyFile)
{
    ASSERT_NE(dataCache, nullptr);
    const std::string data = Pattern(3 * B + 9, 'o');
    const auto recorded = [this] {
        return rig.metaStore
            .Call(&TupleKeyStore::GetIterator,
                  KeyRangeQuery(TupleRange(
                      MakeTuple(MetadataKeySpace::PendingTruncations),
                      MakeTuple(MetadataKeySpace::PendingTruncations, TupleElement::Max()))))
            ->IsValid();
    };
    enum class Outcome : std::uint8_t
    {
        Refused,
        Cut,
        CutAndHeld,
    };
    struct Case
    {
        bool dirty;
        bool paused;
        bool cacheHolds;
        Outcome outcome;
    };
    for (const Case row :
         {Case{true, false, false, Outcome::Refused}, Case{false, false, false, Outcome::Cut},
          Case{true, true, false, Outcome::Cut}, Case{true, true, true, Outcome::CutAndHeld}})
    {
        SCOPED_TRACE(testing::Message() << "dirty " << row.dirty << ", paused " << row.paused
                                        << ", the cache holds " << row.cacheHolds);
        const FileId file = rig.CreateFile();
        rig.Call(&FileStoreBase::Put, file, MemRange(data.data(), data.size()), std::uint64_t{0},
                 key, RequestOptions());
        const std::uint64_t globalBefore = rig.StoredRecord(file)->size;
        dataCache->dirtyObjects =
            row.dirty ? std::unordered_set<FileId>{file} : std::unordered_set<FileId>{};
        dataCache->holdsTruncations = row.cacheHolds;
        dataCache->heldTruncations.clear();
        if (row.paused)
        {
            rig.sink->FailNext("Flush", ObjectFlushPausedException("Object flushing is disabled"));
        }
        else
        {
            rig.sink->FailNext("Flush", IoException());
        }
        if (row.outcome == Outcome::Refused)
        {
            EXPECT_THROW(rig.Call(&FileStoreBase::SetEndOfFile, file, B + 17, key), IoException);
            EXPECT_EQ(rig.Metadata(file)->size, data.size());
            EXPECT_EQ(ReadBack(file), data);
            continue;
        }
        rig.Call(&FileStoreBase::SetEndOfFile, file, B + 17, key);
        EXPECT_EQ(rig.Metadata(file)->size, B + 17);
        EXPECT_EQ(ReadBack(file), data.substr(0, B + 17));
        if (row.outcome == Outcome::Cut)
        {
            EXPECT_EQ(rig.StoredRecord(file)->size, B + 17);
            EXPECT_FALSE(recorded());
            continue;
        }
        // Others still see the old size; the cache was given the shortening to hold.
        EXPECT_EQ(rig.StoredRecord(file)->size, globalBefore);
        ASSERT_EQ(dataCache->heldTruncations.size(), 1u);
        const FileMetadataOperation held = dataCache->heldTruncations[0].second;
        EXPECT_EQ(dataCache->heldTruncations[0].first, file);
        EXPECT_TRUE(held.truncate);
        EXPECT_EQ(held.blockSize, B + 17);
        EXPECT_TRUE(recorded());
        // A later write neither cuts again nor sends the size out.
        const std::size_t truncates = rig.CallsOf("Truncate").size();
        rig.Call(&FileStoreBase::Put, file, MemRange("w", 1), std::uint64_t{3}, key,
                 RequestOptions());
        EXPECT_EQ(rig.CallsOf("Truncate").size(), truncates);
        EXPECT_EQ(rig.StoredRecord(file)->size, globalBefore);
        // Once the blocks are stored the cache sends it on: the size goes out, the record goes.
        rig.Call(&FileStore::FileNodeManagerBase::UpdateGlobalMetadata, file, held);
        EXPECT_EQ(rig.StoredRecord(file)->size, B + 17);
        EXPECT_EQ(rig.Metadata(file)->size, B + 17);
        EXPECT_FALSE(recorded());
        std::string expected = data.substr(0, B + 17);
        expected[3] = 'w';
        EXPECT_EQ(ReadBack(file), expected);
    }
}

// A start after a kill that finds the record of a shortening still held for the store keeps its
// size this node's: others go on seeing the old size over the old blocks until the data cache,
// once it serves, has stored the blocks below the cut and sends the size on, capped at the cut;
// a cache with nothing of the file left to store lets it go at once. A write before that redoes
// the chain cut, as after any cut-short truncation, and the size stays held.
TEST_F(FileStoreActorDataOutage, AStartAfterAKillKeepsAHeldShorteningsSizeUntilItsBlocksAreStored)
{
    ASSERT_NE(dataCache, nullptr);
    const std::string data = Pattern(3 * B + 9, 'k');
    const std::uint64_t cut = B + 17;
    struct Case
    {
        bool writeFirst;
        bool cacheHolds;
    };
    for (const Case row : {Case{false, true}, Case{false, false}, Case{true, true}})
    {
        SCOPED_TRACE(testing::Message() << "a write first " << row.writeFirst
                                        << ", the cache holds " << row.cacheHolds);
        const FileId file = rig.CreateFile();
        rig.Call(&FileStoreBase::Put, file, MemRange(data.data(), data.size()), std::uint64_t{0},
                 key, RequestOptions());
        const std::uint64_t globalBefore = rig.StoredRecord(file)->size;
        CutWhileTheStoreIsAway(file, cut);
        ASSERT_EQ(rig.StoredRecord(file)->size, globalBefore) << "the shortening was not held";

        rig.RestartFileStore();
        EXPECT_EQ(rig.Metadata(file)->size, cut);
        EXPECT_EQ(rig.StoredRecord(file)->size, globalBefore)
            << "the start sent the size out before the blocks below it were stored";
        dataCache->heldTruncations.clear();
        dataCache->holdsTruncations = row.cacheHolds;
        const std::size_t truncates = rig.CallsOf("Truncate").size();
        if (row.writeFirst)
        {
            rig.Call(&FileStoreBase::Put, file, MemRange("w", 1), std::uint64_t{3}, key,
                     RequestOptions());
            EXPECT_EQ(rig.CallsOf("Truncate").size(), truncates + 1)
                << "the write did not redo the chain cut";
        }
        rig.Call(&BlockStore::PrefetcherControl::SetDataCacheEnabled, true);
        if (!row.cacheHolds)
        {
            EXPECT_EQ(rig.StoredRecord(file)->size, cut);
            continue;
        }
        EXPECT_EQ(rig.StoredRecord(file)->size, globalBefore);
        // The files of the rows before are given again, harmlessly: their records wait for
        // their next change.
        std::vector<FileMetadataOperation> given;
        for (const auto& [id, operation] : dataCache->heldTruncations)
        {
            if (id == file)
            {
                given.push_back(operation);
            }
        }
        ASSERT_EQ(given.size(), 1u)
            << "the cache was not given the size to hold, or given it twice";
        FileMetadataOperation sent = given[0];
        EXPECT_TRUE(sent.truncate);
        EXPECT_EQ(sent.blockSize, cut);
        // The cache merges into the hold the changes of blocks written before the cut.
        if (!row.writeFirst)
        {
            sent.blockSize = data.size();
            sent.fileSize = data.size();
        }
        rig.Call(&FileStore::FileNodeManagerBase::UpdateGlobalMetadata, file, sent);
        EXPECT_EQ(rig.StoredRecord(file)->size, cut);
        EXPECT_EQ(rig.Metadata(file)->size, cut);
    }
}

// The first read of a day records the access day on the global record, which others read, and
// nothing else: the size and times there stay those of the blocks stored below, so a size this
// node has not stored yet, grown by a write or cut by a shortening held for the store, stays its
// own. The day is that of ten minutes before the read.
TEST_F(FileStoreActorDataOutage, AReadOnANewDayGivesTheGlobalRecordOnlyItsAccessDay)
{
    ASSERT_NE(dataCache, nullptr);
    constexpr std::int64_t DayUs = 86400LL * 1000000;
    constexpr std::int64_t MinuteUs = 60LL * 1000000;
    const std::string data = Pattern(3 * B + 9, 'd');
    // A midnight of the hub clock; each row takes the next, since the clock never goes back.
    std::int64_t midnight = 20000 * DayUs;
    for (const bool cut : {false, true})
    {
        SCOPED_TRACE(cut ? "a shortening held for the store" : "a write not stored yet");
        midnight += DayUs;
        rig.Call(&TimeSync::SyncHubTime, HubTimeInfo{midnight - MinuteUs, 0});
        const FileId file = rig.CreateFile();
        rig.Call(&FileStoreBase::Put, file, MemRange(data.data(), data.size()), std::uint64_t{0},
                 key, RequestOptions());
        if (cut)
        {
            CutWhileTheStoreIsAway(file, B + 17);
        }
        const FileMetadata global = *rig.StoredRecord(file);
        const FileMetadata own = *rig.Metadata(file);
        ASSERT_NE(own.size, global.size);

        rig.Call(&TimeSync::SyncHubTime, HubTimeInfo{midnight + 10 * MinuteUs + 1, 0});
        EXPECT_EQ(ReadBack(file), data.substr(0, own.size));
        const FileMetadata after = *rig.StoredRecord(file);
        EXPECT_EQ(after.tieringData.lastAccessDay, static_cast<std::uint64_t>(midnight / 1000000));
        EXPECT_EQ(after.size, global.size) << "a size not stored below went out";
        EXPECT_EQ(after.creationTime, global.creationTime);
        EXPECT_EQ(after.updateTime, global.updateTime);
        EXPECT_EQ(rig.Metadata(file)->size, own.size);
    }
}

// Each traced operation records an entry and an exit event under one id, the exit also when the
// operation fails.
TEST_F(FileStoreActorData, TracedOperationsRecordEntryAndExitEvents)
{
    const FileId file = rig.CreateFile();
    EventTracerManager::Enable();
    EventTracerManager::ClearAll();
    EventTracerManager::StartTracer("filestore");
    Write(file, Pattern(10, 'r'), 3);
    EXPECT_THROW(
        rig.Call(&FileStoreBase::SetUpdateTime, FileId(NodeId(7u), 777), std::uint64_t{1}, key),
        InvalidKeyException);
    std::ostringstream dump;
    EventTracerManager::GetTracer("filestore")->Dump(dump);
    EventTracerManager::ClearAll();
    EventTracerManager::Disable();
    const std::string text = dump.str();
    for (const char* name : {"FileStoreActor::Put", "FileStoreActor::SetUpdateTime"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find(std::string(name) + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(name) + " exited"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find(std::string(32, 'q')), std::string::npos) << "the key was traced";
}

// A write held below while the actor stops ends without touching released state; every data
// call that arrives afterwards fails as stopped.
TEST_F(FileStoreActorData, OperationsAroundAStopFailCleanly)
{
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(B, 's');
    rig.sink->holdOperations = {"Put"};
    auto write = rig.Send(&FileStoreBase::Put, file, MemRange(data.data(), data.size()),
                          std::uint64_t{0}, key, RequestOptions());
    rig.RunUntilIdle();
    ASSERT_EQ(rig.sink->HeldCount(), 1u);
    rig.StopFileStore();
    rig.sink->holdOperations.clear();
    rig.sink->ReleaseAll();
    rig.RunUntilIdle();
    ASSERT_TRUE(IsReady(write));
    try
    {
        write.get();
    }
    catch (const ActorStoppedException&)
    {}
    for (auto& reply : DataCallsAfter(file))
    {
        EXPECT_THROW(reply.get(), ActorStoppedException);
    }
}

// The "DataCache" neighbour, whose deregistration at the stop waits until the test lets it go:
// the stop has released the core by then and keeps serving messages.
class HeldDataCache : public RecordingDataCache
{
public:
    HeldDataCache()
        : RecordingDataCache(std::make_shared<CallLog>())
    {}

    void RemoveEnabledHandler(EnabledHandler handler) override
    {
        ++removals;
        release->Await();
        RecordingDataCache::RemoveEnabledHandler(std::move(handler));
    }

    std::shared_ptr<CompletionSignal> release = std::make_shared<CompletionSignal>();
    int removals = 0;
};

TEST(FileStoreActorDataStop, DataCallsServedDuringTheStopFailAsStopped)
{
    HeldDataCache* dataCache = nullptr;
    ChainRig rig(ChainRig::DefaultBlockSize, FilespaceVersion::V10, 1, ChainRig::LiveSnapshot,
                 [&dataCache] {
                     auto actor = std::make_unique<HeldDataCache>();
                     dataCache = actor.get();
                     return actor;
                 });
    ASSERT_NE(dataCache, nullptr);
    const SecureString key(std::string(32, 'q'));
    const FileId file = rig.CreateFile();
    const std::string data = Pattern(100, 'h');
    rig.Call(&FileStoreBase::Put, file, MemRange(data.data(), data.size()), std::uint64_t{0}, key,
             RequestOptions());

    rig.fileStore->Tell(std::make_unique<StopMessage>(), nullptr);
    while (dataCache->removals == 0 && rig.system.RunOneBatch())
    {}
    ASSERT_EQ(dataCache->removals, 1);
    ASSERT_EQ(rig.actorPointer->GetCore(), nullptr);
    const std::size_t sinkCalls = rig.sink->calls.size();
    std::vector<char> bytes(16);
    BasicMutableBuffer buffer(bytes.data(), bytes.size());
    std::vector<std::future<void>> replies;
    auto read =
        rig.Send(&FileStoreBase::Get, file, &buffer, std::uint64_t{0}, key, RequestOptions());
    auto write = rig.Send(&FileStoreBase::Put, file, MemRange(data.data(), data.size()),
                          std::uint64_t{0}, key, RequestOptions());
    replies.push_back(rig.Send(&FileStoreBase::SetEndOfFile, file, std::uint64_t{10}, key));
    replies.push_back(rig.Send(&FileStoreBase::SetUpdateTime, file, std::uint64_t{10}, key));
    replies.push_back(rig.Send(&FileStoreBase::Delete, file));
    replies.push_back(rig.Send(&FileStoreBase::FlushAll));
    rig.RunUntilIdle();
    // Served, not left waiting for the stop.
    ASSERT_TRUE(IsReady(read));
    EXPECT_THROW(read.get(), ActorStoppedException);
    EXPECT_THROW(write.get(), ActorStoppedException);
    for (auto& reply : replies)
    {
        ASSERT_TRUE(IsReady(reply));
        EXPECT_THROW(reply.get(), ActorStoppedException);
    }
    EXPECT_EQ(rig.sink->calls.size(), sinkCalls);
    dataCache->release->NotifyOne();
    rig.RunUntilIdle();
    // The deletion never ran: the file's records are still there.
    EXPECT_TRUE(rig.StoredRecord(file).has_value());
    rig.fileStore = nullptr;
}

} // namespace FileStoreActorDataTestLocal
