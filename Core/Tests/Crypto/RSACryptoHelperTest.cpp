#include "Crypto/RSACryptoHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/Peers/PeerProcess.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RSACryptoHelperTestLocal {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::string SingleLine(const std::string& base64)
{
    std::string line;
    for (const char character : base64)
    {
        if (character != '\r' && character != '\n')
        {
            line += character;
        }
    }
    return line;
}

std::string Bytes(std::size_t count, char seed)
{
    std::string bytes(count, '\0');
    for (std::size_t index = 0; index < count; ++index)
    {
        bytes[index] = static_cast<char>(seed + index * 13);
    }
    return bytes;
}

// The PEM public key of an RSA modulus of `bits` bits (odd, top bit set), exponent 65537. The
// command line refuses keys this small, so the key is made from its numbers.
std::string TinyPublicKeyPem(int bits)
{
    BIGNUM* modulus = BN_new();
    BIGNUM* exponent = BN_new();
    BN_rand(modulus, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_set_word(exponent, 65537);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, modulus);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    std::string pem;
    if (key != nullptr)
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(exponent);
    BN_free(modulus);
    return pem;
}

// One 2048-bit key made by `openssl genpkey` for the whole suite, in PKCS#8, traditional and
// passphrase-protected PEM, with its public key.
class RSACryptoHelperTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder>();
        ASSERT_TRUE(MakeRsaKeyFiles(*folder)) << folder->Read("openssl.log");
        ASSERT_TRUE(folder->OpenSsl("rsa -in key.pem -traditional -out traditional.pem"));
        ASSERT_TRUE(folder->OpenSsl("pkey -in key.pem -aes-256-cbc -passout pass:sesame "
                                    "-out protected.pem"));
    }

    static void TearDownTestSuite() { folder.reset(); }

    static std::string PrivatePem() { return folder->Read("key.pem"); }
    static std::string PublicPem() { return folder->Read("pub.pem"); }

    // Decrypts one block with `openssl pkeyutl` under the suite's key.
    static std::string OpenSslDecrypt(const std::string& base64, const std::string& padding)
    {
        folder->Write("in.bin", Base64Decode(base64));
        EXPECT_TRUE(folder->OpenSsl("pkeyutl -decrypt -inkey key.pem -in in.bin -out out.bin "
                                    "-pkeyopt rsa_padding_mode:" +
                                    padding))
            << folder->Read("openssl.log");
        return folder->Read("out.bin");
    }

    static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> RSACryptoHelperTest::folder;

} // namespace

TEST_F(RSACryptoHelperTest, PaddingFollowsTheFilespaceVersion)
{
    struct Case
    {
        FilespaceVersion version;
        RsaEncryptionPadding padding;
        int maxBlock;
        const char* openSslPadding;
    };
    for (const Case& test : {Case{FilespaceVersion::V3, RsaEncryptionPadding::Pkcs1, 245, "pkcs1"},
                             Case{FilespaceVersion::V4, RsaEncryptionPadding::Pkcs1, 245, "pkcs1"},
                             Case{FilespaceVersion::V6, RsaEncryptionPadding::Oaep, 214, "oaep"},
                             Case{FilespaceVersion::V11, RsaEncryptionPadding::Oaep, 214, "oaep"}})
    {
        SCOPED_TRACE(test.version.ToString());
        const auto helper = MakeRsaCryptoHelperFromPublicKey(PublicPem(), test.version);
        EXPECT_EQ(test.padding, helper->GetEncryptionPadding());
        EXPECT_EQ(test.maxBlock, helper->GetMaxBlockSize());

        const std::string full = Bytes(static_cast<std::size_t>(test.maxBlock), 'a');
        EXPECT_EQ(full, OpenSslDecrypt(helper->Encrypt(full), test.openSslPadding));
        EXPECT_EQ("Plaintext size too big.",
                  MessageOf<CryptoException>([&] { helper->Encrypt(full + "x"); }));
    }
}

TEST_F(RSACryptoHelperTest, DecryptsWhatOpenSslEncrypts)
{
    const std::string secret = Bytes(200, 'k');
    folder->Write("secret.bin", secret);
    const auto v6 = RSACryptoHelper::Create(PrivatePem(), FilespaceVersion::V6);
    ASSERT_TRUE(folder->OpenSsl("pkeyutl -encrypt -pubin -inkey pub.pem -in secret.bin "
                                "-out oaep.bin -pkeyopt rsa_padding_mode:oaep"));
    EXPECT_EQ(secret, v6->Decrypt(Base64Encode(folder->Read("oaep.bin"))));

    const auto v4 = std::make_unique<RSACryptoHelper>(PrivateKey{folder->Read("traditional.pem")},
                                                      FilespaceVersion::V4);
    ASSERT_TRUE(folder->OpenSsl("pkeyutl -encrypt -pubin -inkey pub.pem -in secret.bin "
                                "-out pkcs1.bin -pkeyopt rsa_padding_mode:pkcs1"));
    EXPECT_EQ(secret, v4->Decrypt(Base64Encode(folder->Read("pkcs1.bin"))));

    // A changed block and a block of the wrong length are refused.
    std::string changed = folder->Read("oaep.bin");
    changed[100] ^= 0x01;
    EXPECT_TRUE(StartsWith(MessageOf<CryptoException>([&] { v6->Decrypt(Base64Encode(changed)); }),
                           "RSA_private_decrypt failed: "));
    // The other padding never gives the secret back. Mostly it is refused, but an OAEP block
    // (whose first byte is always 0) reads as a valid PKCS #1 v1.5 block about once in 400
    // encryptions, and that padding has no way to tell.
    const std::string oaepBlock = Base64Encode(folder->Read("oaep.bin"));
    try
    {
        EXPECT_NE(secret, v4->Decrypt(oaepBlock));
    }
    catch (const CryptoException& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        const std::string message = wrapper != nullptr ? wrapper->GetWhat() : error.what();
        EXPECT_TRUE(StartsWith(message, "RSA_private_decrypt failed: ")) << message;
    }
    EXPECT_EQ("Ciphertext size too big.", MessageOf<CryptoException>([&] {
                  v6->Decrypt(Base64Encode(folder->Read("oaep.bin") + "x"));
              }));
    EXPECT_THROW(v6->Decrypt("not base64 at all!"), CryptoException);
}

TEST_F(RSACryptoHelperTest, SignaturesVerifyWithOpenSslAndDiffer)
{
    const auto helper = RSACryptoHelper::Create(PrivatePem(), FilespaceVersion::V6);
    const std::string data = "challenge from the hub";
    const std::string first = helper->Sign(data);
    const std::string second = helper->Sign(data);
    EXPECT_NE(first, second);
    EXPECT_EQ(256u, Base64Decode(first).size());

    folder->Write("data.bin", data);
    ASSERT_TRUE(folder->OpenSsl("dgst -sha256 -binary -out digest.bin data.bin"));
    const std::string verify = "pkeyutl -verify -pubin -inkey pub.pem -in digest.bin "
                               "-sigfile sig.bin -pkeyopt digest:sha256 "
                               "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:max "
                               "-pkeyopt rsa_mgf1_md:sha256";
    for (const std::string& signature : {first, second})
    {
        folder->Write("sig.bin", Base64Decode(signature));
        EXPECT_TRUE(folder->OpenSsl(verify)) << folder->Read("openssl.log");
    }
    std::string forged = Base64Decode(first);
    forged[10] ^= 0x01;
    folder->Write("sig.bin", forged);
    EXPECT_FALSE(folder->OpenSsl(verify));
}

TEST_F(RSACryptoHelperTest, PublicKeyHelperOnlyEncrypts)
{
    const auto helper = MakeRsaCryptoHelperFromPublicKey(PublicPem(), FilespaceVersion::V10);
    EXPECT_EQ(RSACryptoHelper::CanEncrypt | RSACryptoHelper::CanVerify, helper->GetCapabilities());
    const std::string block = helper->Encrypt("value");
    EXPECT_THROW(helper->Decrypt(block), InvalidStateException);
    EXPECT_EQ("RSA crypto initialized only with public key and can only perform verification",
              MessageOf<InvalidStateException>([&] { helper->Sign("data"); }));
    EXPECT_EQ("Keypair is not set.", MessageOf<CryptoException>([&] { helper->ExportKeys(); }));

    const auto full = RSACryptoHelper::Create(PrivatePem(), FilespaceVersion::V10);
    EXPECT_EQ(15, full->GetCapabilities());
    EXPECT_EQ("value", full->Decrypt(block));
    EXPECT_EQ("", full->Decrypt(helper->Encrypt("")));
}

TEST_F(RSACryptoHelperTest, ProtectedExportReadsBackOnlyWithItsPassphrase)
{
    const auto generated = MakeRsaCryptoHelper(FilespaceVersion::V6);
    const SecureString passphrase("correct horse");
    const auto [publicPem, protectedPem] = generated->ExportKeysProtected(passphrase);
    EXPECT_NE(std::string::npos, protectedPem.find("BEGIN ENCRYPTED PRIVATE KEY"));
    EXPECT_NE(std::string::npos, publicPem.find("BEGIN PUBLIC KEY"));

    const auto reread = MakeRsaCryptoHelperFromKeys(protectedPem, passphrase, FilespaceVersion::V6);
    EXPECT_EQ("round trip", reread->Decrypt(generated->Encrypt("round trip")));
    EXPECT_EQ(
        "back",
        generated->Decrypt(
            MakeRsaCryptoHelperFromPublicKey(publicPem, FilespaceVersion::V6)->Encrypt("back")));

    const SecureString wrong("wrong horse");
    EXPECT_EQ("Hmm, that didn't work. Please check your username / password.",
              MessageOf<WrongCredentialsException>(
                  [&] { MakeRsaCryptoHelperFromKeys(protectedPem, wrong, FilespaceVersion::V6); }));
    EXPECT_NO_THROW(RSACipher::VerifyPassphrase(passphrase, protectedPem));
    EXPECT_TRUE(StartsWith(
        MessageOf<CryptoException>([&] { RSACipher::VerifyPassphrase(wrong, protectedPem); }),
        "PEM_read_bio_RSAPrivateKey failed: "));
    // An empty passphrase protects nothing: the export is refused.
    EXPECT_TRUE(StartsWith(
        MessageOf<CryptoException>([&] { generated->ExportKeysProtected(SecureString()); }),
        "PEM_write_bio_PKCS8PrivateKey failed: "));
    // Without a passphrase the protected key is refused, never prompted for.
    EXPECT_TRUE(StartsWith(MessageOf<CryptoException>([&] {
                               RSACryptoHelper::Create(protectedPem, FilespaceVersion::V6);
                           }),
                           "PEM_read_bio_RSAPrivateKey failed: "));

    // The unprotected export is plain PKCS#8 that the openssl command line reads.
    const auto [plainPublic, plainPrivate] = generated->ExportKeys();
    EXPECT_EQ(publicPem, plainPublic);
    folder->Write("exported.pem", plainPrivate);
    EXPECT_TRUE(folder->OpenSsl("pkey -in exported.pem -check -noout"));
    EXPECT_NE(std::string::npos, plainPrivate.find("BEGIN PRIVATE KEY"));
}

TEST_F(RSACryptoHelperTest, ProtectedExportUsesManyPbkdf2RoundsAndOpensWithOpenSsl)
{
    const auto generated = MakeRsaCryptoHelper(FilespaceVersion::V6);
    const SecureString passphrase("open sesame");
    folder->Write("written.pem", generated->ExportKeysProtected(passphrase).second);

    ASSERT_TRUE(folder->OpenSsl("pkey -in written.pem -passin pass:'open sesame' -out plain.pem"))
        << folder->Read("openssl.log");
    EXPECT_EQ(generated->ExportKeys().second, folder->Read("plain.pem"));
    EXPECT_FALSE(folder->OpenSsl("pkey -in written.pem -passin pass:'open sesame!' -noout"));

    // The scheme stays PBES2 with PBKDF2-HMAC-SHA-256 and AES-256-CBC; only the round count
    // rises, from the library's 2048.
    ASSERT_TRUE(folder->OpenSsl("asn1parse -in written.pem"));
    const std::string structure = folder->Read("openssl.log");
    char rounds[16];
    std::snprintf(rounds, sizeof rounds, ":%06X", RSACipher::PrivateKeyPbkdf2Iterations);
    EXPECT_NE(std::string::npos, structure.find(std::string("INTEGER           ") + rounds))
        << structure;
    EXPECT_GE(RSACipher::PrivateKeyPbkdf2Iterations, 600000);
    for (const char* name : {"PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc"})
    {
        EXPECT_NE(std::string::npos, structure.find(name)) << name;
    }
}

// The tests' reused pairs: distinct within one life, the same again in the next, and written
// with few rounds; once the last life ends, pairs are generated and written as the product does.
TEST_F(RSACryptoHelperTest, ReusedPairsAndFewRoundsHoldOnlyWhileALiveIs)
{
    const auto privateOf = [](const RSACryptoHelper& helper) { return helper.ExportKeys().second; };
    const auto roundsOf = [](const RSACryptoHelper& helper) {
        folder->Write("written.pem", helper.ExportKeysProtected(SecureString("sesame")).second);
        EXPECT_TRUE(folder->OpenSsl("asn1parse -in written.pem"));
        const std::string structure = folder->Read("openssl.log");
        // The first integer after the PBKDF2 identifier is its round count.
        const std::size_t at = structure.find("INTEGER           :", structure.find("PBKDF2"));
        return at == std::string::npos ? -1 : std::stoi(structure.substr(at + 19), nullptr, 16);
    };
    std::string first;
    std::string second;
    {
        const ReusedRsaKeys life;
        const auto a = MakeRsaCryptoHelper(FilespaceVersion::V6);
        const auto b = MakeRsaCryptoHelper(FilespaceVersion::V6);
        {
            const ReusedRsaKeys nested;
            EXPECT_NE(privateOf(*MakeRsaCryptoHelper(FilespaceVersion::V6)), privateOf(*b));
        }
        first = privateOf(*a);
        second = privateOf(*b);
        EXPECT_NE(first, second);
        EXPECT_EQ(roundsOf(*a), ReusedRsaKeys::Rounds);
    }
    {
        const ReusedRsaKeys life;
        EXPECT_EQ(privateOf(*MakeRsaCryptoHelper(FilespaceVersion::V6)), first);
        EXPECT_EQ(privateOf(*MakeRsaCryptoHelper(FilespaceVersion::V6)), second);
    }
    const auto generated = MakeRsaCryptoHelper(FilespaceVersion::V6);
    EXPECT_NE(privateOf(*generated), first);
    EXPECT_NE(privateOf(*generated), second);
    EXPECT_EQ(roundsOf(*generated), RSACipher::PrivateKeyPbkdf2Iterations);
}

// A process's first life hands out the build's throw-away pairs first, in their order.
TEST_F(RSACryptoHelperTest, AFirstLifeHandsOutTheBuildsKeptPairsFirst)
{
    const std::filesystem::path file = ThrowAwayKeysFile(ReusedRsaKeys::ReusedPairsFile);
    ASSERT_FALSE(file.empty()) << "the build made no TestKeys/" << ReusedRsaKeys::ReusedPairsFile;
    const std::vector<std::string> kept = ReadKeptPairs(file);
    ASSERT_GE(kept.size(), 2u);
    const ReusedRsaKeys life;
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(MakeRsaCipher()->WritePublicKey(),
                  RSACipher(PrivateKey{kept[i]}).WritePublicKey())
            << i;
    }
}

TEST_F(RSACryptoHelperTest, ReadsKeysProtectedByOpenSsl)
{
    const std::string protectedPem = folder->Read("protected.pem");
    const auto helper =
        MakeRsaCryptoHelperFromKeys(protectedPem, SecureString("sesame"), FilespaceVersion::V6);
    const auto publicHelper = MakeRsaCryptoHelperFromPublicKey(PublicPem(), FilespaceVersion::V6);
    EXPECT_EQ("same key", helper->Decrypt(publicHelper->Encrypt("same key")));
}

TEST_F(RSACryptoHelperTest, MalformedKeysAreRefused)
{
    EXPECT_TRUE(StartsWith(MessageOf<CryptoException>([&] {
                               MakeRsaCryptoHelperFromPublicKey("garbage", FilespaceVersion::V6);
                           }),
                           "PEM_read_bio_RSA_PUBKEY failed: "));
    // A private key where a public key is expected, and the other way round.
    EXPECT_THROW(MakeRsaCryptoHelperFromPublicKey(PrivatePem(), FilespaceVersion::V6),
                 CryptoException);
    EXPECT_TRUE(StartsWith(MessageOf<CryptoException>(
                               [&] { RSACryptoHelper::Create(PublicPem(), FilespaceVersion::V6); }),
                           "PEM_read_bio_RSAPrivateKey failed: "));

    // A key of another algorithm.
    ASSERT_TRUE(folder->OpenSsl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
                                "-out ec.pem"));
    EXPECT_THROW(RSACryptoHelper::Create(folder->Read("ec.pem"), FilespaceVersion::V6),
                 CryptoException);
}

TEST_F(RSACryptoHelperTest, TuplesOfBlocksCarryDataOfAnyLength)
{
    const auto helper = RSACryptoHelper::Create(PrivatePem(), FilespaceVersion::V6);
    const std::string plaintext = Bytes(500, 'p');
    const Tuple input = Tuple::Concat(Tuple(), MemRange(plaintext.data(), plaintext.size()));
    const Tuple blocks = RSACryptoBase::EncryptToTuple(*helper, input);
    ASSERT_EQ(3u, blocks.Count());
    EXPECT_EQ(TupleElementType::Bytes, blocks.Get(0).GetType());
    EXPECT_EQ(214u, helper->Decrypt(blocks.Get(0).TextAsString()).size());
    EXPECT_EQ(72u, helper->Decrypt(blocks.Get(2).TextAsString()).size());

    const Tuple output = RSACryptoBase::DecryptFromTuple(*helper, blocks);
    EXPECT_EQ(plaintext, std::string(output.GetData(), output.GetSize()));

    const Tuple empty = RSACryptoBase::EncryptToTuple(*helper, Tuple());
    EXPECT_EQ(0u, empty.Count());
    EXPECT_EQ(0u, RSACryptoBase::DecryptFromTuple(*helper, empty).GetSize());
}

TEST_F(RSACryptoHelperTest, KeyTooSmallForItsPaddingIsRefusedNotLoopedOn)
{
    // 42 bytes is exactly the OAEP overhead: no room for a single payload byte.
    const std::string pem = TinyPublicKeyPem(336);
    ASSERT_FALSE(pem.empty());
    const auto helper = MakeRsaCryptoHelperFromPublicKey(pem, FilespaceVersion::V6);
    ASSERT_EQ(0, helper->GetMaxBlockSize());
    const std::string plaintext = "secret";
    const Tuple input = Tuple::Concat(Tuple(), MemRange(plaintext.data(), plaintext.size()));
    EXPECT_EQ("The RSA key is too small to encrypt any data",
              MessageOf<CryptoException>([&] { RSACryptoBase::EncryptToTuple(*helper, input); }));
}

TEST_F(RSACryptoHelperTest, BlockedTextMustBeWholeBlocks)
{
    const auto helper = RSACryptoHelper::Create(PrivatePem(), FilespaceVersion::V6);
    const std::string first = SingleLine(helper->Encrypt("first "));
    const std::string second = SingleLine(helper->Encrypt("second"));
    ASSERT_EQ(344u, first.size());
    EXPECT_EQ("first second", helper->DecryptBlocked(first + second));
    EXPECT_EQ("", helper->DecryptBlocked(""));
    EXPECT_EQ("Ciphertext size is not aligned on blocks.", MessageOf<CryptoException>([&] {
                  helper->DecryptBlocked((first + second).substr(1));
              }));
}

} // namespace RSACryptoHelperTestLocal
