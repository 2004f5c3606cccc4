// Version-3 file locking of 1,000 files in one directory, against what it is built from, in one
// run: one node's "FileLockingClient" on the virtual clock with the stand-in hub in process
// (the direct road), as the locking tests run it (V3LockingWorld). The argument is where the
// records go: 0 the in-memory recording store of those tests, 1 the versioned key store of a
// version-3 node (in memory), which the node's lock records live in; the second is the files of
// a round, 1,000 and, to show how the cost grows with the locks held, 100.
//
// - OpenAndClear: a LockFileOnOpen (exclusive) of each of the 1,000 files, then the
//   ClearAllLocksForFileHandle of each. The directory's hub lock has decayed before every round,
//   so the first open of a round takes it (hub lock, folder pull, rebuild of the lock state) and
//   the other 999 find it held, as a burst of opens in a directory unused for 3 s does. Beside
//   it, in the same loop and in turns, the raw sides:
//   - "lock_trip": 1,000 hub lock round trips alone, a Lock and an Unlock of another
//     directory's range (12, 1, directory) through the node's key-range locking proxy;
//   - "record": 1,000 record writes and deletes on the lock store, each a batch with the put of
//     a whole-file lock record and its commit, then a batch with its delete and its commit.
// - OpenAfterDecay: one LockFileOnOpen and its clear with the directory's hub lock decayed
//   before (the decay is outside the timing), then the same again with the lock held: what an
//   open pays when its directory's lock is not held, with no other lock in memory.
//
// Wall times are the CPU cost of the whole chain on one thread (client, lock manager, bag,
// store, proxy, hub); the hub's latency is not in them. Counters per file: "open_ns",
// "clear_ns", "ours_ns" (both), "lock_trip_ns", "record_ns"; "ratio_lock_trip" and
// "ratio_record", ours over each raw side; "parent_ns", the median over the rounds of the first
// open less the mean of the round's other opens, and "parent_share", its part of a whole round;
// "hub_locks", the opens' hub locks per round.
// OpenAfterDecay reports per file "cold_ns" (decayed) and "warm_ns" (held), and "parent_share",
// (cold - warm) over cold.

#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/V3LockingWorld.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Support/FileSystem/ChainVersion3Peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace V3FileLockingBenchLocal {

using Clock = std::chrono::steady_clock;
using KeyRangeLocking::LockType;
using V3LockingTest::V3LockingWorld;

constexpr std::uint32_t NodeNumber = 1;
// The most files a round opens; the benchmarks' second argument is how many.
constexpr std::uint64_t MaxFiles = 1000;
const FileId Directory(9, 1);
// The range the raw lock round trips take: a directory of its own, never the measured one.
const FileId OtherDirectory(9, 2);

FileId File(std::uint64_t index)
{
    return FileId(9, 100 + index);
}

double Nanoseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::nano>(duration).count();
}

void Require(bool granted, const char* what)
{
    if (!granted)
    {
        throw std::runtime_error(what);
    }
}

// Where the node keeps its lock records.
enum class Store : std::int64_t
{
    // The in-memory recording store of the locking tests.
    Recording = 0,
    // The versioned key store of a version-3 node, in memory, as the node's metadata store is.
    Versioned = 1,
};

class LockingRig
{
public:
    explicit LockingRig(Store kind)
    {
        if (kind == Store::Versioned)
        {
            world.system.StopActor(world.store, 10);
            versioned = std::make_unique<ChainVersion3Peer>(world.system, NodeNumber);
            world.store = versioned->GetStore();
        }
        world.AddNode(NodeNumber);
        world.Initialize(NodeNumber);
        if (kind == Store::Recording)
        {
            // The store's call log would grow with every record of every round.
            ActorsTest::RunInActor<RecordingMetaStore>(
                world.system, world.store,
                [](RecordingMetaStore& store) { store.recordKeyStore = false; });
        }
        const Tuple key = V3::FileLockingClient::MakeParentLockKey(OtherDirectory);
        lockRequest.ranges.push_back(
            KeyRangeLocking::LockRangeParams{KeyRangeLocking::LockOwner{NodeNumber, 0},
                                             LockType::Exclusive, TupleRange(key, key), 60});
        unlockRequest.push_back({KeyRangeLocking::LockOwner{NodeNumber, 0}, TupleRange(key, key)});
        record = MakeLockRecord(
            MakeWholeFileInterval(KeyRangeLocking::LockOwner{NodeNumber, 7}, File(MaxFiles)),
            LockType::Exclusive);
    }

    // Moves the virtual clock on until the node has given the directory's hub lock back, so
    // that the next operation in it takes the lock anew.
    void LetParentDecay()
    {
        for (int step = 0; step < 10 && world.HubHoldsParent(NodeNumber, Directory); ++step)
        {
            world.system.AdvanceTime(V3::FileLockingClient::DecayPeriodMs);
            world.system.RunUntilIdle();
        }
        Require(!world.HubHoldsParent(NodeNumber, Directory), "the parent lock did not decay");
    }

    void Open(std::uint64_t index)
    {
        Require(world.LockOnOpen(NodeNumber, V3LockingWorld::Handle(index + 1, File(index)),
                                 LockType::Exclusive, Directory),
                "an open's lock was refused");
    }

    void Clear(std::uint64_t index)
    {
        world.Call(NodeNumber, &V3::FileLocking::ClearAllLocksForFileHandle,
                   V3LockingWorld::Handle(index + 1, File(index)), Directory);
    }

    void LockTrip()
    {
        const ActorRef& proxy = world.nodes.at(NodeNumber).proxy;
        Require(ActorsTest::Call(world.system, proxy, &KeyRangeLocking::KeyRangeLockingBase::Lock,
                                 lockRequest)
                    .acquired,
                "the raw hub lock was refused");
        ActorsTest::Call(world.system, proxy,
                         static_cast<void (KeyRangeLocking::KeyRangeLockingBase::*)(
                             const std::vector<KeyRangeLocking::UnlockRangeParams>&)>(
                             &KeyRangeLocking::KeyRangeLockingBase::Unlock),
                         unlockRequest);
    }

    void RecordWriteAndDelete()
    {
        std::shared_ptr<TupleWriteBatch> put =
            ActorsTest::Call(world.system, world.store, &TupleKeyStore::CreateWriteBatch);
        put->Put(record.key, record.value);
        ActorsTest::Call(world.system, world.store, &TupleKeyStore::Commit, put);
        std::shared_ptr<TupleWriteBatch> remove =
            ActorsTest::Call(world.system, world.store, &TupleKeyStore::CreateWriteBatch);
        remove->Delete(record.key);
        ActorsTest::Call(world.system, world.store, &TupleKeyStore::Commit, remove);
    }

    // The client goes before the store it observes.
    ~LockingRig()
    {
        const V3LockingTest::Node& node = world.nodes.at(NodeNumber);
        for (const ActorRef& actor : {node.locking, node.fileSystem, node.proxy})
        {
            world.system.StopActor(actor, 10);
        }
    }

    LockingRig(const LockingRig&) = delete;
    LockingRig& operator=(const LockingRig&) = delete;

    std::uint64_t HubLocks() { return world.HubCalls("LOCK"); }

    V3LockingWorld world;

private:
    std::unique_ptr<ChainVersion3Peer> versioned;
    KeyRangeLocking::LockParams lockRequest;
    std::vector<KeyRangeLocking::UnlockRangeParams> unlockRequest;
    KeyValue record;
};

Store StoreOf(const benchmark::State& state)
{
    return static_cast<Store>(state.range(0));
}

std::uint64_t FilesOf(const benchmark::State& state)
{
    return std::min(static_cast<std::uint64_t>(state.range(1)), MaxFiles);
}

// The rig lives only as long as one call of the benchmark (torn down at the process's exit, it
// would meet thread-local state of the actors already destroyed): each benchmark runs a fixed
// number of iterations, so that it is called, and its rig built, once.
void OpenAndClear(benchmark::State& state)
{
    try
    {
        LockingRig rig(StoreOf(state));
        const std::uint64_t files = FilesOf(state);
        Clock::duration open{};
        Clock::duration clear{};
        // Per round: the first open less a held-lock open on the round's mean.
        std::vector<Clock::duration> parent;
        Clock::duration lockTrip{};
        Clock::duration record{};
        std::uint64_t hubLocks = 0;
        int turn = 0;
        for (auto _ : state)
        {
            rig.LetParentDecay();
            const std::uint64_t locksBefore = rig.HubLocks();
            Clock::duration round{};
            const std::array<std::function<void()>, 3> sides = {
                [&] {
                    const auto start = Clock::now();
                    rig.Open(0);
                    const auto first = Clock::now();
                    for (std::uint64_t index = 1; index < files; ++index)
                    {
                        rig.Open(index);
                    }
                    const auto opened = Clock::now();
                    for (std::uint64_t index = 0; index < files; ++index)
                    {
                        rig.Clear(index);
                    }
                    const auto end = Clock::now();
                    open += opened - start;
                    clear += end - opened;
                    round = end - start;
                    parent.push_back((first - start) - (opened - first) / (files - 1));
                },
                [&] {
                    const auto start = Clock::now();
                    for (std::uint64_t index = 0; index < files; ++index)
                    {
                        rig.LockTrip();
                    }
                    lockTrip += Clock::now() - start;
                },
                [&] {
                    const auto start = Clock::now();
                    for (std::uint64_t index = 0; index < files; ++index)
                    {
                        rig.RecordWriteAndDelete();
                    }
                    record += Clock::now() - start;
                }};
            // In turns, so that no side always meets the caches the one before it left.
            for (std::size_t side = 0; side < sides.size(); ++side)
            {
                sides[(side + turn) % sides.size()]();
            }
            ++turn;
            hubLocks += rig.HubLocks() - locksBefore;
            state.SetIterationTime(std::chrono::duration<double>(round).count());
        }
        const double perFile = static_cast<double>(state.iterations()) * files;
        const double ours = Nanoseconds(open + clear) / perFile;
        state.counters["open_ns"] = Nanoseconds(open) / perFile;
        state.counters["clear_ns"] = Nanoseconds(clear) / perFile;
        state.counters["ours_ns"] = ours;
        state.counters["lock_trip_ns"] = Nanoseconds(lockTrip) / perFile;
        state.counters["record_ns"] = Nanoseconds(record) / perFile;
        state.counters["ratio_lock_trip"] = Nanoseconds(open + clear) / Nanoseconds(lockTrip);
        state.counters["ratio_record"] = Nanoseconds(open + clear) / Nanoseconds(record);
        // The median: one open a round is timed alone, and a loaded machine stalls some.
        std::sort(parent.begin(), parent.end());
        const double parentNs = Nanoseconds(parent[parent.size() / 2]);
        state.counters["parent_ns"] = parentNs;
        state.counters["parent_share"] = parentNs / (ours * files);
        // The raw side's own locks less: what the opens took.
        state.counters["hub_locks"] =
            static_cast<double>(hubLocks) / static_cast<double>(state.iterations()) - files;
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

void OpenAfterDecay(benchmark::State& state)
{
    try
    {
        LockingRig rig(StoreOf(state));
        const std::uint64_t files = FilesOf(state);
        Clock::duration cold{};
        Clock::duration warm{};
        std::uint64_t opens = 0;
        for (auto _ : state)
        {
            Clock::duration round{};
            for (std::uint64_t index = 0; index < files; ++index)
            {
                rig.LetParentDecay();
                const auto start = Clock::now();
                rig.Open(index);
                rig.Clear(index);
                const auto decayed = Clock::now();
                rig.Open(index);
                rig.Clear(index);
                const auto end = Clock::now();
                round += decayed - start;
                cold += decayed - start;
                warm += end - decayed;
                ++opens;
            }
            state.SetIterationTime(std::chrono::duration<double>(round).count());
        }
        const double coldNs = Nanoseconds(cold) / static_cast<double>(opens);
        const double warmNs = Nanoseconds(warm) / static_cast<double>(opens);
        state.counters["cold_ns"] = coldNs;
        state.counters["warm_ns"] = warmNs;
        state.counters["parent_share"] = (coldNs - warmNs) / coldNs;
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

const bool Registered = [] {
    for (const Store store : {Store::Recording, Store::Versioned})
    {
        const std::int64_t kind = static_cast<std::int64_t>(store);
        // 100 files beside the 1,000: how an open's cost grows with the locks the directory
        // holds.
        for (const std::int64_t files : {1000, 100})
        {
            benchmark::RegisterBenchmark("V3FileLocking/OpenAndClear", OpenAndClear)
                ->Args({kind, files})
                ->Iterations(30)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("V3FileLocking/OpenAfterDecay", OpenAfterDecay)
            ->Args({kind, 1000})
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace V3FileLockingBenchLocal
