// The synchroniser's two bulk paths over LMDB beside raw LMDB, in the same run:
// - ApplyData of a 2 MiB batch of hub transactions (sync-time index data, 10 keys a
//   transaction) into a client chain (adapter, checksum, index, view, procedures, client
//   synchroniser, client version, partial values), against mdb_put of the same records in one
//   transaction; the chain without its checksum stage gives the checksum's share;
// - the push's FetchData of 2 MiB of the local sync-time index, against a cursor scan of the same
//   entries.
// The counters give milliseconds per batch and the factors to raw LMDB.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStore/MetaStoreView.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace SynchronizerBenchLocal {

// Builds one deterministic hub batch, shared by both benchmarks, and runs it through a metadata
// store chain and a bare LMDB environment. The apply benchmark feeds the batch's index entries to
// a new chain and puts its records into a new raw environment on each iteration. The fetch
// benchmark commits the same records locally once, copies the resulting index into raw LMDB, then
// times repeated reads of both. Timing is taken by hand around the measured calls, so setup and
// teardown stay out of the counters.
constexpr std::uint64_t BatchBytes = 2 * 1024 * 1024;
constexpr std::uint32_t KeysPerTransaction = 10;
constexpr NodeId ClientNode = 1;
constexpr NodeId WriterNode = 2;

Tuple RecordKey(std::uint32_t transaction, std::uint32_t key)
{
    // The transaction and key numbers make each key unique: transaction 3, key 7 gives ("folder",
    // 3, "file7"). The record count checked after an apply relies on there being no duplicates.
    return MakeTuple(std::string("folder"), transaction, std::string("file") + std::to_string(key));
}

const Tuple& RecordValue()
{
    static const Tuple value = MakeTuple(std::string(120, 'v'));
    return value;
}

// The hub's transactions as index entries, and the records they write.
struct HubBatch
{
    // Runs parallel to records: entries[i] is made from records[i].
    std::vector<BoxedKeyValue> entries;
    std::vector<BoxedKeyValue> records;
    // Hub version of the final transaction, used as the upper end of the range that ApplyHubBatch
    // declares.
    Version last;
};

const HubBatch& GetHubBatch()
{
    // Built on the first call and kept for the whole process. The apply benchmark calls this
    // before it starts a clock, so building the batch is not timed.
    static const HubBatch batch = [] {
        HubBatch made;
        std::uint64_t bytes = 0;
        // The size is tested only between transactions, so the batch ends on a whole transaction
        // and may pass 2 MiB by part of one. CommitLocally depends on the record count being a
        // multiple of KeysPerTransaction.
        for (std::uint32_t transaction = 0; bytes < BatchBytes; ++transaction)
        {
            // Hub versions start at 2: transaction 0 gets hub version (0, 2) and writer time (2,
            // 1), transaction 1 gets (0, 3) and (2, 2). ApplyHubBatch starts its range at the same
            // (0, 2), so the two must change together.
            const Version hubVersion(0, transaction + 2);
            for (std::uint32_t key = 0; key < KeysPerTransaction; ++key)
            {
                BoxedValue value = BoxedValue::FromValue(RecordValue());
                value.SetSTime(hubVersion);
                value.SetMTime(Version(WriterNode, transaction + 1));
                value.SetState(ConstBoxedValue::LiveState);
                BoxedKeyValue record(BoxedKey(KeySpaces::App, RecordKey(transaction, key)),
                                     std::move(value));
                // The entry has to be made before the record is moved into records below.
                made.entries.push_back(
                    SyncTimeIndex::MakeEntry(hubVersion, record.key, record.value));
                bytes += made.entries.back().GetByteSize();
                made.records.push_back(std::move(record));
            }
            made.last = hubVersion;
        }
        return made;
    }();
    return batch;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

MDB_val Val(const ConstTuple& tuple)
{
    // The result borrows the tuple's bytes, which must outlive its use. The cast is needed because
    // MDB_val holds a non-const pointer; a plain mdb_put only reads through it.
    return MDB_val{tuple.GetSize(), const_cast<char*>(tuple.GetData())};
}

// Plain LMDB with the store's flags and key order.
class RawLmdb : public LmdbBench::RawLmdbEnvironment
{
public:
    RawLmdb()
        : RawLmdbEnvironment("sync-bench")
    {}

    void PutAll(const std::vector<BoxedKeyValue>& pairs)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        for (const BoxedKeyValue& pair : pairs)
        {
            MDB_val key = Val(pair.key.GetBoxedKey());
            MDB_val value = Val(pair.value.GetBoxedValue());
            mdb_put(txn, dbi, &key, &value, 0);
        }
        // The commit falls inside the caller's timed span, so raw LMDB's figure includes it as
        // well as the puts.
        mdb_txn_commit(txn);
    }

    std::uint64_t Scan()
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, dbi, &cursor);
        MDB_val key;
        MDB_val value;
        std::uint64_t bytes = 0;
        // Any non-zero code ends the walk, normally MDB_NOTFOUND after the last entry. An empty
        // database gives 0 bytes.
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
        {
            bytes += key.mv_size + value.mv_size;
        }
        mdb_cursor_close(cursor);
        // A read-only transaction has nothing to commit, so aborting it just releases the reader.
        // Its cursor is closed first.
        mdb_txn_abort(txn);
        return bytes;
    }
};

// A client store over a fresh LMDB store.
class ClientChain
{
public:
    explicit ClientChain(bool withChecksum)
        : folder(LmdbBench::FreshFolder("sync-bench"))
        , keyStore(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>()))
    {
        keyStore->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, ClientNode, nullptr));
        const Logger log("Bench");
        store->AddStage(std::make_shared<MetaStoreAdapter>(log, keyStore, false));
        if (withChecksum)
        {
            MetaStoreHashParams hash;
            hash.startWithEmptyMetadata = true;
            // Throwing here makes reported corruption an error instead of letting the run go on to
            // produce figures.
            hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& text) {
                throw std::runtime_error(text);
            };
            store->AddStage(std::make_shared<MetaStoreHash>(log, std::move(hash)));
        }
        store->AddStage(std::make_shared<MetaStoreIndex>(log));
        store->AddStage(std::make_shared<MetaStoreView>(log));
        store->AddStage(std::make_shared<MetaStoreProcedure>(log));
        store->AddStage(std::make_shared<ClientSynchronizer>(log, ClientNode, nullptr));
        store->AddStage(std::make_shared<ClientMetaStoreVersion>(log, ClientNode));
        store->AddStage(std::make_shared<MetaStorePartialValues>(log));
        // Linking comes after the last AddStage and before Open, so the chain is complete when it
        // starts.
        store->LinkStages();
        store->Open();
    }
    ~ClientChain()
    {
        // Teardown runs from the top down: the store is closed and destroyed while the key store
        // under it is still open, and the folder is removed once the key store is closed.
        store->Close();
        store.reset();
        keyStore->Close();
        boost::filesystem::remove_all(folder);
    }
    ClientChain(const ClientChain&) = delete;
    ClientChain& operator=(const ClientChain&) = delete;

    void ApplyHubBatch()
    {
        const HubBatch& batch = GetHubBatch();
        std::size_t next = 0;
        // The generator hands out the entries in order by value, then an empty pair once they run
        // out. The shared batch stays unchanged and can be applied to the next chain. It captures
        // next by reference, so next is declared before the iterator and outlives it.
        auto entries = std::make_unique<StagePersistentIterator>(
            [&batch, &next] {
                return next < batch.entries.size() ? batch.entries[next++] : BoxedKeyValue();
            },
            nullptr);
        StageKeyRangeData data(SyncTimeIndex::MakeRange(Version(0, 2), batch.last),
                               std::move(entries), Tuple());
        store->ApplyData(&data, StageStoreTime{Version(), batch.last, 0});
    }

    // Local commits of the batch's records, each transaction its own commit.
    void CommitLocally()
    {
        const HubBatch& batch = GetHubBatch();
        for (std::size_t first = 0; first < batch.records.size(); first += KeysPerTransaction)
        {
            const auto write = store->CreateWriteBatch();
            // There is no bounds check against the end of records, since the batch holds whole
            // transactions. With first = 20 this writes records 20 to 29.
            for (std::size_t index = first; index < first + KeysPerTransaction; ++index)
            {
                // Only the key and plain value are passed on; the hub and writer versions stored
                // in the batch's records are not used here.
                write->Put(batch.records[index].key.GetKey(), RecordValue());
            }
            store->Commit(write);
        }
    }

    // Returns the key and value bytes visited, the same sum that RawLmdb::Scan makes. With a copy
    // vector it also appends the entries; the timed calls pass none, so copying is not measured.
    std::uint64_t FetchLocalIndex(std::vector<BoxedKeyValue>* copy = nullptr)
    {
        FetchQuery query(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex));
        // FetchData is called once, with no loop for a remainder, so the limit is 4 MiB, twice the
        // batch's target size.
        query.maxSize = BatchBytes * 2;
        const FetchResult result = store->FetchData(query);
        std::uint64_t bytes = 0;
        // The iterator is a raw pointer obtained from result, which must stay alive until the loop
        // ends.
        for (StageIterator* entry = result.data.GetData(); entry->IsValid(); entry->MoveNext())
        {
            bytes += entry->GetKey().GetBoxedKey().GetSize() +
                     entry->GetValue().GetBoxedValue().GetSize();
            if (copy != nullptr)
            {
                copy->emplace_back(entry->GetKey(), entry->GetValue());
            }
        }
        return bytes;
    }

    std::uint64_t CountRecords()
    {
        std::uint64_t count = 0;
        // The bounds are the lowest and highest possible first elements, so the range does not
        // depend on the "folder" prefix.
        for (auto iterator = store->GetIterator(KeyRangeQuery(
                 TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
             iterator->IsValid(); iterator->MoveNext())
        {
            ++count;
        }
        return count;
    }

private:
    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> keyStore;
    std::unique_ptr<MetaStore> store;
};

void ApplyHubBatchBesideRawLmdb(benchmark::State& state)
{
    const HubBatch& batch = GetHubBatch();
    double raw = 0;
    double chain = 0;
    double withoutChecksum = 0;
    for (auto _ : state)
    {
        {
            // The inner scope destroys the raw environment before a client chain is built. Its
            // teardown comes after the clock is read.
            RawLmdb lmdb;
            const auto start = std::chrono::steady_clock::now();
            lmdb.PutAll(batch.records);
            raw += MillisecondsSince(start);
        }
        for (const bool checksum : {true, false})
        {
            ClientChain client(checksum);
            const auto start = std::chrono::steady_clock::now();
            client.ApplyHubBatch();
            (checksum ? chain : withoutChecksum) += MillisecondsSince(start);
            // Checked after the time is taken. The apply received index entries only, so a
            // matching count shows that a record came out for each of them.
            if (client.CountRecords() != batch.records.size())
            {
                throw std::runtime_error("the apply lost records");
            }
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(batch.entries.size());
    state.counters["rawMs"] = raw / runs;
    state.counters["chainMs"] = chain / runs;
    // Both are totals over the same iterations, so the iteration count cancels out: 60 ms against
    // 20 ms gives 3.
    state.counters["factorToRaw"] = chain / raw;
    // The fraction of the full chain's time that goes away without the checksum stage: 50 ms with
    // it and 40 ms without gives (50 - 40) / 50 = 0.2.
    state.counters["checksumShare"] = (chain - withoutChecksum) / chain;
}

void FetchLocalIndexBesideRawLmdb(benchmark::State& state)
{
    ClientChain client(true);
    client.CommitLocally();
    std::vector<BoxedKeyValue> entries;
    // This untimed fetch supplies the raw side's data, so both sides read the same entries.
    client.FetchLocalIndex(&entries);
    RawLmdb lmdb;
    lmdb.PutAll(entries);
    double raw = 0;
    double chain = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // DoNotOptimize keeps the otherwise unused byte count, and the work behind it, from being
        // optimised away.
        benchmark::DoNotOptimize(lmdb.Scan());
        raw += MillisecondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(client.FetchLocalIndex());
        chain += MillisecondsSince(start);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries.size());
    state.counters["rawMs"] = raw / runs;
    state.counters["chainMs"] = chain / runs;
    state.counters["factorToRaw"] = chain / raw;
}

// A fixed iteration count spares the library its trial runs to choose one, each of which would
// repeat the setup in the function body.
BENCHMARK(ApplyHubBatchBesideRawLmdb)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FetchLocalIndexBesideRawLmdb)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace SynchronizerBenchLocal
