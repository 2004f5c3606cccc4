#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoException.h"
#include "Crypto/CryptoTestSupport.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace KeyChainTestLocal {

SecureString Secure(const std::string& bytes)
{
    return SecureString(bytes.begin(), bytes.end());
}

std::string Plain(const SecureString& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Bytes that differ from one use to the next: 0, 1, 2, ... shifted by seed.
std::string Pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
    {
        bytes[index] = static_cast<char>((index * 31 + seed) & 0xFF);
    }
    return bytes;
}

// AES-256-GCM with a 16-byte IV through the bare library, laid out as the web service stores it:
// IV, ciphertext, tag.
std::string GcmEncrypt(const std::string& key, const std::string& iv, const std::string& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    std::string ciphertext(plain.size(), '\0');
    std::string tag(16, '\0');
    int length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    bool ok =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_EncryptUpdate(context.get(), out, &length, in, static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), out + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    EXPECT_TRUE(ok);
    return iv + ciphertext + tag;
}

// The name and bytes of the one PEM block of the text, as the library's PEM reader sees them.
std::pair<std::string, std::string> ReadPemBlock(const SecureString& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
    {
        return {"<unreadable>", ""};
    }
    std::pair<std::string, std::string> block(name,
                                              std::string(reinterpret_cast<char*>(data), length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return block;
}

// A whole key chain made with the openssl command line, once for the suite: a user's password
// down to the workspace common key, and a service account's secret down to its account key.
struct Chain
{
    TempFolder folder;
    const SecureString password = Secure("p4ssw0rd \xc3\xa9");
    const int iterations = 15000;
    const std::string salt = Pattern(16, 3);
    const std::string userKey = Pattern(32, 7);
    const std::string commonKey = Pattern(32, 11);
    const std::string accountSecret = Pattern(32, 13);
    const std::string accountKey = Pattern(32, 17);
    std::string keyEncryptionKey;
    std::string memberDer;
    std::string invitationDer;
    std::string userEncryptedKey;
    std::string ePrivateKeyByUserKey;
    std::string eInvitationPrivateKeyByMemberKey;
    std::string eWorkspaceCommonKeyByInvitationKey;
    std::string eAccountKey;

    Chain()
    {
        Run("kdf -binary -out kek.bin -keylen 32 -kdfopt digest:SHA512 -kdfopt hexpass:" +
            ToHex(Plain(password)) + " -kdfopt hexsalt:" + ToHex(salt) +
            " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2");
        keyEncryptionKey = folder.Read("kek.bin");
        userEncryptedKey = Base64EncodeSingleLine(Wrap(keyEncryptionKey, userKey));
        eAccountKey = Base64EncodeSingleLine(Wrap(accountSecret, accountKey));

        memberDer = NewKey("member");
        invitationDer = NewKey("invitation");
        ePrivateKeyByUserKey =
            Base64EncodeSingleLine(GcmEncrypt(userKey, Pattern(16, 5), memberDer));
        // OAEP with SHA-1 takes at most 214 bytes of a 2048-bit key's block.
        for (std::size_t offset = 0; offset < invitationDer.size(); offset += 214)
        {
            eInvitationPrivateKeyByMemberKey +=
                RsaEncrypt("member", invitationDer.substr(offset, 214));
        }
        eWorkspaceCommonKeyByInvitationKey = RsaEncrypt("invitation", commonKey);
    }

    void Run(const std::string& arguments) const
    {
        ASSERT_TRUE(folder.OpenSsl(arguments)) << arguments << "\n" << folder.Read("openssl.log");
    }

    std::string Wrap(const std::string& key, const std::string& plain) const
    {
        folder.Write("plain.bin", plain);
        Run("enc -id-aes256-wrap -K " + ToHex(key) +
            " -iv A6A6A6A6A6A6A6A6 -in plain.bin -out wrapped.bin");
        return folder.Read("wrapped.bin");
    }

    // A new RSA key <name>.pem with its public key <name>.pub; returns its PKCS#8 DER.
    std::string NewKey(const std::string& name) const
    {
        Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + name + ".pem");
        Run("pkey -in " + name + ".pem -pubout -out " + name + ".pub");
        Run("pkcs8 -topk8 -nocrypt -in " + name + ".pem -outform DER -out " + name + ".der");
        return folder.Read(name + ".der");
    }

    std::string RsaEncrypt(const std::string& name, const std::string& plain) const
    {
        folder.Write("block.bin", plain);
        Run("pkeyutl -encrypt -pubin -inkey " + name +
            ".pub -pkeyopt rsa_padding_mode:oaep -in block.bin -out block.enc");
        return Base64EncodeSingleLine(folder.Read("block.enc"));
    }

    // The PKCS#8 DER of a PEM private key, as the openssl command line reads it.
    std::string DerOf(const SecureString& pem) const
    {
        folder.Write("read.pem", Plain(pem));
        Run("pkcs8 -topk8 -nocrypt -in read.pem -outform DER -out read.der");
        return folder.Read("read.der");
    }
};

const Chain& TheChain()
{
    static const Chain chain;
    return chain;
}

TEST(KeyChainTest, PasswordUnlocksEveryLinkDownToTheCommonKey)
{
    const Chain& chain = TheChain();
    EXPECT_EQ(ToHex(Plain(WebCryptoHelper::DeriveUserKeyEncryptionKey(chain.password, chain.salt,
                                                                      chain.iterations))),
              ToHex(chain.keyEncryptionKey));

    const SecureString userKey = WebCryptoHelper::DecryptUserKeyGuarded(
        chain.userEncryptedKey, chain.password, Base64EncodeSingleLine(chain.salt),
        chain.iterations);
    EXPECT_EQ(ToHex(Plain(userKey)), ToHex(chain.userKey));

    const SecureString memberPem =
        WebCryptoHelper::DecryptPrivateKey(chain.ePrivateKeyByUserKey, userKey);
    EXPECT_EQ(ToHex(chain.DerOf(memberPem)), ToHex(chain.memberDer));

    EXPECT_EQ(ToHex(Plain(WebCryptoHelper::DecryptWorkspaceCommonKey(
                  chain.eWorkspaceCommonKeyByInvitationKey, chain.eInvitationPrivateKeyByMemberKey,
                  memberPem))),
              ToHex(chain.commonKey));

    const std::shared_ptr<RSACryptoHelper> member =
        RSACryptoHelper::Create(Plain(memberPem), FilespaceVersion::V7);
    const SecureString invitationPem =
        WebCryptoHelper::DecryptPrivateKeyWithRsa(chain.eInvitationPrivateKeyByMemberKey, member);
    EXPECT_EQ(ToHex(chain.DerOf(invitationPem)), ToHex(chain.invitationDer));
}

TEST(KeyChainTest, ServiceAccountSecretUnwrapsTheAccountKey)
{
    const Chain& chain = TheChain();
    EXPECT_EQ(ToHex(Plain(WebCryptoHelper::DecryptServiceAccountKeyGuarded(
                  chain.eAccountKey, Secure(Base64EncodeSingleLine(chain.accountSecret))))),
              ToHex(chain.accountKey));

    const std::string wrongSecret = Base64EncodeSingleLine(Pattern(32, 99));
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] {
                  WebCryptoHelper::DecryptServiceAccountKeyGuarded(chain.eAccountKey,
                                                                   Secure(wrongSecret));
              }),
              "Hmm, that didn't work. Please check your username / password.");
    EXPECT_THROW(WebCryptoHelper::DecryptServiceAccountKey(chain.eAccountKey, Secure(wrongSecret)),
                 CryptoException);
}

TEST(KeyChainTest, WrongPasswordAndIterationCountsOutsideTheBoundsAreWrongCredentials)
{
    const Chain& chain = TheChain();
    const std::string salt = Base64EncodeSingleLine(chain.salt);
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] {
                  WebCryptoHelper::DecryptUserKeyGuarded(chain.userEncryptedKey, Secure("wrong"),
                                                         salt, chain.iterations);
              }),
              "Hmm, that didn't work. Please check your username / password.");

    // INT_MAX rounds would run for hours: the count is refused before any derivation.
    for (const int iterations : {14999, 2100001, 0, -15000, INT_MAX, INT_MIN})
    {
        EXPECT_THROW(
            WebCryptoHelper::DeriveUserKeyEncryptionKey(chain.password, chain.salt, iterations),
            WrongCredentialsException)
            << iterations;
        EXPECT_THROW(WebCryptoHelper::DecryptUserKey(chain.userEncryptedKey, chain.password, salt,
                                                     iterations),
                     WrongCredentialsException)
            << iterations;
    }
}

TEST(KeyChainTest, DamagedKeyMaterialFailsWithTheCryptoLayersError)
{
    const Chain& chain = TheChain();
    const SecureString userKey = Secure(chain.userKey);
    EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                  WebCryptoHelper::DecryptPrivateKey(Base64EncodeSingleLine(Pattern(31, 1)),
                                                     userKey);
              }),
              "Invalid encrypted data length");

    std::string damaged = Base64Decode(chain.ePrivateKeyByUserKey);
    damaged[40] = static_cast<char>(damaged[40] ^ 1);
    EXPECT_THROW(WebCryptoHelper::DecryptPrivateKey(Base64EncodeSingleLine(damaged), userKey),
                 CryptoException);
    EXPECT_THROW(
        WebCryptoHelper::DecryptPrivateKey(chain.ePrivateKeyByUserKey, Secure(Pattern(32, 1))),
        CryptoException);

    const SecureString memberPem =
        WebCryptoHelper::DecryptPrivateKey(chain.ePrivateKeyByUserKey, userKey);
    EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                  WebCryptoHelper::DecryptWorkspaceCommonKey(
                      chain.eWorkspaceCommonKeyByInvitationKey,
                      chain.eInvitationPrivateKeyByMemberKey.substr(1), memberPem);
              }),
              "Ciphertext size is not aligned on blocks.");
    EXPECT_THROW(WebCryptoHelper::DecryptWorkspaceCommonKey(
                     chain.eWorkspaceCommonKeyByInvitationKey,
                     chain.eInvitationPrivateKeyByMemberKey, Secure("not a key")),
                 CryptoException);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  WebCryptoHelper::DecryptPrivateKeyWithRsa(chain.eInvitationPrivateKeyByMemberKey,
                                                            nullptr);
              }),
              "No RSA key given");
}

TEST(KeyChainTest, PrivateKeyPemLayoutAroundTheFullLine)
{
    const std::string begin = "-----BEGIN PRIVATE KEY-----\n";
    const std::string end = "-----END PRIVATE KEY-----";
    for (const std::size_t size : {54u, 55u})
    {
        const std::string der = Pattern(size, 21);
        const std::string base64 = Base64EncodeSingleLine(der);
        // A full last line ends with its CR LF alone: a further line feed would leave a blank
        // line, which makes the block unreadable.
        const std::string expected =
            size == 54 ? begin + base64 + "\r\n" + end
                       : begin + base64.substr(0, 72) + "\r\n" + base64.substr(72) + "\n" + end;
        EXPECT_EQ(size == 54 ? 72u : 76u, base64.size());
        const SecureString pem = WebCryptoHelper::ToPrivateKeyPem(der);
        EXPECT_EQ(Plain(pem), expected) << size;
        EXPECT_EQ(Plain(WebCryptoHelper::ToPrivateKeyPem(Secure(der))), expected) << size;
        const auto [name, bytes] = ReadPemBlock(pem);
        EXPECT_EQ(name, "PRIVATE KEY");
        EXPECT_EQ(ToHex(bytes), ToHex(der));
    }
}

} // namespace KeyChainTestLocal
