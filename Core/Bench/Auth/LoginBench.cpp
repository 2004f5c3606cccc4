// A password login of the root user through the V6 user-session actor (over the in-memory client
// metadata store, the stand-in hub and the in-process principal service, all on one test actor
// system), followed by its logout, against the floor of the same cryptography in the raw library:
// one pass-phrase PEM decryption of an RSA-2048 private key as our code writes it, two RSA-2048
// private decryptions (OAEP, SHA-1) of 32-byte keys, and one AES-256-GCM decryption of 2 KB.
// Both sides run alternately in one loop (see Metadata/AlternatingRatio.h); "ratio" is ours over
// the raw calls. The logout resets the principal cache, so each login loads the login items from
// the in-process principal service again.

#include "Auth/RawRsa.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"
#include "Metadata/AlternatingRatio.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace LoginBenchLocal {

using Bytes = std::vector<unsigned char>;
using RawRsa::ContextPtr;
using RawRsa::MakeRsaContext;
using RawRsa::PKeyPtr;
using RawRsa::ReadPrivateKey;
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr int GcmBytes = 2048;

Bytes RsaEncrypt(EVP_PKEY_CTX* context, const Bytes& plain)
{
    std::size_t size = 0;
    EVP_PKEY_encrypt(context, nullptr, &size, plain.data(), plain.size());
    Bytes block(size);
    EVP_PKEY_encrypt(context, block.data(), &size, plain.data(), plain.size());
    block.resize(size);
    return block;
}

// One GCM pass over `in` (encrypting or decrypting); the tag is written when encrypting and
// checked when decrypting.
bool Gcm(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes& out, Bytes& tag)
{
    CipherPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    out.resize(in.size());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &length, in.data(),
                         static_cast<int>(in.size())) != 1)
    {
        return false;
    }
    if (!encrypt && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1)
    {
        return false;
    }
    if (EVP_CipherFinal_ex(context.get(), out.data() + length, &length) != 1)
    {
        return false;
    }
    return !encrypt ||
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
}

Bytes RandomBytes(std::size_t count)
{
    Bytes bytes(count);
    RAND_bytes(bytes.data(), static_cast<int>(count));
    return bytes;
}

void PasswordLoginAgainstOpenSslFloor(benchmark::State& state)
{
    AuthV6Test::UserSessionWorld world;
    world.InitRoot();
    const std::string password = AuthV6Test::UserSessionWorld::RootPassword;

    // The floor's material: a key pair written protected as our code writes it.
    const RSACryptoHelper keyPair(FilespaceVersion::V6);
    const std::string protectedPem =
        keyPair.ExportKeysProtected(AuthV6Test::UserSessionWorld::Secret(password)).second;
    const PKeyPtr privateKey = ReadPrivateKey(protectedPem, password);
    const ContextPtr encrypt = MakeRsaContext(privateKey.get(), false);
    const Bytes configKeyBlock = RsaEncrypt(encrypt.get(), RandomBytes(32));
    const Bytes masterKeyBlock = RsaEncrypt(encrypt.get(), RandomBytes(32));
    const Bytes aesKey = RandomBytes(32);
    const Bytes iv = RandomBytes(12);
    Bytes sealed;
    Bytes tag(16);
    if (!Gcm(true, aesKey, iv, RandomBytes(GcmBytes), sealed, tag))
    {
        state.SkipWithError("GCM setup failed");
        return;
    }
    Bytes opened;
    Bytes plainKey(512);

    MetadataBench::RunRatio(
        state, "login", "openssl_floor",
        [&] {
            const std::shared_ptr<UserCryptoConfig> crypto = world.Login("root", password);
            benchmark::DoNotOptimize(crypto.get());
            world.Call(&Auth::UserSession::Logout);
        },
        [&] {
            const PKeyPtr key = ReadPrivateKey(protectedPem, password);
            const ContextPtr decrypt = MakeRsaContext(key.get(), true);
            for (const Bytes* block : {&configKeyBlock, &masterKeyBlock})
            {
                std::size_t size = plainKey.size();
                EVP_PKEY_decrypt(decrypt.get(), plainKey.data(), &size, block->data(),
                                 block->size());
                benchmark::DoNotOptimize(plainKey.data());
            }
            Bytes gcmTag = tag;
            if (!Gcm(false, aesKey, iv, sealed, opened, gcmTag))
            {
                state.SkipWithError("GCM decryption failed");
            }
            benchmark::DoNotOptimize(opened.data());
        });
}

} // namespace LoginBenchLocal

BENCHMARK(LoginBenchLocal::PasswordLoginAgainstOpenSslFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
