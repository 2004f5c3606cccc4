/*
 * Checks the encryption of records, the keyed hash of text and the generator of IVs. A record is
 * the IV followed by the ciphertext, without a tag, so its reader takes the IV from the record and
 * hands it back together with the key. An empty IV in the key means "draw a fresh one" when
 * encrypting and is an error when decrypting. The IV tests look for repeats within one thread,
 * between threads and across a fork.
 */
#include "Crypto/AESCrypto.h"

#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"
#include "Crypto/IVGenerator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AESCryptoTestLocal {

namespace {

// Without an argument the IV is empty, which makes encryption draw its own.
AESCryptoKey TestKey(const std::string& iv = "")
{
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f"
                                    "101112131415161718191a1b1c1d1e1f");
    return AESCryptoKey{SecureString(key.begin(), key.end()), iv};
}

const std::string TestIv = FromHex("6465666768696a6b6c6d6e6f");
const std::string Plaintext = "The quick brown fox jumps over the lazy dog";

MemRange RangeOf(const MutableBuffer& buffer)
{
    // The size is passed along because ciphertext may contain zero bytes.
    return MemRange(buffer.GetBegin(), buffer.GetSize());
}

} // namespace

TEST(AESCryptoTest, RecordByteFormIsIvThenCiphertext)
{
    const AESCrypto crypto;
    // A fixed IV makes the output predictable, so it can be compared byte for byte.
    const EncryptedData record = crypto.EncryptString(Plaintext, TestKey(TestIv));
    EXPECT_EQ(TestIv, record.iv);
    // 12 bytes of IV and 43 of ciphertext, as many as the plaintext has; no tag follows.
    EXPECT_EQ("6465666768696a6b6c6d6e6f"
              "1c73bb46089c3ffd55423d9ab51204dd24ad7e2ae1199e02d4f1c33e9ed1853cfc8c60ac2d68e224"
              "999c1f",
              ToHex(record.ToString()));

    const EncryptedData parsed = EncryptedData::FromString(record.ToString());
    EXPECT_EQ(TestIv, parsed.iv);
    EXPECT_EQ(Plaintext, crypto.DecryptBlob(RangeOf(parsed.ciphertext), TestKey(parsed.iv)));
}

TEST(AESCryptoTest, EmptyIvDrawsAFreshOneAndTheRecordDecrypts)
{
    const AESCrypto crypto;
    const SecureString secret("private key bytes");
    const EncryptedData first = crypto.EncryptSecure(secret, TestKey());
    const EncryptedData second = crypto.EncryptSecure(secret, TestKey());
    EXPECT_EQ(12u, first.iv.size());
    // Same key and same secret: only the fresh IV makes the two records differ.
    EXPECT_NE(first.iv, second.iv);
    EXPECT_NE(first.ToString(), second.ToString());
    EXPECT_EQ(secret, crypto.DecryptSecure(RangeOf(first.ciphertext), TestKey(first.iv)));
    // What EncryptSecure wrote can also be read through DecryptBlob.
    EXPECT_EQ("private key bytes",
              crypto.DecryptBlob(RangeOf(second.ciphertext), TestKey(second.iv)));
}

TEST(AESCryptoTest, TruncatedAndEmptyRecords)
{
    // Exactly 12 bytes is the shortest record: an IV with empty ciphertext, which decrypts to
    // empty text. With 11 bytes the IV itself is incomplete and parsing throws.
    const EncryptedData ivOnly = EncryptedData::FromString(TestIv);
    EXPECT_EQ(TestIv, ivOnly.iv);
    EXPECT_EQ(0u, ivOnly.ciphertext.GetSize());
    EXPECT_EQ("", AESCrypto().DecryptBlob(RangeOf(ivOnly.ciphertext), TestKey(ivOnly.iv)));

    for (const std::string& truncated : {std::string(), TestIv.substr(0, 11)})
    {
        EXPECT_EQ("Encrypted data is too short",
                  MessageOf<CryptoException>([&] { EncryptedData::FromString(truncated); }));
    }
    // A record's IV is required to decrypt it.
    EXPECT_THROW(AESCrypto().DecryptBlob(MemRange(Plaintext.data(), Plaintext.size()), TestKey()),
                 CryptoException);
}

TEST(AESCryptoTest, WrongKeyGivesWrongBytesWithoutError)
{
    const AESCrypto crypto;
    const EncryptedData record = crypto.EncryptString(Plaintext, TestKey(TestIv));
    AESCryptoKey otherKey = TestKey(TestIv);
    otherKey.key[0] ^= 0x01;
    // With no tag in the record, a wrong key goes unnoticed by decryption: it returns other bytes
    // and does not throw.
    EXPECT_NE(Plaintext, crypto.DecryptBlob(RangeOf(record.ciphertext), otherKey));
}

TEST(AESCryptoTest, HashTextIgnoresLetterCase)
{
    const AESCrypto crypto;
    const std::string key = "name key";
    const auto hash = [&](const std::string& text) {
        // The digest is raw bytes, so it is copied by size and not as a C string.
        const MutableBuffer digest = crypto.HashText(text, key);
        return std::string(digest.GetBegin(), digest.GetSize());
    };
    EXPECT_EQ(20u, hash("abc").size());
    // HMAC-SHA-1 of "abc" under "name key".
    EXPECT_EQ("e3b6d34424ed1b9938342f5e88b0529e4f1e88d5", ToHex(hash("ABC")));
    // Each pair is a lower and an upper case letter or word in UTF-8, so folding has to work on
    // characters beyond ASCII.
    EXPECT_EQ(hash("\xcf\x83"), hash("\xce\xa3"));                 // Greek sigma
    EXPECT_EQ(hash("\xd0\xb4\xd0\xb0"), hash("\xd0\x94\xd0\x90")); // Cyrillic
    EXPECT_NE(hash("abc"), hash("abd"));
    const MutableBuffer otherKey = crypto.HashText("abc", "other key");
    EXPECT_NE(hash("abc"), std::string(otherKey.GetBegin(), otherKey.GetSize()));
}

TEST(IVGeneratorTest, IvsAreTwelveFreshBytes)
{
    const IVGenerator generator;
    std::set<std::string> seen;
    for (int index = 0; index < 1000; ++index)
    {
        const std::string iv = generator.Generate();
        ASSERT_EQ(12u, iv.size());
        // The insertion reports false when the set already holds the IV, which exposes a repeat.
        EXPECT_TRUE(seen.insert(iv).second);
    }
}

// The generator draws from a per-thread supply of random bytes: threads must never share IVs,
// and a forked child must not hand out the IVs its parent still holds.
TEST(IVGeneratorTest, ThreadsAndForkedChildrenDrawDifferentIvs)
{
    const IVGenerator generator;
    // Sized before the threads start: each one fills its own vector, so no lock is needed and the
    // references stay valid.
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& ivs : drawn)
    {
        threads.emplace_back([&generator, &ivs] {
            for (int index = 0; index < 600; ++index)
            {
                ivs.push_back(generator.Generate());
            }
        });
    }
    for (auto& thread : threads)
    {
        // The vectors may be read only after their threads have ended.
        thread.join();
    }
    std::set<std::string> seen;
    for (const auto& ivs : drawn)
    {
        seen.insert(ivs.begin(), ivs.end());
    }
    // 4 threads * 600 IVs = 2400. The set drops duplicates, so a single shared IV would lower the
    // count.
    EXPECT_EQ(seen.size(), 2400u);

    // Drawing before the fork makes sure this thread already holds a supply, of which the child
    // inherits a copy.
    generator.Generate();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::string iv = generator.Generate();
        // _exit ends the child at once, so it neither goes on with the remaining tests nor runs
        // the exit handlers inherited from the parent.
        _exit(write(pipeEnds[1], iv.data(), iv.size()) == 12 ? 0 : 1);
    }
    // Both processes now make their first draw since the fork. If the child went on with the
    // inherited supply, the two IVs would be equal.
    const std::string parentIv = generator.Generate();
    std::string childIv(12, '\0');
    // The read blocks until the child's IV arrives through the pipe.
    ASSERT_EQ(read(pipeEnds[0], childIv.data(), childIv.size()), 12);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_NE(parentIv, childIv);
}

} // namespace AESCryptoTestLocal
