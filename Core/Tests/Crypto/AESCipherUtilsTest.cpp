/*
 * Checks AES key unwrapping and the decryption of AES-256-GCM blobs. Keys to unwrap are wrapped on
 * the spot by the openssl command line in a temporary folder, so the two implementations are
 * compared with each other. The blobs are fixed bytes laid out as IV, ciphertext and tag. The
 * failure tests change one part of a good input at a time and compare the exception's message,
 * mostly by its beginning, which names the step that failed.
 */
#include "Crypto/AESCipherUtils.h"

#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by iterators, so zero bytes are kept; BlobKey starts with one.
SecureString Secure(const std::string& bytes)
{
    return SecureString(bytes.begin(), bytes.end());
}

const std::string KeyMaterial = FromHex("8899aabbccddeeff0011223344556677"
                                        "f0e1d2c3b4a5968778695a4b3c2d1e0f");

// Wraps KeyMaterial under the key-encryption key with the openssl command line.
std::string WrapWithOpenSsl(const TempFolder& folder, const std::string& keyEncryptionKey)
{
    // The command reads key.bin from the folder, so it has to be written first.
    folder.Write("key.bin", KeyMaterial);
    // The key's size in bits selects the cipher: 32 bytes give "id-aes256-wrap".
    const std::string cipher = "id-aes" + std::to_string(keyEncryptionKey.size() * 8) + "-wrap";
    // The A6 bytes are the standard initial value of AES key wrap, which unwrapping checks to
    // detect a wrong key or changed data. A failed command shows its log, and the helper still
    // returns what it reads.
    EXPECT_TRUE(folder.OpenSsl("enc -" + cipher + " -K " + ToHex(keyEncryptionKey) +
                               " -iv A6A6A6A6A6A6A6A6 -in key.bin -out wrapped.bin"))
        << folder.Read("openssl.log");
    return folder.Read("wrapped.bin");
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // Starting rfind at 0 tests the first position only, without searching the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

TEST(AESCipherUtilsTest, UnwrapsWhatOpenSslWrapsUnderEveryKeySize)
{
    const TempFolder folder;
    for (const std::size_t size : {16u, 24u, 32u})
    {
        std::string keyEncryptionKey(size, '\0');
        for (std::size_t index = 0; index < size; ++index)
        {
            // The size is added so that the three keys differ from their first byte on. The
            // largest value, 31 * 7 + 32 = 249, still fits in a byte.
            keyEncryptionKey[index] = static_cast<char>(index * 7 + size);
        }
        const std::string wrapped = WrapWithOpenSsl(folder, keyEncryptionKey);
        // Key wrap adds one 8-byte block: 32 + 8 = 40.
        ASSERT_EQ(40u, wrapped.size());
        const SecureString unwrapped = AESCipherUtils::AesUnwrap(Secure(keyEncryptionKey), wrapped);
        EXPECT_EQ(ToHex(KeyMaterial), ToHex(std::string(unwrapped.begin(), unwrapped.end())));
    }
}

TEST(AESCipherUtilsTest, UnwrapRefusesBadInput)
{
    const TempFolder folder;
    const std::string keyEncryptionKey(32, 'k');
    const std::string wrapped = WrapWithOpenSsl(folder, keyEncryptionKey);

    // 20 bytes is no AES key size, so the failure comes from setting the key, before any
    // unwrapping.
    EXPECT_TRUE(StartsWith(MessageOf<CryptoException>([&] {
                               AESCipherUtils::AesUnwrap(Secure(std::string(20, 'k')), wrapped);
                           }),
                           "AES_set_decrypt_key failed: "));

    std::string otherKey = keyEncryptionKey;
    otherKey[3] ^= 0x10;
    std::string tampered = wrapped;
    tampered[20] ^= 0x01;
    // In turn: a wrong key, one flipped bit, 39 bytes (not a multiple of 8), 48 bytes (whole
    // blocks, but one too many) and no input. They all fail in the same step.
    for (const auto& [kek, input] :
         {std::pair{otherKey, wrapped}, std::pair{keyEncryptionKey, tampered},
          std::pair{keyEncryptionKey, wrapped.substr(0, 39)},
          std::pair{keyEncryptionKey, wrapped + wrapped.substr(0, 8)},
          std::pair{keyEncryptionKey, std::string()}})
    {
        const std::string message =
            MessageOf<CryptoException>([&] { AESCipherUtils::AesUnwrap(Secure(kek), input); });
        EXPECT_TRUE(StartsWith(message, "AES_unwrap_key failed: ")) << message;
    }
}

namespace {

// Returns a new copy per call, so a test can alter its own key without affecting the others.
SecureString BlobKey()
{
    return Secure(FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
}

// A 16-byte IV, AES-256-GCM of "web service key material" under BlobKey and the 16-byte tag.
const std::string Blob = FromHex("c8c9cacbcccdcecfd0d1d2d3d4d5d6d7"
                                 "534d6d01e558fc8ba7221f19d1e187a1baa55cc28b1760a4"
                                 "461b40a9495fd114938313ec76b101a3");
// The same IV and the tag of empty data.
const std::string EmptyBlob = FromHex("c8c9cacbcccdcecfd0d1d2d3d4d5d6d7"
                                      "eda80e2ccd05fdad37080e45ded87d98");

} // namespace

TEST(AESCipherUtilsTest, DecryptsGcmBlobs)
{
    const SecureString plaintext = AESCipherUtils::DecryptGcm256(BlobKey(), Blob, 16, 16);
    EXPECT_EQ("web service key material", std::string(plaintext.begin(), plaintext.end()));
    // 32 bytes of IV and tag with nothing between them are a valid blob and give an empty result.
    EXPECT_TRUE(AESCipherUtils::DecryptGcm256(BlobKey(), EmptyBlob, 16, 16).empty());
}

TEST(AESCipherUtilsTest, GcmBlobErrors)
{
    // At 31 bytes the blob cannot hold both IV and tag, so it is refused for its length, before
    // the tag check.
    EXPECT_EQ("Invalid encrypted data length", MessageOf<CryptoException>([&] {
                  AESCipherUtils::DecryptGcm256(BlobKey(), EmptyBlob.substr(1), 16, 16);
              }));

    SecureString otherKey = BlobKey();
    otherKey[31] ^= 0x01;
    // Position 0 lies in the IV, 20 in the ciphertext (bytes 16 to 39) and the last one in the
    // tag. The tag check must catch a change in each part.
    for (const std::size_t position : {std::size_t{0}, std::size_t{20}, Blob.size() - 1})
    {
        std::string tampered = Blob;
        tampered[position] ^= 0x04;
        EXPECT_TRUE(StartsWith(MessageOf<CryptoException>([&] {
                                   AESCipherUtils::DecryptGcm256(BlobKey(), tampered, 16, 16);
                               }),
                               "EVP_DecryptFinal_ex failed: "));
    }
    EXPECT_TRUE(StartsWith(
        MessageOf<CryptoException>([&] { AESCipherUtils::DecryptGcm256(otherKey, Blob, 16, 16); }),
        "EVP_DecryptFinal_ex failed: "));
    // A size of zero or below is refused with an exception even though the blob itself is good.
    EXPECT_THROW(AESCipherUtils::DecryptGcm256(BlobKey(), Blob, 16, 0), CryptoException);
    EXPECT_THROW(AESCipherUtils::DecryptGcm256(BlobKey(), Blob, -1, 16), CryptoException);
}
