#include "Crypto/AESCipher.h"

#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

namespace {

SecureString TestKey()
{
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f"
                                    "101112131415161718191a1b1c1d1e1f");
    return SecureString(key.begin(), key.end());
}

const std::string TestIv = FromHex("6465666768696a6b6c6d6e6f");
const std::string Plaintext = "The quick brown fox jumps over the lazy dog";
// AES-256-GCM of Plaintext under TestKey and TestIv, without associated data.
const std::string Ciphertext = FromHex("1c73bb46089c3ffd55423d9ab51204dd24ad7e2ae1199e02d4f1c3"
                                       "3e9ed1853cfc8c60ac2d68e224999c1f");
const std::string Tag = FromHex("a1ad44c9eb189d81f689f7f022d32061");

std::string Encrypt(const AESCipher& cipher, const std::string& plaintext, std::string* tag)
{
    MutableBuffer output(plaintext.size());
    *tag = cipher.Encrypt(Buffer(plaintext.data(), plaintext.size()), &output, TestKey(), TestIv);
    return std::string(output.GetBegin(), output.GetSize());
}

// Decrypt with the tag, DecryptTagless when the tag is empty.
std::string Decrypt(const AESCipher& cipher, const std::string& ciphertext, const std::string& tag,
                    const std::string& iv = TestIv)
{
    MutableBuffer output(ciphertext.size());
    const Buffer input(ciphertext.data(), ciphertext.size());
    if (tag.empty())
    {
        cipher.DecryptTagless(input, &output, TestKey(), iv);
    }
    else
    {
        cipher.Decrypt(input, &output, TestKey(), iv, tag);
    }
    return std::string(output.GetBegin(), output.GetSize());
}

// AES-256-GCM of the plaintext straight from the library, in one call on a context of its own.
std::string ReferenceEncrypt(const SecureString& key, const std::string& iv,
                             const std::string& plaintext, std::string* tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string ciphertext(plaintext.size(), '\0');
    int length = 0;
    tag->assign(AESCipher::TagSize, '\0');
    const auto bytes = [](const auto& text) {
        return reinterpret_cast<const unsigned char*>(text.data());
    };
    const bool done =
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(iv)) == 1 &&
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(ciphertext.data()), &length,
                          bytes(plaintext), static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context, nullptr, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag->size()),
                            tag->data()) == 1;
    EVP_CIPHER_CTX_free(context);
    EXPECT_TRUE(done);
    return ciphertext;
}

} // namespace

TEST(AESCipherTest, MatchesReferenceVectorBothWays)
{
    const AESCipher cipher;
    std::string tag;
    EXPECT_EQ(ToHex(Ciphertext), ToHex(Encrypt(cipher, Plaintext, &tag)));
    EXPECT_EQ(ToHex(Tag), ToHex(tag));
    EXPECT_EQ(Plaintext, Decrypt(cipher, Ciphertext, Tag));
    EXPECT_EQ(Plaintext, Decrypt(cipher, Ciphertext, ""));
}

TEST(AESCipherTest, EmptyPlaintextHasOnlyATag)
{
    const AESCipher cipher;
    std::string tag;
    EXPECT_EQ("", Encrypt(cipher, "", &tag));
    EXPECT_EQ("609bd50f6ad76df665f048ba8c5fd706", ToHex(tag));
    EXPECT_EQ("", Decrypt(cipher, "", tag));
}

TEST(AESCipherTest, TagCatchesEveryChangeButTaglessDecryptionDoesNot)
{
    const AESCipher cipher;
    std::string changedCiphertext = Ciphertext;
    changedCiphertext[5] ^= 0x01;
    std::string changedTag = Tag;
    changedTag[15] ^= 0x80;
    std::string changedIv = TestIv;
    changedIv[0] ^= 0x01;

    for (const auto& [ciphertext, tag, iv] :
         {std::tuple{changedCiphertext, Tag, TestIv}, std::tuple{Ciphertext, changedTag, TestIv},
          std::tuple{Ciphertext, Tag, changedIv}})
    {
        const std::string message =
            MessageOf<CryptoException>([&] { Decrypt(cipher, ciphertext, tag, iv); });
        EXPECT_EQ(0u, message.rfind("EVP_DecryptFinal_ex failed: ", 0)) << message;
    }

    // Without a tag a changed byte only changes the same plaintext byte.
    std::string expected = Plaintext;
    expected[5] ^= 0x01;
    EXPECT_EQ(expected, Decrypt(cipher, changedCiphertext, ""));
}

// The calls of a thread share one cipher context: whatever the previous call left in it (a
// failed tag check, the other direction, no tag at all) must not reach the next one, on any
// number of threads at once.
TEST(AESCipherTest, EveryCallStandsAloneWhateverCameBeforeOnItsThread)
{
    const AESCipher cipher;
    std::string changedTag = Tag;
    changedTag[0] ^= 0x01;
    auto round = [&] {
        std::string tag;
        EXPECT_EQ(ToHex(Ciphertext), ToHex(Encrypt(cipher, Plaintext, &tag)));
        EXPECT_EQ(ToHex(Tag), ToHex(tag));
        EXPECT_THROW(Decrypt(cipher, Ciphertext, changedTag), CryptoException);
        EXPECT_EQ(Plaintext, Decrypt(cipher, Ciphertext, ""));
        EXPECT_EQ(Plaintext, Decrypt(cipher, Ciphertext, Tag));
        EXPECT_THROW(Decrypt(cipher, Ciphertext, changedTag), CryptoException);
        EXPECT_EQ("", Encrypt(cipher, "", &tag));
        EXPECT_EQ("609bd50f6ad76df665f048ba8c5fd706", ToHex(tag));
    };
    RunOnThreads(round);
}

// The tagless calls must give the bytes of the tagged ones, whatever way they compute them: the
// stored records were written with AES-GCM and are read without a tag. Lengths around the block
// size and a large input, and IVs whose bytes are all set or all clear, where a counter that
// carried into the IV would show.
TEST(AESCipherTest, TaglessCallsGiveTheBytesOfTheTaggedOnes)
{
    const AESCipher cipher;
    std::mt19937 random(85);
    const auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
        {
            byte = static_cast<char>(random());
        }
        return bytes;
    };
    const std::string plainKeyBytes = randomBytes(AESCipher::KeySize);
    const SecureString key(plainKeyBytes.begin(), plainKeyBytes.end());
    auto round = [&] {
        for (const std::string& iv :
             {TestIv, std::string(AESCipher::IvSize, '\xff'), std::string(AESCipher::IvSize, '\0')})
        {
            for (const std::size_t size :
                 {0u, 1u, 15u, 16u, 17u, 32u, 33u, 255u, 256u, 257u, 4096u, 65539u})
            {
                std::string plaintext(size, '\0');
                for (std::size_t at = 0; at < size; ++at)
                {
                    plaintext[at] = static_cast<char>(at * 31 + iv[0]);
                }
                const Buffer input(plaintext.data(), plaintext.size());
                MutableBuffer tagged(size);
                const std::string tag = cipher.Encrypt(input, &tagged, key, iv);
                MutableBuffer tagless(size);
                cipher.EncryptTagless(input, &tagless, key, iv);
                ASSERT_EQ(std::string(tagged.GetBegin(), size),
                          std::string(tagless.GetBegin(), size))
                    << size;

                MutableBuffer decrypted(size);
                cipher.DecryptTagless(Buffer(tagged.GetBegin(), size), &decrypted, key, iv);
                ASSERT_EQ(plaintext, std::string(decrypted.GetBegin(), size)) << size;
                MutableBuffer checked(size);
                cipher.Decrypt(Buffer(tagless.GetBegin(), size), &checked, key, iv, tag);
                ASSERT_EQ(plaintext, std::string(checked.GetBegin(), size)) << size;
            }
        }
    };
    RunOnThreads(round);
}

TEST(AESCipherTest, OutputBufferMustHoldTheInputAndKeepsTheRest)
{
    const AESCipher cipher;
    const Buffer input(Plaintext.data(), Plaintext.size());
    MutableBuffer shortOutput(Plaintext.size() - 1);
    EXPECT_EQ("ctext buffer is too small", MessageOf<CryptoException>([&] {
                  cipher.Encrypt(input, &shortOutput, TestKey(), TestIv);
              }));
    EXPECT_EQ("ptext buffer is too small", MessageOf<CryptoException>([&] {
                  cipher.Decrypt(input, &shortOutput, TestKey(), TestIv, Tag);
              }));

    MutableBuffer longOutput(MemRange(std::string(Plaintext.size() + 3, 'x')));
    cipher.Encrypt(input, &longOutput, TestKey(), TestIv);
    const std::string written(longOutput.GetBegin(), longOutput.GetSize());
    EXPECT_EQ(Ciphertext + "xxx", written);
}

TEST(AESCipherTest, KeyIvAndTagOfTheWrongSizeAreRefused)
{
    const AESCipher cipher;
    const Buffer input(Plaintext.data(), Plaintext.size());
    MutableBuffer output(Plaintext.size());
    const SecureString shortKey(31, 'k');
    EXPECT_THROW(cipher.Encrypt(input, &output, shortKey, TestIv), CryptoException);
    EXPECT_THROW(cipher.Encrypt(input, &output, TestKey(), TestIv.substr(1)), CryptoException);
    EXPECT_THROW(cipher.Decrypt(input, &output, TestKey(), std::string(16, 'i'), Tag),
                 CryptoException);
    EXPECT_THROW(cipher.DecryptTagless(input, &output, TestKey(), std::string(16, 'i')),
                 CryptoException);
    EXPECT_THROW(cipher.EncryptTagless(input, &output, shortKey, TestIv), CryptoException);
    EXPECT_THROW(cipher.EncryptTagless(input, &output, TestKey(), TestIv.substr(1)),
                 CryptoException);
    // A tag that is missing or cut is refused, never taken as a request to skip the check.
    for (const std::string& tag : {std::string(), Tag.substr(0, 1), Tag.substr(1), Tag + "x"})
    {
        EXPECT_EQ("Invalid AES-GCM tag size", MessageOf<CryptoException>([&] {
                      cipher.Decrypt(input, &output, TestKey(), TestIv, tag);
                  }))
            << tag.size();
    }
}

TEST(AESCipherTest, GeneratedKeysAreFreshAndFullSize)
{
    const SecureString first = AESCipher::GenerateKey();
    const SecureString second = AESCipher::GenerateKey();
    EXPECT_EQ(32u, first.size());
    EXPECT_EQ(32u, second.size());
    EXPECT_NE(first, second);
}

// A thread's calls under the key of its call before skip keying the context again. Every call
// must still give the bytes of a context keyed for it alone: the same key with another IV or in
// the other direction, a key that differs in one bit only, and back, in both modes.
TEST(AESCipherTest, CallsUnderTheKeyOfTheCallBeforeGiveTheBytesOfAFreshlyKeyedContext)
{
    const AESCipher cipher;
    const SecureString first = TestKey();
    SecureString neighbour = first;
    neighbour[31] ^= 0x01;
    std::string otherIv = TestIv;
    otherIv[11] ^= 0x80;
    const std::string plaintext = Plaintext + Plaintext;
    const std::tuple<const SecureString*, const std::string*> calls[] = {
        {&first, &TestIv},     {&first, &otherIv}, {&first, &otherIv},   {&neighbour, &otherIv},
        {&neighbour, &TestIv}, {&first, &TestIv},  {&neighbour, &TestIv}};
    auto round = [&] {
        for (const auto& [key, iv] : calls)
        {
            std::string expectedTag;
            const std::string expected = ReferenceEncrypt(*key, *iv, plaintext, &expectedTag);
            const Buffer input(plaintext.data(), plaintext.size());
            MutableBuffer tagless(plaintext.size());
            cipher.EncryptTagless(input, &tagless, *key, *iv);
            ASSERT_EQ(ToHex(expected), ToHex(std::string(tagless.GetBegin(), plaintext.size())));
            MutableBuffer tagged(plaintext.size());
            ASSERT_EQ(ToHex(expectedTag), ToHex(cipher.Encrypt(input, &tagged, *key, *iv)));
            ASSERT_EQ(ToHex(expected), ToHex(std::string(tagged.GetBegin(), plaintext.size())));

            const Buffer sealed(expected.data(), expected.size());
            MutableBuffer opened(plaintext.size());
            cipher.DecryptTagless(sealed, &opened, *key, *iv);
            ASSERT_EQ(plaintext, std::string(opened.GetBegin(), plaintext.size()));
            MutableBuffer checked(plaintext.size());
            cipher.Decrypt(sealed, &checked, *key, *iv, expectedTag);
            ASSERT_EQ(plaintext, std::string(checked.GetBegin(), plaintext.size()));
            // The tag was made under this key alone: the neighbouring key must refuse it.
            const SecureString& wrong = key == &first ? neighbour : first;
            EXPECT_THROW(cipher.Decrypt(sealed, &checked, wrong, *iv, expectedTag),
                         CryptoException);
        }
    };
    RunOnThreads(round);
}

// Large encryptions clear their output piece by piece before the cipher writes it. The bytes and
// the tag must stay the library's for every length around the pieces, the bytes past the output's
// first input-length bytes must be kept, and a call whose output is its input must still read every
// input byte before it is overwritten, in both directions. (Compared whole, as megabytes of
// bytes would drown a failure's report.)
TEST(AESCipherTest, LargeInputsGiveTheLibrarysBytesInPlaceAndBeside)
{
    const AESCipher cipher;
    const SecureString key = TestKey();
    for (const std::size_t size : {4095u, 4096u, 65535u, 65536u, 65553u, 196613u, 262144u})
    {
        std::string plaintext(size, '\0');
        for (std::size_t at = 0; at < size; ++at)
        {
            plaintext[at] = static_cast<char>(at * 131 + at / 4093);
        }
        std::string expectedTag;
        const std::string expected = ReferenceEncrypt(key, TestIv, plaintext, &expectedTag);

        MutableBuffer beside(MemRange(std::string(size + 5, 'x')));
        EXPECT_EQ(ToHex(expectedTag),
                  ToHex(cipher.Encrypt(Buffer(plaintext.data(), size), &beside, key, TestIv)))
            << size;
        ASSERT_TRUE(expected + "xxxxx" == std::string(beside.GetBegin(), beside.GetSize())) << size;
        MutableBuffer opened(MemRange(std::string(size + 5, 'y')));
        cipher.Decrypt(Buffer(expected.data(), size), &opened, key, TestIv, expectedTag);
        ASSERT_TRUE(plaintext + "yyyyy" == std::string(opened.GetBegin(), opened.GetSize()))
            << size;

        MutableBuffer inPlace{MemRange(plaintext)};
        EXPECT_EQ(ToHex(expectedTag),
                  ToHex(cipher.Encrypt(Buffer(inPlace.GetBegin(), size), &inPlace, key, TestIv)))
            << size;
        ASSERT_TRUE(expected == std::string(inPlace.GetBegin(), size)) << size;
        cipher.Decrypt(Buffer(inPlace.GetBegin(), size), &inPlace, key, TestIv, expectedTag);
        ASSERT_TRUE(plaintext == std::string(inPlace.GetBegin(), size)) << size;
        cipher.EncryptTagless(Buffer(inPlace.GetBegin(), size), &inPlace, key, TestIv);
        ASSERT_TRUE(expected == std::string(inPlace.GetBegin(), size)) << size;
    }
}
