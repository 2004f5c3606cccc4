#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CryptoStoreBlockTestLocal {

using BlockStore::Block;
using BlockStore::CryptoStore;
using BlockStore::DecryptSettings;

const SecureString Key(32, '\x5a');
const SecureString OtherKey(32, '\x33');

std::string Text(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        text[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return text;
}

DecryptSettings Flags(bool bitFlipCorrection, bool ignoreErrors)
{
    DecryptSettings settings;
    settings.bitFlipCorrection = bitFlipCorrection;
    settings.ignoreErrors = ignoreErrors;
    return settings;
}

// The message of the CryptoException that decrypting throws; "" when it throws nothing.
std::string DecryptFailure(AESCipher& cipher, Block& block, const DecryptSettings& settings,
                           const SecureString& key = Key)
{
    try
    {
        CryptoStore::DecryptBlockInternal(&cipher, key, &block, settings);
    }
    catch (const ExceptionWrapper<CryptoException>& error)
    {
        return error.GetWhat();
    }
    return {};
}

class CryptoStoreBlockTest : public ::testing::Test
{
protected:
    // An encrypted block of the data with the entries, and its IV.
    Block Encrypted(const std::string& data, const AuxData& aux = {})
    {
        Block block = StageTest::MakeBlock(3, data, aux);
        CryptoStore::EncryptBlockInternal(&cipher, generator.Generate(), Key, &block);
        return block;
    }

    BlockTestSupport::ScopedBlockDataSize blockSize{StageTest::DefaultBlockSize};
    AESCipher cipher;
    IVGenerator generator;
};

TEST_F(CryptoStoreBlockTest, RoundTripKeepsOtherEntriesAndReplacesOlderOnes)
{
    const std::string plain = Text(3000);
    const AuxData foreign{{"compr_scheme", "lz4"}, {"raw_size", "4096"}};
    AuxData stale = foreign;
    stale["iv"] = std::string(12, 'x');
    stale["tag"] = std::string(16, 'y');
    Block block = Encrypted(plain, stale);

    AuxData entries = block.GetAuxData();
    EXPECT_EQ(entries.at("compr_scheme"), "lz4");
    EXPECT_EQ(entries.at("raw_size"), "4096");
    ASSERT_EQ(entries.at("iv").size(), 12u);
    ASSERT_EQ(entries.at("tag").size(), 16u);
    EXPECT_NE(entries.at("iv"), stale.at("iv"));
    EXPECT_NE(entries.at("tag"), stale.at("tag"));
    EXPECT_EQ(block.buffer.GetSize(), plain.size());
    EXPECT_NE(StageTest::DataOf(block), plain);

    // A second encryption of the same data draws another IV and gives other bytes.
    Block again = Encrypted(plain);
    EXPECT_NE(again.GetAuxData().at("iv"), entries.at("iv"));
    EXPECT_NE(StageTest::DataOf(again), StageTest::DataOf(block));

    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(false, false)));
    EXPECT_EQ(StageTest::DataOf(block), plain);
    EXPECT_EQ(block.GetAuxData(), entries);
}

TEST_F(CryptoStoreBlockTest, EmptyBlockEncryptsToEmptyData)
{
    Block block = Encrypted("");
    EXPECT_EQ(block.buffer.GetSize(), 0u);
    EXPECT_EQ(block.GetAuxData().count("tag"), 1u);
    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(false, false)));
    EXPECT_EQ(block.buffer.GetSize(), 0u);
}

TEST_F(CryptoStoreBlockTest, EncryptionFailureLeavesTheBlock)
{
    Block block = StageTest::MakeBlock(1, "plain data", {{"raw_size", "10"}});
    EXPECT_THROW(CryptoStore::EncryptBlockInternal(&cipher, "short iv", Key, &block),
                 CryptoException);
    EXPECT_EQ(StageTest::DataOf(block), "plain data");
    EXPECT_EQ(block.GetAuxData(), (AuxData{{"raw_size", "10"}}));
}

// What the aux entries of a block say about it, with and without the ignore flag. The sizes are
// checked before anything is decrypted, so a block whose entries do not fit is returned as it was
// stored when the failure is ignored; so is a block without both entries, which a key never
// leaves: whoever wrote it did not hold the key.
TEST_F(CryptoStoreBlockTest, AuxEntryCases)
{
    const std::string plain = Text(200);
    const Block good = Encrypted(plain);
    const std::string iv = good.GetAuxData().at("iv");
    const std::string tag = good.GetAuxData().at("tag");
    const std::string stored = StageTest::DataOf(good);

    struct Case
    {
        const char* name;
        std::optional<std::string> iv;
        std::optional<std::string> tag;
        // The failure with the flag clear; "" when the block decrypts or is plain.
        const char* failure;
        // Whether the ignore flag turns the failure into a result.
        bool ignorable;
    };
    const std::vector<Case> cases{
        {"neither", std::nullopt, std::nullopt, "EVP_DecryptFinal_ex failed", true},
        {"only iv", iv, std::nullopt, "No tag found in the auxiliary data!", false},
        {"only tag", std::nullopt, tag, "No iv found in the auxiliary data!", false},
        {"empty tag", iv, std::string(), "No tag found in the auxiliary data!", false},
        {"empty tag, no iv", std::nullopt, std::string(), "EVP_DecryptFinal_ex failed", true},
        {"15-byte tag", iv, tag.substr(0, 15), "Invalid AES-GCM tag size", true},
        {"17-byte tag", iv, tag + "x", "Invalid AES-GCM tag size", true},
        {"13-byte iv", iv + "x", tag, "Invalid AES IV size", true},
        {"empty iv", std::string(), tag, "Invalid AES IV size", true},
        {"wrong tag", iv, std::string(16, 'q'), "EVP_DecryptFinal_ex failed", true},
    };
    for (const Case& c : cases)
    {
        for (const bool ignore : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (ignore ? ", ignoring" : ""));
            AuxData entries{{"raw_size", "200"}};
            if (c.iv)
            {
                entries["iv"] = *c.iv;
            }
            if (c.tag)
            {
                entries["tag"] = *c.tag;
            }
            Block block = StageTest::MakeBlock(3, stored, entries);
            const std::string failure = DecryptFailure(cipher, block, Flags(false, ignore));
            const bool fails = std::string(c.failure).size() > 0 && !(ignore && c.ignorable);
            if (fails)
            {
                EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
            }
            else
            {
                EXPECT_EQ(failure, "");
            }
            // Whatever happened, the entries stay and the data is either untouched or (for an
            // ignored wrong tag) the unauthenticated output of the same length.
            EXPECT_EQ(block.GetAuxData(), entries);
            EXPECT_EQ(block.buffer.GetSize(), stored.size());
            if (std::string(c.name) != "wrong tag" || !ignore)
            {
                EXPECT_EQ(StageTest::DataOf(block), stored);
            }
            else
            {
                EXPECT_NE(StageTest::DataOf(block), stored);
            }
        }
    }
}

// A stored block stripped of its entries, or plain data put in its place, fails exactly as a
// changed tag does, so that callers and logs see one kind of authentication failure. No repair
// is tried: no bit of the data can stand in for a tag that is not there.
TEST_F(CryptoStoreBlockTest, BlockWithoutEntriesFailsLikeAWrongTag)
{
    const std::string plain = Text(300);
    Block wrongTag = Encrypted(plain);
    AuxData entries = wrongTag.GetAuxData();
    entries["tag"] = std::string(16, 'q');
    wrongTag.SetAuxData(entries);
    const std::string expected = DecryptFailure(cipher, wrongTag, Flags(false, false));
    ASSERT_EQ(expected.rfind("EVP_DecryptFinal_ex failed", 0), 0u) << expected;

    Block stripped = Encrypted(plain, {{"compr_scheme", "lz4"}});
    stripped.SetAuxData({{"compr_scheme", "lz4"}});
    Block replaced = StageTest::MakeBlock(3, "someone else's data");
    for (Block* block : {&stripped, &replaced})
    {
        const std::string stored = StageTest::DataOf(*block);
        const AuxData aux = block->GetAuxData();
        LogCapture capture("", LogLevel::Notice);
        EXPECT_EQ(DecryptFailure(cipher, *block, Flags(true, false)), expected);
        EXPECT_EQ(StageTest::DataOf(*block), stored);
        EXPECT_EQ(block->GetAuxData(), aux);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to decrypt block 3"));
        EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Trying to resolve bitflip"));
    }
}

// The data of an external file is plain by nature; the log store marks its blocks. Only the
// missing entries are excused: a marked block that carries them is decrypted as any other.
TEST_F(CryptoStoreBlockTest, ExternalDataIsPlainWithoutEntries)
{
    Block block = StageTest::MakeBlock(3, "plain", {{Block::ExternalDataKey, "1"}});
    EXPECT_FALSE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(true, true)));
    EXPECT_EQ(StageTest::DataOf(block), "plain");
    EXPECT_EQ(block.GetAuxData(), (AuxData{{Block::ExternalDataKey, "1"}}));

    const std::string plain = Text(100);
    Block marked = Encrypted(plain, {{Block::ExternalDataKey, "1"}});
    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &marked, Flags(false, false)));
    EXPECT_EQ(StageTest::DataOf(marked), plain);

    Block onlyIv = StageTest::MakeBlock(
        3, "plain", {{Block::ExternalDataKey, "1"}, {"iv", std::string(12, 'i')}});
    EXPECT_EQ(DecryptFailure(cipher, onlyIv, Flags(false, true)),
              "No tag found in the auxiliary data!");
}

TEST_F(CryptoStoreBlockTest, OneFlippedBitIsRepairedAtItsAttempt)
{
    const std::string plain = Text(64);
    struct Flip
    {
        std::size_t byte;
        unsigned bit;
    };
    for (const Flip flip : {Flip{0, 0}, Flip{5, 3}, Flip{63, 7}})
    {
        SCOPED_TRACE(std::to_string(flip.byte) + "." + std::to_string(flip.bit));
        Block block = Encrypted(plain);
        const std::string stored = StageTest::DataOf(block);
        block.buffer.GetData()[flip.byte] ^= static_cast<char>(1u << flip.bit);
        const std::string damaged = StageTest::DataOf(block);

        // Without the repair the block fails and keeps its stored bytes.
        EXPECT_EQ(
            DecryptFailure(cipher, block, Flags(false, false)).rfind("EVP_DecryptFinal_ex", 0), 0u);
        EXPECT_EQ(StageTest::DataOf(block), damaged);

        LogCapture capture("", LogLevel::Notice);
        EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(true, false)));
        EXPECT_EQ(StageTest::DataOf(block), plain);
        const std::string attempt = std::to_string(8 * flip.byte + flip.bit + 1);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to decrypt block 3"));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Trying to resolve bitflip"));
        EXPECT_TRUE(
            capture.Contains(LogLevel::Notice, "Success after attempt " + attempt + " of max 512"));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Trying to resolve bitflip - success: 1"));
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Decryption failed! The data returned is unreliable!"));
    }
}

// A block whose bytes a store lent decrypts straight from them, into a buffer of its own or into
// the reader's output, and lets the loan go; the repair, which flips bits in place, works on the
// block's own copy and leaves the lent bytes as they were.
TEST_F(CryptoStoreBlockTest, ABorrowedBlockDecryptsFromTheLentBytesAndNeverWritesThem)
{
    const std::string plain = Text(64);
    const Block encrypted = Encrypted(plain);
    const MemRange raw = encrypted.buffer.GetRawBuffer().GetMemRange();
    const auto lend = [&](const std::shared_ptr<std::string>& image) {
        return Block(
            3, BlockStore::BlockBuffer::Borrow(image, MemRange(image->data(), image->size())));
    };
    {
        const auto image = std::make_shared<std::string>(raw.GetBegin(), raw.GetSize());
        Block block = lend(image);
        EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(false, false)));
        EXPECT_EQ(StageTest::DataOf(block), plain);
        EXPECT_EQ(image.use_count(), 1);

        std::string output(plain.size(), '\0');
        Block offered = lend(image);
        EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &offered, Flags(false, false),
                                                      output.data()));
        EXPECT_EQ(output, plain);
        EXPECT_EQ(image.use_count(), 1);
        EXPECT_EQ(*image, std::string(raw.GetBegin(), raw.GetSize()));
    }
    const auto damaged = std::make_shared<std::string>(raw.GetBegin(), raw.GetSize());
    (*damaged)[BlockStore::BlockBuffer::AuxBufferSize + 5] ^= 0x08;
    const std::string stored = *damaged;
    Block block = lend(damaged);
    LogCapture capture("", LogLevel::Notice);
    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(true, false)));
    EXPECT_EQ(StageTest::DataOf(block), plain);
    EXPECT_EQ(*damaged, stored) << "the repair flipped bits of its own copy only";
}

TEST_F(CryptoStoreBlockTest, TwoFlippedBitsAreNotRepaired)
{
    const std::string plain = Text(40);
    Block block = Encrypted(plain);
    const std::string stored = StageTest::DataOf(block);
    block.buffer.GetData()[2] ^= 0x01;
    block.buffer.GetData()[30] ^= 0x40;
    const std::string damaged = StageTest::DataOf(block);

    // The repair alone gives up and restores every byte it tried.
    {
        LogCapture capture("", LogLevel::Notice);
        EXPECT_NE(DecryptFailure(cipher, block, Flags(true, false)), "");
        EXPECT_EQ(StageTest::DataOf(block), damaged);
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Trying to resolve bitflip - success: 0"));
        EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Success after attempt"));
    }

    // With both flags the block comes back with the last attempt's unauthenticated output: the
    // plain data but for the two damaged bits and the last bit tried.
    LogCapture capture("", LogLevel::Notice);
    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(true, true)));
    std::string expected = plain;
    expected[2] ^= 0x01;
    expected[30] ^= 0x40;
    expected[39] ^= static_cast<char>(0x80);
    EXPECT_EQ(StageTest::DataOf(block), expected);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Decryption failed! The data returned is unreliable!"));
}

TEST_F(CryptoStoreBlockTest, WrongKeyFailsOrIsIgnored)
{
    const std::string plain = Text(100);
    Block block = Encrypted(plain);
    const std::string stored = StageTest::DataOf(block);
    EXPECT_EQ(DecryptFailure(cipher, block, Flags(false, false), OtherKey)
                  .rfind("EVP_DecryptFinal_ex failed", 0),
              0u);
    EXPECT_EQ(StageTest::DataOf(block), stored);

    EXPECT_TRUE(CryptoStore::DecryptBlockInternal(&cipher, OtherKey, &block, Flags(false, true)));
    EXPECT_EQ(block.buffer.GetSize(), plain.size());
    EXPECT_NE(StageTest::DataOf(block), plain);
    EXPECT_NE(StageTest::DataOf(block), stored);
}

// The injection flips one bit per positive answer, in bit order, and stops asking where no flip
// is possible (c * 8 reaching the size), so a condition without a count still ends.
TEST_F(CryptoStoreBlockTest, InjectBitFlipFlipsInBitOrderWhileBitsRemain)
{
    DebugPointManager::Enable();
    const std::string plain = Text(32);
    const std::string iv = generator.Generate();

    Block clean = StageTest::MakeBlock(0, plain);
    CryptoStore::EncryptBlockInternal(&cipher, iv, Key, &clean);

    struct Case
    {
        std::optional<std::int32_t> answers;
        // Bits flipped (c = 0, 1, ...) in byte c / 8.
        std::size_t flips;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{std::nullopt, 4}})
    {
        SCOPED_TRACE(c.answers ? std::to_string(*c.answers) : "unlimited");
        DebugPointManager::Instance().SetCondition("InjectBitFlip", c.answers);
        Block block = StageTest::MakeBlock(0, plain);
        CryptoStore::EncryptBlockInternal(&cipher, iv, Key, &block);
        DebugPointManager::Instance().ResetCondition("InjectBitFlip");

        std::string expected = StageTest::DataOf(clean);
        for (std::size_t bit = 0; bit < c.flips; ++bit)
        {
            expected[bit / 8] ^= static_cast<char>(1u << (bit % 8));
        }
        EXPECT_EQ(StageTest::DataOf(block), expected);
        EXPECT_EQ(block.GetAuxData().at("tag"), clean.GetAuxData().at("tag"));
        if (c.flips == 1)
        {
            EXPECT_TRUE(
                CryptoStore::DecryptBlockInternal(&cipher, Key, &block, Flags(true, false)));
            EXPECT_EQ(StageTest::DataOf(block), plain);
        }
    }
}

} // namespace CryptoStoreBlockTestLocal
