#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace CryptoStoreStageTestLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::CryptoPerformance;
using BlockStore::CryptoStore;
using BlockStore::CryptoStoreControl;
using BlockStore::GetRequest;
using BlockStore::PutRequest;

const SecureString Key(32, '\x21');
const SecureString OtherKey(32, '\x42');
const FileId File(7, 11);

std::string Text(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        text[i] = static_cast<char>(seed + (i * 13) % 31);
    }
    return text;
}

// The plain message of the E that the future's call threw; a test failure and "" when none.
template <typename E, typename T>
std::string FailureOf(std::future<T>& future, std::vector<std::string>* arguments = nullptr)
{
    try
    {
        future.get();
    }
    catch (const ExceptionWrapper<E>& error)
    {
        if (arguments != nullptr)
        {
            *arguments = error.arguments;
        }
        return error.GetWhat();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// The value of a call that must have been answered once the actors are idle; throws
// std::runtime_error instead of blocking when it was not.
template <typename T>
T Answer(std::future<T>& future)
{
    if (!StageTest::IsReady(future))
    {
        throw std::runtime_error("the call is still unanswered");
    }
    return future.get();
}

class CryptoStoreStageTest : public ::testing::Test
{
protected:
    CryptoStoreStageTest() { rig.AddDefinitions(Config::GetCryptoStoreSettings()); }

    void Start()
    {
        const ActorRef next = rig.nextRef;
        const ActorRef dataCache = rig.dataCacheRef;
        stage = rig.CreateStage(CryptoStore::ActorName, [next, dataCache] {
            return std::make_unique<CryptoStore>(next, dataCache, std::make_shared<IVGenerator>());
        });
    }

    CryptoPerformance Performance() { return rig.Call(stage, &CryptoStoreControl::GetPerformance); }

    // Writes blocks of the sizes (indexes from `first`) through the stage with the key.
    std::vector<std::string> PutBlocks(const std::vector<std::size_t>& sizes,
                                       const SecureString& key = Key, std::int32_t first = 0)
    {
        std::vector<std::string> data;
        PutRequest request(File, {}, key);
        for (std::size_t i = 0; i < sizes.size(); ++i)
        {
            data.push_back(Text(sizes[i], static_cast<char>('A' + i)));
            request.blocks.push_back(
                StageTest::MakeBlock(first + static_cast<std::int32_t>(i), data.back()));
        }
        rig.Call(stage, &BlockStoreBase::Put, &request);
        return data;
    }

    std::vector<Block> GetBlocks(std::uint32_t first, std::uint32_t end,
                                 const SecureString& key = Key)
    {
        GetRequest request(ExtendedObjectId(File), BlockInterval{first, end}, 0, end, key);
        return rig.Call(stage, &BlockStoreBase::Get, &request);
    }

    // The encrypts in flight right after the stage has taken up a Put of the sizes: a
    // GetPerformance sent behind the Put is served in the same turn of the stage, before any
    // task has run.
    std::uint32_t EncryptsInFlightDuringPut(const std::vector<std::size_t>& sizes)
    {
        PutRequest request(File, {}, Key);
        for (std::size_t i = 0; i < sizes.size(); ++i)
        {
            request.blocks.push_back(
                StageTest::MakeBlock(static_cast<std::int32_t>(i), Text(sizes[i], 'x')));
        }
        auto put = rig.Send(stage, &BlockStoreBase::Put, &request);
        auto performance = rig.Send(stage, &CryptoStoreControl::GetPerformance);
        rig.RunUntilIdle();
        Answer(put);
        return Answer(performance).concurrentEncrypts;
    }

    StageTest::StageRig rig;
    ActorRef stage;
};

TEST_F(CryptoStoreStageTest, RoundTripThroughTheStage)
{
    Start();
    const std::vector<std::size_t> sizes{100, 1023, 1024, 4096, 0};
    const std::vector<std::string> data = PutBlocks(sizes);

    // Below, every block with data is ciphertext of its length with both entries; the empty one
    // is left alone.
    ASSERT_EQ(rig.next->calls.size(), 1u);
    const StageTest::StoreCall& put = rig.next->calls[0];
    EXPECT_EQ(put.key, std::string(Key.data(), Key.size()));
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        const Block& written = put.written.at(i);
        EXPECT_EQ(written.buffer.GetSize(), sizes[i]);
        EXPECT_EQ(written.GetAuxData().count("iv"), sizes[i] > 0 ? 1u : 0u) << i;
        EXPECT_EQ(written.GetAuxData().count("tag"), sizes[i] > 0 ? 1u : 0u) << i;
        if (sizes[i] > 0)
        {
            EXPECT_NE(StageTest::DataOf(written), data[i]) << i;
        }
    }
    EXPECT_NE(put.written[2].GetAuxData().at("iv"), put.written[3].GetAuxData().at("iv"));

    const std::vector<Block> blocks = GetBlocks(0, 5);
    ASSERT_EQ(blocks.size(), 4u);
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        EXPECT_EQ(StageTest::DataOf(blocks[i]), data[i]) << i;
        EXPECT_EQ(blocks[i].GetAuxData().count("tag"), 1u);
    }
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalBytesEncrypted, 100u + 1023 + 1024 + 4096);
    EXPECT_EQ(performance.totalBytesDecrypted, 100u + 1023 + 1024 + 4096);
    EXPECT_EQ(performance.concurrentEncrypts, 0u);
    EXPECT_EQ(performance.concurrentDecrypts, 0u);
    EXPECT_EQ(performance.totalDecryptFailures, 0u);

    // A truncate encrypts its block too.
    PutRequest truncate(File, {StageTest::MakeBlock(1, "new end")}, Key);
    rig.Call(stage, &BlockStoreBase::Truncate, &truncate);
    ASSERT_EQ(rig.next->calls.back().operation, "Truncate");
    EXPECT_NE(StageTest::DataOf(rig.next->calls.back().written.at(0)), "new end");
    const std::vector<Block> after = GetBlocks(0, 5);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(StageTest::DataOf(after[1]), "new end");
}

TEST_F(CryptoStoreStageTest, ThresholdSendsBlocksInlineOrToTasks)
{
    SKIP_UNLESS_TASKS_RUN_BESIDE_THE_STAGE();
    Start();
    EXPECT_EQ(EncryptsInFlightDuringPut({1023}), 0u);
    EXPECT_EQ(EncryptsInFlightDuringPut({1024}), 1u);
    EXPECT_EQ(EncryptsInFlightDuringPut({100, 1024, 1023, 2048}), 2u);

    rig.SetSetting("CryptoStore", "DestageThreshold", "100");
    EXPECT_EQ(EncryptsInFlightDuringPut({99}), 0u);
    EXPECT_EQ(EncryptsInFlightDuringPut({100}), 1u);
    EXPECT_EQ(Performance().concurrentEncrypts, 0u);
}

// With one usable core no block goes to a task, whatever its size: the Put finds none in flight,
// and the blocks read back as written.
TEST_F(CryptoStoreStageTest, OnOneCoreEveryBlockIsTransformedOnTheActor)
{
    const StageTest::OneCoreScope oneCore;
    Start();
    EXPECT_EQ(EncryptsInFlightDuringPut({1024}), 0u);
    EXPECT_EQ(EncryptsInFlightDuringPut({100, 1024, 1023, 2048}), 0u);

    const std::vector<std::string> data = PutBlocks({100, 1024, 4096});
    const std::vector<Block> blocks = GetBlocks(0, 3);
    ASSERT_EQ(blocks.size(), 3u);
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        EXPECT_EQ(StageTest::DataOf(blocks[i]), data[i]) << i;
    }
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalBytesDecrypted, 100u + 1024 + 4096);
    EXPECT_EQ(performance.concurrentEncrypts, 0u);
    EXPECT_EQ(performance.concurrentDecrypts, 0u);
}

// A read that offers its output gets there the plain bytes of each whole block it offered, on
// the actor and in tasks alike, and those blocks come back without buffers; a short block, one
// outside the offer and one of a read without a key come back in their buffers, the output
// untouched where they belong. A block that fails to decrypt fails the read as without an offer.
TEST_F(CryptoStoreStageTest, WholeBlocksDecryptIntoTheOfferedOutput)
{
    Start();
    const std::size_t B = StageTest::DefaultBlockSize;
    for (const char* threshold : {"100000", "100"})
    {
        SCOPED_TRACE(threshold);
        rig.SetSetting("CryptoStore", "DestageThreshold", threshold);
        const std::vector<std::string> data = PutBlocks({B, B, B, 100});
        const std::uint64_t before = Performance().totalBytesDecrypted;
        std::string output(4 * B, '#');
        GetRequest request(ExtendedObjectId(File), BlockInterval{0, 4}, 0, 4, Key);
        request.output = output.data() + B;
        request.outputBlocks = BlockInterval{1, 4};
        const std::vector<Block> blocks = rig.Call(stage, &BlockStoreBase::Get, &request);

        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_EQ(StageTest::DataOf(blocks[0]), data[0]);
        EXPECT_EQ(request.OutputSize(0), GetRequest::NotInOutput);
        for (const std::uint32_t index : {1u, 2u})
        {
            EXPECT_EQ(blocks[index].buffer.GetSize(), 0u) << index;
            EXPECT_EQ(request.OutputSize(index), B) << index;
            EXPECT_EQ(output.substr(index * B, B), data[index]) << index;
        }
        EXPECT_EQ(StageTest::DataOf(blocks[3]), data[3]);
        EXPECT_EQ(request.OutputSize(3), GetRequest::NotInOutput);
        EXPECT_EQ(output.substr(0, B), std::string(B, '#'));
        EXPECT_EQ(output.substr(3 * B), std::string(B, '#'));
        EXPECT_EQ(Performance().totalBytesDecrypted, before + 3 * B + 100);
        EXPECT_EQ(Performance().concurrentDecrypts, 0u);

        // Without a key nothing is decrypted, so nothing goes to the output.
        PutRequest plain(File, {StageTest::MakeBlock(5, Text(B, 'p'))});
        rig.Call(stage, &BlockStoreBase::Put, &plain);
        std::string unused(B, '#');
        GetRequest keyless(ExtendedObjectId(File), BlockInterval{5, 6}, 0, 6, SecureString());
        keyless.output = unused.data();
        keyless.outputBlocks = BlockInterval{5, 6};
        const std::vector<Block> kept = rig.Call(stage, &BlockStoreBase::Get, &keyless);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(StageTest::DataOf(kept[0]), Text(B, 'p'));
        EXPECT_EQ(keyless.OutputSize(5), GetRequest::NotInOutput);
        EXPECT_EQ(unused, std::string(B, '#'));

        rig.next->stored.at({ExtendedObjectId(File), 2}).buffer.GetData()[9] ^= 0x04;
        GetRequest damaged(ExtendedObjectId(File), BlockInterval{0, 4}, 0, 4, Key);
        damaged.output = output.data();
        damaged.outputBlocks = BlockInterval{0, 4};
        auto read = rig.Send(stage, &BlockStoreBase::Get, &damaged);
        rig.RunUntilIdle();
        const std::string failure = FailureOf<CryptoException>(read);
        EXPECT_EQ(failure.rfind("EVP_DecryptFinal_ex failed", 0), 0u) << failure;
        EXPECT_EQ(damaged.OutputSize(2), GetRequest::NotInOutput);
        EXPECT_EQ(Performance().concurrentDecrypts, 0u);
    }
}

TEST_F(CryptoStoreStageTest, EmptyKeyPassesEverythingUnchanged)
{
    Start();
    const AuxData onlyIv{{"iv", std::string(12, 'i')}, {"raw_size", "9"}};
    PutRequest put(File, {StageTest::MakeBlock(0, Text(2000, 'a'), onlyIv),
                          StageTest::MakeBlock(1, "small", onlyIv)});
    rig.Call(stage, &BlockStoreBase::Put, &put);
    PutRequest truncate(File, {StageTest::MakeBlock(2, "end")});
    rig.Call(stage, &BlockStoreBase::Truncate, &truncate);

    ASSERT_EQ(rig.next->calls.size(), 2u);
    EXPECT_EQ(StageTest::DataOf(rig.next->calls[0].written.at(0)), Text(2000, 'a'));
    EXPECT_EQ(rig.next->calls[0].written.at(1).GetAuxData(), onlyIv);
    EXPECT_EQ(StageTest::DataOf(rig.next->calls[1].written.at(0)), "end");
    EXPECT_TRUE(rig.next->calls[1].written.at(0).GetAuxData().empty());

    // A block with only an "iv" would fail under a key; without one it comes up as stored.
    const std::vector<Block> blocks = GetBlocks(0, 3, SecureString());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(StageTest::DataOf(blocks[1]), "small");
    EXPECT_EQ(blocks[1].GetAuxData(), onlyIv);

    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalBytesEncrypted, 0u);
    EXPECT_EQ(performance.totalBytesDecrypted, 0u);
    EXPECT_EQ(performance.totalDecryptFailures, 0u);
    EXPECT_TRUE(rig.dataCache->received.empty());
}

// A block of an external file comes up plain, marked by the log store, under the file's key.
TEST_F(CryptoStoreStageTest, ExternalDataReadsAsStoredUnderAKey)
{
    Start();
    const std::string small = "external";
    const std::string large = Text(3000, 'e');
    rig.next->stored[{ExtendedObjectId(File), 0}] =
        StageTest::MakeBlock(0, small, {{Block::ExternalDataKey, "1"}});
    rig.next->stored[{ExtendedObjectId(File), 1}] =
        StageTest::MakeBlock(1, large, {{Block::ExternalDataKey, "1"}});

    const std::vector<Block> blocks = GetBlocks(0, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(StageTest::DataOf(blocks[0]), small);
    EXPECT_EQ(StageTest::DataOf(blocks[1]), large);
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalBytesDecrypted, 0u);
    EXPECT_EQ(performance.totalDecryptFailures, 0u);
    EXPECT_TRUE(rig.dataCache->received.empty());
}

TEST_F(CryptoStoreStageTest, PassThroughOperationsKeepArgumentAndPriority)
{
    Start();
    const VecINodeIds ids{FileId(1, 2), FileId(3, 4)};
    auto deleted = rig.SendAt(5, stage, &BlockStoreBase::Delete, File);
    auto flushedAll = rig.SendAt(10, stage, &BlockStoreBase::FlushAll);
    auto flushed = rig.SendAt(-5, stage, &BlockStoreBase::Flush, ids);
    rig.RunUntilIdle();
    deleted.get();
    flushedAll.get();
    flushed.get();

    ASSERT_EQ(rig.next->calls.size(), 3u);
    std::map<std::string, const StageTest::StoreCall*> calls;
    for (const auto& call : rig.next->calls)
    {
        calls[call.operation] = &call;
    }
    EXPECT_EQ(calls.at("Delete")->id, ExtendedObjectId(File));
    EXPECT_EQ(calls.at("Delete")->priority, 5);
    EXPECT_EQ(calls.at("FlushAll")->priority, 10);
    EXPECT_EQ(calls.at("Flush")->ids, ids);
    EXPECT_EQ(calls.at("Flush")->priority, -5);
}

TEST_F(CryptoStoreStageTest, FailureBelowReachesTheCallerUnchanged)
{
    Start();
    PutBlocks({2000});
    using Operation = std::function<std::future<void>()>;
    PutRequest put(File, {StageTest::MakeBlock(0, Text(2000, 'p'))}, Key);
    GetRequest get(ExtendedObjectId(File), BlockInterval{0, 1}, 0, 1, Key);
    const std::vector<std::pair<std::string, Operation>> operations{
        {"Put", [&] { return rig.Send(stage, &BlockStoreBase::Put, &put); }},
        {"Truncate", [&] { return rig.Send(stage, &BlockStoreBase::Truncate, &put); }},
        {"Get",
         [&] {
             auto future = rig.Send(stage, &BlockStoreBase::Get, &get);
             return std::async(std::launch::deferred,
                               [f = std::move(future)]() mutable { f.get(); });
         }},
        {"Delete", [&] { return rig.Send(stage, &BlockStoreBase::Delete, File); }},
        {"FlushAll", [&] { return rig.Send(stage, &BlockStoreBase::FlushAll); }},
        {"Flush", [&] { return rig.Send(stage, &BlockStoreBase::Flush, VecINodeIds{File}); }},
    };
    for (const auto& [name, operation] : operations)
    {
        SCOPED_TRACE(name);
        rig.next->FailNext(name, InvalidStateException("below " + name));
        std::future<void> result = operation();
        rig.RunUntilIdle();
        EXPECT_EQ(FailureOf<InvalidStateException>(result), "below " + name);
    }
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalDecryptFailures, 0u);
    EXPECT_EQ(performance.concurrentEncrypts, 0u);
    EXPECT_TRUE(rig.dataCache->received.empty());
}

// A damaged block fails the read with its text and is invalidated in "DataCache"; the counters
// come back, every task of the read has ended, and the file's intact blocks still read. Five
// blocks, the third damaged: as tasks (large blocks) and inline (small ones).
TEST_F(CryptoStoreStageTest, DamagedBlockFailsItsReadAndIsInvalidated)
{
    struct Case
    {
        const char* name;
        std::function<void(Block&)> damage;
        const char* failure;
        // Whether IgnoreDecryprionErrors turns the failure into a read.
        bool ignorable;
        // What such a read returns for the block: the data written (intact ciphertext under a
        // wrong tag) or other bytes.
        bool ignoredGivesData = false;
    };
    const auto setEntry = [](const char* key, std::optional<std::string> value) {
        return [key, value](Block& block) {
            AuxData entries = block.GetAuxData();
            if (value)
            {
                entries[key] = *value;
            }
            else
            {
                entries.erase(key);
            }
            block.SetAuxData(entries);
        };
    };
    const std::vector<Case> cases{
        {"flipped data bit", [](Block& block) { block.buffer.GetData()[17] ^= 0x10; },
         "EVP_DecryptFinal_ex failed", true},
        {"no iv", setEntry("iv", std::nullopt), "No iv found in the auxiliary data!", false},
        {"no tag", setEntry("tag", std::nullopt), "No tag found in the auxiliary data!", false},
        {"empty tag", setEntry("tag", std::string()), "No tag found in the auxiliary data!", false},
        {"15-byte tag", setEntry("tag", std::string(15, 't')), "Invalid AES-GCM tag size", true},
        {"13-byte iv", setEntry("iv", std::string(13, 'i')), "Invalid AES IV size", true},
        {"other tag", setEntry("tag", std::string(16, 't')), "EVP_DecryptFinal_ex failed", true,
         true},
        // What whoever can write the bucket, but holds no key, can put in a block's place.
        {"plain block in its place",
         [](Block& block) {
             block = StageTest::MakeBlock(block.index, Text(block.buffer.GetSize(), 'Z'));
         },
         "EVP_DecryptFinal_ex failed", true},
    };
    Start();
    for (const std::size_t blockSize : {std::size_t{3000}, std::size_t{500}})
    {
        for (const Case& c : cases)
        {
            for (const bool ignore : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(blockSize) +
                             (ignore ? ", ignoring" : ""));
                rig.SetSetting("CryptoStore", "IgnoreDecryprionErrors", ignore ? "1" : "0");
                const std::vector<std::string> data =
                    PutBlocks(std::vector<std::size_t>(5, blockSize));
                c.damage(rig.next->stored.at({ExtendedObjectId(File), 2}));
                const CryptoPerformance before = Performance();
                const std::size_t invalidations = rig.dataCache->received.size();

                GetRequest request(ExtendedObjectId(File), BlockInterval{0, 5}, 0, 5, Key);
                auto read = rig.Send(stage, &BlockStoreBase::Get, &request);
                rig.RunUntilIdle();
                const CryptoPerformance after = Performance();
                EXPECT_EQ(after.concurrentDecrypts, 0u);
                if (ignore && c.ignorable)
                {
                    const std::vector<Block> blocks = read.get();
                    ASSERT_EQ(blocks.size(), 5u);
                    EXPECT_EQ(StageTest::DataOf(blocks[2]) == data[2], c.ignoredGivesData);
                    EXPECT_EQ(StageTest::DataOf(blocks[4]), data[4]);
                    EXPECT_EQ(after.totalDecryptFailures, before.totalDecryptFailures);
                    EXPECT_EQ(rig.dataCache->received.size(), invalidations);
                    continue;
                }
                std::vector<std::string> arguments;
                const std::string failure = FailureOf<CryptoException>(read, &arguments);
                EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
                // The request's file and interval close the report's arguments.
                ASSERT_GE(arguments.size(), 3u);
                EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
                          (std::vector<std::string>{File.ToString(), "0", "5"}));
                EXPECT_EQ(after.totalDecryptFailures, before.totalDecryptFailures + 1);
                // The blocks taken before the damaged one count; the ones after it do not.
                EXPECT_EQ(after.totalBytesDecrypted, before.totalBytesDecrypted + 2 * blockSize);
                ASSERT_EQ(rig.dataCache->received.size(), invalidations + 1);
                const StageTest::Invalidation& invalidation = rig.dataCache->received.back();
                EXPECT_EQ(invalidation.file, File);
                EXPECT_EQ(invalidation.blocks.first, 2u);
                EXPECT_EQ(invalidation.blocks.end, 3u);
                EXPECT_TRUE(invalidation.deleted);

                // The file's intact blocks still read.
                const std::vector<Block> head = GetBlocks(0, 2);
                const std::vector<Block> tail = GetBlocks(3, 5);
                ASSERT_EQ(head.size(), 2u);
                ASSERT_EQ(tail.size(), 2u);
                EXPECT_EQ(StageTest::DataOf(head[1]), data[1]);
                EXPECT_EQ(StageTest::DataOf(tail[0]), data[3]);
            }
        }
    }
}

// With the repair on, one flipped bit reads as the data written and counts as decrypted; two
// flipped bits with both flags read as unauthenticated data and count no failure.
TEST_F(CryptoStoreStageTest, BitFlipCorrectionThroughTheSettings)
{
    Start();
    const std::vector<std::string> data = PutBlocks({600, 1500});
    rig.next->stored.at({ExtendedObjectId(File), 1}).buffer.GetData()[700] ^= 0x04;
    {
        LogCapture capture("", LogLevel::Notice);
        rig.SetSetting("CryptoStore", "BitFlipCorrection", "1");
        EXPECT_TRUE(
            capture.Contains(LogLevel::Warning,
                             "Zelto client configured to try to correct single bit flip errors!"));
    }
    const CryptoPerformance before = Performance();
    std::vector<Block> blocks = GetBlocks(0, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(StageTest::DataOf(blocks[1]), data[1]);
    CryptoPerformance after = Performance();
    EXPECT_EQ(after.totalBytesDecrypted, before.totalBytesDecrypted + 2100);
    EXPECT_EQ(after.totalDecryptFailures, 0u);

    rig.next->stored.at({ExtendedObjectId(File), 0}).buffer.GetData()[1] ^= 0x01;
    rig.next->stored.at({ExtendedObjectId(File), 0}).buffer.GetData()[2] ^= 0x01;
    rig.SetSetting("CryptoStore", "IgnoreDecryprionErrors", "1");
    blocks = GetBlocks(0, 1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(StageTest::DataOf(blocks[0]), data[0]);
    EXPECT_EQ(Performance().totalDecryptFailures, 0u);
    EXPECT_TRUE(rig.dataCache->received.empty());
}

TEST_F(CryptoStoreStageTest, WrongKeyFailsTheRead)
{
    Start();
    PutBlocks({2000, 2000}, Key, 4);
    GetRequest request(ExtendedObjectId(File), BlockInterval{4, 6}, 0, 6, OtherKey);
    auto read = rig.Send(stage, &BlockStoreBase::Get, &request);
    rig.RunUntilIdle();
    EXPECT_EQ(FailureOf<CryptoException>(read).rfind("EVP_DecryptFinal_ex failed", 0), 0u);
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.totalDecryptFailures, 1u);
    EXPECT_EQ(performance.concurrentDecrypts, 0u);
    ASSERT_EQ(rig.dataCache->received.size(), 1u);
    EXPECT_EQ(rig.dataCache->received[0].blocks.first, 4u);
    EXPECT_EQ(rig.dataCache->received[0].blocks.end, 5u);
}

// A key the cipher refuses fails the write after every task of it has ended: nothing goes
// down, the in-flight counter comes back and the report names the file and the block range.
TEST_F(CryptoStoreStageTest, EncryptionFailureFailsTheWriteAndPassesNothingDown)
{
    Start();
    const SecureString shortKey(5, 'k');
    PutRequest request(File, {}, shortKey);
    for (const auto& [index, size] :
         std::vector<std::pair<std::int32_t, std::size_t>>{{3, 100}, {4, 2000}, {5, 3000}})
    {
        request.blocks.push_back(StageTest::MakeBlock(index, Text(size, 'e')));
    }
    LogCapture capture("", LogLevel::Error);
    for (const auto operation : {&BlockStoreBase::Put, &BlockStoreBase::Truncate})
    {
        auto write = rig.Send(stage, operation, &request);
        rig.RunUntilIdle();
        std::vector<std::string> arguments;
        EXPECT_EQ(FailureOf<CryptoException>(write, &arguments), "Invalid AES key size");
        ASSERT_GE(arguments.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
                  (std::vector<std::string>{File.ToString(), "3", "5"}));
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Encrypt failed: Invalid AES key size"));
    EXPECT_TRUE(rig.next->calls.empty());
    const CryptoPerformance performance = Performance();
    EXPECT_EQ(performance.concurrentEncrypts, 0u);
    EXPECT_EQ(performance.totalBytesEncrypted, 0u);

    // Under the same key a read fails as a decryption error of its first encrypted block.
    PutBlocks({2000, 2000}, Key, 8);
    GetRequest read(ExtendedObjectId(File), BlockInterval{8, 10}, 0, 10, shortKey);
    auto get = rig.Send(stage, &BlockStoreBase::Get, &read);
    rig.RunUntilIdle();
    EXPECT_EQ(FailureOf<CryptoException>(get), "Invalid AES key size");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Decrypt failed: Invalid AES key size"));
    EXPECT_EQ(Performance().totalDecryptFailures, 1u);
    ASSERT_EQ(rig.dataCache->received.size(), 1u);
    EXPECT_EQ(rig.dataCache->received[0].blocks.first, 8u);
}

TEST_F(CryptoStoreStageTest, SettingsApplyAndReport)
{
    SKIP_UNLESS_TASKS_RUN_BESIDE_THE_STAGE();
    LogCapture capture("", LogLevel::Notice);
    Start();
    const std::uint32_t threads = UsableCores();
    EXPECT_TRUE(
        capture.Contains(LogLevel::Notice, "Concurrency set to " + std::to_string(threads)));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Destage threshold set to 1024"));

    const Config::EffectiveConfigMap effective =
        rig.Call(stage, &Config::Configurable::GetEffectiveConfig);
    ASSERT_EQ(effective.size(), 1u);
    const Config::EffectiveConfig& concurrency = effective.begin()->second;
    EXPECT_EQ(concurrency.text, std::optional<std::string>("auto"));
    ASSERT_TRUE(concurrency.setting.has_value());
    EXPECT_EQ(concurrency.setting->AsUint32(), threads);
    EXPECT_TRUE(rig.Call(stage, &Config::Configurable::GetConfigStatus).empty());

    // Concurrency 0 is as many units as hardware threads.
    std::vector<std::size_t> many(threads + 2, 2048);
    EXPECT_EQ(EncryptsInFlightDuringPut(many), threads);

    // The same effective value again logs nothing.
    capture.Clear();
    rig.Call(stage, &Config::Configurable::Reconfigure,
             Config::SettingList{Config::Setting("CryptoStore.Concurrency", threads)});
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Concurrency set to"));

    // Values outside the table are refused by the manager and change nothing.
    EXPECT_ANY_THROW(rig.SetSetting("CryptoStore", "Concurrency", "1025"));
    EXPECT_ANY_THROW(rig.SetSetting("CryptoStore", "DestageThreshold", "0"));
    EXPECT_ANY_THROW(rig.SetSetting("CryptoStore", "BitFlipCorrection", "2"));
    EXPECT_EQ(EncryptsInFlightDuringPut({1024}), 1u);

    rig.SetSetting("CryptoStore", "IgnoreDecryprionErrors", "1");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Zelto client configured to ignore errors!"));
    rig.SetSetting("CryptoStore", "IgnoreDecryprionErrors", "0");
    EXPECT_TRUE(capture.Contains(
        LogLevel::Warning,
        "Zelto client configured to fail in case of decryption errors (default behavior)!"));
    // A value other than the automatic one, which logs nothing (above): on three cores that is 2.
    const std::uint32_t other = threads == 3 ? 2 : 3;
    rig.SetSetting("CryptoStore", "Concurrency", std::to_string(other));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Concurrency set to " + std::to_string(other)));
    EXPECT_EQ(EncryptsInFlightDuringPut(std::vector<std::size_t>(5, 2048)), other);
}

TEST_F(CryptoStoreStageTest, SettingDefinitions)
{
    const Config::SettingDefinitionList& definitions = Config::GetCryptoStoreSettings();
    ASSERT_EQ(definitions.size(), 4u);
    struct Expected
    {
        const char* name;
        std::uint32_t defaultValue;
        const char* description;
        const char* hint;
        std::uint8_t level;
        std::uint8_t scopes;
    };
    const Expected expected[] = {
        {"Concurrency", 0, "Maximum parallel encryption/decryption tasks (0 means auto).",
         "Integer between 0 and 1024", 0, 3},
        {"DestageThreshold", 1024,
         "The threshold block size in bytes, at which blocks get destaged for parallel "
         "execution.",
         "Integer between 1 and 2^32 - 1", 0, 3},
        {"BitFlipCorrection", 0,
         "Flag denoting whether bit flip corretion is enabled in case of a checksum error during "
         "decryption.",
         "Boolean flag, 0 - Disabled (default), 1 - Enabled", 1, 1},
        {"IgnoreDecryprionErrors", 0, "Flag denoting whether decryption errors will be ignored.",
         "Boolean flag, 0 - Flase (default), 1 - True", 1, 1},
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        const Config::SettingDefinition& definition = definitions[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(definition.section, "CryptoStore");
        EXPECT_EQ(definition.name, expected[i].name);
        EXPECT_EQ(definition.GetDefaultSetting().AsUint32(), expected[i].defaultValue);
        EXPECT_EQ(definition.properties.description, expected[i].description);
        EXPECT_EQ(definition.properties.typeDescription, expected[i].hint);
        EXPECT_EQ(definition.properties.level, expected[i].level);
        EXPECT_EQ(definition.properties.scopes, expected[i].scopes);
        EXPECT_EQ(definition.properties.effect, Config::SettingDefinition::Immediate);
        EXPECT_EQ(definition.properties.edit, Config::SettingDefinition::Yes);
        EXPECT_EQ(definition.properties.encryption, 1);
    }
    EXPECT_EQ(&definitions, &Config::GetCryptoStoreSettings());
    // The flags take the boolean words.
    EXPECT_EQ(definitions[2].ConvertInput("True", "test"), "1");
    EXPECT_EQ(definitions[3].ConvertInput("no", "test"), "0");
    EXPECT_EQ(definitions[3].CreateSetting(definitions[3].ConvertInput("yes", "test")).AsUint32(),
              1u);
}

// Concurrency changes apply one at a time: a lowering apply waits for tasks, and an apply or
// a stop arriving meanwhile waits for it, so the units always match the value.
TEST_F(CryptoStoreStageTest, ConcurrencyAppliesInterleaveSafely)
{
    SKIP_UNLESS_TASKS_RUN_BESIDE_THE_STAGE();
    Start();
    const auto apply = [&](std::uint32_t value) {
        return rig.Send(stage, &Config::Configurable::Reconfigure,
                        Config::SettingList{Config::Setting("CryptoStore.Concurrency", value)});
    };
    rig.SetSetting("CryptoStore", "Concurrency", "4");

    // Lowered while four tasks run, then raised again before the lowering could finish.
    PutRequest request(File, {}, Key);
    for (std::int32_t i = 0; i < 4; ++i)
    {
        request.blocks.push_back(StageTest::MakeBlock(i, Text(2048, 'c')));
    }
    auto put = rig.Send(stage, &BlockStoreBase::Put, &request);
    auto lower = apply(1);
    auto raise = apply(3);
    auto during = rig.Send(stage, &CryptoStoreControl::GetPerformance);
    rig.RunUntilIdle();
    Answer(put);
    Answer(lower);
    Answer(raise);
    EXPECT_EQ(Answer(during).concurrentEncrypts, 4u);
    EXPECT_EQ(EncryptsInFlightDuringPut(std::vector<std::size_t>(6, 2048)), 3u);
    EXPECT_EQ(rig.Call(stage, &Config::Configurable::GetEffectiveConfig)
                  .begin()
                  ->second.setting->AsUint32(),
              3u);

    // A stop during a lowering apply waits for the apply and for every task: when it returns,
    // no worker touches the request's blocks any more (each is encrypted). The put itself may
    // still wait for the store below and then fails with the stop.
    PutRequest last(File, {}, Key);
    for (std::int32_t i = 0; i < 3; ++i)
    {
        last.blocks.push_back(StageTest::MakeBlock(i, Text(2048, 'd')));
    }
    auto lastPut = rig.Send(stage, &BlockStoreBase::Put, &last);
    auto lowerAgain = apply(1);
    rig.StopStage(stage);
    for (const Block& block : last.blocks)
    {
        EXPECT_EQ(block.GetAuxData().count("tag"), 1u);
        EXPECT_NE(StageTest::DataOf(block), Text(2048, 'd'));
    }
    rig.RunUntilIdle();
    EXPECT_TRUE(StageTest::IsReady(lastPut));
    EXPECT_TRUE(StageTest::IsReady(lowerAgain));
}

} // namespace CryptoStoreStageTestLocal
