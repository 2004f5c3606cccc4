// The block cipher against raw OpenSSL, in one run: AESCipher::Encrypt (a new cipher context per
// call, as it must to serve many threads) against one EVP context reused for every block, for
// small and large blocks; and the cost of a random IV per block.

#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <string>

namespace AESCipherBenchLocal {

const SecureString& Key()
{
    static const SecureString key = AESCipher::GenerateKey();
    return key;
}

const std::string Iv(12, 'i');

void BM_AESCipherEncrypt(benchmark::State& state)
{
    const AESCipher cipher;
    const std::string block(static_cast<std::size_t>(state.range(0)), 'b');
    MutableBuffer output(block.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            cipher.Encrypt(Buffer(block.data(), block.size()), &output, Key(), Iv));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawEvpEncryptReusedContext(benchmark::State& state)
{
    const std::string block(static_cast<std::size_t>(state.range(0)), 'b');
    std::string output(block.size(), '\0');
    unsigned char tag[16];
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const auto* key = reinterpret_cast<const unsigned char*>(Key().data());
    const auto* iv = reinterpret_cast<const unsigned char*>(Iv.data());
    for (auto _ : state)
    {
        int written = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(output.data()), &written,
                          reinterpret_cast<const unsigned char*>(block.data()),
                          static_cast<int>(block.size()));
        EVP_EncryptFinal_ex(context, tag, &written);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_IVGeneratorGenerate(benchmark::State& state)
{
    const IVGenerator generator;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(generator.Generate());
    }
}

BENCHMARK(BM_AESCipherEncrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_RawEvpEncryptReusedContext)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_IVGeneratorGenerate);

} // namespace AESCipherBenchLocal
