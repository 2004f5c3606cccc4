// The tuple comparison that orders every store, beside memcmp over the same encoded bytes, and
// the encoding and decoding throughput of realistic metadata keys.
//
// Keys model a metadata store: directory entries (space, parent FileId, name) and version records
// (space, FileId, Version), with names shared across directories and mixed letter case. About 250
// entries share each of 4000 directories, so most comparisons reach the names.
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleComparator.h"
#include "Common/Unicode/CaseFolding.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace TupleBenchLocal {
constexpr std::size_t KeyCount = 1'000'000;

const char* const Stems[] = {"IMG_",           "Report",
                             "invoice-",       "src",
                             "main",           "README",
                             "Budget",         "photo",
                             "Meeting Notes ", "build",
                             "index",          "DSC",
                             "backup_",        "Screenshot 2024-05-",
                             "thesis",         "data"};
const char* const Extensions[] = {".jpg", ".JPG",  ".docx", ".pdf", ".cpp", ".h",
                                  ".md",  ".xlsx", "",      ".png", ".txt", ".json"};

struct KeySet
{
    std::string arena;
    std::vector<std::string_view> keys;
    std::vector<std::string> names;
    std::vector<FileId> parents;
};

// Built once; the key-stack version is that of current filespaces.
const KeySet& Keys()
{
    static const KeySet keySet = [] {
        SetCurrentKeyStackVersion(KeyStackVersion::V3);
        KeySet set;
        std::mt19937_64 random(42);
        std::uniform_int_distribution<int> stem(0, std::size(Stems) - 1);
        std::uniform_int_distribution<int> extension(0, std::size(Extensions) - 1);
        std::uniform_int_distribution<int> number(0, 9999);
        std::uniform_int_distribution<std::uint32_t> node(1, 8);
        std::uniform_int_distribution<std::uint64_t> directory(1, 500);
        std::uniform_int_distribution<int> kind(0, 3);
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        for (std::size_t i = 0; i < KeyCount; ++i)
        {
            const FileId parent(node(random), directory(random));
            std::string name = std::string(Stems[stem(random)]) + std::to_string(number(random)) +
                               Extensions[extension(random)];
            Tuple key = kind(random) == 0
                            ? MakeTuple(std::uint8_t{3}, parent,
                                        Version(node(random), directory(random) * 977))
                            : MakeTuple(std::uint8_t{2}, parent, name);
            spans.emplace_back(set.arena.size(), key.GetSize());
            set.arena.append(key.GetData(), key.GetSize());
            set.names.push_back(std::move(name));
            set.parents.push_back(parent);
        }
        for (const auto& [offset, size] : spans)
        {
            set.keys.emplace_back(set.arena.data() + offset, size);
        }
        return set;
    }();
    return keySet;
}

template <typename Less>
void SortKeys(benchmark::State& state, Less less)
{
    const auto& source = Keys().keys;
    std::vector<std::string_view> keys;
    for (auto _ : state)
    {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(), less);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void SortTupleCompare(benchmark::State& state)
{
    SortKeys(state, TupleComparator());
}

void SortTupleCompareIgnoreCase(benchmark::State& state)
{
    SortKeys(state, TupleIComparator());
}

// The raw byte order of the same keys; not the stores' order, the floor to compare against.
void SortMemcmp(benchmark::State& state)
{
    SortKeys(state, [](std::string_view a, std::string_view b) {
        const int result = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return result != 0 ? result < 0 : a.size() < b.size();
    });
}

// The text comparisons alone, over the names of the keys, pairwise with their neighbours.
template <typename Compare>
void CompareNames(benchmark::State& state, Compare compare)
{
    const auto& names = Keys().names;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::string& a = names[i];
        const std::string& b = names[(i + 1) % names.size()];
        benchmark::DoNotOptimize(compare(a, b));
        i = (i + 1) % names.size();
    }
}

void NamesMemcmp(benchmark::State& state)
{
    CompareNames(state, [](const std::string& a, const std::string& b) {
        const int result = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return result != 0 ? result : static_cast<int>(a.size()) - static_cast<int>(b.size());
    });
}

void NamesCompareIgnoreCaseUtf8(benchmark::State& state)
{
    CompareNames(state, [](const std::string& a, const std::string& b) {
        return CompareIgnoreCaseUtf8(a, b);
    });
}

// Whole-key comparisons of entries of one directory, which are decided by the names, pairwise
// over keys that stay in the cache: the comparison's own cost without memory latency.
template <typename Compare>
void CompareEntryKeys(benchmark::State& state, Compare compare)
{
    const KeySet& set = Keys();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < 4096; ++i)
    {
        const Tuple key = MakeTuple(std::uint8_t{2}, FileId(1, 1), set.names[i]);
        keys.emplace_back(key.GetData(), key.GetSize());
    }
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::string& a = keys[i];
        const std::string& b = keys[(i + 1) % keys.size()];
        benchmark::DoNotOptimize(compare(a, b));
        i = (i + 1) % keys.size();
    }
}

void EntryKeysMemcmp(benchmark::State& state)
{
    CompareEntryKeys(state, [](const std::string& a, const std::string& b) {
        const int result = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return result != 0 ? result : static_cast<int>(a.size()) - static_cast<int>(b.size());
    });
}

void EntryKeysTupleCompare(benchmark::State& state)
{
    CompareEntryKeys(state, [](const std::string& a, const std::string& b) {
        return ConstTuple(a).Compare(ConstTuple(b), true);
    });
}

void EntryKeysTupleCompareIgnoreCase(benchmark::State& state)
{
    CompareEntryKeys(state, [](const std::string& a, const std::string& b) {
        return ConstTuple(a).Compare(ConstTuple(b), false);
    });
}

template <bool Adaptive>
void EncodeKeys(benchmark::State& state)
{
    const KeySet& set = Keys();
    std::size_t bytes = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const Tuple key = Adaptive
                              ? MakeAdaptiveTuple(std::uint8_t{2}, set.parents[i], set.names[i])
                              : MakeTuple(std::uint8_t{2}, set.parents[i], set.names[i]);
        bytes += key.GetSize();
        benchmark::DoNotOptimize(key.GetData());
        i = (i + 1) % KeyCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void EncodeFixed(benchmark::State& state)
{
    EncodeKeys<false>(state);
}

void EncodeAdaptive(benchmark::State& state)
{
    EncodeKeys<true>(state);
}

// Walks every element of a key and reads its value, as a store's key decoder does.
void DecodeKeys(benchmark::State& state)
{
    const auto& keys = Keys().keys;
    std::size_t bytes = 0;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const ConstTuple key(keys[i].data(), keys[i].size());
        for (TupleElementIterator it(key); !it.IsEnd(); it.Next())
        {
            const TupleElement element = it.Get();
            benchmark::DoNotOptimize(element.GetWord());
        }
        bytes += key.GetSize();
        i = (i + 1) % KeyCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

// Random access to the last element, the common read of a name out of an entry key.
void GetLastElement(benchmark::State& state)
{
    const auto& keys = Keys().keys;
    std::size_t i = 0;
    for (auto _ : state)
    {
        const ConstTuple key(keys[i].data(), keys[i].size());
        benchmark::DoNotOptimize(key.Get(2).GetWord());
        i = (i + 1) % KeyCount;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SortMemcmp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SortTupleCompare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SortTupleCompareIgnoreCase)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(EntryKeysMemcmp);
BENCHMARK(EntryKeysTupleCompare);
BENCHMARK(EntryKeysTupleCompareIgnoreCase);
BENCHMARK(NamesMemcmp);
BENCHMARK(NamesCompareIgnoreCaseUtf8);
BENCHMARK(EncodeFixed);
BENCHMARK(EncodeAdaptive);
BENCHMARK(DecodeKeys);
BENCHMARK(GetLastElement);

} // namespace TupleBenchLocal
