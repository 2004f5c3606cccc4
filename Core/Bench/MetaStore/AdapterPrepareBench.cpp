// The adapter's prepare of the sets a file create commits, over LMDB holding 100,000 records,
// beside the key store's own point reads of the same keys in the same run: each set holds a
// stored key of a folder's listing and a new node's key (not stored) far after it, with 1,000s of
// records between, and a key of another space. "xPointReads" is the prepare's time over that of
// a snapshot and a point read per key, which is all a prepare needs; its bound is 1.5.

#include "MetaStore/LmdbBenchSupport.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace AdapterPrepareBenchLocal {

using namespace LmdbBench;

constexpr std::uint32_t StoredRecords = 100000;
constexpr std::uint32_t SetsPerRound = 2000;

using Clock = std::chrono::steady_clock;

BoxedKey ListingKey(std::uint32_t index)
{
    return BoxedKey(KeySpaces::App, MakeKey(index % 100));
}

BoxedKey NewNodeKey(std::uint32_t index)
{
    return BoxedKey(KeySpaces::App, MakeTuple(std::string("node"), index));
}

BoxedKey RangeKey(std::uint32_t index)
{
    return BoxedKey(KeySpaces::CacheRange, MakeTuple(index));
}

MetaStoreUpdates CreateSet(std::uint32_t index)
{
    const BoxedValue value = BoxedValue::FromValue(MakeTuple(std::string(48, 'n')));
    MetaStoreUpdates set;
    set.AddPut(ListingKey(index), BoxedValue(value));
    set.AddPut(NewNodeKey(index), BoxedValue(value));
    set.AddPut(RangeKey(index), BoxedValue(value));
    return set;
}

void SparseCreatePrepares(benchmark::State& state)
{
    TemporaryLmdb lmdb;
    {
        const Tuple value = MakeTuple(std::string(48, 'v'));
        for (std::uint32_t first = 0; first < StoredRecords; first += 1000)
        {
            const auto batch = lmdb.store->CreateWriteBatch();
            for (std::uint32_t i = first; i < first + 1000; ++i)
            {
                const BoxedKey key(KeySpaces::App, MakeKey(i));
                batch->Put(key.GetBoxedKey().GetMemRange(), value.GetMemRange());
            }
            lmdb.store->CommitWrites(batch);
        }
    }
    MetaStoreAdapter adapter(Logger("AdapterPrepareBench"), lmdb.store, false);
    Clock::duration prepareTime{}, rawTime{};
    std::uint64_t found = 0, rawFound = 0, sets = 0;
    std::uint32_t next = 0;
    for (auto _ : state)
    {
        std::vector<MetaStoreUpdates> round;
        round.reserve(SetsPerRound);
        for (std::uint32_t i = 0; i < SetsPerRound; ++i)
        {
            round.push_back(CreateSet(next + i));
        }
        auto start = Clock::now();
        for (MetaStoreUpdates& set : round)
        {
            adapter.PrepareUpdates({&set});
            for (const MetaStoreUpdate& update : set)
            {
                found += update.previous.has_value();
            }
        }
        prepareTime += Clock::now() - start;

        start = Clock::now();
        MutableBuffer copy;
        for (std::uint32_t i = 0; i < SetsPerRound; ++i)
        {
            std::unique_ptr<SnapshotHandle> snapshot = lmdb.store->CreateSnapshot();
            for (const BoxedKey& key :
                 {ListingKey(next + i), NewNodeKey(next + i), RangeKey(next + i)})
            {
                rawFound +=
                    lmdb.store->TryGet(key.GetBoxedKey().GetMemRange(), &copy, snapshot.get())
                        .has_value();
            }
            lmdb.store->ReleaseSnapshot(std::move(snapshot));
        }
        rawTime += Clock::now() - start;
        next += SetsPerRound;
        sets += SetsPerRound;
    }
    if (found != rawFound)
    {
        state.SkipWithError("the prepare found other values than the point reads");
        return;
    }
    const auto perSet = [sets](Clock::duration elapsed) {
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
               static_cast<double>(sets);
    };
    state.counters["prepareNsPerSet"] = perSet(prepareTime);
    state.counters["pointReadsNsPerSet"] = perSet(rawTime);
    const double ratio = std::chrono::duration<double>(prepareTime).count() /
                         std::chrono::duration<double>(rawTime).count();
    state.counters["xPointReads"] = ratio;
    state.counters["xPointReadsToBound"] = ratio / 1.5;
}
BENCHMARK(SparseCreatePrepares)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace AdapterPrepareBenchLocal
