// Case-insensitive against case-sensitive comparison of typical ASCII file names, and the
// non-ASCII path for scale. Prints the case-sensitive baseline beside each variant.
#include "Common/Unicode/CaseFolding.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace CaseFoldingBenchLocal {
// Builds the same 256 pairs on each call with the same flags, so the variants compare like with
// like. Pairs with an odd index stay equal apart from case; those with an even index also differ
// near the end.
std::vector<std::pair<std::string, std::string>> MakePairs(bool mixedCase, bool nonAscii)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 256; ++i)
    {
        // Scatters the numbers instead of counting up: i = 1 gives 919 and i = 2 gives 838. The
        // largest product, 255 * 7919, still fits an int.
        std::string a = "Project_Report_" + std::to_string(i * 7919 % 1000) +
                        (nonAscii ? "_\xC3\x84" : "_x") + ".docx";
        std::string b = a;
        if (mixedCase)
        {
            for (char& c : b)
            {
                // Only ASCII letters are raised, so bytes of a multi-byte character pass through
                // unchanged. The first name of the pair keeps its original case.
                if (c >= 'a' && c <= 'z')
                {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
        }
        if (i % 2 == 0)
        {
            b[b.size() - 6] = 'y'; // differ near the end, after a long equal prefix
        }
        pairs.emplace_back(std::move(a), std::move(b));
    }
    return pairs;
}

void BM_CompareCaseSensitive(benchmark::State& state)
{
    const auto pairs = MakePairs(false, false);
    for (auto _ : state)
    {
        // One iteration walks all the pairs, so the reported time covers 256 comparisons; the
        // items rate gives the figure for a single one.
        for (const auto& [a, b] : pairs)
        {
            benchmark::DoNotOptimize(std::string_view(a).compare(b));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

void BM_CompareIgnoreCaseAscii(benchmark::State& state)
{
    // Argument 0 yields the same names as the case-sensitive baseline, which isolates the cost of
    // folding; argument 1 sets the second name in capitals, so the letters match only after
    // folding.
    const auto pairs = MakePairs(state.range(0) != 0, false);
    for (auto _ : state)
    {
        for (const auto& [a, b] : pairs)
        {
            benchmark::DoNotOptimize(CompareIgnoreCaseUtf8(a, b));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

void BM_CompareIgnoreCaseNonAscii(benchmark::State& state)
{
    const auto pairs = MakePairs(true, true);
    for (auto _ : state)
    {
        for (const auto& [a, b] : pairs)
        {
            benchmark::DoNotOptimize(CompareIgnoreCaseUtf8(a, b));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

BENCHMARK(BM_CompareCaseSensitive);
BENCHMARK(BM_CompareIgnoreCaseAscii)->Arg(0)->Arg(1);
BENCHMARK(BM_CompareIgnoreCaseNonAscii);

} // namespace CaseFoldingBenchLocal
