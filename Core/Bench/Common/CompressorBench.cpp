// The LZ4 wrapper against the LZ4 library called directly, on 64 KiB blocks of text-like and of
// random data. The *Ratio benchmarks alternate both in one loop and report the wrapper's
// throughput divided by the library's as the counter "ratio" (1.0 = no overhead).

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Compression/Lz4Compressor.h"

#include <lz4.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace CompressorBenchLocal {

// Plain size of each block. It is also passed to LZ4 as an int, so it has to stay within that
// range.
constexpr std::size_t BlockSize = 64 * 1024;

enum DataKind
{
    TextLike = 0,
    Random = 1,
};

// The fixed seed makes the bytes depend on the kind alone, so the wrapper and the library work on
// identical input even though each benchmark builds its own block.
std::string MakeBlock(DataKind kind)
{
    std::mt19937 engine(42);
    std::string block;
    if (kind == Random)
    {
        block.resize(BlockSize);
        for (char& byte : block)
        {
            // Keeps the low byte of each draw, which leaves LZ4 practically no repeats to find.
            byte = static_cast<char>(engine());
        }
        return block;
    }
    static const char* words[] = {"the ",     "block ",      "cache ", "writes ",
                                  "object ",  "store ",      "file ",  "metadata ",
                                  "version ", "2024-03-05 ", "\n"};
    while (block.size() < BlockSize)
    {
        // The 11 is the number of entries in the table above and has to change with it: too large
        // reads past the end, too small leaves words unused.
        block += words[engine() % 11];
        block += std::to_string(engine() % 1000);
    }
    // The last word and number can overshoot: with 65535 bytes present, an 11-character word and
    // three digits reach 65549. Cutting back gives exactly one block.
    block.resize(BlockSize);
    return block;
}

// One block with its compressed form and room for both directions.
struct Fixture
{
    // The buffers are sized here, outside the timed loops. The body relies on input and output
    // already being set up, as it compresses the first and takes its capacity from the second.
    explicit Fixture(DataKind kind)
        : input(MakeBlock(kind))
        , output(static_cast<std::size_t>(LZ4_compressBound(BlockSize)))
        , restored(BlockSize)
    {
        // LZ4's bound is the worst case for incompressible input, 65536 + 257 + 16 = 65809 bytes
        // here, so the compression below cannot run out of room.
        compressed.resize(output.size());
        // The call runs with the full capacity before this resize trims the string to the bytes
        // produced. Decompression passes this size on, and LZ4_decompress_safe needs the exact
        // compressed length, without the unused tail.
        compressed.resize(static_cast<std::size_t>(LZ4_compress_fast(
            input.data(), compressed.data(), BlockSize, static_cast<int>(compressed.size()), 1)));
    }

    std::string input;
    std::string compressed;
    // Target of the compression benchmarks, kept apart from the prepared compressed form, which
    // the decompression benchmarks only read.
    std::vector<char> output;
    std::vector<char> restored;
};

void WrapperCompress(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    Lz4Compressor compressor;
    const Buffer source(fixture.input.data(), fixture.input.size());
    BasicMutableBuffer destination(fixture.output.data(), fixture.output.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(compressor.Compress(source, destination, 0));
        benchmark::ClobberMemory();
    }
    // Counts plain bytes. The decompression benchmarks do the same, so rates compare across
    // directions and do not depend on how far the data shrank.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}

void RawCompress(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    for (auto _ : state)
    {
        // Acceleration 1 is LZ4's default level and matches the one used to prepare the fixture.
        // The capacity is the full bound, so random data compresses without failing too.
        benchmark::DoNotOptimize(LZ4_compress_fast(fixture.input.data(), fixture.output.data(),
                                                   BlockSize,
                                                   static_cast<int>(fixture.output.size()), 1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}

void WrapperDecompress(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    Lz4Compressor compressor;
    const Buffer source(fixture.compressed.data(), fixture.compressed.size());
    BasicMutableBuffer destination(fixture.restored.data(), fixture.restored.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(compressor.Decompress(source, destination, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}

void RawDecompress(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    for (auto _ : state)
    {
        // Takes the exact compressed length and the plain size as capacity; the returned value is
        // the number of bytes restored, or negative for malformed input.
        benchmark::DoNotOptimize(
            LZ4_decompress_safe(fixture.compressed.data(), fixture.restored.data(),
                                static_cast<int>(fixture.compressed.size()), BlockSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}

// Runs the wrapper and the library alternately and reports both throughputs and their ratio.
template <typename WrapperCall, typename RawCall>
void RunRatio(benchmark::State& state, WrapperCall wrapperCall, RawCall rawCall)
{
    using Clock = std::chrono::steady_clock;
    // Sums over all iterations, so that the ratio rests on total times and not on an average of
    // noisy single ratios.
    Clock::duration wrapperTime{};
    Clock::duration rawTime{};
    bool wrapperFirst = true;
    for (auto _ : state)
    {
        // Alternating the order keeps either side from always meeting the warmer caches.
        const auto start = Clock::now();
        if (wrapperFirst)
        {
            benchmark::DoNotOptimize(wrapperCall());
        }
        else
        {
            benchmark::DoNotOptimize(rawCall());
        }
        // This one reading ends the first call and starts the second, so no time falls between the
        // two intervals.
        const auto middle = Clock::now();
        if (wrapperFirst)
        {
            benchmark::DoNotOptimize(rawCall());
        }
        else
        {
            benchmark::DoNotOptimize(wrapperCall());
        }
        const auto end = Clock::now();
        // The first interval belongs to whichever side ran first. If the wrapper led, with
        // readings at 0, 10 and 19, it is charged 10 and the library 9; in the next iteration the
        // intervals swap owners.
        wrapperTime += wrapperFirst ? middle - start : end - middle;
        rawTime += wrapperFirst ? end - middle : middle - start;
        // Has to follow the two sums above, which still need the order this iteration used.
        wrapperFirst = !wrapperFirst;
    }
    // Each iteration puts one block through both sides, so this is the amount for either side
    // alone. The benchmark's own reported time, in contrast, covers both calls.
    const double bytes = static_cast<double>(state.iterations()) * BlockSize;
    const auto megabytesPerSecond = [&](Clock::duration time) {
        return bytes / std::chrono::duration<double>(time).count() / 1e6;
    };
    // Stored as a plain value because it is already per second, based on the wrapper's own time; a
    // rate counter would divide it again.
    state.counters["wrapper_MBps"] = megabytesPerSecond(wrapperTime);
    state.counters["raw_MBps"] = megabytesPerSecond(rawTime);
    // The byte counts are equal and cancel out, so the throughput ratio is the inverse ratio of
    // times: 9 ms for the library against 10 ms for the wrapper gives 0.9.
    state.counters["ratio"] = std::chrono::duration<double>(rawTime).count() /
                              std::chrono::duration<double>(wrapperTime).count();
}

// Both lambdas read the same input and are given the same output memory, so neither side gains
// from a different placement of its data. Each returns a size, which RunRatio keeps alive for the
// optimizer.
void CompressRatio(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    Lz4Compressor compressor;
    const Buffer source(fixture.input.data(), fixture.input.size());
    BasicMutableBuffer destination(fixture.output.data(), fixture.output.size());
    RunRatio(
        state, [&] { return compressor.Compress(source, destination, 0).GetSize(); },
        [&] {
            return LZ4_compress_fast(fixture.input.data(), fixture.output.data(), BlockSize,
                                     static_cast<int>(fixture.output.size()), 1);
        });
}

// Mirrors CompressRatio on the prepared compressed form, with one shared target for the restored
// bytes.
void DecompressRatio(benchmark::State& state, DataKind kind)
{
    Fixture fixture(kind);
    Lz4Compressor compressor;
    const Buffer source(fixture.compressed.data(), fixture.compressed.size());
    BasicMutableBuffer destination(fixture.restored.data(), fixture.restored.size());
    RunRatio(
        state, [&] { return compressor.Decompress(source, destination, 0).GetSize(); },
        [&] {
            return LZ4_decompress_safe(fixture.compressed.data(), fixture.restored.data(),
                                       static_cast<int>(fixture.compressed.size()), BlockSize);
        });
}

// The middle argument becomes the suffix of the benchmark's name and the last one is passed on as
// the kind, so a filter can select the text or random cases.
BENCHMARK_CAPTURE(WrapperCompress, text, TextLike);
BENCHMARK_CAPTURE(WrapperCompress, random, Random);
BENCHMARK_CAPTURE(RawCompress, text, TextLike);
BENCHMARK_CAPTURE(RawCompress, random, Random);
BENCHMARK_CAPTURE(WrapperDecompress, text, TextLike);
BENCHMARK_CAPTURE(WrapperDecompress, random, Random);
BENCHMARK_CAPTURE(RawDecompress, text, TextLike);
BENCHMARK_CAPTURE(RawDecompress, random, Random);
BENCHMARK_CAPTURE(CompressRatio, text, TextLike);
BENCHMARK_CAPTURE(CompressRatio, random, Random);
BENCHMARK_CAPTURE(DecompressRatio, text, TextLike);
BENCHMARK_CAPTURE(DecompressRatio, random, Random);

} // namespace CompressorBenchLocal
