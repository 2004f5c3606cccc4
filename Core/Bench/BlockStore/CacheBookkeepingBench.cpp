// The cache's bookkeeping against raw LMDB, in one run; each benchmark reports "x_raw", our time
// divided by the raw time (1.0 = no overhead).
// - BlockWriteBookkeeping: what the cache records for one block written (a page from the
//   allocator, locked as dirty; the page map's records, stored size and dirty records; the LRU
//   records), one cache transaction per block over LMDB, against raw mdb_put and mdb_del of the
//   very keys and values those transactions committed, one no-sync LMDB transaction per block
//   with the same comparison function. Also reports the puts and deletes per block.
// - WriteAndCleanBookkeeping: the same for 1 MiB writes of four files taking turns (four pages a
//   transaction), then the completions of their uploads (eight pages a transaction), against
//   raw LMDB replaying the very batches.
// - MergedScan: a scan of the transactional key store (its pending writes over an LMDB store)
//   against a raw cursor scan of the same records: 100,000 physical-page records, with no pending
//   writes and with 1,000 pending updates spread over them; both sides run alternately.

#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/CapturingLmdbStore.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "KeyStore/RawLmdbEnvironment.h"

#include <boost/filesystem.hpp>
#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CacheBookkeepingBenchLocal {

using Clock = std::chrono::steady_clock;

MemRange Range(const MDB_val& value)
{
    return MemRange(static_cast<const char*>(value.mv_data), value.mv_size);
}

// Runs ours and the raw call alternately, so neither always meets the warmer caches, and reports
// both times per iteration and their ratio.
template <typename Ours, typename Raw>
void RunAgainstRaw(benchmark::State& state, Ours ours, Raw raw)
{
    Clock::duration ourTime{};
    Clock::duration rawTime{};
    bool oursFirst = true;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(oursFirst ? ours() : raw());
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(oursFirst ? raw() : ours());
        const auto end = Clock::now();
        ourTime += oursFirst ? middle - start : end - middle;
        rawTime += oursFirst ? end - middle : middle - start;
        oursFirst = !oursFirst;
    }
    const auto perIteration = [&](Clock::duration time) {
        return std::chrono::duration<double, std::micro>(time).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["ours_us"] = perIteration(ourTime);
    state.counters["raw_us"] = perIteration(rawTime);
    state.counters["x_raw"] = std::chrono::duration<double>(ourTime).count() /
                              std::chrono::duration<double>(rawTime).count();
}

// ---- bookkeeping of block writes ------------------------------------------------------------

constexpr std::uint64_t blockWrites = 10000;
constexpr std::uint32_t blockSize = 262144;
constexpr CacheVersion cacheVersion = 4;

using LmdbBench::Batch;
using LmdbBench::BatchEntry;
using LmdbBench::CapturingLmdbStore;
using LmdbBench::ReplayRaw;
using LmdbBench::Val;

class FixedPageCount final : public BlockStore::CachePageCountProvider
{
public:
    std::uint64_t GetPageCount() override { return blockWrites; }
};

// A fresh cache's bookkeeping over LMDB: transactional key store, transaction, allocator with LRU
// eviction and page map, opened empty.
class BookkeepingFixture
{
public:
    BookkeepingFixture()
        : folder(LmdbBench::FreshFolder("cache-bookkeeping-bench"))
        , store(std::make_shared<TransactionKeyStore>(
              [this](PersistentKeyStore::ResourcePolicy policy) {
                  lmdb = std::make_shared<CapturingLmdbStore>();
                  lmdb->Open(folder, policy);
                  return std::static_pointer_cast<KeyStore>(lmdb);
              }))
        , transaction(std::make_shared<BlockStore::CacheTransaction>(store))
        , allocator(BlockStore::CacheAllocator::Params{
              cacheVersion, std::make_unique<BlockStore::LRUEviction>(store, transaction), store,
              transaction})
        , mapper(BlockStore::CacheMapper::Params{store, transaction, nullptr})
    {
        allocator.SetPageCountProvider(&pageCount);
        BlockStore::TransactionScope scope(transaction.get());
        allocator.Open(true);
        mapper.Open(true, cacheVersion);
        scope.Commit();
    }

    ~BookkeepingFixture()
    {
        {
            BlockStore::TransactionScope scope(transaction.get());
            allocator.Close();
            mapper.Close();
            scope.Commit();
        }
        lmdb.reset();
        store.reset();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    // What the cache records when it writes block `n` as a dirty page.
    void WriteBlock(std::uint64_t n)
    {
        BlockStore::TransactionScope scope(transaction.get());
        const BlockStore::PageDescriptors taken = allocator.New(1);
        allocator.Lock(taken);
        BlockStore::PageDescriptor page;
        page.objectId = FileId(1, 1000 + n / 64);
        page.blockId = static_cast<std::uint32_t>(n % 64);
        page.pageId = taken.front().pageId;
        page.checksum = std::string(16, 'c');
        page.version = Version(1, n + 1);
        const ExtendedObjectId object(page.objectId);
        mapper.MapPages(object, {page});
        page.storedBytes = blockSize;
        mapper.UpdateStoredSize(object, {page});
        page.modTime = mapper.NextModTime();
        mapper.MarkPagesDirty({page});
        scope.Commit();
    }

    // What the cache records for 1 MiB writes of four files taking turns, one transaction of
    // four pages a write, and for the completions of their uploads, eight pages of two writes a
    // transaction, as the write-back marks answered uploads clean together.
    void WriteAndCleanBlocks()
    {
        constexpr std::uint64_t pagesPerWrite = 4;
        constexpr std::uint64_t pagesPerCompletion = 8;
        BlockStore::PageDescriptors written;
        for (std::uint64_t n = 0; n + pagesPerWrite <= blockWrites; n += pagesPerWrite)
        {
            BlockStore::TransactionScope scope(transaction.get());
            BlockStore::PageDescriptors pages = allocator.New(pagesPerWrite);
            allocator.Lock(pages);
            const FileId file(1, 1000 + (n / pagesPerWrite) % 4);
            for (std::uint64_t k = 0; k < pages.size(); ++k)
            {
                BlockStore::PageDescriptor& page = pages[k];
                page.objectId = file;
                page.blockId = static_cast<std::uint32_t>(n / 4 + k);
                page.checksum = std::string(16, 'c');
                page.version = Version(1, n + k + 1);
            }
            const ExtendedObjectId object(file);
            mapper.MapPages(object, pages);
            for (BlockStore::PageDescriptor& page : pages)
            {
                page.storedBytes = blockSize;
                page.modTime = mapper.NextModTime();
            }
            mapper.UpdateStoredSize(object, pages);
            mapper.MarkPagesDirty(pages);
            scope.Commit();
            written.insert(written.end(), pages.begin(), pages.end());
        }
        for (std::size_t first = 0; first < written.size(); first += pagesPerCompletion)
        {
            BlockStore::TransactionScope scope(transaction.get());
            const auto end =
                written.begin() +
                static_cast<std::ptrdiff_t>(std::min(written.size(), first + pagesPerCompletion));
            mapper.MarkPagesClean(BlockStore::PageDescriptors(
                written.begin() + static_cast<std::ptrdiff_t>(first), end));
            scope.Commit();
        }
    }

    void WriteBlocks()
    {
        for (std::uint64_t n = 0; n < blockWrites; ++n)
        {
            WriteBlock(n);
        }
    }

    boost::filesystem::path folder;
    std::shared_ptr<CapturingLmdbStore> lmdb;
    std::shared_ptr<TransactionKeyStore> store;
    std::shared_ptr<BlockStore::CacheTransaction> transaction;
    FixedPageCount pageCount;
    BlockStore::CacheAllocator allocator;
    BlockStore::CacheMapper mapper;
};

using Workload = void (BookkeepingFixture::*)();

// The batches of a workload, taken from one run of the bookkeeping.
std::vector<Batch> CaptureBatches(Workload workload)
{
    std::vector<Batch> captured;
    BookkeepingFixture fixture;
    fixture.lmdb->capture = &captured;
    (fixture.*workload)();
    fixture.lmdb->capture = nullptr;
    return captured;
}

// Reports the times, puts and deletes per committed batch under the names "..._per_<unit>".
void RunBookkeeping(benchmark::State& state, Workload workload, const std::vector<Batch>& batches,
                    const std::string& unit)
{
    Clock::duration ourTime{};
    Clock::duration rawTime{};
    bool oursFirst = true;
    for (auto _ : state)
    {
        {
            BookkeepingFixture fixture;
            LmdbBench::RawLmdbEnvironment raw("cache-bookkeeping-raw");
            const auto timeOurs = [&] {
                const auto start = Clock::now();
                (fixture.*workload)();
                const auto spent = Clock::now() - start;
                ourTime += spent;
                state.SetIterationTime(std::chrono::duration<double>(spent).count());
            };
            const auto timeRaw = [&] {
                const auto start = Clock::now();
                ReplayRaw(raw, batches);
                rawTime += Clock::now() - start;
            };
            if (oursFirst)
            {
                timeOurs();
                timeRaw();
            }
            else
            {
                timeRaw();
                timeOurs();
            }
            oursFirst = !oursFirst;
        }
    }
    std::uint64_t puts = 0;
    std::uint64_t deletes = 0;
    for (const Batch& batch : batches)
    {
        for (const BatchEntry& entry : batch)
        {
            (entry.operation == KeyStoreOperation::Put ? puts : deletes) += 1;
        }
    }
    const double blocks = static_cast<double>(batches.size());
    const auto perBlock = [&](Clock::duration time) {
        return std::chrono::duration<double, std::micro>(time).count() /
               (static_cast<double>(state.iterations()) * blocks);
    };
    state.counters["ours_us_per_" + unit] = perBlock(ourTime);
    state.counters["raw_us_per_" + unit] = perBlock(rawTime);
    state.counters["x_raw"] = std::chrono::duration<double>(ourTime).count() /
                              std::chrono::duration<double>(rawTime).count();
    state.counters["puts_per_" + unit] = static_cast<double>(puts) / blocks;
    state.counters["deletes_per_" + unit] = static_cast<double>(deletes) / blocks;
}

void BlockWriteBookkeeping(benchmark::State& state)
{
    static const std::vector<Batch> batches = CaptureBatches(&BookkeepingFixture::WriteBlocks);
    RunBookkeeping(state, &BookkeepingFixture::WriteBlocks, batches, "block");
}

void WriteAndCleanBookkeeping(benchmark::State& state)
{
    static const std::vector<Batch> batches =
        CaptureBatches(&BookkeepingFixture::WriteAndCleanBlocks);
    RunBookkeeping(state, &BookkeepingFixture::WriteAndCleanBlocks, batches, "commit");
}

// The time shown is ours for all block writes of one iteration.
BENCHMARK(BlockWriteBookkeeping)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK(WriteAndCleanBookkeeping)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

// ---- merged scan -----------------------------------------------------------------------------

constexpr std::uint64_t scanRecords = 100000;

struct ScanRecord
{
    std::string key;
    std::string value;
};

std::vector<ScanRecord> MakeScanRecords()
{
    std::vector<ScanRecord> records;
    records.reserve(scanRecords);
    for (std::uint64_t page = 0; page < scanRecords; ++page)
    {
        BlockStore::PageDescriptor descriptor;
        descriptor.objectId = FileId(Version(1000 + page / 64, 1));
        descriptor.blockId = static_cast<std::uint32_t>(page % 64);
        descriptor.pageId = page;
        descriptor.storedBytes = 262144;
        descriptor.checksum = std::string(16, 'c');
        descriptor.version = Version(7, 1);
        const Tuple key = BlockStore::PageMapRecords::PhysicalKey(page);
        const Tuple value = BlockStore::PageMapRecords::PhysicalValue(descriptor);
        records.push_back({std::string(key.GetData(), key.GetSize()),
                           std::string(value.GetData(), value.GetSize())});
    }
    return records;
}

class ScanFixture
{
public:
    explicit ScanFixture(std::uint64_t pendingUpdates)
        : folder(LmdbBench::FreshFolder("cache-bookkeeping-bench"))
        , store(std::make_shared<TransactionKeyStore>(
              [this](PersistentKeyStore::ResourcePolicy policy) {
                  auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
                  lmdb->Open(folder, policy);
                  return std::static_pointer_cast<KeyStore>(lmdb);
              }))
        , raw("cache-bookkeeping-raw")
    {
        const auto records = MakeScanRecords();
        store->Begin();
        for (const ScanRecord& record : records)
        {
            store->Put(Bytes(record.key), Bytes(record.value));
        }
        store->Commit();

        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        for (const ScanRecord& record : records)
        {
            MDB_val k = Val(Bytes(record.key));
            MDB_val v = Val(Bytes(record.value));
            mdb_put(txn, raw.dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);

        // Updates of spread records, held by the transaction as a cache operation holds them.
        store->Begin();
        const std::uint64_t step = pendingUpdates == 0 ? 1 : scanRecords / pendingUpdates;
        for (std::uint64_t n = 0; n < pendingUpdates; ++n)
        {
            const ScanRecord& record = records[n * step];
            store->Put(Bytes(record.key), Bytes(record.value));
        }
        range = BlockStore::PageMapRecords::AllPhysical();
    }

    ~ScanFixture()
    {
        store->Rollback();
        store.reset();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    static MemRange Bytes(const std::string& text) { return MemRange(text.data(), text.size()); }

    std::uint64_t ScanOurs()
    {
        std::uint64_t bytes = 0;
        for (auto iterator = store->GetIterator(range); iterator->IsValid(); iterator->MoveNext())
        {
            bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        }
        return bytes;
    }

    // A cursor from the range's first key to its last, both included, as the store's iterator.
    std::uint64_t ScanRaw()
    {
        std::uint64_t bytes = 0;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, raw.dbi, &cursor);
        MDB_val key = Val(range.begin.GetMemRange());
        MDB_val value;
        MDB_val end = Val(range.end.GetMemRange());
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE);
             rc == 0 && LmdbBench::CompareTupleKeys(&key, &end) <= 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
        {
            bytes += Range(key).GetSize() + Range(value).GetSize();
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return bytes;
    }

    boost::filesystem::path folder;
    std::shared_ptr<TransactionKeyStore> store;
    LmdbBench::RawLmdbEnvironment raw;
    KeyRange range;
};

void MergedScan(benchmark::State& state)
{
    ScanFixture fixture(static_cast<std::uint64_t>(state.range(0)));
    if (fixture.ScanOurs() != fixture.ScanRaw())
    {
        state.SkipWithError("the scans disagree");
        return;
    }
    RunAgainstRaw(
        state, [&] { return fixture.ScanOurs(); }, [&] { return fixture.ScanRaw(); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scanRecords));
}

BENCHMARK(MergedScan)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace CacheBookkeepingBenchLocal
