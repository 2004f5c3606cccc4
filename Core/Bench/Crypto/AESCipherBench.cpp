// The block cipher against raw OpenSSL, in one run: AESCipher::Encrypt (a new cipher context per
// call, as it must to serve many threads) against one EVP context reused for every block, for
// small and large blocks; and the cost of a random IV per block.
//
// "AcrossCores" encrypts 1 MiB blocks (the size the write path seals) on one thread, then on as
// many threads as given at once, each pinned to a core of its own from those the process may use,
// and prints each thread's speed among several against the one thread's ("per thread x one",
// bound 0.9): a figure below it means the cipher shares something across threads, or the cores
// themselves slow down together, which a write path over several files would then pay per byte.

#include "Common/Buffers/MutableBuffer.h"
#include "Common/PinnedThreadsBenchSupport.h"
#include "Common/Thread/UsableCores.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// Seconds for `threads` threads, the i-th pinned to cores[i], to encrypt `blocks` blocks each;
// negative when a thread could not be pinned.
double EncryptOnCores(const std::vector<int>& cores, std::size_t threads, int blocks,
                      const std::string& block)
{
    using Clock = std::chrono::steady_clock;
    const AESCipher cipher;
    return SlowestOnPinnedThreads(cores, threads, [&](std::size_t) {
        MutableBuffer output(block.size());
        const Clock::time_point start = Clock::now();
        for (int done = 0; done < blocks; ++done)
        {
            benchmark::DoNotOptimize(
                cipher.Encrypt(Buffer(block.data(), block.size()), &output, Key(), Iv));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

constexpr double AcrossCoresBound = 0.9;

void BM_AESCipherEncryptAcrossCores(benchmark::State& state)
{
    const auto threads = static_cast<std::size_t>(state.range(0));
    const std::vector<int> cores = UsableCoreIds();
    if (cores.size() < threads)
    {
        state.SkipWithError("the process may run on fewer cores than threads are asked for");
        return;
    }
    constexpr int Blocks = 512;
    const std::string block(std::size_t{1} << 20, 'b');
    double one = 0;
    double several = 0;
    for (auto _ : state)
    {
        const double oneSeconds = EncryptOnCores(cores, 1, Blocks, block);
        const double severalSeconds = EncryptOnCores(cores, threads, Blocks, block);
        if (oneSeconds < 0 || severalSeconds < 0)
        {
            state.SkipWithError("a thread could not be pinned to its core");
            return;
        }
        one += oneSeconds;
        several += severalSeconds;
        state.SetIterationTime(severalSeconds);
    }
    // Each thread of the several encrypted as much as the one did, so the ratio of the times is
    // the ratio of one thread's speed among several to its speed alone.
    const double perThread = one / several;
    state.counters["per_thread_x_one"] = perThread;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(threads) * Blocks *
                            static_cast<std::int64_t>(block.size()));
    std::printf("AESCipher::Encrypt on %zu cores: per thread x one %5.2f / bound %4.2f = %5.2f\n",
                threads, perThread, AcrossCoresBound, perThread / AcrossCoresBound);
}

BENCHMARK(BM_AESCipherEncrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_AESCipherEncryptAcrossCores)
    ->ArgName("threads")
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_RawEvpEncryptReusedContext)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_IVGeneratorGenerate);

} // namespace AESCipherBenchLocal
