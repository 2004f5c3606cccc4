// Cold reads of 256 MiB files (ZELTORANE_CHAIN_BENCH_MIB sets another size) through the file
// system of the end-to-end chain client, with the data cache closed and the memory cache off so
// that every block comes from the in-memory object store, against the raw decode of the same
// blocks: AES-256-GCM (OpenSSL EVP) and LZ4 (liblz4) straight into the reader's buffer. The
// sides run one after another in each iteration, the first of them rotating.
//
// Cases: "Random" (LZ4 cannot shrink the blocks) and "Text" (it shrinks them well), each for one
// file and for 2 and 4 files read at once from as many threads, where the raw side decodes as
// many files on as many threads. Each case confines itself, and so the chain it starts, to as
// many cores as it reads files, the first of those the process may use: give the run at least 4
// (`taskset -c 0-3`); a run given 2 measures the 2-file cases and skips the 4-file ones.
// Counters: "MBps" and "raw_MBps" (file bytes per second over all files), "of_raw" the chain's
// MB/s over the raw side's, "get_ratio" the bytes "ObjectScheduler" fetched per file byte, and
// for several files "over_one" the chain's MB/s over that of one file on one core, read in the same
// iterations as a side of its own by a second chain started on the first core (so that the
// machine's speed, which here drifts by more than 2x over minutes, is the same for both);
// "chain_cores" the process's CPU time over the wall time of the chain's side (threads spinning
// for work count as busy): near the number of cores, the case is bound by the chain's CPU, well
// below it, by the waits between its stages, or by other processes on the same cores;
// "others_cores" tells these two apart: the CPU time that other processes took on the case's
// cores meanwhile (the cores' busy time as the kernel counts it in ticks, less the process's own
// CPU time), over the same wall time, so near 0 on cores of its own. The
// summary sets each ratio beside its aim: of raw at least 0.8 for one file, 4 files at least 3
// times one (2 files the same share of their cores: 1.5 times one). Outside the timed loop: every
// file reads back byte for byte, and the scheduler fetched at least the sealed blocks of each file.
//
// What it measures is the chain without read-ahead: closing the data cache also switches
// prefetching off (prefetched blocks would have nowhere to go), which the case checks, so every
// block is fetched on demand by the read that needs it and nothing is written to a local cache.
// ChainPrefetchBench measures the cold read with read-ahead and with the data cache in place.

#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileSystem/Client/BlockStoreLayers.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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

// What the aims ask of the cold read: one file on one core at least this much of raw decode, and
// 4 files on 4 cores at least this many times one file on one core.
constexpr double OfRawAim = 0.8;
constexpr double FourOverOneAim = 3.0;

// The gain over one file that `files` files on as many cores aim at: the 4-file aim's share of
// each core.
double OverOneAim(std::size_t files)
{
    return FourOverOneAim / 4 * static_cast<double>(files);
}

// Confines the calling thread, and every thread it starts meanwhile (the chain's), to the first
// `count` cores it may use; puts its mask back when it ends.
class FirstCores
{
public:
    explicit FirstCores(std::size_t count)
    {
        CPU_ZERO(&before);
        if (pthread_getaffinity_np(pthread_self(), sizeof(before), &before) != 0)
        {
            return;
        }
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (int core = 0; core < CPU_SETSIZE && taken < count; ++core)
        {
            if (CPU_ISSET(core, &before))
            {
                CPU_SET(core, &chosen);
                ++taken;
            }
        }
        restore = pthread_setaffinity_np(pthread_self(), sizeof(chosen), &chosen) == 0;
        for (int core = 0; core < CPU_SETSIZE; ++core)
        {
            if (CPU_ISSET(core, &chosen))
            {
                cores.push_back(core);
            }
        }
    }
    ~FirstCores()
    {
        if (restore)
        {
            pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
        }
    }
    FirstCores(const FirstCores&) = delete;
    FirstCores& operator=(const FirstCores&) = delete;

    // The cores confined to: fewer than asked when the process may use fewer.
    std::size_t Taken() const { return taken; }
    const std::vector<int>& Cores() const { return cores; }

private:
    cpu_set_t before;
    std::vector<int> cores;
    std::size_t taken = 0;
    bool restore = false;
};

// The CPU time of the whole process so far, every thread's.
std::chrono::nanoseconds ProcessCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The time the given cores have been busy so far, every process's, from the kernel's per-core
// tick counts (user, nice, system, irq, softirq and steal; idle and I/O wait are not busy);
// accurate to a tick per core.
std::chrono::nanoseconds BusyTimeOf(const std::vector<int>& cores)
{
    std::ifstream stat("/proc/stat");
    std::uint64_t ticks = 0;
    std::string line;
    while (std::getline(stat, line))
    {
        int core = -1;
        if (std::sscanf(line.c_str(), "cpu%d ", &core) != 1 ||
            std::find(cores.begin(), cores.end(), core) == cores.end())
        {
            continue;
        }
        std::istringstream fields(line.substr(line.find(' ')));
        std::uint64_t user = 0, nice = 0, system = 0, idle = 0, wait = 0, irq = 0, softirq = 0,
                      steal = 0;
        fields >> user >> nice >> system >> idle >> wait >> irq >> softirq >> steal;
        ticks += user + nice + system + irq + softirq + steal;
    }
    static const long perSecond = sysconf(_SC_CLK_TCK);
    return std::chrono::nanoseconds(ticks * 1'000'000'000ULL /
                                    static_cast<std::uint64_t>(perSecond > 0 ? perSecond : 100));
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
    const FirstCores cores(files);
    if (cores.Taken() != files)
    {
        state.SkipWithError("the process may use fewer cores than the case reads files");
        return;
    }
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

    // The yardstick of several files: one file read on the first core by a chain of its own,
    // started there as the one-file case's is.
    std::unique_ptr<Chain> oneChain;
    if (files > 1)
    {
        const FirstCores first(1);
        oneChain = std::make_unique<Chain>(ChainBenchSupport::MemObjects("bucket"), 4, "-one");
        oneChain->Write("one", bytes);
        oneChain->client->BypassCaches();
    }

    std::vector<std::string> read(files, std::string(size, '\0'));
    std::string readOne(files > 1 ? size : 0, '\0');
    std::vector<std::string> decoded(files, std::string(size, '\0'));
    std::vector<std::vector<char>> work(files, std::vector<char>(ChainBenchSupport::Block));
    std::vector<EVP_CIPHER_CTX*> contexts;
    for (std::size_t n = 0; n < files; ++n)
    {
        contexts.push_back(EVP_CIPHER_CTX_new());
    }
    std::chrono::nanoseconds chainCpu{0};
    std::chrono::nanoseconds coresBusy{0};
    const std::function<void()> ours = [&] {
        const std::chrono::nanoseconds busyBefore = BusyTimeOf(cores.Cores());
        const std::chrono::nanoseconds cpuBefore = ProcessCpuTime();
        ForEachFile(files,
                    [&](std::size_t n) { chain.Read("file-" + std::to_string(n), read[n]); });
        chainCpu += ProcessCpuTime() - cpuBefore;
        coresBusy += BusyTimeOf(cores.Cores()) - busyBefore;
    };
    const std::function<void()> rawSide = [&] {
        ForEachFile(
            files, [&](std::size_t n) { raw.DecodeInto(contexts[n], work[n], decoded[n].data()); });
    };
    const std::function<void()> oneSide = [&] {
        const FirstCores first(1);
        oneChain->Read("one", readOne);
    };
    std::vector<std::function<void()>> sides{ours, rawSide};
    if (files > 1)
    {
        sides.push_back(oneSide);
    }
    const ObjectStorePerformance before = chain.Objects();
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& body) { body(); }, state, sides,
                                  times);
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
    if (files > 1 && readOne != bytes)
    {
        state.SkipWithError("the one-file yardstick read back other bytes than it wrote");
        return;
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
    const double busy = std::chrono::duration<double>(chainCpu).count() /
                        std::chrono::duration<double>(times[0]).count();
    state.counters["chain_cores"] = busy;
    const double others =
        std::max(0.0, std::chrono::duration<double>(coresBusy - chainCpu).count() /
                          std::chrono::duration<double>(times[0]).count());
    state.counters["others_cores"] = others;
    const std::string name = std::string(content == Content::Random ? "Random" : "Text") + " x" +
                             std::to_string(files) + " " + std::to_string(size >> 20) + " MiB";
    std::string line =
        CacheBenchSupport::Format("chain %7.1f MB/s (%4.2f cores, others %4.2f)", chainMBps, busy,
                                  others) +
        CacheBenchSupport::Format("  raw %7.1f MB/s  of raw %5.2f", rawMBps, chainMBps / rawMBps);
    if (files == 1)
    {
        line += CacheBenchSupport::Format("  aim >= %.2f: %.2f of it", OfRawAim,
                                          chainMBps / rawMBps / OfRawAim);
        SummaryOfRun().Add(name, chainMBps / rawMBps, line);
        return;
    }
    const double one =
        ChainBenchSupport::FileMBps(static_cast<double>(state.iterations()), times[2], size);
    state.counters["one_file_MBps"] = one;
    state.counters["over_one"] = chainMBps / one;
    line += CacheBenchSupport::Format("  one file %7.1f MB/s  over one file %5.2f, aim >= %.1f: "
                                      "%.2f of it",
                                      one, chainMBps / one, OverOneAim(files),
                                      chainMBps / one / OverOneAim(files));
    // The run's median and spread are those of what several files aim at: the gain over one.
    SummaryOfRun().Add(name, chainMBps / one, line);
}

} // namespace ChainColdReadBenchLocal

using ChainColdReadBenchLocal::BM_ChainColdRead;

BENCHMARK_CAPTURE(BM_ChainColdRead, Random, ChainBenchSupport::Content::Random)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ChainColdRead, Text, ChainBenchSupport::Content::Text)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
