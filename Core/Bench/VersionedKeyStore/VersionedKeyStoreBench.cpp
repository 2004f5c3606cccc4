// The versioned key store against plain LMDB, in one run: commits of 1, 10 and 100 keys with
// 100-byte values through V3::VersionedKeyStore over the LMDB store inside the checksum layer,
// against raw LMDB write transactions of the same keys and values; and a live range read of
// 100,000 keys through GetIterator against an LMDB cursor scan of the same keys. Each pair runs
// alternately in one loop; the counter "ratio" is our time over the raw time. Both sides order
// their keys as the store does, texts ignoring case.
//
// A commit either writes the same keys again (fresh 0: each key's previous record and its index
// record give way to the new ones, after a read of the key's records) or keys the store has never
// held (fresh 1: a record and an index record per key).

#include "Common/Tuple/Tuple.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "Metadata/AlternatingRatio.h"
#include "VersionedKeyStore/LocalDatabase.h"

#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace VersionedKeyStoreBenchLocal {

constexpr std::uint32_t Node = 5;
constexpr std::uint64_t RangeKeys = 100'000;

Tuple UserKey(const std::string& space, std::uint64_t index)
{
    return MakeTuple(space, index);
}

// A versioned store over LMDB inside the checksum layer, and a plain LMDB environment beside it.
class Stores
{
public:
    Stores()
        : database("versioned-store-bench")
        , raw("versioned-store-bench-raw", &LmdbBench::CompareTupleKeysIgnoringCase)
        , value(MakeTuple(MemRange(valueBytes.data(), valueBytes.size())))
    {
        if (value.GetSize() != 100)
        {
            throw std::logic_error("the value is not 100 bytes");
        }
        V3::VersionedKeyStoreParams storeParams;
        storeParams.keyStore = database.store;
        storeParams.nodeId = Node;
        store = std::make_unique<V3::VersionedKeyStore>(std::move(storeParams));
        mdb_env_set_mapsize(raw.env, std::size_t{1} << 30);
        FillRange();
    }

    // One transaction writing `count` keys: the first of the commit space again, or the next
    // fresh ones.
    void Commit(std::uint64_t count, bool fresh)
    {
        auto batch = store->CreateWriteBatch();
        for (std::uint64_t i = 0; i < count; ++i)
        {
            batch->Put(CommitKey(fresh, storeFresh, i), value);
        }
        store->Commit(batch);
        storeFresh += fresh ? count : 0;
    }

    // The same keys and values in one raw write transaction.
    void RawCommit(std::uint64_t count, bool fresh)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const Tuple key = CommitKey(fresh, rawFresh, i);
            MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
            MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
            mdb_put(txn, raw.dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);
        rawFresh += fresh ? count : 0;
    }

    // Keys and value bytes of the live range read.
    std::uint64_t Read()
    {
        KeyRangeQuery query(TupleRange(UserKey("range", 0), UserKey("range", RangeKeys)));
        std::uint64_t bytes = 0;
        std::uint64_t keys = 0;
        for (auto iterator = store->GetIterator(query); iterator->IsValid(); iterator->MoveNext())
        {
            bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
            ++keys;
        }
        if (keys != RangeKeys)
        {
            throw std::logic_error("the read missed keys");
        }
        return bytes;
    }

    // Keys and value bytes of a cursor scan over the same keys in the plain environment.
    std::uint64_t RawRead() const
    {
        return raw.ScanRange(UserKey("range", 0).GetMemRange(),
                             UserKey("range", RangeKeys).GetMemRange(),
                             [](MDB_txn*, const MDB_val&, const MDB_val&) {});
    }

private:
    static Tuple CommitKey(bool fresh, std::uint64_t freshUsed, std::uint64_t index)
    {
        return fresh ? UserKey("fresh", freshUsed + index) : UserKey("commit", index);
    }

    void FillRange()
    {
        for (std::uint64_t first = 0; first < RangeKeys; first += 10'000)
        {
            auto batch = store->CreateWriteBatch();
            MDB_txn* txn = nullptr;
            mdb_txn_begin(raw.env, nullptr, 0, &txn);
            for (std::uint64_t i = first; i < first + 10'000; ++i)
            {
                const Tuple key = UserKey("range", i);
                batch->Put(key, value);
                MDB_val k{key.GetSize(), const_cast<char*>(key.GetData())};
                MDB_val v{value.GetSize(), const_cast<char*>(value.GetData())};
                mdb_put(txn, raw.dbi, &k, &v, 0);
            }
            store->Commit(batch);
            mdb_txn_commit(txn);
        }
    }

    VersionedStoreBench::LocalDatabase database;
    std::unique_ptr<V3::VersionedKeyStore> store;
    LmdbBench::RawLmdbEnvironment raw;
    // A byte-range element of 97 bytes: 100 bytes with its type and length.
    const std::string valueBytes = std::string(97, 'v');
    Tuple value;
    // The fresh keys each side has written.
    std::uint64_t storeFresh = 0;
    std::uint64_t rawFresh = 0;
};

Stores& GetStores()
{
    static Stores stores;
    return stores;
}

void CommitVsRawTransaction(benchmark::State& state)
{
    Stores& stores = GetStores();
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    MetadataBench::RunRatio(
        state, "commit", "raw_transaction", [&] { stores.Commit(count, fresh); },
        [&] { stores.RawCommit(count, fresh); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void LiveRangeReadVsCursorScan(benchmark::State& state)
{
    Stores& stores = GetStores();
    MetadataBench::RunRatio(
        state, "get_iterator", "raw_cursor_scan", [&] { benchmark::DoNotOptimize(stores.Read()); },
        [&] { benchmark::DoNotOptimize(stores.RawRead()); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RangeKeys));
}

BENCHMARK(CommitVsRawTransaction)
    ->ArgNames({"keys", "fresh"})
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LiveRangeReadVsCursorScan)->Unit(benchmark::kMillisecond);

} // namespace VersionedKeyStoreBenchLocal
