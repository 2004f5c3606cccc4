// The client's whole metadata store over LMDB beside the raw LMDB store, in the same run:
// 100,000 small records committed in batches of 100 and read back by one range, once through the
// store that CreateClientMetaStore assembles (every stage of the client chain, off-line: no hub
// link) and once as the same boxed bytes straight into the key store. The counters give
// nanoseconds per record for both and the store's overhead factor.

#include "MetaStore/LmdbBenchSupport.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"

namespace ClientStoreLmdbBenchLocal {

using namespace LmdbBench;

constexpr std::uint32_t ClientRecordCount = 100000;
constexpr std::uint32_t ClientRecordsPerCommit = 100;

Timings RunClientStore(const Tuple& value)
{
    TemporaryLmdb lmdb;
    Timings timings;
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
            batch->Put(MakeKey(i), value);
        }
        store->Commit(batch);
    }
    timings.commit = NanosecondsPerRecord(start, ClientRecordCount);

    start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (auto iterator =
             store->GetIterator(KeyRangeQuery(TupleRange(MakeKey(0), MakeKey(ClientRecordCount))));
         iterator->IsValid(); iterator->MoveNext())
    {
        bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        ++count;
    }
    timings.read = NanosecondsPerRecord(start, ClientRecordCount);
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
    RunBesideRaw(state, ClientRecordCount, ClientRecordsPerCommit, RunClientStore);
}
BENCHMARK(ClientStoreOverLmdbBesideRawLmdb)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace ClientStoreLmdbBenchLocal
