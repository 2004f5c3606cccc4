#include "BlockStore/Common/CallerSidePut.h"
#include "BlockStore/Compressor/BlockCompressorControl.h"
#include "BlockStore/CryptoStore/CryptoStoreControl.h"
#include "Crypto/AESCipher.h"
#include "FileStoreChainRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Small writes are compressed and encrypted on the file store's fiber and go straight to the
// store below the stages. What they store must be what the stages' own actors store.
namespace FileStoreSmallWriteTestLocal {

using BlockStore::Block;
using BlockStore::BlockCompressor;
using BlockStore::CryptoStore;
using FileStore::FileStoreBase;
using FileStoreChainTest::ChainRig;

constexpr std::uint64_t B = ChainRig::DefaultBlockSize;

std::string Compressible(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        data[i] = static_cast<char>('a' + (i / 97) % 5);
    }
    return data;
}

std::string Random(std::size_t size)
{
    std::mt19937 generator(7);
    std::string data(size, '\0');
    for (char& c : data)
    {
        c = static_cast<char>(generator());
    }
    return data;
}

// The entries of a block that are not the stages' own.
AuxData OthersOf(const Block& block)
{
    AuxData aux = block.GetAuxData();
    for (const char* key : {BlockCompressor::SchemeKey, BlockCompressor::RawSizeKey, "iv", "tag"})
    {
        aux.erase(key);
    }
    return aux;
}

struct Counters
{
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t encrypted = 0;
};

Counters CountersOf(ChainRig& rig)
{
    const auto compression = ActorsTest::Call(rig.system, rig.compressor,
                                              &BlockStore::BlockCompressorControl::GetPerformance);
    const auto encryption =
        ActorsTest::Call(rig.system, rig.crypto, &BlockStore::CryptoStoreControl::GetPerformance);
    EXPECT_EQ(compression.concurrentCompresses, 0u);
    EXPECT_EQ(encryption.concurrentEncrypts, 0u);
    return Counters{compression.totalCompressedBytesWritten,
                    compression.totalUncompressedBytesWritten, encryption.totalBytesEncrypted};
}

Counters Since(const Counters& now, const Counters& before)
{
    return Counters{now.compressed - before.compressed, now.uncompressed - before.uncompressed,
                    now.encrypted - before.encrypted};
}

struct Case
{
    const char* name;
    std::string data;
    bool encrypted;
    // The stored blocks carry the compression entries.
    bool compressed;
};

// Each write goes once through the file store (its small-write path) and once, as the same
// plain blocks, to the compression stage's actor; the store below gets the same blocks, entries
// and compressed bytes, ciphertexts that are the encryption of those bytes under each block's
// own IV, and the stages count both alike.
TEST(FileStoreSmallWrite, StoresWhatTheStagesActorsStore)
{
    const std::vector<Case> cases = {
        {"compressible, one block", Compressible(3000), true, true},
        {"incompressible, one block", Random(B), true, false},
        {"compressible, no key", Compressible(3000), false, true},
        {"two blocks and a part", Compressible(2 * B + 5), true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChainRig rig;
        const SecureString key = c.encrypted ? SecureString(std::string(32, 'k')) : SecureString();
        const FileId file = rig.CreateFile();

        const Counters start = CountersOf(rig);
        rig.Call(&FileStoreBase::Put, file, MemRange(c.data.data(), c.data.size()),
                 std::uint64_t{0}, key, FileStore::RequestOptions());
        const auto viaFileStore = rig.CallsOf("Put");
        ASSERT_EQ(viaFileStore.size(), 1u);
        const std::vector<Block>& small = viaFileStore[0].written;
        const Counters afterSmall = CountersOf(rig);

        std::vector<Block> plain;
        for (const Block& block : small)
        {
            const std::string part = c.data.substr(static_cast<std::size_t>(block.index) * B, B);
            plain.push_back(StageTest::MakeBlock(block.index, part, OthersOf(block)));
        }
        BlockStore::PutRequest request(FileId(file), plain, key);
        ActorsTest::Call(rig.system, rig.compressor, &BlockStore::BlockStoreBase::Put, &request);
        const auto both = rig.CallsOf("Put");
        ASSERT_EQ(both.size(), 2u);
        const std::vector<Block>& viaActors = both[1].written;
        const Counters afterActors = CountersOf(rig);

        ASSERT_EQ(small.size(), viaActors.size());
        ASSERT_EQ(small.size(), (c.data.size() + B - 1) / B);
        EXPECT_EQ(viaFileStore[0].key, both[1].key);
        AESCipher cipher;
        for (std::size_t i = 0; i < small.size(); ++i)
        {
            SCOPED_TRACE(i);
            Block mine = small[i];
            Block theirs = viaActors[i];
            EXPECT_EQ(mine.index, theirs.index);
            AuxData mineAux = mine.GetAuxData();
            AuxData theirAux = theirs.GetAuxData();
            EXPECT_EQ(mineAux.contains("iv"), c.encrypted);
            EXPECT_EQ(mineAux.contains("tag"), c.encrypted);
            // The last block of the two-block case is too short to shrink.
            const bool tail = c.data.size() % B != 0 && c.data.size() > B && i + 1 == small.size();
            EXPECT_EQ(mineAux.contains(BlockCompressor::SchemeKey), c.compressed && !tail);
            if (!c.encrypted)
            {
                EXPECT_EQ(StageTest::DataOf(mine), StageTest::DataOf(theirs));
                EXPECT_EQ(mineAux, theirAux);
                continue;
            }
            const std::string iv = mineAux["iv"];
            const std::string stored = StageTest::DataOf(mine);
            ASSERT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, key, &mine, {}));
            ASSERT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, key, &theirs, {}));
            EXPECT_EQ(StageTest::DataOf(mine), StageTest::DataOf(theirs));
            mineAux.erase("iv");
            mineAux.erase("tag");
            theirAux.erase("iv");
            theirAux.erase("tag");
            EXPECT_EQ(mineAux, theirAux);
            // The actors' encryption of the same bytes under this block's IV is what is stored.
            CryptoStore::EncryptBlockInternal(&cipher, iv, key, &theirs);
            EXPECT_EQ(StageTest::DataOf(theirs), stored);
            EXPECT_EQ(theirs.GetAuxData(), small[i].GetAuxData());
        }
        const Counters smallCounted = Since(afterSmall, start);
        const Counters actorsCounted = Since(afterActors, afterSmall);
        EXPECT_EQ(smallCounted.compressed, actorsCounted.compressed);
        EXPECT_EQ(smallCounted.uncompressed, actorsCounted.uncompressed);
        EXPECT_EQ(smallCounted.encrypted, actorsCounted.encrypted);
        EXPECT_EQ(smallCounted.encrypted == 0, !c.encrypted);
        // Read back through the stages' actors, the file holds what was written.
        rig.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{file});
        std::string back(c.data.size(), '\0');
        BasicMutableBuffer buffer(back.data(), back.size());
        rig.Call(&FileStoreBase::Get, file, &buffer, std::uint64_t{0}, key,
                 FileStore::RequestOptions());
        EXPECT_EQ(back, c.data);
    }
}

} // namespace FileStoreSmallWriteTestLocal
