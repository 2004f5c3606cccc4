// Durable small commits into a growing store, as a file create makes them: four new records at
// places of their own in the key space, committed and flushed, on the temporary folder's disk.
// The LMDB store and plain LMDB (mdb_txn_commit, then mdb_env_sync) take turns, commit by
// commit, so that both see the same disk. "xRaw" is the store's time a commit over plain LMDB's
// (means of the fastest 95% of each); the bound is 1.0. Plain LMDB writes past the end of its file
// on about one in six of these commits, and each such sync also commits the file's new size to the
// file system's journal (about 310 us against 195 us on the disk it was measured on).

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace DurableCommitBenchLocal {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t RecordsPerCommit = 4;
// Records both hold before the timed commits: a tree of three levels, about 6 MiB.
constexpr std::uint32_t PrefilledRecords = 20000;
const std::string Value(200, 'v');

std::string KeyOf(std::uint32_t n)
{
    Tuple key;
    key.Append(TupleElement::FromUInt8(1));
    // Spread over the key space: each record of a commit lands on a leaf of its own.
    key.Append(TupleElement::FromUInt32(n * 2654435761u));
    key.Append(TupleElement::FromString("entry"));
    return std::string(key.GetData(), key.GetSize());
}

class Store : private LmdbBench::FreshLmdbStore
{
public:
    Store()
        : FreshLmdbStore("durable-commit-bench")
    {}

    void Commit(std::uint32_t first, std::uint32_t count)
    {
        auto batch = store.CreateWriteBatch();
        for (std::uint32_t n = first; n < first + count; ++n)
        {
            const std::string key = KeyOf(n);
            batch->Put(MemRange(key.data(), key.size()), MemRange(Value.data(), Value.size()));
        }
        store.CommitWrites(batch);
        store.Flush();
    }
};

class Raw : public LmdbBench::RawLmdbEnvironment
{
public:
    Raw()
        : RawLmdbEnvironment("durable-commit-bench-raw")
    {}

    void Commit(std::uint32_t first, std::uint32_t count)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        for (std::uint32_t n = first; n < first + count; ++n)
        {
            std::string key = KeyOf(n);
            MDB_val k{key.size(), key.data()};
            MDB_val v{Value.size(), const_cast<char*>(Value.data())};
            mdb_put(txn, dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);
        mdb_env_sync(env, 1);
    }
};

// The mean of the fastest 95% of the times: the disk of a shared machine now and then takes
// milliseconds over one sync, which would swamp what a quarter of the commits pay.
double TrimmedMeanMicroseconds(std::vector<Clock::duration> times)
{
    std::sort(times.begin(), times.end());
    times.resize(std::max<std::size_t>(1, times.size() * 95 / 100));
    Clock::duration sum{};
    for (const Clock::duration time : times)
    {
        sum += time;
    }
    return std::chrono::duration<double, std::micro>(sum).count() /
           static_cast<double>(times.size());
}

void GrowingDurableCommits(benchmark::State& state)
{
    Store store;
    Raw raw;
    store.Commit(0, PrefilledRecords);
    raw.Commit(0, PrefilledRecords);
    std::uint32_t next = PrefilledRecords;
    std::vector<Clock::duration> storeTimes, rawTimes;
    for (auto _ : state)
    {
        auto start = Clock::now();
        store.Commit(next, RecordsPerCommit);
        storeTimes.push_back(Clock::now() - start);
        start = Clock::now();
        raw.Commit(next, RecordsPerCommit);
        rawTimes.push_back(Clock::now() - start);
        next += RecordsPerCommit;
    }
    const double storeMean = TrimmedMeanMicroseconds(storeTimes);
    const double rawMean = TrimmedMeanMicroseconds(rawTimes);
    state.counters["storeUsPerCommit"] = storeMean;
    state.counters["rawUsPerCommit"] = rawMean;
    state.counters["xRaw"] = storeMean / rawMean;
    state.counters["xRawToBound"] = storeMean / rawMean / 1.0;
}
BENCHMARK(GrowingDurableCommits)->Iterations(3000)->Unit(benchmark::kMillisecond);

} // namespace DurableCommitBenchLocal
