// Frame encoding and parsing against a memcpy of the same bytes: PrepareToSend writes the header
// and the option area (the body is the serializer's buffer and is not copied), ParseHeader and
// ParseOptions read them back. Both run alternately in one loop; the counter "ratio" is the
// memcpy's time divided by ours (1.0 = as fast as copying the bytes).

#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace FrameBenchLocal {

using Clock = std::chrono::steady_clock;

std::unique_ptr<TcpActorMessage> OutgoingFrame()
{
    auto frame = std::make_unique<TcpActorMessage>();
    frame->messageType = 10;
    frame->senderAddress = "actor.tcp://client.example.invalid/SessionProxy";
    frame->targetPath = "/RendezvousService";
    frame->numericOption = 4096;
    frame->bodyLength = 1000;
    return frame;
}

// Times `ours` and `copy` alternately and reports the ratio of their times.
template <typename Ours, typename Copy>
void RunRatio(benchmark::State& state, Ours ours, Copy copy)
{
    Clock::duration oursTime{};
    Clock::duration copyTime{};
    constexpr int batch = 64;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
        {
            ours();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < batch; ++i)
        {
            copy();
        }
        const auto end = Clock::now();
        oursTime += middle - start;
        copyTime += end - middle;
    }
    const double count = static_cast<double>(state.iterations()) * batch;
    state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(oursTime).count() / count;
    state.counters["memcpy_ns"] =
        std::chrono::duration<double, std::nano>(copyTime).count() / count;
    state.counters["ratio"] = std::chrono::duration<double>(copyTime).count() /
                              std::chrono::duration<double>(oursTime).count();
}

void EncodeRatio(benchmark::State& state)
{
    auto frame = OutgoingFrame();
    frame->PrepareToSend();
    const std::size_t size = frame->GetHeaderSize();
    std::vector<char> source(size, 'x');
    std::vector<char> target(size);
    RunRatio(
        state,
        [&] {
            frame->PrepareToSend();
            benchmark::DoNotOptimize(frame->optionBuffer->GetData());
            benchmark::ClobberMemory();
        },
        [&] {
            // The header and the option area each land in a buffer of their own, as ours do.
            auto area = std::make_unique<MutableBuffer>(size - 8);
            std::memcpy(target.data(), source.data(), 8);
            std::memcpy(area->GetData(), source.data() + 8, size - 8);
            benchmark::DoNotOptimize(area->GetData());
            benchmark::ClobberMemory();
        });
}

void ParseRatio(benchmark::State& state)
{
    RequestMessage::EnsureRegistered();
    auto sent = OutgoingFrame();
    sent->PrepareToSend();
    TcpActorMessageFactory factory;
    std::vector<char> target(sent->GetHeaderSize());
    RunRatio(
        state,
        [&] {
            std::unique_ptr<TcpMessage> frame = factory.Create();
            frame->headerBytes = sent->headerBytes;
            benchmark::DoNotOptimize(frame->ParseHeader());
            frame->optionBuffer = std::make_unique<MutableBuffer>(frame->optionLength);
            std::memcpy(frame->optionBuffer->GetData(), sent->optionBuffer->GetBegin(),
                        frame->optionLength);
            benchmark::DoNotOptimize(frame->ParseOptions());
            benchmark::ClobberMemory();
        },
        [&] {
            // The reader's copy alone: a new frame object and the bytes into its buffers.
            std::unique_ptr<TcpMessage> frame = factory.Create();
            frame->headerBytes = sent->headerBytes;
            frame->optionBuffer = std::make_unique<MutableBuffer>(sent->optionLength);
            std::memcpy(frame->optionBuffer->GetData(), sent->optionBuffer->GetBegin(),
                        sent->optionLength);
            benchmark::DoNotOptimize(frame->optionBuffer->GetData());
            benchmark::ClobberMemory();
        });
}

BENCHMARK(EncodeRatio);
BENCHMARK(ParseRatio);

} // namespace FrameBenchLocal
