// The file-system actor's data path against the raw operations, in one run:
// - Read and Write of 256 KiB through the actor into the in-memory file store, against memcpy of
//   the same bytes (counters actor_MBps, memcpy_MBps and ratio, memcpy's time over the actor's:
//   1.0 = no overhead);
// - open, a 4 KiB write and close of an existing file through the actor, against open, pwrite
//   and close of a file on tmpfs (/dev/shm) (counters actor_per_s, posix_per_s and ratio, the
//   actor's rate over the system calls').
// The actor runs on the tests' single-thread actor system with its real neighbours: the client
// metadata store over the in-memory key store, the in-memory file store and the recording
// file-locking actor; each call is one message served to its end on the calling thread, so the
// figures hold the actor's own work (lookups, checks, the file store's copies, the messages)
// without thread hand-offs.

#include "Common/Buffers/MemRange.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace FileSystemActorDataBenchLocal {

using Clock = std::chrono::steady_clock;
using path = boost::filesystem::path;

constexpr std::size_t dataBlock = 256 << 10;
constexpr std::size_t smallWrite = 4 << 10;
// The locking actor's record of calls is cleared now and then, outside the timed parts.
constexpr std::int64_t clearEvery = 1024;

// A started file-system actor whose user holds the root with full access, and one file of a
// 256 KiB block.
struct Rig
{
    Rig()
        : w(Options())
    {
        if (!w.Start())
        {
            throw std::runtime_error("The file-system actor did not start.");
        }
        handle = w.world.Call(&FileSystem::Create, path("data.bin"), FileSystem::LockingOptions());
        const std::vector<char> initial(dataBlock, 'i');
        Write(MemRange(initial.data(), initial.size()));
    }

    static FsActorTest::FsActorWorldOptions Options()
    {
        FsActorTest::FsActorWorldOptions options;
        options.fileLocking = true;
        return options;
    }

    void Write(MemRange data) { w.world.Call(&FileSystem::Write, FileContext(handle), data, 0); }

    std::size_t Read(BasicMutableBuffer* buffer)
    {
        return w.world.Call(&FileSystem::Read, FileContext(handle), buffer, std::uint64_t{0});
    }

    void ClearLockingCalls()
    {
        w.world.lockingLog->calls.clear();
        w.world.lockingLog->priorities.clear();
    }

    FsEntriesTest::FsEntriesWorld w;
    FileHandle handle;
};

// Runs both calls alternately (either first in turn, so that neither always meets the warmer
// caches) and returns their total times.
template <typename ActorCall, typename RawCall>
std::pair<Clock::duration, Clock::duration> Alternate(benchmark::State& state, Rig& rig,
                                                      ActorCall actorCall, RawCall rawCall)
{
    Clock::duration actorTime{};
    Clock::duration rawTime{};
    bool actorFirst = true;
    std::int64_t round = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        actorFirst ? actorCall() : rawCall();
        const auto middle = Clock::now();
        actorFirst ? rawCall() : actorCall();
        const auto end = Clock::now();
        actorTime += actorFirst ? middle - start : end - middle;
        rawTime += actorFirst ? end - middle : middle - start;
        actorFirst = !actorFirst;
        if (++round % clearEvery == 0)
        {
            rig.ClearLockingCalls();
        }
    }
    return {actorTime, rawTime};
}

double Seconds(Clock::duration time)
{
    return std::chrono::duration<double>(time).count();
}

void ReportThroughput(benchmark::State& state, Clock::duration actorTime, Clock::duration rawTime)
{
    const double bytes = static_cast<double>(state.iterations()) * dataBlock;
    state.counters["actor_MBps"] = bytes / Seconds(actorTime) / 1e6;
    state.counters["memcpy_MBps"] = bytes / Seconds(rawTime) / 1e6;
    state.counters["ratio"] = Seconds(rawTime) / Seconds(actorTime);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * 2);
}

} // namespace FileSystemActorDataBenchLocal

static void BM_ActorWriteVsMemcpy(benchmark::State& state)
{
    using namespace FileSystemActorDataBenchLocal;
    Rig rig;
    const std::vector<char> source(dataBlock, 's');
    std::vector<char> destination(dataBlock);
    const auto [actorTime, rawTime] = Alternate(
        state, rig, [&] { rig.Write(MemRange(source.data(), source.size())); },
        [&] {
            std::memcpy(destination.data(), source.data(), dataBlock);
            benchmark::ClobberMemory();
        });
    ReportThroughput(state, actorTime, rawTime);
}
BENCHMARK(BM_ActorWriteVsMemcpy)->UseRealTime();

static void BM_ActorReadVsMemcpy(benchmark::State& state)
{
    using namespace FileSystemActorDataBenchLocal;
    Rig rig;
    std::vector<char> target(dataBlock);
    BasicMutableBuffer buffer(target.data(), target.size());
    const std::vector<char> source(dataBlock, 's');
    std::vector<char> destination(dataBlock);
    const auto [actorTime, rawTime] = Alternate(
        state, rig,
        [&] {
            if (rig.Read(&buffer) != dataBlock)
            {
                state.SkipWithError("short read");
            }
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(destination.data(), source.data(), dataBlock);
            benchmark::ClobberMemory();
        });
    ReportThroughput(state, actorTime, rawTime);
}
BENCHMARK(BM_ActorReadVsMemcpy)->UseRealTime();

static void BM_ActorOpenWriteCloseVsPosix(benchmark::State& state)
{
    using namespace FileSystemActorDataBenchLocal;
    Rig rig;
    const std::vector<char> data(smallWrite, 'w');
    const std::string tmpfsFile = "/dev/shm/zeltorane-open-write-close-" + std::to_string(getpid());
    const auto [actorTime, rawTime] = Alternate(
        state, rig,
        [&] {
            const FileHandle opened =
                rig.w.world.Call(&FileSystem::Open, path("data.bin"),
                                 DesiredAccess::Type(DesiredAccess::Read | DesiredAccess::Write),
                                 FileSystem::LockingOptions(), false);
            rig.w.world.Call(&FileSystem::Write, FileContext(opened),
                             MemRange(data.data(), data.size()), std::uint64_t{0});
            rig.w.world.Call(&FileSystem::Close, opened);
        },
        [&] {
            const int descriptor = ::open(tmpfsFile.c_str(), O_RDWR | O_CREAT, 0600);
            if (descriptor < 0 || ::pwrite(descriptor, data.data(), data.size(), 0) !=
                                      static_cast<ssize_t>(data.size()))
            {
                state.SkipWithError("tmpfs open or pwrite failed");
            }
            if (descriptor >= 0)
            {
                ::close(descriptor);
            }
        });
    ::unlink(tmpfsFile.c_str());
    const double rounds = static_cast<double>(state.iterations());
    state.counters["actor_per_s"] = rounds / Seconds(actorTime);
    state.counters["posix_per_s"] = rounds / Seconds(rawTime);
    state.counters["ratio"] = Seconds(rawTime) / Seconds(actorTime);
}
BENCHMARK(BM_ActorOpenWriteCloseVsPosix)->UseRealTime();
