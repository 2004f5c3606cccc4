// What a small write costs in the batches a metadata or cache commit builds: a checksum-guarded
// batch over an LMDB store's batch, with a few tuple keys (each stated with its old value), built
// and committed. Reports the heap allocations of one batch per entry besides the time.

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatch.h"
#include "Support/Allocations/AllocationCounter.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace WriteBatchBenchLocal {

MemRange Bytes(const std::string& text)
{
    return MemRange(text.data(), text.size());
}

// Keys shaped as metadata records: a prefix, a node number, a name.
std::vector<std::string> MakeKeys(std::size_t count)
{
    std::vector<std::string> keys;
    for (std::size_t n = 0; n < count; ++n)
    {
        Tuple key;
        key.Append(TupleElement::FromUInt8(3));
        key.Append(TupleElement::FromUInt64(1000 + n));
        key.Append(TupleElement::FromString("record-name-" + std::to_string(n)));
        keys.emplace_back(key.GetData(), key.GetSize());
    }
    return keys;
}

class Fixture : public LmdbBench::FreshLmdbStore
{
public:
    Fixture()
        : FreshLmdbStore("write-batch-bench")
    {}
};

// Every entry a put stating the key's old value, as an update of existing records does; the last
// key is put twice and one key deleted, as a write that replaces and drops records does.
void ConsistentBatchBuildAndCommit(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> keys = MakeKeys(count);
    const std::string value(48, 'v');
    const std::string oldValue(48, 'o');
    Fixture fixture;
    std::uint64_t allocations = 0;
    std::uint64_t entries = 0;
    for (auto _ : state)
    {
        const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
        auto batch = std::make_shared<V3::ConsistentWriteBatch>(fixture.store.CreateWriteBatch(),
                                                                fixture.store.GetComparator());
        for (const auto& key : keys)
        {
            batch->Put(Bytes(key), Bytes(value), Bytes(oldValue));
        }
        batch->Put(Bytes(keys.back()), Bytes(oldValue), Bytes(oldValue));
        batch->Delete(Bytes(keys.front()), Bytes(oldValue));
        fixture.store.CommitWrites(batch->GetWriteBatch());
        batch.reset();
        allocations += ActorsTest::AllocationsOnThisThread() - before;
        entries += count + 2;
    }
    state.counters["allocs/entry"] =
        static_cast<double>(allocations) / static_cast<double>(entries);
    state.counters["allocs/batch"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

BENCHMARK(ConsistentBatchBuildAndCommit)->Arg(4)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace WriteBatchBenchLocal
