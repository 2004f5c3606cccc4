// Building and parsing forward-entry values of realistic sizes against memcpy of the same bytes,
// each pair run alternately in one loop. Counters: "ratio" is the helper's time divided by
// memcpy's (1.0 = as fast as copying the bytes), "allocs_per_op" the heap allocations of one
// helper call (counted through the global operator new of this binary).

#include "Common/FileSpace/KeyStackVersion.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/KvHelpers/FwdKvHelper.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace FwdValueBenchLocal {

std::atomic<std::uint64_t> allocations{0};

} // namespace FwdValueBenchLocal

[[gnu::noinline]] void* operator new(std::size_t size)
{
    FwdValueBenchLocal::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
    {
        return block;
    }
    throw std::bad_alloc();
}

// The library's operator delete releases with free, which matches the malloc above.

namespace FwdValueBenchLocal {

// A directory entry as the metadata managers write it: a 28-character name encrypted with its
// 12-byte IV, and wrapped 32-byte keys with their IVs.
struct Entry
{
    Entry() { SetCurrentKeyStackVersion(KeyStackVersion::V3); }

    std::string encryptedName = std::string(40, 'n');
    std::string cryptoKey = std::string(44, 'k');
    std::string bwdCryptoKey = std::string(44, 'b');
    std::string bwdChainKey = std::string(44, 'c');
    FwdValueParams params{MemRange(encryptedName.data(), encryptedName.size()),
                          LinkId(NodeId(9u), 5),
                          FileId(NodeId(7u), 1234567),
                          2,
                          MemRange(cryptoKey.data(), cryptoKey.size()),
                          MemRange(bwdCryptoKey.data(), bwdCryptoKey.size()),
                          MemRange(bwdChainKey.data(), bwdChainKey.size()),
                          MemRange(),
                          false};
    FwdKvHelper helper;
};

// The helper call against memcpy, with the helper's allocations per call.
template <typename HelperCall, typename RawCall>
void RunRatio(benchmark::State& state, HelperCall helperCall, RawCall rawCall)
{
    MetadataBench::RunRatio(state, "helper", "memcpy", helperCall, rawCall, &allocations);
}

void MakeValue(benchmark::State& state)
{
    Entry entry;
    const std::size_t size = entry.helper.MakeValue(entry.params).GetSize();
    std::vector<char> source(size, 'x');
    std::vector<char> target(size);
    RunRatio(
        state,
        [&] {
            Tuple value = entry.helper.MakeValue(entry.params);
            benchmark::DoNotOptimize(value.GetData());
        },
        [&] {
            std::memcpy(target.data(), source.data(), size);
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
}

void ParseAllFields(benchmark::State& state)
{
    Entry entry;
    const Tuple value = entry.helper.MakeValue(entry.params);
    MutableBuffer name;
    LinkId link;
    FileId id;
    std::uint8_t type = 0;
    MutableBuffer cryptoKey;
    std::optional<MutableBuffer> bwdCryptoKey;
    MutableBuffer chainKey;
    MutableBuffer linkTarget;
    bool shared = false;
    FwdEntryCryptoFields fields(&name, &id, &type, &cryptoKey, &bwdCryptoKey, &chainKey,
                                &linkTarget, &shared);
    fields.linkId = &link;
    std::vector<char> target(value.GetSize());
    RunRatio(
        state,
        [&] {
            entry.helper.ParseValue(value, fields);
            benchmark::DoNotOptimize(name.GetBegin());
        },
        [&] {
            std::memcpy(target.data(), value.GetData(), value.GetSize());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
}

void ParseNameOnly(benchmark::State& state)
{
    Entry entry;
    const Tuple value = entry.helper.MakeValue(entry.params);
    MutableBuffer name;
    const FwdEntryFields fields(&name, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> target(entry.encryptedName.size());
    RunRatio(
        state,
        [&] {
            entry.helper.ParseValue(value, fields);
            benchmark::DoNotOptimize(name.GetBegin());
        },
        [&] {
            std::memcpy(target.data(), entry.encryptedName.data(), target.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
}

BENCHMARK(MakeValue);
BENCHMARK(ParseAllFields);
BENCHMARK(ParseNameOnly);

} // namespace FwdValueBenchLocal
