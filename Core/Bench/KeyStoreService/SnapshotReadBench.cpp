// A snapshot read of 100,000 keys through the snapshot merge iterator, against the versioned key
// store's live iterator over the same range, in one run. The local database is LMDB inside the
// checksum layer; every live record is covered by the snapshot read, and each snapshot of the
// chain keeps a value for one key in 20 (the snapshot read returns those kept values in place of
// the live ones). Chains of 0 (the merge over the live records alone), 1, 5 and 20 snapshots.
// The counter "ratio" is the merge's time over the live iterator's (1.0 = as fast).

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "Metadata/AlternatingRatio.h"
#include "VersionedKeyStore/LocalDatabase.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SnapshotReadBenchLocal {

constexpr std::uint32_t KeyCount = 100'000;
constexpr std::uint32_t MaxChain = 20;
constexpr std::uint32_t KeptEvery = 20;

Tuple UserKey(std::uint32_t index)
{
    return MakeTuple(std::uint8_t{9}, index, std::string("name") + std::to_string(index));
}

// The snapshots 1..MaxChain all stand after every live record; a read of snapshot 1 with a chain
// of n consults snapshots 1..n.
class BenchSnapshots final : public V3::SnapshotKeyStoreInternal
{
public:
    explicit BenchSnapshots(V3::ConsistentKeyStoreBase& store)
        : store(store)
    {}

    VersionVector GetSnapshotVersion(std::uint32_t) const override
    {
        return VersionVector{Version(0, KeyCount + 1)};
    }
    std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t) const override
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t id = 1; id <= chainLength; ++id)
        {
            chain.push_back(id);
        }
        return chain;
    }
    std::unique_ptr<KeyStoreIterator> GetInnerIterator(const KeyRange& range) const override
    {
        return store.GetIterator(range);
    }
    std::shared_ptr<KeyComparator> GetComparator() const override
    {
        return store.GetComparator();
    }

    std::uint32_t chainLength = 0;

private:
    V3::ConsistentKeyStoreBase& store;
};

// The live records of every key and the kept records of every snapshot, written once.
class Records
{
public:
    Records()
        : database("snapshot-read-bench")
    {
        const std::string value(64, 'v');
        auto batch = database.store->CreateWriteBatch();
        for (std::uint32_t index = 0; index < KeyCount; ++index)
        {
            const Tuple key = UserKey(index);
            const Version version(0, index + 1);
            const Tuple live = V3::MakeRecordKey(V3::RecordKind::Live, key, version, version);
            batch->Put(live.GetMemRange(), MakeTuple(value).GetMemRange(), std::nullopt);
            for (std::uint32_t id = 1; id <= MaxChain; ++id)
            {
                if (index % KeptEvery == id % KeptEvery)
                {
                    const Tuple kept =
                        MakeTuple(std::uint8_t{3}, id, key, version, version, std::uint8_t{1});
                    batch->Put(kept.GetMemRange(), MakeTuple(std::string(64, 'k')).GetMemRange(),
                               std::nullopt);
                }
            }
        }
        database.store->CommitWrites(batch);
        V3::VersionedKeyStoreParams params;
        params.keyStore = database.store;
        params.nodeId = 7;
        live = std::make_unique<V3::VersionedKeyStore>(std::move(params));
        query = KeyRangeQuery(TupleRange(MakeTuple(std::uint8_t{9}, TupleElement::Min()),
                                         MakeTuple(std::uint8_t{9}, TupleElement::Max())));
        query.snapshotId = 1;
    }

    VersionedStoreBench::LocalDatabase database;
    std::unique_ptr<V3::VersionedKeyStore> live;
    KeyRangeQuery query;
};

Records& GetRecords()
{
    static Records records;
    return records;
}

// Keys and value bytes walked.
std::uint64_t Walk(TupleIterator& iterator)
{
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        bytes += iterator.GetKey().GetSize() + iterator.GetValue().GetSize();
        ++count;
    }
    if (count != KeyCount)
    {
        throw std::logic_error("the read missed keys");
    }
    return bytes;
}

void SnapshotRead(benchmark::State& state)
{
    Records& records = GetRecords();
    BenchSnapshots snapshots(*records.database.store);
    snapshots.chainLength = static_cast<std::uint32_t>(state.range(0));
    MetadataBench::RunRatio(
        state, "merge", "live",
        [&] {
            V3::SnapshotIterator merge(&snapshots, records.query);
            benchmark::DoNotOptimize(Walk(merge));
        },
        [&] {
            const auto iterator = records.live->GetIterator(records.query);
            benchmark::DoNotOptimize(Walk(*iterator));
        });
}

BENCHMARK(SnapshotRead)->Arg(0)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace SnapshotReadBenchLocal
