// A procedure's answer beside a plain copy of the same records: copying 1000 records into a
// vector, against adding them as one range through the stage host (limits and accounting) and
// through the tuple-level host (unwrapping the store's read-path iterator and the fetch filter).

#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/StageProcHost.h"
#include "MetaStore/MetaStore/MetaStoreProcHost.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ProcedureHostBenchLocal {

// Must stay above zero, since both AddResult benchmarks take front() and back() of the records to
// form their range.
constexpr std::uint32_t RecordCount = 1000;
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

// Builds the input that the three benchmarks share in shape. Indexes rise from 0 to 999, so
// front() holds the key ("folder", 0) and back() the key ("folder", 999), which the callers use as
// the ends of their range.
std::vector<BoxedKeyValue> MakeRecords()
{
    std::vector<BoxedKeyValue> records;
    for (std::uint32_t i = 0; i < RecordCount; ++i)
    {
        BoxedKeyValue record = BoxedKeyValue::Make(
            KeySpaces::App, MakeTuple(std::string("folder"), i), MakeTuple(std::string(64, 'v')));
        record.value.SetSTime(Version(0, i));
        records.push_back(std::move(record));
    }
    return records;
}

// Walks a vector it holds only by reference, so the vector must outlive the iterator and must not
// change meanwhile. A new iterator already stands on the first record. GetKey and GetValue index
// without a check and need IsValid() to be true first.
class VectorIterator : public StageIterator
{
public:
    explicit VectorIterator(const std::vector<BoxedKeyValue>& records)
        : records(records)
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override { return records[position].key; }
    ConstBoxedValue GetValue() const override { return records[position].value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool) override {}

private:
    const std::vector<BoxedKeyValue>& records;
    std::size_t position = 0;
};

// Fills the store argument of MetaStoreProcHost. Creating a batch, committing or reading throws,
// so a run that touched the store would fail instead of adding store work to the measured time.
class NoStore : public TupleKeyStoreWrapper
{
public:
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Commit(std::shared_ptr<TupleWriteBatch>) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery&) const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Flush() override {}
    TupleKeyStore* GetWrappedStore() const override { return nullptr; }
};

// Implements both procedure interfaces, so that one object can be passed for both arguments of the
// host.
class NoNestedCalls : public MetaStoreStoredProc, public RemoteMetaStoreStoredProc
{
public:
    MetaStoreProcResult InvokeProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
};

const Logger& BenchLogger()
{
    // Built on the first call only and kept until the program ends, so the reference handed to
    // each host stays valid.
    static const Logger logger("MetaStore.Procedure");
    return logger;
}

void RawRecordCopy(benchmark::State& state)
{
    const std::vector<BoxedKeyValue> records = MakeRecords();
    for (auto _ : state)
    {
        VectorIterator source(records);
        // Starts empty in each iteration without reserving, so the time includes the vector's
        // regrowth and its destruction.
        std::vector<BoxedKeyValue> copy;
        for (source.MoveFirst(); source.IsValid(); source.MoveNext())
        {
            copy.emplace_back(source.GetKey(), source.GetValue());
        }
        benchmark::DoNotOptimize(copy.data());
    }
    // Counts records instead of passes: 3 iterations report 3000 items, which makes the rates of
    // the three benchmarks comparable.
    state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(RawRecordCopy);

void StageHostAddResult(benchmark::State& state)
{
    const std::vector<BoxedKeyValue> records = MakeRecords();
    const BoxedRange range(BoxedKey(records.front().key), BoxedKey(records.back().key));
    for (auto _ : state)
    {
        VectorIterator source(records);
        // A new host for each pass, so nothing added in one iteration counts towards the next. Its
        // construction is part of the measured time.
        StageProcHost host(BenchLogger(), Unlimited, Unlimited, Unlimited);
        benchmark::DoNotOptimize(host.AddResult(range, range.begin, &source, true, false));
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(StageHostAddResult);

void TupleHostAddResult(benchmark::State& state)
{
    const std::vector<BoxedKeyValue> records = MakeRecords();
    const TupleRange range(records.front().key.GetKey(), records.back().key.GetKey());
    NoNestedCalls nested;
    for (auto _ : state)
    {
        // The adapter owns the vector iterator, while the records stay outside the loop and
        // outlive both.
        UnboxedTupleIteratorAdapter readPath(std::make_unique<VectorIterator>(records));
        StageProcHost context(BenchLogger(), Unlimited, Unlimited, Unlimited);
        // Takes a plain pointer to context, which is declared first and so is destroyed after this
        // host. Allocating the store stub is timed too.
        MetaStoreProcHost host(&context, std::make_unique<NoStore>(), &nested, &nested,
                               Version(0, 10));
        benchmark::DoNotOptimize(host.AddResult(range, range.begin, &readPath, true, false));
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}
BENCHMARK(TupleHostAddResult);

} // namespace ProcedureHostBenchLocal
