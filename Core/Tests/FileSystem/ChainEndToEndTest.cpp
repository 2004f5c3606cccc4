// File data end to end over the real block chain: the facade of the in-memory client writes
// through "FileStore", "Compressor", "CryptoStore", "DataCache", "LogStore" and "ObjectScheduler"
// into an in-memory object store and reads it back.

#include "FileSystem/Client/FileSystem.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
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
