// Versions and file ids beside the raw operations they stand for; compare the pairs' times for
// the ratio.
#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace VersionBenchLocal {

// The wide stored form written by hand: two little-endian memcpy calls.
void RawVersionStore(benchmark::State& state)
{
    std::vector<char> destination(12);
    std::uint64_t counter = 1;
    const std::uint32_t nodeId = 7;
    for (auto _ : state)
    {
        std::memcpy(destination.data(), &counter, 8);
        std::memcpy(destination.data() + 8, &nodeId, 4);
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the buffer as read here, so it cannot drop the two stores or
        // merge them across iterations.
        benchmark::ClobberMemory();
        ++counter;
    }
}

void VersionSerialize(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion(static_cast<std::uint16_t>(state.range(0))));
    MutableBuffer destination(12);
    Version version(7, 1);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(version.Serialize(destination, 0));
        benchmark::ClobberMemory();
        version.SetCounter(version.GetCounter() + 1);
    }
    // The setting outlasts this function, so it goes back to V0 to keep the argument's version
    // from reaching benchmarks that run later.
    SetCurrentKeyStackVersion(KeyStackVersion::V0);
}

// The ids are all distinct because the counter is the index itself: index 17 gives FileId(1, 17).
// No insert below meets a duplicate.
std::vector<FileId> Ids(std::size_t count)
{
    std::vector<FileId> ids;
    for (std::size_t index = 0; index < count; ++index)
    {
        ids.emplace_back(static_cast<std::uint32_t>(index % 16), index);
    }
    return ids;
}

void RawPackedIdSetInsert(benchmark::State& state)
{
    const std::vector<FileId> ids = Ids(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        // A new set for each pass, so growing, rehashing and freeing it are part of the time.
        std::unordered_set<std::uint64_t> set;
        for (const FileId& id : ids)
        {
            // Node id in the high 32 bits, counter in the low 32: FileId(1, 17) packs to
            // 4294967296 + 17 = 4294967313. The mask loses nothing here, as the counters stay
            // below 4096.
            set.insert((id.GetCounter() & 0xFFFFFFFFu) | (std::uint64_t{id.GetNodeId()} << 32));
        }
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void FileIdSetInsert(benchmark::State& state)
{
    // Set before the ids are built, so that both building and inserting them run under V3.
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    const std::vector<FileId> ids = Ids(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        std::unordered_set<FileId> set;
        for (const FileId& id : ids)
        {
            set.insert(id);
        }
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    SetCurrentKeyStackVersion(KeyStackVersion::V0);
}

void RawNumberPairParse(benchmark::State& state)
{
    // The node id lies just under the 32-bit limit of 4294967295, and the counter needs more than
    // 32 bits.
    const char* text = "4294967000:123456789012";
    for (auto _ : state)
    {
        char* end = nullptr;
        const unsigned long nodeId = std::strtoul(text, &end, 10);
        // strtoul leaves end on the colon, so end + 1 is the counter's first digit.
        const unsigned long long counter = std::strtoull(end + 1, nullptr, 10);
        benchmark::DoNotOptimize(nodeId);
        benchmark::DoNotOptimize(counter);
    }
}

void VersionFromString(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Version::FromString("4294967000:123456789012"));
    }
}

BENCHMARK(RawVersionStore);
BENCHMARK(VersionSerialize)->Arg(2)->Arg(3);
BENCHMARK(RawPackedIdSetInsert)->Arg(1 << 12);
BENCHMARK(FileIdSetInsert)->Arg(1 << 12);
BENCHMARK(RawNumberPairParse);
BENCHMARK(VersionFromString);

} // namespace VersionBenchLocal
