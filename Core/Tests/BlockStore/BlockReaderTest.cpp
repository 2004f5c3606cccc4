/*
 * Checks that an HTTP pointer, stored as a 12-byte IV followed by AES ciphertext, decrypts to its
 * URL, and that a missing key or a truncated value is refused with a CryptoException.
 */
#include "BlockStore/LogStore/BlockReader.h"

#include "Common/ThrownMessage.h"
#include "Crypto/AESCipher.h"
#include "Crypto/CryptoException.h"

#include <gtest/gtest.h>

#include <string>

namespace BlockReaderTestLocal {

using BlockStore::BlockReader;

TEST(BlockReaderUrlTest, HttpPointersDecryptWithoutATag)
{
    const SecureString key = AESCipher::GenerateKey();
    const std::string iv(12, '\x07');
    const std::string url = "https://example.invalid/data?part=1";
    // The ciphertext is exactly as long as the URL, so there is no room for an authentication tag,
    // and Encrypt is given none.
    std::string ciphertext(url.size(), '\0');
    BasicMutableBuffer output(ciphertext.data(), ciphertext.size());
    AESCipher().Encrypt(Buffer(url.data(), url.size()), &output, key, iv);

    const BlockReader reader(BlockReader::Params{});
    EXPECT_EQ(reader.DecryptHttpUrl(ObjectLayout::HttpPointer{iv + ciphertext}, key), url);
    EXPECT_EQ(reader.DecryptHttpUrl(ObjectLayout::HttpPointer{iv}, key), "")
        << "twelve bytes are an IV and an empty URL";

    // Eleven bytes are one short of the IV, while twelve are still accepted above. The first row
    // has valid data, so only its empty key can cause the refusal.
    const struct
    {
        std::string stored;
        SecureString key;
        std::string message;
    } refused[] = {
        {iv + ciphertext, SecureString(), "Missing crypto key"},
        {std::string(11, 'x'), key, "Encrypted data is too short"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                      reader.DecryptHttpUrl(ObjectLayout::HttpPointer{c.stored}, c.key);
                  }),
                  c.message);
    }
}

} // namespace BlockReaderTestLocal
