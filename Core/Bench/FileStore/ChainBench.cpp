// A 64 MiB file written and read sequentially through the file system of the end-to-end chain
// client, whose data goes "FileStore" (memory cache inside) -> "Compressor" -> "CryptoStore" ->
// "DataCache" -> "LogStore" -> "ObjectScheduler" -> an in-memory object store, against the work
// the chain cannot avoid done directly on the same bytes: LZ4 (liblz4) and AES-256-GCM (OpenSSL
// EVP) of each block, and a memcpy of the whole file. The sides run one after another in each
// iteration, the first of them rotating.
//
// Cases: "Write" times create, write, close and the flush of the data cache into the objects;
// "WarmRead" reads a file the memory cache holds; "ColdRead" reads with the data cache closed and
// the memory cache off, so every block comes from the objects. Counters: "MBps" of each side,
// "vs_raw" the chain's time divided by the raw codec's, "vs_memcpy" divided by memcpy's,
// "put_ratio" and "get_ratio" the bytes "ObjectScheduler" moved per file byte, "raw_ratio" the
// raw side's output per file byte, and for writes "flush_share" the part of the time spent
// waiting for the data cache's flush after the file was closed.
//
// The writes go to SinkObjectStore, whose puts cost what handing the bytes on costs (several at
// once, into reused buffers, the bytes dropped), so that they time the chain and not the store.
//
// "WriteAtScale" writes files of random or text blocks (size in MiB, then the number of files
// written at once from as many threads, the process's threads pinned to as many cores, the first
// ones it started with) and flushes them. Beside it, in each iteration: the raw codec over one
// file's bytes on one thread on one core; the store alone, as many threads putting the same bytes
// straight into it in objects of the chain's average put; and for one file the floor of the page
// file's disk (the same bytes written with pwrite into a file on the cache's file system, synced
// once at its end as a flush makes the page file durable). For several files the yardstick is one
// file written on one core by a second chain started there, right after the files' own side: once
// untimed, then the median of three writes. The summary prints each aim as a ratio to its bound:
// one file on one core against 0.5 of the raw codec ("of raw"); several files against a multiple
// of one file (3x for 4 files, 5x for 8: "x one"); and "resident growth", how far the process's
// resident size rose during the chain's writes above its level before them, less what the store
// holds, against 1.25 times what the caches are configured to hold (the memory cache's size and
// the uploads' in-flight budget; the block pool and the page map keep what a run took for the
// next one of the process, so the first run's figure, the top of the spread, is the one that
// counts). "cores" is the process's CPU time over the chain's wall time,
// "CPU" that time per GiB written, against the raw codec thread's own.

#include "BlockStore/Cache/CacheUpdater.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileStore/FileStore/FileStoreSettings.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ChainBenchLocal {

using ChainBenchSupport::Chain;
using ChainBenchSupport::Clock;
using ChainBenchSupport::FileBytes;
using ChainBenchSupport::FileSize;
using ChainBenchSupport::RawCodec;

enum class Case
{
    Write,
    WarmRead,
    ColdRead,
};

const char* NameOf(Case which)
{
    switch (which)
    {
    case Case::Write:
        return "Write";
    case Case::WarmRead:
        return "WarmRead";
    case Case::ColdRead:
        return "ColdRead";
    }
    return "";
}

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "64 MiB through the chain against LZ4 + AES-256-GCM and memcpy (MB/s = 10^6 bytes/s)");
    return summary;
}

void BM_Chain(benchmark::State& state, Case which)
{
    const std::string bytes = FileBytes();
    RawCodec raw(bytes);
    std::string copy(FileSize, '\0');
    std::string read(FileSize, '\0');
    // A write reads nothing back: its store takes the puts at the cost of handing them on.
    SinkObjectStore* store = nullptr;
    Chain chain(which == Case::Write ? ChainBenchSupport::SinkObjects("bucket", store)
                                     : ChainBenchSupport::MemObjects("bucket"));

    int files = 0;
    std::string current;
    std::function<void()> ours;
    std::function<void()> rawSide;
    std::function<void()> between;
    if (which == Case::Write)
    {
        // A new file each time; the previous one goes untimed.
        between = [&] {
            if (!current.empty())
            {
                chain.Fs().Delete(current);
            }
            current = "file-" + std::to_string(++files);
        };
        ours = [&] { chain.Write(current, bytes); };
        rawSide = [&] { raw.Encode(); };
    }
    else
    {
        current = "file";
        chain.Write(current, bytes);
        if (which == Case::WarmRead)
        {
            // Fills the memory cache.
            chain.Read(current, read);
        }
        else
        {
            chain.client->BypassCaches();
        }
        ours = [&] { chain.Read(current, read); };
        rawSide = [&] { raw.Decode(); };
    }
    const ObjectStorePerformance before = chain.Objects();
    chain.flushTime = {};
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated(
        [](const std::function<void()>& body) { body(); }, state,
        {ours, rawSide, [&] { std::memcpy(copy.data(), bytes.data(), FileSize); }}, times, between);
    benchmark::DoNotOptimize(copy.data());

    const ObjectStorePerformance after = chain.Objects();
    const double iterations = static_cast<double>(state.iterations());
    const double putPerFile =
        static_cast<double>(after.totalPutBytes - before.totalPutBytes) / iterations;
    const double getPerFile =
        static_cast<double>(after.totalGetBytes - before.totalGetBytes) / iterations;
    if (which != Case::Write && (read != bytes || raw.restored != bytes))
    {
        state.SkipWithError("the bytes read back differ from those written");
        return;
    }
    // Each case must have moved the file through the objects as it claims: a write puts at least
    // the compressed file, a cold read gets it, a warm read gets nothing.
    const double compressedFile = raw.SealedBytes();
    if ((which == Case::Write && putPerFile < compressedFile) ||
        (which == Case::ColdRead && getPerFile < compressedFile) ||
        (which == Case::WarmRead && getPerFile != 0))
    {
        state.SkipWithError("the object store did not see the traffic the case stands for");
        return;
    }
    const double chainMBps = ChainBenchSupport::FileMBps(iterations, times[0]);
    const double rawMBps = ChainBenchSupport::FileMBps(iterations, times[1]);
    const double memcpyMBps = ChainBenchSupport::FileMBps(iterations, times[2]);
    const double vsRaw = rawMBps / chainMBps;
    const double vsMemcpy = memcpyMBps / chainMBps;
    state.counters["MBps"] = chainMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["memcpy_MBps"] = memcpyMBps;
    state.counters["vs_raw"] = vsRaw;
    state.counters["vs_memcpy"] = vsMemcpy;
    state.counters["raw_ratio"] = compressedFile / static_cast<double>(FileSize);
    state.counters["put_ratio"] = putPerFile / static_cast<double>(FileSize);
    state.counters["get_ratio"] = getPerFile / static_cast<double>(FileSize);
    if (which == Case::Write)
    {
        state.counters["flush_share"] = std::chrono::duration<double>(chain.flushTime) /
                                        std::chrono::duration<double>(times[0]);
    }
    SummaryOfRun().Add(
        NameOf(which), vsRaw,
        CacheBenchSupport::Format("chain %7.1f MB/s  raw %7.1f MB/s  memcpy %8.1f MB/s", chainMBps,
                                  rawMBps, memcpyMBps) +
            CacheBenchSupport::Format("  chain/raw time %5.2f  chain/memcpy time %6.1f", vsRaw,
                                      vsMemcpy));
}

// The user and system CPU time so far of the process (RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD).
Clock::duration CpuTime(int who = RUSAGE_SELF)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto micros = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(micros(usage.ru_utime) +
                                                       micros(usage.ru_stime));
}

// Writes `size` bytes of `bytes` repeated in pieces to a new file at `path` with pwrite and syncs
// it once at its end; false when a call fails.
bool WriteSynced(const std::filesystem::path& path, const std::string& bytes, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
    {
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < size; done += ChainBenchSupport::Piece)
    {
        written =
            ::pwrite(fd, bytes.data() + done % bytes.size(), ChainBenchSupport::Piece,
                     static_cast<off_t>(done)) == static_cast<ssize_t>(ChainBenchSupport::Piece);
    }
    written = written && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && written;
}

// What the caches may hold at most as they are configured: the memory cache's size (the default)
// and the page bytes the uploads in flight may hold.
double CachesBytes()
{
    double memCache = 0;
    for (const Config::SettingDefinition& definition : Config::GetFileStoreMemCacheSettings())
    {
        const Config::Setting setting = definition.GetDefaultSetting();
        if (setting.GetFullName() == "FileStore.MemCacheSize")
        {
            memCache = static_cast<double>(setting.AsUint64());
        }
    }
    return memCache + static_cast<double>(BlockStore::CacheUpdater::defaultInFlightBudget);
}

// The aims of a write at scale: one file on one core against the raw codec on one core, several
// files on as many cores against one file on one core (a multiple of it), and the resident
// growth against the caches.
constexpr double OneFileAim = 0.5;
double ScaleAim(int files)
{
    return files >= 8 ? 5.0 : files >= 4 ? 3.0 : 0.75 * files;
}
constexpr double MemoryAim = 1.25;
// The timed writes of the one-file yardstick, of which the median counts.
constexpr int OneFileRuns = 3;

void BM_ChainWriteAtScale(benchmark::State& state, ChainBenchSupport::Content content)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto files = static_cast<int>(state.range(1));
    if (!ChainBenchSupport::PinToCores(static_cast<std::size_t>(files)))
    {
        state.SkipWithError("the process may run on fewer cores than files are written");
        return;
    }
    // Larger files repeat one pattern, so the benchmark's own memory stays put.
    const std::string bytes =
        ChainBenchSupport::FileBytes(std::min<std::size_t>(size, std::size_t{256} << 20), content);
    RawCodec raw(bytes);
    // The chain of the files at once, its threads on as many cores; for several files a second
    // chain on the first of those cores writes one file, the yardstick of the scaling. Each chain
    // sizes itself to the cores it starts on, as the client does.
    SinkObjectStore* store = nullptr;
    Chain chain(ChainBenchSupport::SinkObjects("bucket", store), 0);
    SinkObjectStore* oneStore = nullptr;
    std::unique_ptr<Chain> oneChain;
    if (files > 1)
    {
        ChainBenchSupport::PinToCores(1);
        oneChain =
            std::make_unique<Chain>(ChainBenchSupport::SinkObjects("bucket", oneStore), 0, "-one");
    }

    int round = 0;
    const auto nameOf = [&](int file) {
        return "file-" + std::to_string(round) + "-" + std::to_string(file);
    };
    const std::filesystem::path diskFolder =
        std::filesystem::temp_directory_path() / ("chain-bench-disk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(diskFolder);
    const auto diskFile = [&](int file) { return diskFolder / ("file-" + std::to_string(file)); };
    const auto between = [&] {
        if (round > 0)
        {
            for (int file = 0; file < files; ++file)
            {
                chain.Fs().Delete(nameOf(file));
                std::filesystem::remove(diskFile(file));
            }
        }
        ++round;
    };
    // Writes `count` files at once from as many threads on as many cores, and flushes them.
    const auto writeFiles = [&](Chain& into, int count) {
        ChainBenchSupport::PinToCores(static_cast<std::size_t>(count));
        std::vector<std::thread> writers;
        for (int file = 0; file < count; ++file)
        {
            writers.emplace_back([&, file] { into.WriteClosed(nameOf(file), bytes, size); });
        }
        for (std::thread& writer : writers)
        {
            writer.join();
        }
        into.Flush();
    };
    Clock::duration cpu{};
    double growth = 0;
    const auto ours = [&] {
        const std::uint64_t heldBefore = store->KeptBytes() + store->BufferBytes();
        // What an earlier run freed goes back to the system first: kept by malloc, it would count
        // in the level the growth starts from, and a run reusing it would show no growth.
        ::malloc_trim(0);
        const CacheBenchSupport::PeakMemory memory;
        const Clock::duration cpuBefore = CpuTime();
        writeFiles(chain, files);
        cpu += CpuTime() - cpuBefore;
        // What the store holds is the store's, not the chain's.
        const std::uint64_t held = store->KeptBytes() + store->BufferBytes() - heldBefore;
        growth = std::max(growth, memory.GrowthBytes() - static_cast<double>(held));
    };
    // The yardstick: one file on one core, right after the files' own side. Nothing the other
    // sides leave behind then shares the core or the memory with it (the store side keeps the
    // objects under its size limit, GiBs of them for text), and the files' side still grows the
    // fresh process's memory first, as the resident growth requires. One untimed write first
    // grows what a process grows once (the block pool, the page file, the memory cache), as the
    // several files have grown it by the time most of their bytes go; then the median of a few
    // timed writes.
    std::vector<double> oneRuns;
    int oneWritten = 0;
    const auto oneFile = [&] {
        const std::string name = "one-" + std::to_string(oneWritten++);
        ChainBenchSupport::PinToCores(1);
        const auto start = Clock::now();
        oneChain->WriteClosed(name, bytes, size);
        oneChain->Flush();
        const double mbps = ChainBenchSupport::FileMBps(1, Clock::now() - start, size);
        oneChain->Fs().Delete(name);
        return mbps;
    };
    const auto oneSide = [&] {
        if (oneWritten == 0)
        {
            oneFile();
        }
        for (int run = 0; run < OneFileRuns; ++run)
        {
            oneRuns.push_back(oneFile());
        }
    };
    // The raw codec runs on this thread alone, on one core: its own CPU time leaves out whatever
    // the chain's threads still do in the background.
    Clock::duration rawCpu{};
    const auto rawSide = [&] {
        ChainBenchSupport::PinToCores(1);
        const Clock::duration cpuBefore = CpuTime(RUSAGE_THREAD);
        for (std::size_t done = 0; done < size; done += bytes.size())
        {
            raw.Encode();
        }
        rawCpu += CpuTime(RUSAGE_THREAD) - cpuBefore;
    };
    // The store alone: as many threads as files put the files' bytes straight into it, in objects
    // of the size the chain's puts had on average.
    const auto storeSide = [&] {
        ChainBenchSupport::PinToCores(static_cast<std::size_t>(files));
        const std::uint64_t puts = store->DroppedPuts();
        const std::size_t objectSize = std::min<std::size_t>(
            bytes.size(), puts == 0 ? std::size_t{4} << 20 : store->DroppedBytes() / puts);
        std::vector<std::thread> putters;
        for (int file = 0; file < files; ++file)
        {
            putters.emplace_back([&, file] {
                for (std::size_t done = 0; done + objectSize <= size; done += objectSize)
                {
                    ExternalQuery<>::AwaitCall(
                        0, chain.objectStore, &ObjectStore::PutObject, std::string("bucket"),
                        "store-side-" + std::to_string(file) + "-" + std::to_string(done),
                        MemRange(bytes.data() + done % (bytes.size() - objectSize + 1), objectSize),
                        ObjectStoreRetryStrategy::None);
                }
            });
        }
        for (std::thread& putter : putters)
        {
            putter.join();
        }
    };
    // The disk's floor for one file: the page file of data that does not compress takes as many
    // bytes as the file.
    std::atomic<bool> diskFailed{false};
    const auto diskSide = [&] {
        if (!WriteSynced(diskFile(0), bytes, size))
        {
            diskFailed = true;
        }
    };
    // The sides in the order they run: the yardstick right after the files', the disk's floor
    // last.
    std::vector<std::function<void()>> sides{ours};
    if (files > 1)
    {
        sides.push_back(oneSide);
    }
    const std::size_t rawAt = sides.size();
    sides.push_back(rawSide);
    const std::size_t storeAt = sides.size();
    sides.push_back(storeSide);
    const std::size_t diskAt = sides.size();
    if (files == 1)
    {
        sides.push_back(diskSide);
    }
    const ObjectStorePerformance before = chain.Objects();
    chain.flushTime = {};
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& body) { body(); }, state, sides,
                                  times, between);
    ChainBenchSupport::PinToCores(ChainBenchSupport::StartCores().size());
    std::error_code ignored;
    std::filesystem::remove_all(diskFolder, ignored);
    if (diskFailed)
    {
        state.SkipWithError("writing the disk side's file failed");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double putPerFile =
        static_cast<double>(chain.Objects().totalPutBytes - before.totalPutBytes) /
        (iterations * files);
    if (putPerFile < raw.SealedBytes() * static_cast<double>(size / bytes.size()))
    {
        state.SkipWithError("the object store did not see the traffic the case stands for");
        return;
    }
    const double chainMBps = ChainBenchSupport::FileMBps(iterations * files, times[0], size);
    const double rawMBps = ChainBenchSupport::FileMBps(iterations, times[rawAt], size);
    const double storeMBps = ChainBenchSupport::FileMBps(iterations * files, times[storeAt], size);
    std::sort(oneRuns.begin(), oneRuns.end());
    const double oneMBps = files > 1 ? oneRuns[oneRuns.size() / 2] : chainMBps;
    const double diskMBps =
        files > 1 ? 0 : ChainBenchSupport::FileMBps(iterations, times[diskAt], size);
    const double ofRaw = oneMBps / rawMBps;
    const double scale = chainMBps / oneMBps;
    const double memoryBound = MemoryAim * CachesBytes();
    const double cores =
        std::chrono::duration<double>(cpu) / std::chrono::duration<double>(times[0]);
    const double gib = static_cast<double>(size) / (1 << 30);
    const double cpuPerGiB =
        std::chrono::duration<double>(cpu).count() / (iterations * files * gib);
    const double rawCpuPerGiB = std::chrono::duration<double>(rawCpu).count() / (iterations * gib);
    state.counters["MBps"] = chainMBps;
    state.counters["one_file_MBps"] = oneMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["of_raw"] = ofRaw;
    state.counters["scale"] = scale;
    state.counters["store_MBps"] = storeMBps;
    state.counters["disk_MBps"] = diskMBps;
    state.counters["cores"] = cores;
    state.counters["cpu_s_per_GiB"] = cpuPerGiB;
    state.counters["raw_cpu_s_per_GiB"] = rawCpuPerGiB;
    state.counters["cpu_vs_raw"] = cpuPerGiB / rawCpuPerGiB;
    state.counters["rss_growth_MiB"] = growth / (1 << 20);
    state.counters["flush_share"] =
        std::chrono::duration<double>(chain.flushTime) / std::chrono::duration<double>(times[0]);
    const char* kind = content == ChainBenchSupport::Content::Random ? "random" : "text";
    const std::string name = std::string("WriteAtScale/") + kind + "/" +
                             std::to_string(state.range(0)) + "MiB/" + std::to_string(files);
    const std::string figures =
        CacheBenchSupport::Format("  chain %7.1f MB/s  store alone %7.1f MB/s", chainMBps,
                                  storeMBps) +
        CacheBenchSupport::Format("  cores %4.2f  flush share %4.2f", cores,
                                  state.counters["flush_share"]) +
        CacheBenchSupport::Format("  CPU %5.2f core-s/GiB  raw %5.2f", cpuPerGiB, rawCpuPerGiB);
    if (files == 1)
    {
        SummaryOfRun().Add(
            name + " speed", ofRaw / OneFileAim,
            CacheBenchSupport::Format("of raw %5.2f / aim %4.2f = %5.2f", ofRaw, OneFileAim,
                                      ofRaw / OneFileAim) +
                CacheBenchSupport::Format("  raw %7.1f MB/s  disk %7.1f MB/s", rawMBps, diskMBps) +
                figures);
    }
    else
    {
        SummaryOfRun().Add(
            name + " speed", scale / ScaleAim(files),
            CacheBenchSupport::Format("x one %5.2f / aim %4.2f = %5.2f", scale, ScaleAim(files),
                                      scale / ScaleAim(files)) +
                CacheBenchSupport::Format("  one file %7.1f MB/s (of raw %4.2f)", oneMBps, ofRaw) +
                figures +
                CacheBenchSupport::Format("  one file median of %.0f, %.1f-%.1f MB/s",
                                          static_cast<double>(oneRuns.size()), oneRuns.front(),
                                          oneRuns.back()));
    }
    SummaryOfRun().Add(
        name + " memory", growth / memoryBound,
        CacheBenchSupport::Format("resident growth %6.0f MiB / bound %4.0f MiB", growth / (1 << 20),
                                  memoryBound / (1 << 20)) +
            CacheBenchSupport::Format(" (%4.2fx caches) = %5.2f", MemoryAim, growth / memoryBound));
}

} // namespace ChainBenchLocal

using ChainBenchLocal::BM_Chain;
using ChainBenchLocal::BM_ChainWriteAtScale;

BENCHMARK_CAPTURE(BM_Chain, Write, ChainBenchLocal::Case::Write)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Chain, WarmRead, ChainBenchLocal::Case::WarmRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Chain, ColdRead, ChainBenchLocal::Case::ColdRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ChainWriteAtScale, Random, ChainBenchSupport::Content::Random)
    ->ArgNames({"MiB", "files"})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({256, 4})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({1024, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ChainWriteAtScale, Text, ChainBenchSupport::Content::Text)
    ->ArgNames({"MiB", "files"})
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({1024, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
