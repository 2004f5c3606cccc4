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
// "WriteAtScale" writes files of random or text blocks (size in MiB, then the number of files
// written at once from as many threads) and flushes them, against the raw codec run over one
// file's blocks on one thread: "vs_raw" is then the chain's time per file divided by raw's, so
// several files at once show how far the chain spreads over cores ("cores" is the process's CPU
// time over the chain's wall time; "cpu_s_per_GiB" that CPU time per GiB written, against
// "raw_cpu_s_per_GiB", the raw codec thread's own, and "cpu_vs_raw" the first over the second:
// the figure other processes on the machine disturb least). "rss_growth_MiB" is how far the
// process's resident size rose above its level before the first write, less "stored_MiB", what the
// in-memory object store keeps of the objects: bounded by the caches and in-flight limits whatever
// the file's size. "disk_MBps" is the floor the page file's disk sets for data that does not
// compress (whose blocks fill the page file with as many bytes as the file): the same bytes written
// by as many threads with pwrite into files of their own on the cache's file system, each synced
// once at its end as a flush makes the page file durable; "vs_disk" is the chain's time over that.

#include "FileStore/ChainBenchSupport.h"

#include <fcntl.h>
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
    Chain chain(ChainBenchSupport::MemObjects("bucket"));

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

void BM_ChainWriteAtScale(benchmark::State& state, ChainBenchSupport::Content content)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto files = static_cast<int>(state.range(1));
    // Larger files repeat one pattern, so the benchmark's own memory stays put.
    const std::string bytes =
        ChainBenchSupport::FileBytes(std::min<std::size_t>(size, std::size_t{256} << 20), content);
    RawCodec raw(bytes);
    Chain chain(ChainBenchSupport::MemObjects("bucket"));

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
    Clock::duration cpu{};
    const auto ours = [&] {
        const Clock::duration cpuBefore = CpuTime();
        std::vector<std::thread> writers;
        for (int file = 0; file < files; ++file)
        {
            writers.emplace_back([&, file] { chain.WriteClosed(nameOf(file), bytes, size); });
        }
        for (std::thread& writer : writers)
        {
            writer.join();
        }
        chain.Flush();
        cpu += CpuTime() - cpuBefore;
    };
    // The raw codec runs on this thread alone: its own CPU time leaves out whatever the chain's
    // threads still do in the background.
    Clock::duration rawCpu{};
    const auto rawSide = [&] {
        const Clock::duration cpuBefore = CpuTime(RUSAGE_THREAD);
        for (std::size_t done = 0; done < size; done += bytes.size())
        {
            raw.Encode();
        }
        rawCpu += CpuTime(RUSAGE_THREAD) - cpuBefore;
    };
    std::atomic<bool> diskFailed{false};
    const auto diskSide = [&] {
        std::vector<std::thread> writers;
        for (int file = 0; file < files; ++file)
        {
            writers.emplace_back([&, file] {
                if (!WriteSynced(diskFile(file), bytes, size))
                {
                    diskFailed = true;
                }
            });
        }
        for (std::thread& writer : writers)
        {
            writer.join();
        }
    };
    const ObjectStorePerformance before = chain.Objects();
    chain.flushTime = {};
    const CacheBenchSupport::PeakMemory memory;
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& body) { body(); }, state,
                                  {ours, rawSide, diskSide}, times, between);
    std::error_code ignored;
    std::filesystem::remove_all(diskFolder, ignored);
    if (diskFailed)
    {
        state.SkipWithError("writing the disk side's files failed");
        return;
    }
    // The in-memory object store keeps every object: its bytes are the store's, not the chain's.
    const double stored =
        static_cast<double>(chain.Objects().totalPutBytes - before.totalPutBytes) / (1 << 20);
    const double growth = memory.GrowthBytes() / (1 << 20) - stored;

    const double iterations = static_cast<double>(state.iterations());
    const double chainMBps = ChainBenchSupport::FileMBps(iterations * files, times[0], size);
    const double rawMBps = ChainBenchSupport::FileMBps(iterations, times[1], size);
    const double vsRaw = rawMBps / chainMBps;
    const double diskMBps = ChainBenchSupport::FileMBps(iterations * files, times[2], size);
    const double cores =
        std::chrono::duration<double>(cpu) / std::chrono::duration<double>(times[0]);
    const double gib = static_cast<double>(size) / (1 << 30);
    const double cpuPerGiB =
        std::chrono::duration<double>(cpu).count() / (iterations * files * gib);
    const double rawCpuPerGiB = std::chrono::duration<double>(rawCpu).count() / (iterations * gib);
    state.counters["MBps"] = chainMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["vs_raw"] = vsRaw;
    state.counters["disk_MBps"] = diskMBps;
    state.counters["vs_disk"] = diskMBps / chainMBps;
    state.counters["cores"] = cores;
    state.counters["cpu_s_per_GiB"] = cpuPerGiB;
    state.counters["raw_cpu_s_per_GiB"] = rawCpuPerGiB;
    state.counters["cpu_vs_raw"] = cpuPerGiB / rawCpuPerGiB;
    state.counters["rss_growth_MiB"] = growth;
    state.counters["stored_MiB"] = stored;
    state.counters["flush_share"] =
        std::chrono::duration<double>(chain.flushTime) / std::chrono::duration<double>(times[0]);
    const char* kind = content == ChainBenchSupport::Content::Random ? "random" : "text";
    SummaryOfRun().Add(
        std::string("WriteAtScale/") + kind + "/" + std::to_string(state.range(0)) + "MiB/" +
            std::to_string(files),
        vsRaw,
        CacheBenchSupport::Format("chain %7.1f MB/s  raw %7.1f MB/s  chain/raw time %5.2f",
                                  chainMBps, rawMBps, vsRaw) +
            CacheBenchSupport::Format("  disk %7.1f MB/s  cores %4.2f  flush share %4.2f", diskMBps,
                                      cores, state.counters["flush_share"]) +
            CacheBenchSupport::Format("  resident growth %6.0f MiB", growth) +
            CacheBenchSupport::Format("  CPU %5.2f core-s/GiB  raw %5.2f  chain/raw CPU %5.2f",
                                      cpuPerGiB, rawCpuPerGiB, cpuPerGiB / rawCpuPerGiB));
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
    ->Args({256, 1})
    ->Args({256, 4})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Args({4096, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ChainWriteAtScale, Text, ChainBenchSupport::Content::Text)
    ->ArgNames({"MiB", "files"})
    ->Args({256, 1})
    ->Args({256, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
