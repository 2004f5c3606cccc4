// The update exchange and the key-store synchroniser against plain LMDB, in one run. Every store
// is an LMDB store in the case-insensitive tuple order inside the checksum layer, hosted by its
// key-store actor on a two-thread actor system and called as the synchroniser calls it; every raw
// side is a plain LMDB environment with the same key order.
//
// - ApplyUpdatesVsRawBatchWrite: 1,000,000 incoming live records of another node (transactions
//   of 8 keys, 40-byte values) applied by one ApplyUpdates into a fresh store that commits every
//   256 operations, against one raw write transaction of the same records' keys and values into
//   a fresh environment.
// - FetchUpdatesVsCursorScan: the store's 1,000,000 records fetched from the start in 2 MiB
//   batches by FetchUpdates, against one cursor scan of the same store's version-index range and
//   record range, copied into plain LMDB.
// - SynchronizerRunVsRawSum: one run of a client's synchroniser that pushes 100,000 local changes
//   (transactions of 10 keys) to an empty node 0, against the sum of the two raw figures for
//   those records: the cursor scan of the client's ranges and the raw write of its records.
//
// Building the stores is not timed. Each pair runs alternately, ours first on every other
// iteration; the counter "ratio" is our time over the raw time.

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "VersionedKeyStore/LocalDatabase.h"

#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ExchangeBenchLocal {
using namespace std::string_literals;

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t HubNode = 0;
constexpr std::uint32_t ClientNode = 1;
constexpr std::uint32_t SenderNode = 3;
constexpr std::uint64_t IncomingRecords = 1'000'000;
constexpr std::uint64_t IncomingPerTransaction = 8;
constexpr std::uint32_t ApplyBatchOps = 256;
constexpr std::uint64_t FetchBatchBytes = 2 * 1024 * 1024;
constexpr std::uint64_t SyncChanges = 100'000;
constexpr std::uint64_t SyncPerTransaction = 10;

Tuple UserKey(std::uint64_t index)
{
    return MakeTuple(std::uint8_t(20), "Entry"s + std::to_string(index % 997), index);
}

Tuple Value(std::uint64_t index)
{
    return MakeTuple(index, std::string(30, 'v'));
}

// The incoming records of the sender, in version order.
std::vector<V3::RawRecord> MakeIncoming()
{
    std::vector<V3::RawRecord> records;
    records.reserve(IncomingRecords);
    for (std::uint64_t i = 0; i < IncomingRecords; ++i)
    {
        const Version version(SenderNode, 1 + i / IncomingPerTransaction);
        records.push_back(
            {V3::MakeRecordKey(V3::RecordKind::Live, UserKey(i), version, version), Value(i)});
    }
    return records;
}

// Our time and the raw time of each iteration, alternating which side goes first; the counters
// of RunRatio.
class PairedTimes
{
public:
    PairedTimes(std::string oursName, std::string rawName)
        : oursName(std::move(oursName))
        , rawName(std::move(rawName))
    {}

    void Run(const std::function<void()>& ours, const std::function<void()>& raw)
    {
        if (oursFirst)
        {
            oursTime += Time(ours);
            rawTime += Time(raw);
        }
        else
        {
            rawTime += Time(raw);
            oursTime += Time(ours);
        }
        oursFirst = !oursFirst;
    }

    void AddRaw(const std::function<void()>& raw) { rawTime += Time(raw); }

    void Report(benchmark::State& state) const
    {
        const double iterations = static_cast<double>(state.iterations());
        state.counters[oursName + "_ns"] =
            std::chrono::duration<double, std::nano>(oursTime).count() / iterations;
        state.counters[rawName + "_ns"] =
            std::chrono::duration<double, std::nano>(rawTime).count() / iterations;
        state.counters["ratio"] = std::chrono::duration<double>(oursTime).count() /
                                  std::chrono::duration<double>(rawTime).count();
    }

private:
    static Clock::duration Time(const std::function<void()>& call)
    {
        const auto start = Clock::now();
        call();
        return Clock::now() - start;
    }

    const std::string oursName;
    const std::string rawName;
    Clock::duration oursTime{};
    Clock::duration rawTime{};
    bool oursFirst = true;
};

// One node: its database and its key-store actor.
class Node
{
public:
    Node(ActorSystem& system, std::uint32_t nodeId, std::uint32_t maxApplyBatchOps = 0)
        : system(system)
        , database("exchange-bench-node" + std::to_string(nodeId))
    {
        V3::VersionedKeyStoreParams params;
        params.keyStore = database.store;
        params.nodeId = nodeId;
        params.maxApplyBatchOps = maxApplyBatchOps;
        params.rejectUnresolvedConflicts = nodeId == HubNode ? 1 : 0;
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "GlobalKeystore" + std::to_string(nodeId),
            [params]() mutable { return V3::KeyStoreActor::Create(std::move(params)); });
    }

    ~Node() { system.StopActor(actor, 10); }

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    std::uint64_t Apply(std::vector<V3::RawRecord> records, const VersionVector& updateTime)
    {
        V3::RawRecordListIterator updates(std::move(records));
        return CallActor(0, actor, &V3::KeyStoreUpdater::ApplyUpdates,
                         static_cast<TupleIterator*>(&updates), updateTime, VersionVector());
    }

    // Every record from the start, in batches of about `batchBytes`; returns the records.
    std::uint64_t FetchAll(std::uint64_t batchBytes)
    {
        VersionVector start;
        std::uint64_t records = 0;
        for (bool more = true; more;)
        {
            VersionVector end;
            VersionVector gcTime;
            const std::unique_ptr<TupleIterator> batch =
                CallActor(0, actor, &V3::KeyStoreUpdater::FetchUpdates, &start, &end, batchBytes,
                          &gcTime, V3::FetchUpdatesOptions());
            for (; batch->IsValid(); batch->MoveNext())
            {
                ++records;
            }
            more = batch->HasMore();
        }
        return records;
    }

    // Every key and value of the store's record kinds, copied into a fresh plain environment.
    std::unique_ptr<LmdbBench::RawLmdbEnvironment> CopyToRaw() const
    {
        auto raw = std::make_unique<LmdbBench::RawLmdbEnvironment>(
            "exchange-bench-copy", &LmdbBench::CompareTupleKeysIgnoringCase);
        mdb_env_set_mapsize(raw->env, std::size_t{1} << 31);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw->env, nullptr, 0, &txn);
        for (const V3::RecordKind kind : {V3::RecordKind::Live, V3::RecordKind::VersionIndex})
        {
            const Tuple begin = V3::MakeKeySpaceBeginKey(kind);
            const Tuple end = V3::MakeKeySpaceEndKey(kind);
            for (auto iterator = database.store->GetIterator(KeyRange{
                     MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
                 iterator->IsValid(); iterator->MoveNext())
            {
                MDB_val key{iterator->GetKey().GetSize(),
                            const_cast<char*>(iterator->GetKey().GetData())};
                MDB_val value{iterator->GetValue().GetSize(),
                              const_cast<char*>(iterator->GetValue().GetData())};
                mdb_put(txn, raw->dbi, &key, &value, 0);
            }
        }
        mdb_txn_commit(txn);
        return raw;
    }

    // The live records, as raw records.
    std::vector<V3::RawRecord> LiveRecords() const
    {
        std::vector<V3::RawRecord> records;
        const Tuple begin = V3::MakeKeySpaceBeginKey(V3::RecordKind::Live);
        const Tuple end = V3::MakeKeySpaceEndKey(V3::RecordKind::Live);
        for (auto iterator = database.store->GetIterator(
                 KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
             iterator->IsValid(); iterator->MoveNext())
        {
            V3::RawRecord& record = records.emplace_back();
            record.key.Assign(ConstTuple(iterator->GetKey()));
            record.value.Assign(ConstTuple(iterator->GetValue()));
        }
        return records;
    }

    ActorSystem& system;
    VersionedStoreBench::LocalDatabase database;
    ActorRef actor;
};

// The scan of the version-index range and the record range of a plain copy, in one read
// transaction each; returns the bytes walked.
std::uint64_t RawScan(const LmdbBench::RawLmdbEnvironment& raw)
{
    std::uint64_t bytes = 0;
    for (const V3::RecordKind kind : {V3::RecordKind::VersionIndex, V3::RecordKind::Live})
    {
        const Tuple begin = V3::MakeKeySpaceBeginKey(kind);
        const Tuple end = V3::MakeKeySpaceEndKey(kind);
        bytes += raw.ScanRange(begin.GetMemRange(), end.GetMemRange(),
                               [](MDB_txn*, const MDB_val&, const MDB_val&) {});
    }
    return bytes;
}

// One raw write transaction of the records into the environment.
void RawWrite(LmdbBench::RawLmdbEnvironment& raw, const std::vector<V3::RawRecord>& records)
{
    MDB_txn* txn = nullptr;
    mdb_txn_begin(raw.env, nullptr, 0, &txn);
    for (const V3::RawRecord& record : records)
    {
        MDB_val key{record.key.GetSize(), const_cast<char*>(record.key.GetData())};
        MDB_val value{record.value.GetSize(), const_cast<char*>(record.value.GetData())};
        if (mdb_put(txn, raw.dbi, &key, &value, 0) != 0)
        {
            throw std::runtime_error("raw put failed");
        }
    }
    if (mdb_txn_commit(txn) != 0)
    {
        throw std::runtime_error("raw commit failed");
    }
}

std::unique_ptr<LmdbBench::RawLmdbEnvironment> FreshRaw()
{
    auto raw = std::make_unique<LmdbBench::RawLmdbEnvironment>(
        "exchange-bench-raw", &LmdbBench::CompareTupleKeysIgnoringCase);
    mdb_env_set_mapsize(raw->env, std::size_t{1} << 31);
    return raw;
}

ActorSystem& GetSystem()
{
    static ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    return system;
}

void ApplyUpdatesVsRawBatchWrite(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    const std::vector<V3::RawRecord> incoming = MakeIncoming();
    const VersionVector updateTime{Version(SenderNode, IncomingRecords / IncomingPerTransaction)};
    PairedTimes times("apply_updates", "raw_batch_write");
    for (auto _ : state)
    {
        state.PauseTiming();
        auto node = std::make_unique<Node>(GetSystem(), ClientNode, ApplyBatchOps);
        auto raw = FreshRaw();
        std::vector<V3::RawRecord> copy = incoming;
        std::uint64_t written = 0;
        state.ResumeTiming();
        times.Run([&] { written = node->Apply(std::move(copy), updateTime); },
                  [&] { RawWrite(*raw, incoming); });
        if (written != IncomingRecords)
        {
            state.SkipWithError("the apply missed records");
        }
        state.PauseTiming();
        node.reset();
        raw.reset();
        state.ResumeTiming();
    }
    times.Report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * IncomingRecords));
}

void FetchUpdatesVsCursorScan(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    Node node(GetSystem(), HubNode);
    node.Apply(MakeIncoming(),
               VersionVector{Version(SenderNode, IncomingRecords / IncomingPerTransaction)});
    const auto raw = node.CopyToRaw();
    PairedTimes times("fetch_updates", "raw_cursor_scan");
    for (auto _ : state)
    {
        std::uint64_t fetched = 0;
        times.Run([&] { fetched = node.FetchAll(FetchBatchBytes); },
                  [&] { benchmark::DoNotOptimize(RawScan(*raw)); });
        if (fetched != IncomingRecords)
        {
            state.SkipWithError("the fetch missed records");
        }
    }
    times.Report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * IncomingRecords));
}

void SynchronizerRunVsRawSum(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    ActorSystem& system = GetSystem();
    PairedTimes times("synchronizer_run", "raw_scan_plus_write");
    for (auto _ : state)
    {
        state.PauseTiming();
        auto hub = std::make_unique<Node>(system, HubNode);
        auto client = std::make_unique<Node>(system, ClientNode);
        for (std::uint64_t first = 0; first < SyncChanges; first += SyncPerTransaction)
        {
            auto batch = CallActor(0, client->actor, &TupleKeyStore::CreateWriteBatch);
            for (std::uint64_t i = first; i < first + SyncPerTransaction; ++i)
            {
                batch->Put(UserKey(i), Value(i));
            }
            CallActor(0, client->actor, &TupleKeyStore::Commit, batch);
        }
        const ActorRef local = client->actor;
        const ActorRef remote = hub->actor;
        const ActorRef synchronizer = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyStoreSynchronizer", [local, remote] {
                return std::make_unique<V3::KeyStoreSynchronizer>(
                    local, remote, NodeId(ClientNode), V3::ConfigurationAccessor(),
                    std::vector<std::uint8_t>{1, 6, 7}, std::vector<Tuple>{});
            });
        const auto copy = client->CopyToRaw();
        const std::vector<V3::RawRecord> records = client->LiveRecords();
        auto raw = FreshRaw();
        state.ResumeTiming();
        times.Run([&] { CallActor(0, synchronizer, &SynchronizerControl::Synchronize); },
                  [&] { benchmark::DoNotOptimize(RawScan(*copy)); });
        times.AddRaw([&] { RawWrite(*raw, records); });
        state.PauseTiming();
        if (hub->LiveRecords().size() != SyncChanges)
        {
            state.SkipWithError("the run missed changes");
        }
        system.StopActor(synchronizer, 10);
        client.reset();
        hub.reset();
        state.ResumeTiming();
    }
    times.Report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * SyncChanges));
}

BENCHMARK(ApplyUpdatesVsRawBatchWrite)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FetchUpdatesVsCursorScan)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SynchronizerRunVsRawSum)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace ExchangeBenchLocal
