// The page map's thorough recovery of 1,000,000 pages over the LMDB bookkeeping database, against
// plain LMDB cursor scans of the same records, in one run (the "x_raw" counters). One page in ten
// is dirty and one in twenty pinned. Two raw figures: the bare scans of the five prefixes the
// recovery reads, and the scans with the same point reads the recovery makes per record (the
// physical record of each logical one, the logical record of each physical one, the page and both
// indexes of each dirty one).

#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "KeyStore/RawLmdbEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PageMapRecoveryBenchLocal {

using namespace BlockStore;

constexpr std::uint64_t pageCount = 1000000;
constexpr std::uint64_t pagesPerBatch = 50000;
constexpr std::uint64_t blocksPerFile = 64;

PageDescriptor PageAt(std::uint64_t index)
{
    PageDescriptor page;
    page.objectId = FileId(1, 1 + index / blocksPerFile);
    page.pageId = index;
    page.blockId = static_cast<std::uint32_t>(index % blocksPerFile);
    page.storedBytes = 200000 + static_cast<std::uint32_t>(index % 1000);
    page.checksum = std::string(32, static_cast<char>('a' + index % 26));
    page.version = Version(1, index + 1);
    page.pinned = index % 20 == 0;
    page.modTime = index % 10 == 0 ? 1000 + index : 0;
    return page;
}

// Calls `put` with every record of the pages [first, end), prefix by prefix in key order.
void ForEachRecord(std::uint64_t first, std::uint64_t end,
                   const std::function<void(const ConstTuple&, const ConstTuple&)>& put)
{
    const Tuple empty;
    for (std::uint64_t index = first; index < end; ++index)
    {
        const PageDescriptor page = PageAt(index);
        put(PageMapRecords::LogicalKey(page), PageMapRecords::LogicalValue(page));
        put(PageMapRecords::PhysicalKey(page.pageId), PageMapRecords::PhysicalValue(page));
        if (page.modTime != 0)
        {
            put(PageMapRecords::DirtyKey(page.pageId), PageMapRecords::DirtyValue(page.modTime));
            put(PageMapRecords::ObjectDirtyKey(page.objectId, page.modTime, page.pageId), empty);
            put(PageMapRecords::TimeDirtyKey(page.modTime, page.pageId), empty);
        }
    }
}

// The bookkeeping database of a cache that stopped without closing its page map.
class StoppedCache
{
public:
    StoppedCache()
        : folder(LmdbBench::FreshFolder("pagemap-recovery-bench"))
    {
        auto made = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        made->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        lmdb = made;
        for (std::uint64_t first = 0; first < pageCount; first += pagesPerBatch)
        {
            auto batch = lmdb->CreateWriteBatch();
            if (first == 0)
            {
                const Tuple marker = PageMapRecords::MapKey(PageMapRecords::markerIndex);
                batch->Put(marker.GetMemRange(), MemRange());
            }
            ForEachRecord(first, first + pagesPerBatch,
                          [&](const ConstTuple& key, const ConstTuple& value) {
                              batch->Put(key.GetMemRange(), value.GetMemRange());
                          });
            lmdb->CommitWrites(batch);
        }
        store = std::make_shared<TransactionKeyStore>([this](PersistentKeyStore::ResourcePolicy) {
            return std::static_pointer_cast<KeyStore>(lmdb);
        });
        transaction = std::make_shared<CacheTransaction>(store);
    }
    ~StoppedCache()
    {
        transaction.reset();
        store.reset();
        lmdb->Close();
        lmdb.reset();
        boost::filesystem::remove_all(folder);
    }

    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> lmdb;
    std::shared_ptr<TransactionKeyStore> store;
    std::shared_ptr<CacheTransaction> transaction;
};

StoppedCache& GetStoppedCache()
{
    static StoppedCache cache;
    return cache;
}

// One thorough recovery of the stopped cache's page map.
void RecoverOnce(StoppedCache& cache)
{
    CacheMapper mapper(CacheMapper::Params{cache.store, cache.transaction, nullptr});
    TransactionScope scope(cache.transaction.get());
    mapper.OpenForRecovery(4);
    if (mapper.GetCachedBytes() == 0)
    {
        throw std::runtime_error("the recovery found no pages");
    }
    benchmark::DoNotOptimize(mapper.GetDirtyBytes());
    // Nothing was written: the next run recovers the same records again.
    scope.Commit();
}

// The same records in plain LMDB with the store's flags and order.
class RawRecords : public LmdbBench::RawLmdbEnvironment
{
public:
    RawRecords()
        : RawLmdbEnvironment("pagemap-recovery-raw")
    {
        mdb_env_set_mapsize(env, std::size_t{8} << 30);
        for (std::uint64_t first = 0; first < pageCount; first += pagesPerBatch)
        {
            MDB_txn* txn = nullptr;
            mdb_txn_begin(env, nullptr, 0, &txn);
            ForEachRecord(first, first + pagesPerBatch,
                          [&](const ConstTuple& key, const ConstTuple& value) {
                              MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
                              MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
                              if (mdb_put(txn, dbi, &k, &v, 0) != 0)
                              {
                                  throw std::runtime_error("mdb_put failed");
                              }
                          });
            if (mdb_txn_commit(txn) != 0)
            {
                throw std::runtime_error("mdb_txn_commit failed");
            }
        }
    }

    // Walks the range [first, last] with a cursor of `txn`, calling `visit` with each record.
    void Scan(MDB_txn* txn, const KeyRange& range,
              const std::function<void(const MDB_val&, const MDB_val&)>& visit) const
    {
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, dbi, &cursor);
        MDB_val key{range.begin.GetSize(), range.begin.GetMemRange().GetData()};
        MDB_val value;
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE); rc == 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
        {
            MDB_val last{range.end.GetSize(), range.end.GetMemRange().GetData()};
            if (LmdbBench::CompareTupleKeys(&key, &last) > 0)
            {
                break;
            }
            visit(key, value);
        }
        mdb_cursor_close(cursor);
    }

    bool Get(MDB_txn* txn, const ConstTuple& key, MDB_val& value) const
    {
        MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
        return mdb_get(txn, dbi, &k, &value) == 0;
    }
};

RawRecords& GetRawRecords()
{
    static RawRecords records;
    return records;
}

// The raw scans of the recovery's records, with or without its point reads, in one read
// transaction.
void RawRecoveryOnce(RawRecords& raw, bool withLookups)
{
    MDB_txn* txn = nullptr;
    mdb_txn_begin(raw.env, nullptr, MDB_RDONLY, &txn);
    std::uint64_t bytes = 0;
    std::uint64_t found = 0;
    MDB_val value;
    for (const KeyRange& range : {PageMapRecords::AllLive(), PageMapRecords::AllSnapshots()})
    {
        raw.Scan(txn, range, [&](const MDB_val& k, const MDB_val& v) {
            bytes += v.mv_size;
            if (withLookups)
            {
                const ConstTuple logical(static_cast<const char*>(v.mv_data), v.mv_size);
                found += raw.Get(txn, PageMapRecords::PhysicalKey(logical.Get(0).ScalarAsUint64()),
                                 value);
            }
            benchmark::DoNotOptimize(k);
        });
    }
    raw.Scan(txn, PageMapRecords::AllPhysical(), [&](const MDB_val& k, const MDB_val& v) {
        bytes += v.mv_size;
        if (withLookups)
        {
            const PageDescriptor page = PageMapRecords::DecodePhysical(
                ConstTuple(static_cast<const char*>(k.mv_data), k.mv_size),
                ConstTuple(static_cast<const char*>(v.mv_data), v.mv_size));
            found += raw.Get(txn, PageMapRecords::LogicalKey(page), value);
        }
    });
    raw.Scan(txn, PageMapRecords::AllDirty(), [&](const MDB_val& k, const MDB_val& v) {
        bytes += v.mv_size;
        if (withLookups)
        {
            const std::uint64_t pageId =
                PageMapRecords::PageOf(ConstTuple(static_cast<const char*>(k.mv_data), k.mv_size));
            const std::uint64_t time = PageMapRecords::DirtyTimeOf(
                ConstTuple(static_cast<const char*>(v.mv_data), v.mv_size));
            MDB_val physical;
            found += raw.Get(txn, PageMapRecords::PhysicalKey(pageId), physical);
            found += raw.Get(txn, PageMapRecords::TimeDirtyKey(time, pageId), value);
            const ConstTuple physicalValue(static_cast<const char*>(physical.mv_data),
                                           physical.mv_size);
            found += raw.Get(
                txn, PageMapRecords::ObjectDirtyKey(physicalValue.Get(0).AsFileId(), time, pageId),
                value);
        }
    });
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(found);
}

template <typename Run>
double Seconds(Run&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs the three alternately, so that both sides see the same machine. Counters:
// the milliseconds of each, "x_raw" ours over the raw scans with the same point reads and
// "x_raw_scans" ours over the bare scans.
void PageMapThoroughRecovery(benchmark::State& state)
{
    StoppedCache& cache = GetStoppedCache();
    RawRecords& raw = GetRawRecords();
    double ours = 0;
    double rawScans = 0;
    double rawWithLookups = 0;
    for (auto _ : state)
    {
        ours += Seconds([&] { RecoverOnce(cache); });
        rawScans += Seconds([&] { RawRecoveryOnce(raw, false); });
        rawWithLookups += Seconds([&] { RawRecoveryOnce(raw, true); });
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / runs;
    state.counters["raw_scans_ms"] = 1000 * rawScans / runs;
    state.counters["raw_lookups_ms"] = 1000 * rawWithLookups / runs;
    state.counters["x_raw"] = ours / rawWithLookups;
    state.counters["x_raw_scans"] = ours / rawScans;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pageCount));
}

BENCHMARK(PageMapThoroughRecovery)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace PageMapRecoveryBenchLocal
