// File data end to end over the real block chain: the facade of the in-memory client writes
// through "FileStore", "Compressor", "CryptoStore", "DataCache", "LogStore" and "ObjectScheduler"
// into an in-memory object store and reads it back.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ChainEndToEndTestLocal {

using namespace ChainWalk;
using ::testing::IsEmpty;

constexpr const char* Bucket = "bucket";

class ChainEndToEndTest : public ChainClientTest
{
protected:
    // A started client over the test's metadata and object stores.
    ChainFileSystemClient& StartClient(const std::string& cacheName,
                                       std::uint64_t retryBudgetMs = 0)
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        params.objectStore = ObjectStoreActor();
        params.bucketName = Bucket;
        params.retryBudgetMs = retryBudgetMs;
        return ChainClientTest::StartClient(std::move(params));
    }

    virtual ActorRef ObjectStoreActor()
    {
        if (!ownObjectStore)
        {
            ownObjectStore = ChainFileSystemClient::CreateMemObjectStore(system, Bucket);
            ownActors.push_back(ownObjectStore);
        }
        return ownObjectStore;
    }

    ActorRef ownObjectStore;
};

} // namespace ChainEndToEndTestLocal

using ChainEndToEndTestLocal::ChainEndToEndTest;

// A filespace's life through the facade reads back as written, through the caches and from the
// objects alone, and lands in objects that carry the object header and no plaintext of the
// compressible file.
TEST_F(ChainEndToEndTest, FilesTravelTheChainIntoObjectsWithoutPlaintext)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    std::string text;
    {
        ChainFileSystemClient& client = StartClient("first");
        FileSystem& fs = *client.GetFileSystem();
        Walked walked = WalkFilespace(fs);
        model = std::move(walked.model);
        text = std::move(walked.text);

        EXPECT_THAT(Mismatches(fs, model), IsEmpty());
        fs.SyncAll();
        EXPECT_EQ(ReadRange(fs, "docs/random.bin", Block - 5, 10),
                  model["docs/random.bin"].substr(Block - 5, 10));
        EXPECT_EQ(Listed(fs, model), ModelListing(model));
        EXPECT_FALSE(fs.FileExists("docs/gone.bin"));
        // Every file again, now from the objects alone.
        client.BypassCaches();
        EXPECT_THAT(Mismatches(fs, model), IsEmpty()) << "from the objects";
        client.Stop();
    }

    const std::map<std::string, std::string> objects = ObjectsOf(ObjectStoreActor(), Bucket);
    ASSERT_FALSE(objects.empty());
    EXPECT_THAT(UnsealedObjects(objects, text), IsEmpty());
}

namespace ChainEndToEndTestLocal {

// What the client's "ObjectScheduler" has moved since its start.
ObjectStorePerformance ObjectTraffic(ChainFileSystemClient& client)
{
    return ExternalQuery<>::AwaitCall(
        0, client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::ObjectScheduler)),
        &ObjectStoreSchedulerBase::GetPerformance);
}

// Reads alone every block of the model that holds a byte other than zero; one line for each
// that reads back otherwise. Blocks of zeros may never have been written: their reads look the
// block up in the objects even where every written block is cached.
std::vector<std::string> DataBlockMismatches(FileSystem& fs, const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        for (std::uint64_t offset = 0; offset < content.size(); offset += Block)
        {
            const std::string block = content.substr(offset, Block);
            if (block.find_first_not_of('\0') == std::string::npos)
            {
                continue;
            }
            try
            {
                if (ReadRange(fs, filePath, offset, block.size()) != block)
                {
                    lines.push_back(filePath + " at " + std::to_string(offset) + " differs");
                }
            }
            catch (const std::exception& error)
            {
                lines.push_back(filePath + " at " + std::to_string(offset) + ": " + error.what());
            }
        }
    }
    return lines;
}

} // namespace ChainEndToEndTestLocal

// Later clients of the same filespace see every file of the walk: one over an empty cache
// directory reads them from the objects, one over the first client's cache directory reads every
// block that holds data from the data cache, without a single object get. While a client runs,
// another one of the same identity is refused before it touches anything.
TEST_F(ChainEndToEndTest, LaterClientsReadTheWalkFromTheObjectsOrFromTheCache)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    {
        ChainFileSystemClient& first = StartClient("first");
        FileSystem& fs = *first.GetFileSystem();
        model = WalkFilespace(fs).model;
        fs.SyncAll();
        first.FlushDataCache();

        EXPECT_EQ("The filespace identity is in use by another client.",
                  ThrownMessage<InvalidStateException>([&] { StartClient("refused"); }));
        EXPECT_THAT(Mismatches(fs, model), IsEmpty()) << "after the refused start";
        first.Stop();
    }
    // The incompressible bytes of the walk, which no object holds in fewer bytes.
    const std::uint64_t randomBytes = (Block + 12345) + (Block + 1234) + (Block + 4321) + 5000;

    struct Case
    {
        const char* cacheName;
        bool fromObjects;
    };
    for (const Case& later : {Case{"empty", true}, Case{"first", false}})
    {
        SCOPED_TRACE(later.cacheName);
        ChainFileSystemClient& client = StartClient(later.cacheName);
        if (!later.fromObjects)
        {
            // Read-ahead guesses past a file's end (the directory's empty file, the block after a
            // stream's last one), and each guess costs the log store a look into the objects;
            // the claim here is that the data comes from the cache.
            ExternalQuery<>::AwaitCall(
                0, client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::FileStore)),
                &BlockStore::PrefetcherControl::SetPrefetchEnabled, false);
        }
        FileSystem& fs = *client.GetFileSystem();
        EXPECT_EQ(Listed(fs, model), ModelListing(model));
        EXPECT_THAT(DataBlockMismatches(fs, model), IsEmpty());
        const ObjectStorePerformance traffic = ObjectTraffic(client);
        if (later.fromObjects)
        {
            EXPECT_GT(traffic.getStats.succeededRequests, 0u);
            EXPECT_GE(traffic.totalGetBytes, randomBytes);
        }
        else
        {
            EXPECT_EQ(traffic.getStats.succeededRequests + traffic.getStats.failedRequests, 0u);
            EXPECT_EQ(traffic.totalGetBytes, 0u);
        }
        // Whole files, holes and zero tails included.
        EXPECT_THAT(Mismatches(fs, model), IsEmpty());
        client.Stop();
    }
}

// Without a shared identity every start makes its own root user and server key pair, as the
// in-memory client does: a second start over the same stores runs, and works on files of its
// own, but sees none of the first one's.
TEST_F(ChainEndToEndTest, WithoutAnIdentityEveryStartIsANewFilespace)
{
    using namespace ChainEndToEndTestLocal;
    identity = nullptr;
    Model first;
    {
        ChainFileSystemClient& client = StartClient("first");
        FileSystem& fs = *client.GetFileSystem();
        WriteInPieces(fs, "first.bin", first, RandomBytes(Block + 17, 10), 0, Block);
        client.FlushDataCache();
        client.Stop();
    }
    ChainFileSystemClient& client = StartClient("second");
    FileSystem& fs = *client.GetFileSystem();
    EXPECT_FALSE(fs.FileExists("first.bin"));
    Model second;
    WriteInPieces(fs, "second.bin", second, RandomBytes(Block + 29, 11), 0, Block);
    EXPECT_THAT(Mismatches(fs, second), IsEmpty());
    client.Stop();
}

namespace ChainEndToEndTestLocal {

// The stand-in store under the name "ObjectStore", for its faults.
class ChainFaultTest : public ChainEndToEndTest
{
protected:
    ActorRef ObjectStoreActor() override { return standIn.GetActor(); }

    StandInObjectStore standIn{system, nullptr, "ObjectStore", Bucket};
};

} // namespace ChainEndToEndTestLocal

using ChainEndToEndTestLocal::ChainFaultTest;

// While the store refuses puts for longer than the retry budget a flush fails with "Cache failed
// to flush.", the cache keeps the dirty blocks and still serves them, and once the store answers
// again the write-back uploads every written byte: with both caches out of the way the file
// reads back from the objects.
TEST_F(ChainFaultTest, RefusedPutsKeepDirtyBlocksUntilTheStoreAnswers)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    ChainFileSystemClient& client = StartClient("first", 1000);
    FileSystem& fs = *client.GetFileSystem();
    standIn.Control().FailNextCalls(StandInOperation::PutObject,
                                    StandInObjectStoreControl::Forever);
    WriteInPieces(fs, "kept.bin", model, RandomBytes(2 * Block + 99, 7), 0, 70001);

    std::string failure;
    try
    {
        client.FlushDataCache();
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    EXPECT_NE(failure.find("Cache failed to flush."), std::string::npos) << failure;
    EXPECT_GT(standIn.Control().Calls(StandInOperation::PutObject), 0u);
    EXPECT_TRUE(standIn.Storage().Keys(Bucket).empty());
    EXPECT_EQ(ReadAll(fs, "kept.bin"), model["kept.bin"]) << "the cache still serves it";

    standIn.Control().ClearFaults();
    ASSERT_TRUE(FlushEventually(client));
    EXPECT_FALSE(standIn.Storage().Keys(Bucket).empty());
    client.BypassCaches();
    const std::uint64_t getsBefore = standIn.Control().Calls(StandInOperation::GetObject);
    EXPECT_EQ(ReadAll(fs, "kept.bin"), model["kept.bin"]);
    EXPECT_GT(standIn.Control().Calls(StandInOperation::GetObject), getsBefore);
}

// One bit flipped in a block record of an object fails a read of that block from the objects
// with the decryption error; every other block of that file and the other file still read.
TEST_F(ChainFaultTest, FlippedBitFailsOnlyItsBlock)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    ChainFileSystemClient& client = StartClient("first");
    FileSystem& fs = *client.GetFileSystem();
    WriteInPieces(fs, "victim.bin", model, RandomBytes(3 * Block, 8), 0, Block);
    client.FlushDataCache();
    WriteInPieces(fs, "bystander.bin", model, RandomBytes(Block + 5, 9), 0, Block + 5);
    client.FlushDataCache();
    client.BypassCaches();

    // The middle of the data area of the largest object lies in a block's ciphertext.
    std::string target;
    std::uint64_t largest = 0;
    for (const std::string& key : standIn.Storage().Keys(Bucket))
    {
        const std::uint64_t size = standIn.Storage().Size(Bucket, key);
        if (size > largest)
        {
            largest = size;
            target = key;
        }
    }
    ASSERT_TRUE(standIn.Storage().Modify(Bucket, target, [](std::string& bytes) {
        const std::size_t dataOffset = LittleEndian32(bytes, 4);
        bytes.at(dataOffset + (bytes.size() - dataOffset) / 2) ^= 0x10;
    }));

    const BlockReads reads = ReadEveryBlock(fs, model);
    EXPECT_THAT(reads.differing, IsEmpty());
    const std::vector<std::string>& failed = reads.failed;
    ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(failed);
    EXPECT_NE(failed[0].find("EVP_DecryptFinal_ex"), std::string::npos) << failed[0];
}

// Compressible files read from the objects, where a read decodes the blocks it covers whole
// straight into the reader's buffer: one damaged block of a file, whether its ciphertext no
// longer opens or its recorded size makes it decode short, fails every read that takes it and
// no other read; a read of the whole file must fail, not return the blocks around the hole.
TEST_F(ChainFaultTest, ADamagedCompressedBlockFailsEveryReadThatTakesIt)
{
    using namespace ChainEndToEndTestLocal;
    struct Damage
    {
        const char* file;
        std::function<void(std::string&)> apply;
        const char* error;
    };
    const std::string rawSize = "raw_size";
    const Damage damages[] = {
        {"flipped.txt",
         [](std::string& bytes) {
             const std::size_t dataOffset = LittleEndian32(bytes, 4);
             bytes.at(dataOffset + (bytes.size() - dataOffset) / 2) ^= 0x10;
         },
         "EVP_DecryptFinal_ex"},
        {"short.txt",
         [&rawSize](std::string& bytes) {
             // The block's size entry, made one that decodes to less than the block holds.
             const std::size_t entry = bytes.find(rawSize);
             const std::size_t value = bytes.find(std::to_string(Block), entry);
             ASSERT_NE(entry, std::string::npos);
             ASSERT_NE(value, std::string::npos);
             bytes.replace(value, 6, std::to_string(Block - 44));
         },
         "Decompress failed: uncompressed size mismatch."},
    };
    Model model;
    ChainFileSystemClient& client = StartClient("first");
    FileSystem& fs = *client.GetFileSystem();
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.file);
        const std::vector<std::string> before = standIn.Storage().Keys(Bucket);
        WriteInPieces(fs, damage.file, model, CompressibleText(3 * Block), 0, Block);
        client.FlushDataCache();
        std::vector<std::string> added;
        for (const std::string& key : standIn.Storage().Keys(Bucket))
        {
            if (std::find(before.begin(), before.end(), key) == before.end())
            {
                added.push_back(key);
            }
        }
        // Any one of the file's blocks.
        ASSERT_FALSE(added.empty());
        ASSERT_TRUE(standIn.Storage().Modify(Bucket, added[0], damage.apply));
    }
    WriteInPieces(fs, "bystander.txt", model, CompressibleText(2 * Block + 5), 0, Block);
    client.FlushDataCache();
    client.BypassCaches();

    const BlockReads reads = ReadEveryBlock(fs, model);
    EXPECT_THAT(reads.differing, IsEmpty());
    ASSERT_EQ(reads.failed.size(), 2u) << ::testing::PrintToString(reads.failed);
    for (std::size_t k = 0; k < 2; ++k)
    {
        EXPECT_NE(reads.failed[k].find(damages[k].error), std::string::npos) << reads.failed[k];
        EXPECT_THROW(ReadAll(fs, damages[k].file), std::exception) << damages[k].file;
    }
    EXPECT_EQ(ReadAll(fs, "bystander.txt"), model["bystander.txt"]);
}
