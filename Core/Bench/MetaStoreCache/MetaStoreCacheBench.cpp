// The metadata cache stage against what it sits on, in one run, over LMDB with 100,000 keys:
// - point reads and 1,000-key scans through a chain with the cache stage (online, every key
//   cached, so no read leaves the process), through the same chain without it, and as raw LMDB
//   (mdb_get, a cursor walk) over the very bytes the chain stored; point reads spread over all
//   keys, and over a working set of 2,000 keys read again and again (whose hits the cache answers
//   from the copies it keeps);
// - eviction of the 100,000 keys held in 1,000 registered ranges, against raw LMDB deletes of the
//   same records in batches of the evictor's size.
// - creates as a file system's make them over the same store: a commit that declares the
//   records range of a new node (ids ascending) held in full and puts two records in it, after a
//   point read of a key of a registered range (the parent's listing), through the chain with the
//   cache stage (online), the chain without it, and raw LMDB (a get and a transaction of the two
//   puts).
// Each benchmark reports nanoseconds per key (per create for creates) for every contender and
// the ratios to raw LMDB ("xRaw") and, for reads and creates, of the cache chain to the chain
// without it ("xNoCache").

#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/LmdbBenchSupport.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"

#include <boost/filesystem.hpp>
#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace MetaStoreCacheBenchLocal {

constexpr std::uint32_t KeyCount = 100000;
constexpr std::uint32_t RangeKeys = 100;
constexpr std::uint32_t ScanKeys = 1000;
constexpr std::uint32_t PointReads = 20000;
constexpr std::uint32_t Scans = 100;
constexpr std::uint32_t EvictorBatchKeys = 256;
constexpr std::uint32_t WorkingSetKeys = 2000;
constexpr std::uint32_t Creates = 20000;

Tuple KeyOf(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index);
}

using Clock = std::chrono::steady_clock;

double NanosecondsPer(Clock::duration elapsed, std::uint64_t count)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           static_cast<double>(count);
}

// A hub link that is never reached while every read hits; any call is a fault of the benchmark.
class UnreachableHub : public AwaitableSyncStoreAdapter
{
public:
    [[noreturn]] static void Fail() { throw std::logic_error("the benchmark reached the hub"); }
    void FetchDataWithCallback(MessagePriority, const FetchQuery&,
                               FutureMessage::CompleteCallback) override
    {
        Fail();
    }
    void ApplyDataWithCallback(MessagePriority, StageKeyRangeData*, const StageStoreTime&,
                               FutureMessage::CompleteCallback) override
    {
        Fail();
    }
    void InvokeStageProcWithCallback(MessagePriority, const ProcParams&,
                                     FutureMessage::CompleteCallback) override
    {
        Fail();
    }
    FutureRef<FetchResult> FetchDataAsync(const FetchQuery&) override { Fail(); }
    FutureRef<ApplyDataResult> ApplyDataAsync(StageKeyRangeData*, const StageStoreTime&) override
    {
        Fail();
    }
    FutureRef<StageProcResult> InvokeStageProcAsync(const ProcParams&) override { Fail(); }
    FetchResult AwaitFetchData(const FetchQuery&) override { Fail(); }
    ApplyDataResult AwaitApplyData(StageKeyRangeData*, const StageStoreTime&) override { Fail(); }
    StageProcResult AwaitInvokeStageProc(const ProcParams&) override { Fail(); }
};

// An LMDB store in a temporary folder holding the 100,000 keys, written in batches of one
// registered range each, under a chain of adapter, index and (optionally) the cache stage.
class BenchStore
{
public:
    // mergeRanges: one more range over all keys merges the per-batch ranges into one, so that
    // scans across batches are hits too.
    BenchStore(bool withCache, bool mergeRanges)
        : keyStore(lmdb.store)
    {
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, NodeId(1), nullptr));
        const Logger log("MetaStoreCacheBench");
        store->AddStage(std::make_shared<MetaStoreAdapter>(log, keyStore, false));
        store->AddStage(std::make_shared<MetaStoreIndex>(log));
        if (withCache)
        {
            store->AddStage(std::make_shared<MetaStoreCache>(log, store.get(), nullptr,
                                                             std::vector<BoxedRange>{}));
        }
        store->LinkStages();
        store->Open();
        const std::string value(48, 'v');
        for (std::uint32_t first = 0; first < KeyCount; first += RangeKeys)
        {
            auto batch = store->CreateWriteBatch();
            // Declares the range held in full, so that the cache registers it without fetching.
            batch->AddRange(TupleRange(KeyOf(first), KeyOf(first + RangeKeys - 1)));
            for (std::uint32_t index = first; index < first + RangeKeys; ++index)
            {
                batch->Put(KeyOf(index), MakeTuple(value));
            }
            store->Commit(batch);
        }
        if (mergeRanges)
        {
            auto batch = store->CreateWriteBatch();
            batch->AddRange(TupleRange(KeyOf(0), KeyOf(KeyCount - 1)));
            store->Commit(batch);
        }
        if (withCache)
        {
            store->SetSyncStore(&hub);
        }
    }

    // The store goes before the key store under it.
    ~BenchStore() { store.reset(); }

    std::uint64_t PointRead(std::uint32_t index) const
    {
        const Tuple key = KeyOf(index);
        auto iterator = store->GetIterator(KeyRangeQuery(TupleRange(key, key)));
        return iterator->IsValid() ? iterator->GetValue().GetSize() : 0;
    }

    std::uint64_t Scan(std::uint32_t first) const
    {
        auto iterator = store->GetIterator(
            KeyRangeQuery(TupleRange(KeyOf(first), KeyOf(first + ScanKeys - 1))));
        std::uint64_t bytes = 0;
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            bytes += iterator->GetValue().GetSize();
        }
        return bytes;
    }

    // Reads a key of the registered ranges, then commits the range of new node `node` with two
    // records in it.
    std::uint64_t Create(std::uint32_t node, std::uint32_t listed)
    {
        const std::uint64_t bytes = PointRead(listed);
        auto batch = store->CreateWriteBatch();
        batch->AddRange(TupleRange(NodeKey(node, ""), NodeKey(node, "~")));
        batch->Put(NodeKey(node, "attributes"), MakeTuple(std::string(48, 'a')));
        batch->Put(NodeKey(node, "entry"), MakeTuple(std::string(48, 'e')));
        store->Commit(batch);
        return bytes;
    }

    static Tuple NodeKey(std::uint32_t node, const std::string& record)
    {
        return MakeTuple(std::string("node"), node, record);
    }

    // The App records in the key store.
    std::uint64_t CountRecords() const
    {
        std::uint64_t count = 0;
        for (auto iterator = keyStore->GetIterator(AppKeys()); iterator->IsValid();
             iterator->MoveNext())
        {
            ++count;
        }
        return count;
    }

    static KeyRange AppKeys() { return BoxedRange::ForKeySpace(KeySpaces::App).ToBoxedKeyRange(); }

    LmdbBench::TemporaryLmdb lmdb;
    std::shared_ptr<LMDBStore> keyStore;
    UnreachableHub hub;
    std::unique_ptr<MetaStore> store;
};

int CompareKeys(const MDB_val* a, const MDB_val* b)
{
    return TupleComparator::Compare(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

// Plain LMDB over a copy of the App records a chain stored (the same boxed key and value bytes).
class RawLmdb
{
public:
    explicit RawLmdb(const BenchStore& source)
        : folder(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("metastore-cache-raw-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(folder);
        Check(mdb_env_create(&env));
        mdb_env_set_maxreaders(env, 512);
        mdb_env_set_mapsize(env, 1024ull * 1024 * 1024);
        Check(mdb_env_open(env, folder.c_str(), LMDBStore::defaultFlags, 0600));
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(env, nullptr, 0, &txn));
        Check(mdb_dbi_open(txn, nullptr, MDB_CREATE, &dbi));
        mdb_set_compare(txn, dbi, &CompareKeys);
        for (auto iterator = source.keyStore->GetIterator(BenchStore::AppKeys());
             iterator->IsValid(); iterator->MoveNext())
        {
            const MemRange key = iterator->GetKey();
            const MemRange value = iterator->GetValue();
            MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
            MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
            Check(mdb_put(txn, dbi, &k, &v, 0));
            keys.emplace_back(static_cast<const char*>(key.GetData()), key.GetSize());
        }
        Check(mdb_txn_commit(txn));
    }

    ~RawLmdb()
    {
        mdb_env_close(env);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    static void Check(int result)
    {
        if (result != MDB_SUCCESS)
        {
            throw std::runtime_error(mdb_strerror(result));
        }
    }

    std::uint64_t Get(std::uint32_t index) const
    {
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
        MDB_val k{keys[index].size(), const_cast<char*>(keys[index].data())};
        MDB_val v{};
        const std::uint64_t size = mdb_get(txn, dbi, &k, &v) == MDB_SUCCESS ? v.mv_size : 0;
        mdb_txn_abort(txn);
        return size;
    }

    std::uint64_t Scan(std::uint32_t first) const
    {
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn));
        MDB_cursor* cursor = nullptr;
        Check(mdb_cursor_open(txn, dbi, &cursor));
        MDB_val k{keys[first].size(), const_cast<char*>(keys[first].data())};
        MDB_val v{};
        std::uint64_t bytes = 0;
        int result = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
        for (std::uint32_t n = 0; n < ScanKeys && result == MDB_SUCCESS; ++n)
        {
            bytes += v.mv_size;
            result = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return bytes;
    }

    // Deletes every key, EvictorBatchKeys keys a transaction.
    void DeleteAll()
    {
        for (std::size_t first = 0; first < keys.size(); first += EvictorBatchKeys)
        {
            MDB_txn* txn = nullptr;
            Check(mdb_txn_begin(env, nullptr, 0, &txn));
            for (std::size_t n = first; n < std::min(keys.size(), first + EvictorBatchKeys); ++n)
            {
                MDB_val k{keys[n].size(), const_cast<char*>(keys[n].data())};
                Check(mdb_del(txn, dbi, &k, nullptr));
            }
            Check(mdb_txn_commit(txn));
        }
    }

    // A get of key `listed`, then a transaction that puts the two records of a create.
    std::uint64_t Create(std::uint32_t node, std::uint32_t listed)
    {
        const std::uint64_t bytes = Get(listed);
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(env, nullptr, 0, &txn));
        for (const char* record : {"attributes", "entry"})
        {
            const BoxedKey key(KeySpaces::App, BenchStore::NodeKey(node, record));
            const Tuple value = MakeTuple(std::string(48, record[0]));
            const MemRange keyBytes = key.GetBoxedKey().GetMemRange();
            MDB_val k{keyBytes.GetSize(), const_cast<char*>(keyBytes.GetData())};
            MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
            Check(mdb_put(txn, dbi, &k, &v, 0));
        }
        Check(mdb_txn_commit(txn));
        return bytes;
    }

    boost::filesystem::path folder;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    std::vector<std::string> keys; // in key order; index n is KeyOf(n)
};

template <typename Read>
Clock::duration Time(Read read, std::uint64_t& sink)
{
    const auto start = Clock::now();
    sink += read();
    return Clock::now() - start;
}

// Reads `count` times with each contender, alternating, and reports ns per key and the ratios.
// The reads begin at random keys among the first `spread`.
template <typename CacheRead, typename PlainRead, typename RawRead>
void CompareReads(benchmark::State& state, std::uint32_t count, std::uint32_t keysPerRead,
                  CacheRead cacheRead, PlainRead plainRead, RawRead rawRead,
                  std::uint32_t spread = KeyCount)
{
    Clock::duration cacheTime{}, plainTime{}, rawTime{};
    std::uint64_t sink = 0;
    std::mt19937 random(7);
    for (auto _ : state)
    {
        for (std::uint32_t n = 0; n < count; ++n)
        {
            const std::uint32_t index = random() % (spread - keysPerRead + 1);
            cacheTime += Time([&] { return cacheRead(index); }, sink);
            plainTime += Time([&] { return plainRead(index); }, sink);
            rawTime += Time([&] { return rawRead(index); }, sink);
        }
    }
    benchmark::DoNotOptimize(sink);
    const std::uint64_t keys = state.iterations() * count * keysPerRead;
    state.counters["cacheNsPerKey"] = NanosecondsPer(cacheTime, keys);
    state.counters["noCacheNsPerKey"] = NanosecondsPer(plainTime, keys);
    state.counters["rawNsPerKey"] = NanosecondsPer(rawTime, keys);
    state.counters["xNoCache"] = std::chrono::duration<double>(cacheTime).count() /
                                 std::chrono::duration<double>(plainTime).count();
    state.counters["xRaw"] = std::chrono::duration<double>(cacheTime).count() /
                             std::chrono::duration<double>(rawTime).count();
}

struct ReadStores
{
    ReadStores()
        : cached(true, true)
        , plain(false, false)
        , raw(cached)
    {}
    BenchStore cached;
    BenchStore plain;
    RawLmdb raw;
};

void CachedPointReads(benchmark::State& state)
{
    const ReadStores stores;
    CompareReads(
        state, PointReads, 1, [&](std::uint32_t n) { return stores.cached.PointRead(n); },
        [&](std::uint32_t n) { return stores.plain.PointRead(n); },
        [&](std::uint32_t n) { return stores.raw.Get(n); });
}

void CachedWorkingSetPointReads(benchmark::State& state)
{
    const ReadStores stores;
    CompareReads(
        state, PointReads, 1, [&](std::uint32_t n) { return stores.cached.PointRead(n); },
        [&](std::uint32_t n) { return stores.plain.PointRead(n); },
        [&](std::uint32_t n) { return stores.raw.Get(n); }, WorkingSetKeys);
}

void CachedScans(benchmark::State& state)
{
    const ReadStores stores;
    CompareReads(
        state, Scans, ScanKeys, [&](std::uint32_t n) { return stores.cached.Scan(n); },
        [&](std::uint32_t n) { return stores.plain.Scan(n); },
        [&](std::uint32_t n) { return stores.raw.Scan(n); });
}

// Drops the cache (1,000 ranges, 100,000 keys) and deletes the same records from raw LMDB.
void EvictionAgainstRawDeletes(benchmark::State& state)
{
    Clock::duration evictTime{}, rawTime{};
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            BenchStore cached(true, false);
            RawLmdb raw(cached);
            std::uint64_t sink = 0;
            state.ResumeTiming();
            evictTime += Time(
                [&] {
                    cached.store->DropCache();
                    return 0;
                },
                sink);
            rawTime += Time(
                [&] {
                    raw.DeleteAll();
                    return 0;
                },
                sink);
            if (cached.CountRecords() != 0)
            {
                state.SkipWithError("the cache still holds records after the drop");
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    const std::uint64_t keys = state.iterations() * KeyCount;
    state.counters["evictNsPerKey"] = NanosecondsPer(evictTime, keys);
    state.counters["rawDeleteNsPerKey"] = NanosecondsPer(rawTime, keys);
    state.counters["xRaw"] = std::chrono::duration<double>(evictTime).count() /
                             std::chrono::duration<double>(rawTime).count();
}

// Creates of new nodes in one folder, each after a read of a key of the folder's range.
void CachedCreates(benchmark::State& state)
{
    Clock::duration cacheTime{}, plainTime{}, rawTime{};
    std::uint64_t sink = 0;
    std::uint64_t creates = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            BenchStore cached(true, false);
            BenchStore plain(false, false);
            RawLmdb raw(cached);
            std::mt19937 random(7);
            state.ResumeTiming();
            for (std::uint32_t node = 0; node < Creates; ++node)
            {
                // The parent of every create is the same folder: keys of one registered range.
                const std::uint32_t listed = random() % RangeKeys;
                cacheTime += Time([&] { return cached.Create(node, listed); }, sink);
                plainTime += Time([&] { return plain.Create(node, listed); }, sink);
                rawTime += Time([&] { return raw.Create(node, listed); }, sink);
            }
            creates += Creates;
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["cacheNsPerCreate"] = NanosecondsPer(cacheTime, creates);
    state.counters["noCacheNsPerCreate"] = NanosecondsPer(plainTime, creates);
    state.counters["rawNsPerCreate"] = NanosecondsPer(rawTime, creates);
    state.counters["xNoCache"] = std::chrono::duration<double>(cacheTime).count() /
                                 std::chrono::duration<double>(plainTime).count();
    state.counters["xRaw"] = std::chrono::duration<double>(cacheTime).count() /
                             std::chrono::duration<double>(rawTime).count();
}

BENCHMARK(CachedPointReads)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedWorkingSetPointReads)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedScans)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EvictionAgainstRawDeletes)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedCreates)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace MetaStoreCacheBenchLocal
