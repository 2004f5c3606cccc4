/*
 * Runs random operations through a chain of three stages (memory cache, compressor, crypto) and
 * compares what is read back with a model kept in plain maps. The fixture builds the chain from
 * the bottom up, because each stage is given the ref of the one below it. Send only starts a call;
 * Drain then releases the held replies in random order until the awaited futures are ready, and
 * only after that are their results taken. A round collects its expected outcome in a copy of the
 * models, which replaces them before CheckRead reads everything back. Operations, data and release
 * order all draw from one generator, so an added draw shifts everything after it.
 */
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Crypto/IVGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace StagesModelTestLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using StageTest::DataOf;
using StageTest::MakeBlock;

constexpr std::size_t BlockSize = 4096;
constexpr std::uint32_t FileCount = 3;
// Indices run from 0 to 11, so three full files hold 36 blocks, against a memory cache set to 24
// blocks of full size.
constexpr std::uint32_t MaxBlocks = 12;

// The file store as far as the memory-cache stage sees it.
class MemCacheOwner : public CallableActor<BlockStoreBase>
{
public:
    explicit MemCacheOwner(ActorRef downstream)
        : stage(this, std::move(downstream))
    {}

    // Each override passes its call on unchanged, so a call sent to this actor's ref exercises the
    // stage itself.
    void Put(PutRequest* request) override { stage.Put(request); }
    std::vector<Block> Get(GetRequest* request) override { return stage.Get(request); }
    void Truncate(BlockStore::TruncateRequest* request) override { stage.Truncate(request); }
    void Delete(const FileId& id) override { stage.Delete(id); }
    void FlushAll() override { stage.FlushAll(); }
    void Flush(const VecINodeIds& ids) override { stage.Flush(ids); }

    BlockStore::MemCacheBlockStore stage;
};

// Each file's blocks as bytes: what every read must return, in block order.
using FileModel = std::map<std::int32_t, std::string>;

class StagesModelTest : public ::testing::Test
{
protected:
    StagesModelTest()
        : rig(BlockSize)
    {
        rig.AddDefinitions(Config::GetCryptoStoreSettings());
        rig.AddDefinitions(Config::GetCompressorSettings());
        // The factories read the refs through this, so crypto must be assigned before the
        // compressor is created, and compressor before the owner.
        crypto = rig.CreateStage(BlockStore::CryptoStore::ActorName, [this] {
            return std::make_unique<BlockStore::CryptoStore>(rig.nextRef, rig.dataCacheRef,
                                                             std::make_shared<IVGenerator>());
        });
        compressor = rig.CreateStage(BlockStore::BlockCompressor::ActorName, [this] {
            return std::make_unique<BlockStore::BlockCompressor>(std::make_unique<Lz4Compressor>(1),
                                                                 crypto, rig.dataCacheRef);
        });
        // The factory keeps a raw pointer to the stage before giving the actor away. The actor
        // stays where it is on the heap, so the pointer holds. It is used right below, which
        // relies on the factory having run by the time CreateStage returns.
        owner = rig.CreateStage("FileStore", [this] {
            auto actor = std::make_unique<MemCacheOwner>(compressor);
            stage = &actor->stage;
            return actor;
        });
        // A memory cache smaller than the files, so that eviction takes part too.
        stage->ApplySettings(
            {Config::Setting("FileStore.MemCacheSize", std::uint64_t{24 * BlockSize}),
             Config::Setting("FileStore.MemCachePrefetch", std::uint32_t{1})});
        // files, keys and models share one index. File 1 gets a key of 32 'l' and file 2 one of 32
        // 'm', so no two files use the same key.
        for (std::uint32_t i = 0; i < FileCount; ++i)
        {
            files.emplace_back(7, 100 + i);
            // The first file is stored in the clear.
            keys.push_back(i == 0 ? SecureString() : SecureString(std::string(32, char('k' + i))));
        }
        // From here on these four calls get no answer from the store below until Drain releases
        // them.
        rig.next->holdOperations = {"Put", "Get", "Truncate", "Delete"};
    }

    // Returns 1 to BlockSize bytes and never an empty string; the truncate case makes its empty
    // block itself.
    std::string RandomData()
    {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(1, BlockSize)(random);
        std::string data(size, '\0');
        // Uniform bytes leave LZ4 almost nothing to match, while the patterned branch shrinks well
        // at larger sizes, so both kinds of block pass through the compressor.
        if (random() % 2 == 0)
        {
            for (char& c : data)
            {
                c = static_cast<char>(random());
            }
        }
        else
        {
            const char letter = static_cast<char>('a' + random() % 26);
            for (std::size_t i = 0; i < size; ++i)
            {
                // Runs of 64 equal characters cycle through three letters: starting from 'a',
                // bytes 0 to 63 are 'a', 64 to 127 'b', 128 to 191 'c', and byte 192 is 'a' again.
                data[i] = static_cast<char>(letter + (i / 64) % 3);
            }
        }
        return data;
    }

    // Draws from 0 to bound - 1. The bound must be at least 1, as 0 - 1 would wrap round to the
    // largest 32-bit value.
    std::uint32_t Pick(std::uint32_t bound)
    {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    }

    // Lets the held replies go one at a time in random order until every call has answered.
    void Drain(const std::function<bool()>& allDone)
    {
        rig.RunUntilIdle();
        while (!allDone())
        {
            // The rig is idle at this point, so a call still waiting with nothing held could never
            // finish. The check also keeps the bound for Pick above zero.
            ASSERT_GT(rig.next->HeldCount(), 0u) << "calls wait, but nothing is held";
            // The count is read anew on each pass, since a released reply can let a stage send
            // further calls that are held in turn.
            rig.next->Release(Pick(static_cast<std::uint32_t>(rig.next->HeldCount())));
            rig.RunUntilIdle();
        }
    }

    // Reads [first, end) and compares with the model; outside a round every read must match.
    void CheckRead(std::uint32_t file, std::uint32_t first, std::uint32_t end)
    {
        GetRequest request(ExtendedObjectId(files[file]), BlockInterval{first, end}, 0, 0,
                           keys[file]);
        auto reply = rig.Send(owner, &BlockStoreBase::Get, &request);
        Drain([&] { return StageTest::IsReady(reply); });
        const std::vector<Block> blocks = reply.get();
        // The map yields ascending indices, so the reply must be in block order too. Holes must be
        // missing from it: if the model has blocks 2 and 5, a read of [0, 13) returns exactly
        // those two.
        std::vector<std::pair<std::int32_t, std::string>> expected;
        for (const auto& [index, data] : models[file])
        {
            if (static_cast<std::uint32_t>(index) >= first &&
                static_cast<std::uint32_t>(index) < end)
            {
                expected.emplace_back(index, data);
            }
        }
        std::vector<std::pair<std::int32_t, std::string>> actual;
        for (const Block& block : blocks)
        {
            actual.emplace_back(block.index, DataOf(block));
            EXPECT_EQ(block.GetAuxData().count("compr_scheme"), 0u) << "block " << block.index;
        }
        // The sizes must agree before the loop, which indexes both lists by the length of one.
        ASSERT_EQ(actual.size(), expected.size())
            << "file " << file << " [" << first << ", " << end << ")";
        for (std::size_t i = 0; i < actual.size(); ++i)
        {
            ASSERT_EQ(actual[i].first, expected[i].first);
            // Comparing inside ASSERT_TRUE keeps a mismatch from printing whole blocks of binary
            // data.
            ASSERT_TRUE(actual[i].second == expected[i].second)
                << "file " << file << " block " << actual[i].first << " differs";
        }
    }

    StageTest::StageRig rig;
    ActorRef crypto;
    ActorRef compressor;
    ActorRef owner;
    // Not owned: it points into the actor handed to the rig and is valid only as long as that
    // actor lives.
    BlockStore::MemCacheBlockStore* stage = nullptr;
    std::vector<FileId> files;
    std::vector<SecureString> keys;
    // Gives FileCount empty models, not a list of one element, because a number does not convert
    // to a map.
    std::vector<FileModel> models{FileCount};
    std::mt19937 random{20261217};
};

// Rounds of writes, truncates, deletes and reads on a few files, issued together and answered
// by the store below in random order. A file takes at most one change per round; a read that
// shares a round with a change of its file may see either side of it per block, every other
// read must match the model exactly, and after each round a read of every file must too (a
// block older than the last write must never come back from memory).
TEST_F(StagesModelTest, RandomOperationsMatchTheModel)
{
    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Send receives raw pointers, so the requests must live until the round is drained.
        // Holding them by unique_ptr keeps their addresses stable while the vector grows.
        std::vector<std::unique_ptr<PutRequest>> writes;
        std::vector<std::future<void>> changes;
        std::set<std::uint32_t> changed;
        // models stays as the state before the round until the replies are checked, since a read
        // may legally return either side.
        std::vector<FileModel> after = models;

        struct Read
        {
            std::uint32_t file;
            std::unique_ptr<GetRequest> request;
            std::future<std::vector<Block>> reply;
        };
        std::vector<Read> reads;

        const std::uint32_t operations = 1 + Pick(4);
        for (std::uint32_t n = 0; n < operations; ++n)
        {
            const std::uint32_t file = Pick(FileCount);
            const std::uint32_t kind = Pick(10);
            // For a file not yet changed, 0 to 3 read, 4 to 7 put, 8 truncates and 9 deletes. Once
            // a file has changed, every further operation on it becomes a read, so no two changes
            // of one file can be answered in either order.
            if (kind < 4 || changed.count(file) != 0)
            {
                const std::uint32_t first = Pick(MaxBlocks);
                // Never empty and never past MaxBlocks: first = 9 gives an end of 10 to 12.
                const std::uint32_t end = first + 1 + Pick(MaxBlocks - first);
                auto request = std::make_unique<GetRequest>(
                    ExtendedObjectId(files[file]), BlockInterval{first, end}, 0, 0, keys[file]);
                auto reply = rig.Send(owner, &BlockStoreBase::Get, request.get());
                reads.push_back(Read{file, std::move(request), std::move(reply)});
                continue;
            }
            changed.insert(file);
            if (kind < 8)
            {
                const std::uint32_t first = Pick(MaxBlocks);
                // At most four blocks, cut at the limit: first = 10 allows one or two.
                const std::uint32_t count = 1 + Pick(std::min<std::uint32_t>(4, MaxBlocks - first));
                std::vector<Block> blocks;
                for (std::uint32_t i = first; i < first + count; ++i)
                {
                    const std::string data = RandomData();
                    blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), data));
                    after[file][static_cast<std::int32_t>(i)] = data;
                }
                writes.push_back(
                    std::make_unique<PutRequest>(files[file], std::move(blocks), keys[file]));
                changes.push_back(rig.Send(owner, &BlockStoreBase::Put, writes.back().get()));
            }
            else if (kind < 9)
            {
                const auto index = static_cast<std::int32_t>(Pick(MaxBlocks));
                const std::string data = Pick(3) == 0 ? std::string() : RandomData();
                // With blocks 0 to 6 and index 4, blocks 4, 5 and 6 go. Block 4 then returns with
                // the new data, or the file ends at 3 if the data is empty. An index beyond the
                // last block leaves a hole before it.
                std::erase_if(after[file], [&](const auto& entry) { return entry.first >= index; });
                if (!data.empty())
                {
                    after[file][index] = data;
                }
                writes.push_back(std::make_unique<PutRequest>(
                    files[file], std::vector<Block>{MakeBlock(index, data)}, keys[file]));
                changes.push_back(rig.Send(owner, &BlockStoreBase::Truncate, writes.back().get()));
            }
            else
            {
                after[file].clear();
                changes.push_back(rig.Send(owner, &BlockStoreBase::Delete, files[file]));
            }
        }

        Drain([&] {
            for (const auto& change : changes)
            {
                if (!StageTest::IsReady(change))
                {
                    return false;
                }
            }
            for (const auto& read : reads)
            {
                if (!StageTest::IsReady(read.reply))
                {
                    return false;
                }
            }
            return true;
        });
        for (auto& change : changes)
        {
            // get() rethrows the exception of a change that failed, so such a change cannot pass
            // unnoticed.
            change.get();
        }
        for (auto& read : reads)
        {
            const std::vector<Block> blocks = read.reply.get();
            const BlockInterval interval = read.request->blocks;
            for (const Block& block : blocks)
            {
                ASSERT_TRUE(interval.Contains(static_cast<std::uint32_t>(block.index)));
                const std::string data = DataOf(block);
                const auto& before = models[read.file];
                const auto& later = after[read.file];
                const auto old = before.find(block.index);
                const auto now = later.find(block.index);
                const bool matchesOld = old != before.end() && old->second == data;
                const bool matchesNew = now != later.end() && now->second == data;
                // Judged block by block: a read racing a put of blocks 3 and 4 may return the old
                // 3 and the new 4. Data found on neither side fails.
                EXPECT_TRUE(matchesNew || (changed.count(read.file) != 0 && matchesOld))
                    << "file " << read.file << " block " << block.index;
            }
            // The number of blocks is fixed only for an unchanged file; a racing put or delete may
            // add or remove some.
            if (changed.count(read.file) == 0)
            {
                std::size_t expected = 0;
                for (const auto& [index, data] : after[read.file])
                {
                    expected += interval.Contains(static_cast<std::uint32_t>(index)) ? 1 : 0;
                }
                EXPECT_EQ(blocks.size(), expected) << "file " << read.file;
            }
        }
        // Must come before the reads below, because CheckRead compares with models.
        models = std::move(after);
        // Block by block, so that what memory holds is read, then whole.
        for (std::uint32_t file = 0; file < FileCount; ++file)
        {
            // The bound is inclusive, so index 12, which is never written, is read as well and
            // must return nothing.
            for (std::uint32_t index = 0; index <= MaxBlocks; ++index)
            {
                CheckRead(file, index, index + 1);
            }
            CheckRead(file, 0, MaxBlocks + 1);
        }
        // A fatal assertion in CheckRead leaves only that function, so the test has to look for
        // failures itself to stop at the first bad round.
        if (HasFatalFailure() || HasFailure())
        {
            return;
        }
    }
    // Without a single hit the rounds would say nothing about blocks served from memory.
    EXPECT_GT(stage->GetPerformance().hitBlocks, 0u);
    EXPECT_EQ(rig.dataCache->received.size(), 0u);
}

} // namespace StagesModelTestLocal
