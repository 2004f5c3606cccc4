// The client's whole metadata store over LMDB beside the raw LMDB store, in the same run:
// 100,000 small records committed in batches of 100 and read back by one range, once through the
// store that CreateClientMetaStore assembles (every stage of the client chain, off-line: no hub
// link) and once as the same boxed bytes straight into the key store. The counters give
// nanoseconds per record for both and the store's overhead factor.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/KeyRangeQuery.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t ClientRecordCount = 100000;
constexpr std::uint32_t ClientRecordsPerCommit = 100;

Tuple ClientBenchKey(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index, std::string("file.txt"));
}

double NanosecondsPerClientRecord(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           ClientRecordCount;
}

// A fresh LMDB store in its own temporary folder, removed afterwards.
class ClientBenchLmdb
{
public:
    ClientBenchLmdb()
        : folder(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("client-store-bench-%%%%-%%%%"))
        , store(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>()))
    {
        store->Open(folder, PersistentKeyStore::ResourcePolicy::CleanUp);
    }
    ~ClientBenchLmdb()
    {
        store->Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> store;
};

struct ClientTimings
{
    double commit = 0;
    double read = 0;
};

ClientTimings RunRawLmdb(const Tuple& value)
{
    ClientBenchLmdb lmdb;
    ClientTimings timings;
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t first = 0; first < ClientRecordCount; first += ClientRecordsPerCommit)
    {
        const auto batch = lmdb.store->CreateWriteBatch();
        for (std::uint32_t i = first; i < first + ClientRecordsPerCommit; ++i)
        {
            const BoxedKey key(KeySpaces::App, ClientBenchKey(i));
            batch->Put(key.GetBoxedKey().GetMemRange(), value.GetMemRange());
        }
        lmdb.store->CommitWrites(batch);
    }
    timings.commit = NanosecondsPerClientRecord(start);

    start = std::chrono::steady_clock::now();
    const BoxedKey begin(KeySpaces::App, ClientBenchKey(0));
    const BoxedKey end(KeySpaces::App, ClientBenchKey(ClientRecordCount));
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (auto iterator =
             lmdb.store->GetIterator(KeyRange{MutableBuffer(begin.GetBoxedKey().GetMemRange()),
                                              MutableBuffer(end.GetBoxedKey().GetMemRange())});
         iterator->IsValid(); iterator->MoveNext())
    {
        bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        ++count;
    }
    timings.read = NanosecondsPerClientRecord(start);
    benchmark::DoNotOptimize(bytes);
    if (count != ClientRecordCount)
    {
        throw std::runtime_error("raw read-back lost records");
    }
    return timings;
}

ClientTimings RunClientStore(const Tuple& value)
{
    ClientBenchLmdb lmdb;
    ClientTimings timings;
    MetaStoreHashParams hash;
    hash.startWithEmptyMetadata = true;
    hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
        throw std::runtime_error("checksum: " + message);
    };
    std::unique_ptr<MetaStore> store =
        CreateClientMetaStore(ClientMetaStoreParams(lmdb.store, 1, nullptr, hash));
    store->Open();
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t first = 0; first < ClientRecordCount; first += ClientRecordsPerCommit)
    {
        const auto batch = store->CreateWriteBatch();
        for (std::uint32_t i = first; i < first + ClientRecordsPerCommit; ++i)
        {
            batch->Put(ClientBenchKey(i), value);
        }
        store->Commit(batch);
    }
    timings.commit = NanosecondsPerClientRecord(start);

    start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (auto iterator = store->GetIterator(
             KeyRangeQuery(TupleRange(ClientBenchKey(0), ClientBenchKey(ClientRecordCount))));
         iterator->IsValid(); iterator->MoveNext())
    {
        bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        ++count;
    }
    timings.read = NanosecondsPerClientRecord(start);
    benchmark::DoNotOptimize(bytes);
    store->Close();
    if (count != ClientRecordCount)
    {
        throw std::runtime_error("client store read-back lost records: " + std::to_string(count));
    }
    return timings;
}

void ClientStoreOverLmdbBesideRawLmdb(benchmark::State& state)
{
    const Tuple value = MakeTuple(std::string(48, 'v'));
    ClientTimings raw;
    ClientTimings store;
    for (auto _ : state)
    {
        const ClientTimings rawRun = RunRawLmdb(value);
        const ClientTimings storeRun = RunClientStore(value);
        raw.commit += rawRun.commit;
        raw.read += rawRun.read;
        store.commit += storeRun.commit;
        store.read += storeRun.read;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["rawCommitNsPerRecord"] = raw.commit / runs;
    state.counters["storeCommitNsPerRecord"] = store.commit / runs;
    state.counters["commitOverheadFactor"] = store.commit / raw.commit;
    state.counters["rawReadNsPerRecord"] = raw.read / runs;
    state.counters["storeReadNsPerRecord"] = store.read / runs;
    state.counters["readOverheadFactor"] = store.read / raw.read;
    state.SetItemsProcessed(state.iterations() * ClientRecordCount * 2);
}
BENCHMARK(ClientStoreOverLmdbBesideRawLmdb)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
