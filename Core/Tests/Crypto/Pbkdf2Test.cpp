#include "Crypto/Pbkdf2.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace Pbkdf2TestLocal {

std::string Hex(const SecureString& bytes)
{
    return ToHex(std::string(bytes.begin(), bytes.end()));
}

struct Vector
{
    std::string password;
    std::string salt;
    int iterations;
    std::string derived;
};

TEST(Pbkdf2Test, Sha512MatchesPublishedVectors)
{
    // PBKDF2-HMAC-SHA-512 vectors in the style of RFC 6070, with the full 64-byte output.
    const Vector vectors[] = {
        {"password", "salt", 1,
         "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
         "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {"password", "salt", 2,
         "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
         "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
        {"password", "salt", 4096,
         "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
         "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
         "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8"},
    };
    const Pbkdf2 pbkdf2(CryptoHash::Sha512());
    for (const Vector& vector : vectors)
    {
        const SecureString password(vector.password.begin(), vector.password.end());
        EXPECT_EQ(vector.derived, Hex(pbkdf2.Digest(password, vector.salt, vector.iterations, -1)))
            << vector.password << " " << vector.iterations;
        // A shorter key is the prefix of the full output.
        EXPECT_EQ(vector.derived.substr(0, 64),
                  Hex(pbkdf2.Digest(password, vector.salt, vector.iterations, 32)));
    }
}

TEST(Pbkdf2Test, MatchesOpenSslKdfOnBinarySaltAndSecret)
{
    const TempFolder folder;
    const std::string salt = FromHex("00ff10e2a5c3007f");
    const SecureString secret("p\0ss w\xc3\xb6rd", 10);
    ASSERT_TRUE(folder.OpenSsl("kdf -binary -out derived.bin -keylen 48 -kdfopt digest:SHA512"
                               " -kdfopt hexpass:" +
                               ToHex(std::string(secret.begin(), secret.end())) +
                               " -kdfopt hexsalt:" + ToHex(salt) + " -kdfopt iter:15000 PBKDF2"))
        << folder.Read("openssl.log");
    EXPECT_EQ(ToHex(folder.Read("derived.bin")),
              Hex(Pbkdf2(CryptoHash::Sha512()).Digest(secret, salt, 15000, 48)));
}

TEST(Pbkdf2Test, EveryHashMatchesTheLibrarysDerivation)
{
    // SHA-1, SHA-256 and SHA-512 run their rounds on plain digest states, SHA-384 through the
    // library's call: keys shorter and longer than the hash's block (which HMAC hashes first),
    // empty ones, outputs of part of a block, of several and of a part beyond them.
    const CryptoHash hashes[] = {{"SHA1", EVP_sha1(), 20},
                                 {"SHA256", EVP_sha256(), 32},
                                 CryptoHash::Sha512(),
                                 {"SHA384", EVP_sha384(), 48}};
    const std::string longSecret(129, '\x5a');
    const struct
    {
        std::string secret;
        std::string salt;
        int iterations;
        int keyLength;
    } cases[] = {{"password", "salt", 1, 16},      {"password", "salt", 2, 20},
                 {"", "", 3, 64},                    {longSecret, "NaCl", 1000, 100},
                 {longSecret.substr(0, 64), "s", 7, 129},
                 {std::string("p\0ss", 4), std::string("\0\xff", 2), 1, 1}};
    for (const CryptoHash& hash : hashes)
    {
        for (const auto& item : cases)
        {
            std::string expected(static_cast<std::size_t>(item.keyLength), '\0');
            ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(item.secret.data(), static_cast<int>(item.secret.size()),
                                           reinterpret_cast<const unsigned char*>(item.salt.data()),
                                           static_cast<int>(item.salt.size()), item.iterations,
                                           hash.GetDigest(), item.keyLength,
                                           reinterpret_cast<unsigned char*>(expected.data())));
            const SecureString secret(item.secret.begin(), item.secret.end());
            EXPECT_EQ(ToHex(expected),
                      Hex(Pbkdf2(hash).Digest(secret, item.salt, item.iterations, item.keyLength)))
                << hash.GetName() << " secret of " << item.secret.size() << " bytes, "
                << item.iterations << " rounds, " << item.keyLength << " bytes";
        }
    }
}

TEST(Pbkdf2Test, RefusesBadLengthsAndIterationCounts)
{
    const Pbkdf2 pbkdf2(CryptoHash::Sha512());
    const SecureString password("password");
    EXPECT_EQ(64u, pbkdf2.Digest(password, "salt", 1, -1).size());
    for (const int keyLength : {0, -2, -64})
    {
        EXPECT_EQ("Invalid PBKDF2 key length", MessageOf<InvalidArgumentException>([&] {
                      pbkdf2.Digest(password, "salt", 1, keyLength);
                  }));
    }
    for (const int iterations : {0, -1})
    {
        EXPECT_EQ("PKCS5_PBKDF2_HMAC_SHA512 failed", MessageOf<CryptoException>([&] {
                      pbkdf2.Digest(password, "salt", iterations, 32);
                  }));
    }
}

} // namespace Pbkdf2TestLocal
