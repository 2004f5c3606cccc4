// The update iterator of the versioned key store against plain LMDB, in one run: a walk over
// 1,000,000 version-index records (100,000 transactions of 10 keys, 32-byte values) through
// V3::KeyStoreUpdateIterator over the LMDB store inside the checksum layer, against an LMDB
// cursor scan of the same index range, and against that scan with a point read of each record
// the index names (the reads the walk makes; the records lie in user-key order, so every value
// is a lookup). The plain LMDB has the store's key order, case-insensitive. Each pair runs
// alternately in one loop; the counter "ratio" is our time over the raw time.

#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Metadata/AlternatingRatio.h"
#include "VersionedKeyStore/LocalDatabase.h"

#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace UpdateIteratorBenchLocal {

constexpr std::uint32_t Node = 5;
constexpr std::uint64_t Transactions = 100'000;
constexpr std::uint32_t KeysPerTransaction = 10;
constexpr std::uint64_t Records = Transactions * KeysPerTransaction;

// The versioned layout's records of the transactions, written once into an LMDB store inside the
// checksum layer and copied into a plain LMDB environment with the same keys and values.
class Stores
{
public:
    Stores()
        : database("update-iterator-bench")
        , raw("update-iterator-bench-raw", &LmdbBench::CompareTupleKeysIgnoringCase)
    {
        Fill();
        CopyToRaw();
    }

    // Keys and value bytes of one walk of the update iterator.
    std::uint64_t Walk()
    {
        V3::KeyStoreUpdateIterator walk(logger, *database.store, {}, {Version(Node, Transactions)},
                                        0, 0, {}, nullptr);
        std::uint64_t bytes = 0;
        for (; walk.IsValid(); walk.MoveNext())
        {
            bytes += walk.GetKey().GetSize() + walk.GetValue().GetSize();
        }
        if (walk.GetUpdateKeys() != Records)
        {
            throw std::logic_error("the walk missed records");
        }
        return bytes;
    }

    // Keys and value bytes of a cursor scan over the index of the plain environment, with a
    // point read of each record when asked.
    std::uint64_t RawScan(bool readRecords) const
    {
        const Tuple begin = V3::MakeKeySpaceBeginKey(V3::RecordKind::VersionIndex);
        const Tuple end = V3::MakeKeySpaceEndKey(V3::RecordKind::VersionIndex);
        std::uint64_t recordBytes = 0;
        std::size_t record = 0;
        const std::uint64_t indexBytes =
            raw.ScanRange(begin.GetMemRange(), end.GetMemRange(),
                          [&](MDB_txn* txn, const MDB_val&, const MDB_val&) {
                              if (!readRecords)
                              {
                                  return;
                              }
                              const std::string& recordKey = recordKeys[record++];
                              MDB_val lookup{recordKey.size(), const_cast<char*>(recordKey.data())};
                              MDB_val found{};
                              if (mdb_get(txn, raw.dbi, &lookup, &found) != 0)
                              {
                                  throw std::logic_error("a record is missing");
                              }
                              recordBytes += lookup.mv_size + found.mv_size;
                          });
        return indexBytes + recordBytes;
    }

private:
    void Fill()
    {
        const Tuple value = MakeTuple(std::string(28, 'v'));
        auto batch = database.store->CreateWriteBatch();
        for (std::uint64_t counter = 1; counter <= Transactions; ++counter)
        {
            const Version version(Node, counter);
            for (std::uint32_t key = 0; key < KeysPerTransaction; ++key)
            {
                const Tuple userKey =
                    MakeTuple(std::string("folder"), static_cast<std::uint32_t>(counter), key);
                const Tuple record =
                    V3::MakeRecordKey(V3::RecordKind::Live, userKey, version, version);
                const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(record);
                batch->Put(record.GetMemRange(), value.GetMemRange(), std::nullopt);
                recordKeys.emplace_back(record.GetData(), record.GetSize());
                batch->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
            }
            if (counter % 10'000 == 0)
            {
                database.store->CommitWrites(batch);
                batch = database.store->CreateWriteBatch();
            }
        }
        database.store->CommitWrites(batch);
    }

    void CopyToRaw()
    {
        // Two million keys with their values do not fit the environment's default map.
        mdb_env_set_mapsize(raw.env, std::size_t{2} << 30);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        for (auto iterator = database.lmdb->GetIterator(KeyRange{}); iterator->IsValid();
             iterator->MoveNext())
        {
            const MemRange key = iterator->GetKey();
            const MemRange value = iterator->GetValue();
            MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
            MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
            mdb_put(txn, raw.dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);
    }

    VersionedStoreBench::LocalDatabase database;
    LmdbBench::RawLmdbEnvironment raw;
    // In the walk's order.
    std::vector<std::string> recordKeys;
    Logger logger{"UpdateIteratorBench"};
};

Stores& GetStores()
{
    static Stores stores;
    return stores;
}

void UpdateIteratorWalkVsIndexScan(benchmark::State& state)
{
    Stores& stores = GetStores();
    MetadataBench::RunRatio(
        state, "walk", "raw_index_scan", [&] { benchmark::DoNotOptimize(stores.Walk()); },
        [&] { benchmark::DoNotOptimize(stores.RawScan(false)); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Records));
}

void UpdateIteratorWalkVsIndexScanAndReads(benchmark::State& state)
{
    Stores& stores = GetStores();
    MetadataBench::RunRatio(
        state, "walk", "raw_index_scan_and_reads", [&] { benchmark::DoNotOptimize(stores.Walk()); },
        [&] { benchmark::DoNotOptimize(stores.RawScan(true)); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Records));
}

BENCHMARK(UpdateIteratorWalkVsIndexScan)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateIteratorWalkVsIndexScanAndReads)->Unit(benchmark::kMillisecond);

} // namespace UpdateIteratorBenchLocal
