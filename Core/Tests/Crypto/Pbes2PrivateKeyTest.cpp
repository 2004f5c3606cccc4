#include "Crypto/Pbes2PrivateKey.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoTestSupport.h"
#include "Crypto/RSACipher.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace Pbes2PrivateKeyTestLocal {

// One key made by `openssl genpkey`, protected under "sesame" by each scheme `openssl pkcs8`
// writes: the PBES2 ones with PBKDF2 over HMAC-SHA-1, -256 or -512 and AES-CBC are opened here,
// the others (another PRF, another cipher, PBES1, the traditional form) by the library's reader.
class Pbes2PrivateKeyTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder>();
        ASSERT_TRUE(MakeRsaKeyFiles(*folder)) << folder->Read("openssl.log");
    }

    static void TearDownTestSuite() { folder.reset(); }

    // The suite's key protected by `openssl <arguments> -passout pass:sesame`.
    static std::string Protected(const std::string& arguments)
    {
        EXPECT_TRUE(folder->OpenSsl(arguments + " -in key.pem -passout pass:sesame -out p.pem"))
            << arguments << ": " << folder->Read("openssl.log");
        return folder->Read("p.pem");
    }

    static std::string PublicOf(EVP_PKEY* key)
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return text;
    }

    static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> Pbes2PrivateKeyTest::folder;

TEST_F(Pbes2PrivateKeyTest, OpensItsSchemesAndLeavesTheOthersToTheLibrary)
{
    const struct
    {
        const char* arguments;
        bool openedHere;
    } schemes[] = {
        {"pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 3000", true},
        {"pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA1", true},
        {"pkcs8 -topk8 -v2 aes-192-cbc -v2prf hmacWithSHA512 -iter 1", true},
        {"pkey -aes-256-cbc", true},
        {"pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA384", false},
        {"pkcs8 -topk8 -v2 des-ede3-cbc", false},
        {"pkcs8 -topk8 -v1 PBE-SHA1-3DES", false},
        {"rsa -aes256 -traditional", false},
    };
    const std::string publicPem = folder->Read("pub.pem");
    for (const auto& scheme : schemes)
    {
        SCOPED_TRACE(scheme.arguments);
        const std::string text = Protected(scheme.arguments);
        std::optional<PKeyPtr> opened = OpenPbes2PrivateKey(text, SecureString("sesame"));
        ASSERT_EQ(scheme.openedHere, opened.has_value());
        if (opened)
        {
            ASSERT_TRUE(*opened);
            EXPECT_EQ(publicPem, PublicOf(opened->get()));
            // A wrong passphrase opens nothing, however close, and leaves no error behind.
            for (const char* wrong : {"sesame!", "Sesame", "sesam"})
            {
                std::optional<PKeyPtr> refused = OpenPbes2PrivateKey(text, SecureString(wrong));
                ASSERT_TRUE(refused.has_value());
                EXPECT_FALSE(*refused) << wrong;
            }
            EXPECT_EQ(0u, ERR_peek_error());
        }
        // Whichever reader takes it, the key opens with its passphrase only.
        EXPECT_EQ(publicPem, RSACipher(PrivateKey{text}, SecureString("sesame")).WritePublicKey());
        EXPECT_THROW(RSACipher(PrivateKey{text}, SecureString("sesame!")),
                     WrongCredentialsException);
    }
}

TEST_F(Pbes2PrivateKeyTest, TextThatIsNoProtectedKeyIsLeftToTheLibrary)
{
    for (const std::string& text :
         {std::string("garbage"), std::string(), folder->Read("key.pem"), folder->Read("pub.pem"),
          std::string("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"
                      "-----END ENCRYPTED PRIVATE KEY-----\n"),
          // A plain key first, which the library's reader would take, and a protected one after.
          folder->Read("key.pem") + Protected("pkcs8 -topk8 -v2 aes-256-cbc")})
    {
        EXPECT_FALSE(OpenPbes2PrivateKey(text, SecureString("sesame")).has_value()) << text;
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

// The library's reader hands a passphrase to its key derivation through a buffer of 1,024 bytes,
// cutting a longer one, which the writer sealed whole: such a key opens with its whole passphrase.
TEST_F(Pbes2PrivateKeyTest, APassphraseLongerThanTheLibrarysBufferOpensItsKey)
{
    const std::string pem = folder->Read("key.pem");
    const RSACipher key{PrivateKey{pem}};
    std::string text(2000, 'x');
    text[1500] = 'y';
    const SecureString passphrase(text.begin(), text.end());
    const std::string sealed = key.WritePrivateKey(&passphrase);
    EXPECT_EQ(folder->Read("pub.pem"),
              RSACipher(PrivateKey{sealed}, passphrase).WritePublicKey());
    // Its first 1,024 bytes are not the passphrase.
    const SecureString cut(text.begin(), text.begin() + 1024);
    EXPECT_THROW(RSACipher(PrivateKey{sealed}, cut), WrongCredentialsException);
}

TEST_F(Pbes2PrivateKeyTest, SealingMakesTheLibrarysBytesForTheSameScheme)
{
    const std::string pem = folder->Read("key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    const PKeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(key);
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>> info(
        EVP_PKEY2PKCS8(key.get()));
    const SecureString passphrase("sesame");
    for (const int prf : {NID_hmacWithSHA256, NID_hmacWithSHA1, NID_hmacWithSHA512})
    {
        // One scheme (its salt and IV drawn once) sealed both ways: the library owns the one
        // it is given.
        X509_ALGOR* scheme = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1500, nullptr, 0, nullptr, prf);
        ASSERT_NE(nullptr, scheme);
        const X509SigPtr ours = SealPbes2PrivateKey(*info, *scheme, passphrase);
        const X509SigPtr theirs(PKCS8_set0_pbe(passphrase.data(),
                                               static_cast<int>(passphrase.size()), info.get(),
                                               scheme));
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        unsigned char* oursDer = nullptr;
        unsigned char* theirsDer = nullptr;
        const int oursLength = i2d_X509_SIG(ours.get(), &oursDer);
        const int theirsLength = i2d_X509_SIG(theirs.get(), &theirsDer);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(theirsDer), theirsLength),
                  std::string(reinterpret_cast<char*>(oursDer), oursLength))
            << prf;
        OPENSSL_free(oursDer);
        OPENSSL_free(theirsDer);
    }
    // A scheme not read here is refused rather than sealed by a scheme of another meaning.
    X509_ALGOR* other = PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 1500, nullptr, 0, nullptr,
                                          NID_hmacWithSHA256);
    ASSERT_NE(nullptr, other);
    EXPECT_FALSE(SealPbes2PrivateKey(*info, *other, passphrase));
    X509_ALGOR_free(other);
}

} // namespace Pbes2PrivateKeyTestLocal
