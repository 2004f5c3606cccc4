// 1-byte writes at rotating offsets of an open 4 KiB file, through the file system of the
// end-to-end chain client (file system -> "FileStore" -> "Compressor" -> "CryptoStore" ->
// "DataCache", whose page file and bookkeeping take every write), beside the same write with
// pwrite into a file on tmpfs (/dev/shm), in one run; the sides alternate in each iteration, the
// first of them rotating. The write-back is on, into an in-memory object store, but a page
// rewritten this often never stays unchanged for the upload delay while the writes run: the
// figures are those of the write path alone.
//
// Counters: "us" the chain's microseconds a write, "cpu_us" the process's CPU time a write while
// the chain's side runs (every thread's: the chain's stages and the waiting caller's spin),
// "pwrite_us" the microseconds of a pwrite, "vs_pwrite" the chain's time over pwrite's, and
// "vs_aim" the chain's time over the 60 microseconds that a small write may take (1.0 or below
// meets it). The chain's file is read back after the run: it must hold the last byte written at
// every offset.
//
// ZELTORANE_SMALL_PUT_ITERATIONS sets the iterations of the run (100 by default), so that a
// profiler attached after the setup sees mostly writes.
//
// With ZELTORANE_SMALL_PUT_PROFILE set, the profiled functions measure during the chain's writes
// and their table is printed at the end (wall times, waits included), for a breakdown of a write.

#include "Common/Profile/ProfilerRegistry.h"
#include "FileStore/ChainBenchSupport.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace SmallPutBenchLocal {

using ChainBenchSupport::Chain;
using ChainBenchSupport::Clock;

constexpr std::size_t FileBytes = 4096;
// Writes of each side in one iteration.
constexpr std::size_t WritesPerIteration = 256;
constexpr double AimMicroseconds = 60.0;

// The CPU time of the whole process so far.
Clock::duration ProcessCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "1-byte writes into an open 4 KiB file through the chain against pwrite on tmpfs (vs_aim = "
        "chain us / 60 us)");
    return summary;
}

// A tmpfs file of FileBytes, open for the raw side's writes.
class TmpfsFile
{
public:
    TmpfsFile()
        : path("/dev/shm/zt-small-put-" + std::to_string(::getpid()))
        , fd(::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600))
    {
        const std::string zeros(FileBytes, '\0');
        if (fd < 0 ||
            ::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()))
        {
            throw std::runtime_error("cannot set up " + path);
        }
    }
    ~TmpfsFile()
    {
        ::close(fd);
        ::unlink(path.c_str());
    }
    TmpfsFile(const TmpfsFile&) = delete;
    TmpfsFile& operator=(const TmpfsFile&) = delete;

    void Write(char byte, std::uint64_t offset) const
    {
        if (::pwrite(fd, &byte, 1, static_cast<off_t>(offset)) != 1)
        {
            throw std::runtime_error("pwrite failed");
        }
    }

private:
    std::string path;
    int fd;
};

void BM_SmallPut(benchmark::State& state)
{
    Chain chain(ChainBenchSupport::MemObjects("bucket"));
    FileSystem& fs = chain.Fs();
    const FileHandle handle = fs.Create("small", {});
    const std::string initial(FileBytes, 'i');
    fs.Write(FileContext(handle), MemRange(initial.data(), initial.size()), 0);
    TmpfsFile raw;

    // What the chain's file must hold at the end: each offset's last byte.
    std::string expected = initial;
    std::uint64_t next = 0;
    std::uint64_t rawNext = 0;
    const bool profile = std::getenv("ZELTORANE_SMALL_PUT_PROFILE") != nullptr;
    Clock::duration cpu{};
    const auto ours = [&] {
        SetProfilingEnabled(profile);
        const Clock::duration cpuBefore = ProcessCpuTime();
        for (std::size_t n = 0; n < WritesPerIteration; ++n, ++next)
        {
            const std::uint64_t offset = next % FileBytes;
            const char byte = static_cast<char>('a' + next % 26);
            fs.Write(FileContext(handle), MemRange(&byte, 1), offset);
            expected[offset] = byte;
        }
        cpu += ProcessCpuTime() - cpuBefore;
        SetProfilingEnabled(false);
    };
    const auto rawSide = [&] {
        for (std::size_t n = 0; n < WritesPerIteration; ++n, ++rawNext)
        {
            raw.Write(static_cast<char>('a' + rawNext % 26), rawNext % FileBytes);
        }
    };
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& run) { run(); }, state,
                                  {ours, rawSide}, times);

    std::string back(FileBytes, '\0');
    BasicMutableBuffer buffer(back.data(), back.size());
    if (fs.Read(FileContext(handle), &buffer, 0) != FileBytes || back != expected)
    {
        state.SkipWithError("the file does not hold the bytes written");
    }
    fs.Close(handle);
    if (profile)
    {
        ProfilerRegistry::Instance().Print(std::cout);
    }

    const double writes = static_cast<double>(state.iterations() * WritesPerIteration);
    const double us = CacheBenchSupport::Micros(times[0]) / writes;
    const double rawUs = CacheBenchSupport::Micros(times[1]) / writes;
    const double cpuUs = CacheBenchSupport::Micros(cpu) / writes;
    state.counters["us"] = us;
    state.counters["cpu_us"] = cpuUs;
    state.counters["pwrite_us"] = rawUs;
    state.counters["vs_pwrite"] = rawUs > 0 ? us / rawUs : 0;
    state.counters["vs_aim"] = us / AimMicroseconds;
    SummaryOfRun().Add(
        "SmallPut", us / AimMicroseconds,
        CacheBenchSupport::Format("%.1f us a write, %.1f us CPU (pwrite %.2f us)  vs_aim %.2f", us,
                                  cpuUs, rawUs, us / AimMicroseconds));
}

} // namespace SmallPutBenchLocal

namespace SmallPutBenchLocal {

benchmark::IterationCount IterationsOfRun()
{
    const char* chosen = std::getenv("ZELTORANE_SMALL_PUT_ITERATIONS");
    const long long count = chosen == nullptr ? 0 : std::strtoll(chosen, nullptr, 10);
    return count > 0 ? count : 100;
}

// A fixed count runs the case once, so that the summary shows one run per repetition.
const benchmark::internal::Benchmark* const registered =
    benchmark::RegisterBenchmark("BM_SmallPut", BM_SmallPut)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(IterationsOfRun());

} // namespace SmallPutBenchLocal
