// Cold reads of 256 MiB files (ZELTORANE_CHAIN_BENCH_MIB sets another size) through the file
// system of the end-to-end chain client, with the data cache closed and the memory cache off so
// that every block comes from the in-memory object store, against the raw decode of the same
// blocks: AES-256-GCM (OpenSSL EVP) and LZ4 (liblz4) straight into the reader's buffer. The
// sides run one after another in each iteration, the first of them rotating.
//
// Cases: "Random" (LZ4 cannot shrink the blocks) and "Text" (it shrinks them well), each for one
// file and for 4 files read at once from 4 threads, where the raw side decodes 4 files on 4
// threads. Run the one-file cases on one core (`taskset -c 0`) and the 4-file cases on 4
// (`taskset -c 0-3`). Counters: "MBps" and "raw_MBps" (file bytes per second over all files),
// "of_raw" the chain's MB/s over the raw side's, "get_ratio" the bytes "ObjectScheduler" fetched
// per file byte. Outside the timed loop: every file reads back byte for byte, and the scheduler
// fetched at least the sealed blocks of each file.
//
// What it measures is the chain without read-ahead: closing the data cache also switches
// prefetching off (prefetched blocks would have nowhere to go), which the case checks, so every
// block is fetched on demand by the read that needs it and nothing is written to a local cache.
// ChainPrefetchBench measures the cold read with read-ahead and with the data cache in place.

#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileSystem/Client/BlockStoreLayers.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ChainColdReadBenchLocal {

using ChainBenchSupport::Chain;
using ChainBenchSupport::Clock;
using ChainBenchSupport::Content;
using ChainBenchSupport::RawCodec;

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "cold reads through the chain against raw AES-256-GCM + LZ4 decode (MB/s = 10^6 file "
        "bytes/s over all files; of raw = chain MB/s / raw MB/s)");
    return summary;
}

// Runs `body(n)` for each of `count` files, on a thread of its own when there is more than one.
void ForEachFile(std::size_t count, const std::function<void(std::size_t)>& body)
{
    if (count == 1)
    {
        body(0);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t n = 0; n < count; ++n)
    {
        threads.emplace_back([&body, n] { body(n); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
}

void BM_ChainColdRead(benchmark::State& state, Content content)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::size_t size = ChainBenchSupport::FileSizeOfRun(256);
    const std::string bytes = ChainBenchSupport::FileBytes(size, content);
    RawCodec raw(bytes);
    Chain chain(ChainBenchSupport::MemObjects("bucket"));
    for (std::size_t n = 0; n < files; ++n)
    {
        chain.Write("file-" + std::to_string(n), bytes);
    }
    chain.client->BypassCaches();
    if (ExternalQuery<>::AwaitCall(
            0, chain.client->GetLayer(static_cast<std::size_t>(BlockStoreLayer::FileStore)),
            &BlockStore::PrefetcherControl::IsPrefetching))
    {
        state.SkipWithError("prefetching is still on with the data cache closed");
        return;
    }

    std::vector<std::string> read(files, std::string(size, '\0'));
    std::vector<std::string> decoded(files, std::string(size, '\0'));
    std::vector<std::vector<char>> work(files, std::vector<char>(ChainBenchSupport::Block));
    std::vector<EVP_CIPHER_CTX*> contexts;
    for (std::size_t n = 0; n < files; ++n)
    {
        contexts.push_back(EVP_CIPHER_CTX_new());
    }
    const std::function<void()> ours = [&] {
        ForEachFile(files,
                    [&](std::size_t n) { chain.Read("file-" + std::to_string(n), read[n]); });
    };
    const std::function<void()> rawSide = [&] {
        ForEachFile(
            files, [&](std::size_t n) { raw.DecodeInto(contexts[n], work[n], decoded[n].data()); });
    };
    const ObjectStorePerformance before = chain.Objects();
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& body) { body(); }, state,
                                  {ours, rawSide}, times);
    const ObjectStorePerformance after = chain.Objects();
    for (EVP_CIPHER_CTX* context : contexts)
    {
        EVP_CIPHER_CTX_free(context);
    }

    for (std::size_t n = 0; n < files; ++n)
    {
        if (read[n] != bytes || decoded[n] != bytes)
        {
            state.SkipWithError("the bytes read back differ from those written");
            return;
        }
    }
    const double moved = static_cast<double>(state.iterations()) * static_cast<double>(files);
    const double getPerFile =
        static_cast<double>(after.totalGetBytes - before.totalGetBytes) / moved;
    if (getPerFile < raw.SealedBytes())
    {
        state.SkipWithError("the object store did not serve every block of the files");
        return;
    }
    const double chainMBps = ChainBenchSupport::FileMBps(moved, times[0], size);
    const double rawMBps = ChainBenchSupport::FileMBps(moved, times[1], size);
    state.counters["MBps"] = chainMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["of_raw"] = chainMBps / rawMBps;
    state.counters["get_ratio"] = getPerFile / static_cast<double>(size);
    const std::string name = std::string(content == Content::Random ? "Random" : "Text") + " x" +
                             std::to_string(files) + " " + std::to_string(size >> 20) + " MiB";
    SummaryOfRun().Add(name, chainMBps / rawMBps,
                       CacheBenchSupport::Format("chain %7.1f MB/s  raw %7.1f MB/s  of raw %5.2f",
                                                 chainMBps, rawMBps, chainMBps / rawMBps));
}

} // namespace ChainColdReadBenchLocal

using ChainColdReadBenchLocal::BM_ChainColdRead;

BENCHMARK_CAPTURE(BM_ChainColdRead, Random, ChainBenchSupport::Content::Random)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ChainColdRead, Text, ChainBenchSupport::Content::Text)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
