// The block cipher against raw OpenSSL, in one run: AESCipher::Encrypt (a new cipher context per
// call, as it must to serve many threads) against one EVP context reused for every block, for
// small and large blocks; and the cost of a random IV per block.
//
// "AcrossCores" encrypts 1 MiB blocks (the size the write path seals) on one thread, then on as
// many threads as given at once, each pinned to a core of its own from those the process may use,
// and prints each thread's speed among several against the one thread's ("per thread x one",
// bound 0.9): a figure below it means the cipher shares something across threads, or the cores
// themselves slow down together, which a write path over several files would then pay per byte.
//
// "IntoBlocksReadElsewhere" encrypts 256 KiB blocks into output buffers as the write path hands
// them out: the buffer pool gives the cipher the buffer its last reader freed, which one core
// wrote (the compressor's output) and another then read (the cipher of the block before). Three
// threads pinned to three cores pass a ring of such buffers round; the cipher's time into them is
// printed against its time into buffers its own core wrote and read ("x own", bound 0.9), for
// AESCipher::Encrypt and, beside it, for one EVP update straight into the buffer, which shows
// what such an output costs the library's own stores on the machine at hand.

#include "Common/Buffers/MutableBuffer.h"
#include "Common/PinnedThreadsBenchSupport.h"
#include "Common/Thread/UsableCores.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

constexpr std::size_t HandedBlockSize = 256 * 1024;
constexpr int HandedRing = 16;

// Seconds that `encrypt` on cores[0] took for `blocks` blocks into a ring of buffers, each written
// by cores[1] and then read by cores[2] just before (by cores[0] itself when `own`); negative
// when a thread could not be pinned.
double EncryptIntoHandedBlocks(const std::vector<int>& cores, bool own, int blocks,
                               const std::function<void(char*)>& encrypt)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> ring(HandedRing, std::string(HandedBlockSize, '\0'));
    std::atomic<int> written{-1};
    std::atomic<int> read{-1};
    std::atomic<int> sealed{-1};
    const auto awaitAt = [](const std::atomic<int>& step, int at) {
        while (step.load(std::memory_order_acquire) < at)
        {}
    };
    const auto write = [&](int block) {
        std::memset(ring[block % HandedRing].data(), block, HandedBlockSize);
    };
    const auto readBlock = [&](int block) {
        const char* data = ring[block % HandedRing].data();
        unsigned sum = 0;
        for (std::size_t at = 0; at < HandedBlockSize; at += 64)
        {
            sum += static_cast<unsigned char>(data[at]);
        }
        benchmark::DoNotOptimize(sum);
    };
    return SlowestOnPinnedThreads(cores, own ? 1 : 3, [&](std::size_t index) {
        for (int block = 0; index == 1 && block < blocks; ++block)
        {
            // Two blocks ahead of the cipher at most, so that no buffer is written while it
            // encrypts into it.
            awaitAt(sealed, block - 2);
            write(block);
            written.store(block, std::memory_order_release);
        }
        for (int block = 0; index == 2 && block < blocks; ++block)
        {
            awaitAt(written, block);
            readBlock(block);
            read.store(block, std::memory_order_release);
        }
        if (index != 0)
        {
            return 0.0;
        }
        Clock::duration taken{};
        for (int block = 0; block < blocks; ++block)
        {
            if (own)
            {
                write(block);
                readBlock(block);
            }
            else
            {
                awaitAt(read, block);
            }
            const Clock::time_point start = Clock::now();
            encrypt(ring[block % HandedRing].data());
            taken += Clock::now() - start;
            sealed.store(block, std::memory_order_release);
        }
        return std::chrono::duration<double>(taken).count();
    });
}

constexpr double HandedBound = 0.9;

void BM_AESCipherEncryptIntoBlocksReadElsewhere(benchmark::State& state)
{
    const std::vector<int> cores = UsableCoreIds();
    if (cores.size() < 3)
    {
        state.SkipWithError("the process may run on fewer than three cores");
        return;
    }
    constexpr int Blocks = 2048;
    const AESCipher cipher;
    const std::string block(HandedBlockSize, 'b');
    const std::function<void(char*)> ours = [&](char* into) {
        BasicMutableBuffer output(into, HandedBlockSize);
        benchmark::DoNotOptimize(
            cipher.Encrypt(Buffer(block.data(), block.size()), &output, Key(), Iv));
    };
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const std::function<void(char*)> library = [&](char* into) {
        unsigned char tag[16];
        int written = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(Key().data()),
                           reinterpret_cast<const unsigned char*>(Iv.data()));
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(into), &written,
                          reinterpret_cast<const unsigned char*>(block.data()),
                          static_cast<int>(block.size()));
        EVP_EncryptFinal_ex(context, tag, &written);
        benchmark::DoNotOptimize(tag);
    };
    double seconds[2][2] = {};
    for (auto _ : state)
    {
        for (const bool own : {true, false})
        {
            for (int side = 0; side < 2; ++side)
            {
                const double taken =
                    EncryptIntoHandedBlocks(cores, own, Blocks, side == 0 ? ours : library);
                if (taken < 0)
                {
                    EVP_CIPHER_CTX_free(context);
                    state.SkipWithError("a thread could not be pinned to its core");
                    return;
                }
                seconds[own ? 0 : 1][side] += taken;
                if (!own && side == 0)
                {
                    state.SetIterationTime(taken);
                }
            }
        }
    }
    EVP_CIPHER_CTX_free(context);
    const double oursXOwn = seconds[0][0] / seconds[1][0];
    const double libraryXOwn = seconds[0][1] / seconds[1][1];
    state.counters["x_own"] = oursXOwn;
    state.counters["library_x_own"] = libraryXOwn;
    state.SetBytesProcessed(state.iterations() * Blocks *
                            static_cast<std::int64_t>(HandedBlockSize));
    std::printf("AESCipher::Encrypt into blocks other cores wrote and read: speed x own %5.2f / "
                "bound %4.2f = %5.2f (one EVP update into them: x own %5.2f)\n",
                oursXOwn, HandedBound, oursXOwn / HandedBound, libraryXOwn);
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
BENCHMARK(BM_AESCipherEncryptIntoBlocksReadElsewhere)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_RawEvpEncryptReusedContext)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_IVGeneratorGenerate);

} // namespace AESCipherBenchLocal
