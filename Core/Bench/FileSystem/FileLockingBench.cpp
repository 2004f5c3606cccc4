// File locking through the adapter and the "FileLockingClient" actor, against the kernel's
// open-file-description locks (fcntl F_OFD_SETLK) on a tmpfs file, in one run:
//
// - OpenAndClear/<held>: a LockFileOnOpen whose client lock the node holds already, and the
//   handle's ClearLocks, against a whole-file read lock and its unlock;
// - ByteRange/<held>: a LockByteRange and the UnlockByteRange of the same bytes (the range's
//   client lock cached), against a one-byte write lock and its unlock;
//   both with <held> one-byte read intervals that another handle (another open file
//   description) holds on the same file, the measured range in their middle;
// - LockFilesPrelocks: one LockFile whose "LockFiles" carries 500 prelocks, against a LockFile
//   for each of the same 501 files, with every answer of the stand-in hub's "KeyStoreService"
//   20 ms late.
//
// Everything runs on the virtual clock of the locking client tests (one test thread, the stand-in
// hub in process): wall times are the CPU cost of the whole chain (adapter, client, client
// metadata store, proxy, hub), and the 20 ms of the hub are virtual time, counted as
// "virtual_ms". Counters: "<ours>_ns", "<raw>_ns" and "ratio" (Metadata/AlternatingRatio.h);
// "hub_calls" (stored-procedure calls) and "hub_fetches" ("FetchData") counted by the stand-in
// while the loop ran; "setup_ms", the time the held intervals took to lock (each one a "LockFiles"
// of its own). LockFilesPrelocks reports per round each side's wall and virtual time and hub
// calls (the renewals of the node's locks, one a virtual second, among them), and as "ratio" the
// prelocking side's wall plus virtual time over the single requests'.

#include "FileSystem/Locking/FileLockingAdapter.h"
#include "FileSystem/Locking/FileLockingClientWorld.h"
#include "Metadata/AlternatingRatio.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace FileLockingBenchLocal {

using KeyRangeLocking::LockType;
using LockingClientTest::FileLockingClientWorld;
using WaitType = LockFileParams::WaitType;

constexpr std::uint64_t HolderHandle = 1;
constexpr std::uint64_t MeasuredHandle = 2;
constexpr std::uint32_t NodeNumber = 1;

// Held intervals are one byte at even offsets, so that none touches the next (the kernel merges
// touching locks of one description into one); the measured range is the odd byte in their
// middle.
std::uint64_t HeldOffset(std::uint64_t index)
{
    return 2 * index;
}
std::uint64_t MeasuredOffset(std::uint64_t held)
{
    return 2 * (held / 2) + 1;
}

// A tmpfs file opened twice: `holder` keeps the held read intervals, `mover` takes and drops the
// measured locks. The file is unlinked at once; the descriptions keep it.
class KernelLockFile
{
public:
    explicit KernelLockFile(std::uint64_t held)
    {
        const std::string path =
            "/dev/shm/zeltorane-file-locking-bench-" + std::to_string(::getpid());
        holder = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (holder < 0)
        {
            throw std::system_error(errno, std::generic_category(), "open " + path);
        }
        mover = ::open(path.c_str(), O_RDWR);
        const int openError = errno;
        ::unlink(path.c_str());
        if (mover < 0)
        {
            ::close(holder);
            throw std::system_error(openError, std::generic_category(), "open " + path);
        }
        for (std::uint64_t index = 0; index < held; ++index)
        {
            Set(holder, F_RDLCK, HeldOffset(index), 1);
        }
    }

    ~KernelLockFile()
    {
        ::close(mover);
        ::close(holder);
    }

    KernelLockFile(const KernelLockFile&) = delete;
    KernelLockFile& operator=(const KernelLockFile&) = delete;

    // A length of 0 is the whole file.
    void LockAndUnlock(short type, std::uint64_t offset, std::uint64_t length)
    {
        Set(mover, type, offset, length);
        Set(mover, F_UNLCK, offset, length);
    }

private:
    static void Set(int descriptor, short type, std::uint64_t offset, std::uint64_t length)
    {
        struct flock lock
        {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(offset);
        lock.l_len = static_cast<off_t>(length);
        // Open-file-description locks require l_pid 0.
        lock.l_pid = 0;
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0)
        {
            throw std::system_error(errno, std::generic_category(), "fcntl F_OFD_SETLK");
        }
    }

    int holder = -1;
    int mover = -1;
};

// One node's locking client, the file system's adapter over it, and `held` byte ranges that the
// holder handle has locked on file 1; the measured handle's whole-file and byte-range client
// locks are taken once, so that the loops find them cached.
class LockingRig
{
public:
    explicit LockingRig(std::uint64_t held)
        : held(held)
        , kernel(held)
    {
        world.AddNode(NodeNumber);
        world.Initialize(NodeNumber);
        adapter = std::make_unique<FileLockingAdapter>(world.nodes.at(NodeNumber).locking,
                                                       world.fs.options.version);
        Inside([this] {
            for (std::uint64_t index = 0; index < this->held; ++index)
            {
                Require(adapter->LockByteRange(
                            LockFileParams{Handle(HolderHandle), HeldOffset(index), 1,
                                           WaitType::NonBlocking, LockType::ProtectedRead},
                            Parent()),
                        "a held range was refused");
            }
            OpenAndClear();
            LockAndUnlockRange();
        });
    }

    // Runs the work inside the file-system actor, on its fiber, where the adapter may await.
    template <typename Work>
    void Inside(Work work)
    {
        world.fs.Inside([&](FsActorTest::ProbedFileSystemActor&) { work(); });
    }

    void OpenAndClear()
    {
        Require(adapter->LockFileOnOpen(Handle(MeasuredHandle), LockType::ProtectedRead, Parent(),
                                        PrelockListGen::NoPrelock, FileLocking::Hint::None),
                "the open's lock was refused");
        adapter->ClearLocks(Handle(MeasuredHandle), Parent());
    }

    void LockAndUnlockRange()
    {
        const std::uint64_t offset = MeasuredOffset(held);
        Require(
            adapter->LockByteRange(LockFileParams{Handle(MeasuredHandle), offset, 1,
                                                  WaitType::NonBlocking, LockType::ProtectedWrite},
                                   Parent()),
            "the measured range was refused");
        adapter->UnlockByteRange(
            UnlockFileParams{Handle(MeasuredHandle), UnlockFileParams::ByteRange{offset, 1}},
            Parent());
    }

    std::uint64_t HubCalls() { return world.ProcCalls(); }
    std::uint64_t HubFetches()
    {
        return world.hub->Counters().Get(HubTest::KeyStoreServiceName, "FetchData").calls;
    }

    const std::uint64_t held;
    FileLockingClientWorld world;
    KernelLockFile kernel;
    std::unique_ptr<FileLockingAdapter> adapter;

private:
    static FileHandle Handle(std::uint64_t number) { return LockingClientTest::Handle(number, 1); }
    // Filespaces of version 4 and later read no parent id.
    static FileId Parent() { return FileId(); }

    static void Require(bool granted, const char* what)
    {
        if (!granted)
        {
            throw std::runtime_error(what);
        }
    }
};

// The rig lives only as long as one call of the benchmark: torn down at the process's exit, it
// would meet thread-local state of the metadata store already destroyed. Each benchmark therefore
// runs a fixed number of iterations, so that it is called, and its rig built, once.
template <typename Ours, typename Raw>
void RunAgainstKernel(benchmark::State& state, Ours ours, Raw raw)
{
    try
    {
        const auto setUpStart = std::chrono::steady_clock::now();
        const auto rig = std::make_unique<LockingRig>(static_cast<std::uint64_t>(state.range(0)));
        const auto setUp = std::chrono::steady_clock::now() - setUpStart;
        const std::uint64_t calls = rig->HubCalls();
        const std::uint64_t fetches = rig->HubFetches();
        rig->Inside([&] {
            MetadataBench::RunRatio(
                state, "adapter", "ofd", [&] { ours(*rig); }, [&] { raw(*rig); });
        });
        state.counters["hub_calls"] = static_cast<double>(rig->HubCalls() - calls);
        state.counters["hub_fetches"] = static_cast<double>(rig->HubFetches() - fetches);
        state.counters["setup_ms"] = std::chrono::duration<double, std::milli>(setUp).count();
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

void OpenAndClear(benchmark::State& state)
{
    RunAgainstKernel(
        state, [](LockingRig& rig) { rig.OpenAndClear(); },
        [](LockingRig& rig) { rig.kernel.LockAndUnlock(F_RDLCK, 0, 0); });
}

void ByteRange(benchmark::State& state)
{
    RunAgainstKernel(
        state, [](LockingRig& rig) { rig.LockAndUnlockRange(); },
        [](LockingRig& rig) { rig.kernel.LockAndUnlock(F_WRLCK, MeasuredOffset(rig.held), 1); });
}

constexpr std::uint64_t Prelocks = 500;
constexpr std::int64_t HubDelayMs = 20;

// Virtual and wall time of a side, and the hub's calls while it ran.
struct SideCost
{
    std::chrono::steady_clock::duration wall{};
    std::int64_t virtualMs = 0;
    std::uint64_t hubCalls = 0;
    std::uint64_t hubFetches = 0;
};

// One LockFile from the test thread, the virtual clock moved on a millisecond at a time until the
// delayed answers have arrived.
bool LockOnVirtualClock(FileLockingClientWorld& world, const FileHandle& handle,
                        const PrelockListGen::Func& prelock)
{
    std::future<bool> answer =
        ActorsTest::SendCall(0, world.nodes.at(NodeNumber).locking, &FileLocking::LockFile, handle,
                             LockType::ProtectedWrite, prelock, FileLocking::Hint::None);
    world.system().RunUntilIdle();
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        world.system().AdvanceTime(1);
    }
    return answer.get();
}

template <typename Work>
void Measure(FileLockingClientWorld& world, SideCost& cost, Work work)
{
    const auto hubFetches = [&world] {
        return world.hub->Counters().Get(HubTest::KeyStoreServiceName, "FetchData").calls;
    };
    const std::uint64_t calls = world.ProcCalls();
    const std::uint64_t fetches = hubFetches();
    const std::int64_t virtualStart = world.system().Now();
    const auto start = std::chrono::steady_clock::now();
    work();
    cost.wall += std::chrono::steady_clock::now() - start;
    cost.virtualMs += world.system().Now() - virtualStart;
    cost.hubCalls += world.ProcCalls() - calls;
    cost.hubFetches += hubFetches() - fetches;
}

void LockFilesPrelocks(benchmark::State& state)
{
    FileLockingClientWorld world;
    world.AddNode(NodeNumber);
    world.Initialize(NodeNumber);
    world.hub->Faults().Add("delay KeyStoreService " + std::to_string(HubDelayMs));
    SideCost prelocked;
    SideCost single;
    // Fresh files every round: a file the node holds would take the fast path.
    std::uint64_t next = 1;
    bool granted = true;
    for (auto _ : state)
    {
        const std::uint64_t first = next;
        next += Prelocks + 1;
        Measure(world, prelocked, [&] {
            granted = LockOnVirtualClock(world, LockingClientTest::Handle(1, first),
                                         LockingClientTest::Files(first + 1, Prelocks)) &&
                      granted;
        });
        const std::uint64_t firstSingle = next;
        next += Prelocks + 1;
        Measure(world, single, [&] {
            for (std::uint64_t counter = firstSingle; counter < firstSingle + Prelocks + 1;
                 ++counter)
            {
                granted = LockOnVirtualClock(world, LockingClientTest::Handle(2, counter),
                                             PrelockListGen::NoPrelock) &&
                          granted;
            }
        });
    }
    if (!granted)
    {
        state.SkipWithError("a lock was refused");
        return;
    }
    const double rounds = static_cast<double>(state.iterations());
    const auto milliseconds = [](std::chrono::steady_clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };
    const auto report = [&](const std::string& side, const SideCost& cost) {
        state.counters[side + "_wall_ms"] = milliseconds(cost.wall) / rounds;
        state.counters[side + "_virtual_ms"] = static_cast<double>(cost.virtualMs) / rounds;
        state.counters[side + "_hub_calls"] = static_cast<double>(cost.hubCalls) / rounds;
        state.counters[side + "_hub_fetches"] = static_cast<double>(cost.hubFetches) / rounds;
    };
    report("prelocks", prelocked);
    report("single", single);
    // Elapsed time as a node would see it: the chain's CPU time plus the hub's latency.
    state.counters["ratio"] =
        (milliseconds(prelocked.wall) + static_cast<double>(prelocked.virtualMs)) /
        (milliseconds(single.wall) + static_cast<double>(single.virtualMs));
    state.counters["wall_ratio"] = milliseconds(prelocked.wall) / milliseconds(single.wall);
}

// Iterations fixed per interval count (see RunAgainstKernel), each run a few tenths of a second.
const bool Registered = [] {
    for (const auto& [held, iterations] : {std::pair<std::int64_t, std::int64_t>{10, 50000},
                                           {100, 30000},
                                           {1000, 8000},
                                           {10000, 800}})
    {
        benchmark::RegisterBenchmark("FileLocking/OpenAndClear", OpenAndClear)
            ->Arg(held)
            ->Iterations(iterations);
        benchmark::RegisterBenchmark("FileLocking/ByteRange", ByteRange)
            ->Arg(held)
            ->Iterations(iterations);
    }
    benchmark::RegisterBenchmark("FileLocking/LockFilesPrelocks", LockFilesPrelocks)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace FileLockingBenchLocal
