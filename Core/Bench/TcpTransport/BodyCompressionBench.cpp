// The compression of message bodies on the transport (TcpMessageCompressor, which replaces a
// frame's body by its compressed form and back) against the LZ4 library called directly on the
// same text-like bodies of 1 KiB, 64 KiB and 1 MiB, in one loop. The counters give both
// throughputs and "ratio": the library's time divided by ours (1.0 = no overhead).

#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Common/Compression/Lz4Compressor.h"

#include <lz4.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace BodyCompressionBenchLocal {

using Clock = std::chrono::steady_clock;

// Text of the kind service payloads carry: words, numbers and dates.
std::string MakeBody(std::size_t size)
{
    std::mt19937 engine(7);
    static const char* words[] = {"file ",      "block ", "object ", "version ", "2026-12-19 ",
                                  "\"name\": ", "{",      "}",       "\n"};
    std::string body;
    while (body.size() < size)
    {
        body += words[engine() % 9];
        body += std::to_string(engine() % 100000);
    }
    body.resize(size);
    return body;
}

std::unique_ptr<TcpMessage> MakeFrame(const std::string& body)
{
    auto frame = std::make_unique<TcpActorMessage>();
    frame->messageType = 10;
    frame->bodyBuffer = std::make_unique<MutableBuffer>(body.size());
    std::memcpy(frame->bodyBuffer->GetData(), body.data(), body.size());
    frame->bodyLength = body.size();
    return frame;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void Report(benchmark::State& state, std::size_t size, Clock::duration ours, Clock::duration raw)
{
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.counters["ours_MBps"] = bytes / Seconds(ours) / 1e6;
    state.counters["raw_MBps"] = bytes / Seconds(raw) / 1e6;
    state.counters["ratio"] = Seconds(raw) / Seconds(ours);
}

void BM_CompressBodyRatio(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string body = MakeBody(size);
    TcpMessageCompressor compressor(std::make_unique<Lz4Compressor>(1), true);
    std::vector<char> output(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
    Clock::duration ours{};
    Clock::duration raw{};
    for (auto _ : state)
    {
        // The frame comes with the body as the serializer leaves it; making it is not timed.
        auto frame = MakeFrame(body);
        auto start = Clock::now();
        benchmark::DoNotOptimize(compressor.Compress(*frame));
        ours += Clock::now() - start;

        start = Clock::now();
        benchmark::DoNotOptimize(LZ4_compress_fast(body.data(), output.data(),
                                                   static_cast<int>(size),
                                                   static_cast<int>(output.size()), 1));
        benchmark::ClobberMemory();
        raw += Clock::now() - start;
    }
    Report(state, size, ours, raw);
}

void BM_ExpandBodyRatio(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string body = MakeBody(size);
    TcpMessageCompressor compressor(std::make_unique<Lz4Compressor>(1), true);
    auto compressedFrame = MakeFrame(body);
    compressor.Compress(*compressedFrame);
    const std::string compressed(compressedFrame->bodyBuffer->GetBegin(),
                                 compressedFrame->bodyLength);
    std::vector<char> restored(size);
    Clock::duration ours{};
    Clock::duration raw{};
    for (auto _ : state)
    {
        auto frame = MakeFrame(compressed);
        frame->numericOption = size;
        auto start = Clock::now();
        benchmark::DoNotOptimize(compressor.Decompress(*frame));
        ours += Clock::now() - start;

        start = Clock::now();
        benchmark::DoNotOptimize(LZ4_decompress_safe(compressed.data(), restored.data(),
                                                     static_cast<int>(compressed.size()),
                                                     static_cast<int>(size)));
        benchmark::ClobberMemory();
        raw += Clock::now() - start;
    }
    Report(state, size, ours, raw);
}

BENCHMARK(BM_CompressBodyRatio)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ExpandBodyRatio)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

} // namespace BodyCompressionBenchLocal
