// Blocks of 256 KiB passed down a chain of actors the way the block store passes them: one actor
// fills each block (a copy, as the file store's is), two stage actors each hand a pass over the
// block to the worker pool (CallAsync, then Await) and pass the result on, and the last hands the
// block back to the filler for the next fill. Every actor serves all streams at once. Beside it
// the same passes on plain threads, one a stream, each block's steps on one thread: the CPU per
// byte that no hand-off between threads or cores adds to. The run prints the chain's CPU per GiB
// against the plain threads' and the ratio to its bound; what it adds is the messages, the
// thread switches and the cache misses of a block read on another core than the one that wrote
// it.
#include "Actors/ActorSystem.h"
#include "Actors/CallAsync.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Thread/UsableCores.h"

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace BlockPipelineBenchLocal {
constexpr std::size_t BlockBytes = 256 * 1024;
constexpr std::size_t BlockWords = BlockBytes / sizeof(std::uint64_t);
constexpr std::size_t BlocksPerStream = 1024; // 256 MiB a stream
constexpr std::size_t InFlightPerStream = 4;
// The chain's CPU per byte may be this many times the plain threads'.
constexpr double Bound = 1.5;

// Reads every word of `in` and writes one to `out` for it, at about the speed of a codec's pass.
void Pass(const std::uint64_t* in, std::uint64_t* out, std::uint64_t key)
{
    for (std::size_t i = 0; i < BlockWords; ++i)
    {
        std::uint64_t x = in[i] ^ key;
        x ^= x >> 29;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 32;
        x *= 0x94d049bb133111ebull;
        out[i] = x ^ (x >> 31);
    }
}

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Block
{
    std::vector<std::uint64_t> filled = std::vector<std::uint64_t>(BlockWords);
    std::vector<std::uint64_t> first = std::vector<std::uint64_t>(BlockWords);
    std::vector<std::uint64_t> second = std::vector<std::uint64_t>(BlockWords);
    std::size_t stream = 0;
};

// What every fill copies.
std::vector<std::uint64_t> SourceWords()
{
    std::vector<std::uint64_t> words(BlockWords);
    for (std::size_t i = 0; i < BlockWords; ++i)
    {
        words[i] = i * 0x9e3779b97f4a7c15ull;
    }
    return words;
}

struct Run
{
    explicit Run(std::size_t streams)
        : left(streams * BlocksPerStream)
    {}
    std::vector<std::uint64_t> source = SourceWords();
    // Only the filler reads and writes these.
    std::size_t left;   // fills still to make
    std::size_t active; // blocks still circulating
    std::promise<void> done;
    ActorRef filler;
    ActorRef stages[2];
    ActorSystem* system = nullptr;
};

class BlockMessage : public Message
{
public:
    explicit BlockMessage(Block* block)
        : block(block)
    {}
    Block* block;
};

class FillerActor : public ResumableActor
{
public:
    explicit FillerActor(Run& run)
        : m_run(run)
    {}
    void OnReceive(std::unique_ptr<Message> message) override
    {
        Block* block = static_cast<BlockMessage&>(*message).block;
        if (m_run.left == 0)
        {
            if (--m_run.active == 0)
            {
                m_run.done.set_value();
            }
            return;
        }
        --m_run.left;
        std::memcpy(block->filled.data(), m_run.source.data(), BlockBytes);
        block->filled[0] += block->stream;
        m_run.stages[0]->Tell(std::move(message), GetHost());
    }

private:
    Run& m_run;
};

class StageActor : public ResumableActor
{
public:
    StageActor(Run& run, int index)
        : m_run(run)
        , m_index(index)
    {}
    void OnReceive(std::unique_ptr<Message> message) override
    {
        Block* block = static_cast<BlockMessage&>(*message).block;
        const std::uint64_t* in = m_index == 0 ? block->filled.data() : block->first.data();
        std::uint64_t* out = m_index == 0 ? block->first.data() : block->second.data();
        Await(CallAsync(*m_run.system, [in, out, this] {
            Pass(in, out, static_cast<std::uint64_t>(m_index) + 1);
            return true;
        }));
        const ActorRef& next = m_index == 0 ? m_run.stages[1] : m_run.filler;
        next->Tell(std::move(message), GetHost());
    }

private:
    Run& m_run;
    int m_index;
};

double ChainCpuSeconds(std::size_t streams, double& wallSeconds)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(0));
    Run run(streams);
    run.system = &system;
    run.filler = system.CreateActorOf(system.GetDefaultDispatcher(), "Filler",
                                      [&] { return std::make_unique<FillerActor>(run); });
    for (int i = 0; i < 2; ++i)
    {
        run.stages[i] =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Stage" + std::to_string(i),
                                 [&run, i] { return std::make_unique<StageActor>(run, i); });
    }
    std::vector<std::unique_ptr<Block>> blocks;
    for (std::size_t stream = 0; stream < streams; ++stream)
    {
        for (std::size_t i = 0; i < InFlightPerStream; ++i)
        {
            blocks.push_back(std::make_unique<Block>());
            blocks.back()->stream = stream;
        }
    }
    run.active = blocks.size();
    // Let the threads park after the starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = ProcessCpuSeconds();
    for (const auto& block : blocks)
    {
        run.filler->Tell(std::make_unique<BlockMessage>(block.get()), nullptr);
    }
    run.done.get_future().wait();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return cpu;
}

double PlainCpuSeconds(std::size_t streams)
{
    const std::vector<std::uint64_t> source = SourceWords();
    const double cpuBefore = ProcessCpuSeconds();
    std::vector<std::thread> threads;
    for (std::size_t stream = 0; stream < streams; ++stream)
    {
        threads.emplace_back([&source, stream] {
            std::vector<Block> blocks(InFlightPerStream);
            for (std::size_t i = 0; i < BlocksPerStream; ++i)
            {
                Block& block = blocks[i % InFlightPerStream];
                std::memcpy(block.filled.data(), source.data(), BlockBytes);
                block.filled[0] += stream;
                Pass(block.filled.data(), block.first.data(), 1);
                Pass(block.first.data(), block.second.data(), 2);
                benchmark::DoNotOptimize(block.second.data());
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    return ProcessCpuSeconds() - cpuBefore;
}

// Argument: the streams, at most as many as the cores the process may use.
void BM_BlockPipeline(benchmark::State& state)
{
    const auto streams = static_cast<std::size_t>(state.range(0));
    if (UsableCores() < streams)
    {
        state.SkipWithError("fewer cores than streams");
        return;
    }
    double chainCpu = 0;
    double plainCpu = 0;
    double wall = 0;
    for (auto _ : state)
    {
        double seconds = 0;
        chainCpu += ChainCpuSeconds(streams, seconds);
        wall += seconds;
        state.SetIterationTime(seconds);
        plainCpu += PlainCpuSeconds(streams);
    }
    const double gib =
        static_cast<double>(state.iterations() * streams * BlocksPerStream * BlockBytes) /
        static_cast<double>(1 << 30);
    const double chainPerGiB = chainCpu / gib;
    const double plainPerGiB = plainCpu / gib;
    const double ratio = chainPerGiB / plainPerGiB;
    state.counters["cpu_s_per_GiB"] = chainPerGiB;
    state.counters["plain_cpu_s_per_GiB"] = plainPerGiB;
    state.counters["cores"] = chainCpu / wall;
    state.counters["of_plain"] = ratio;
    std::printf("BlockPipeline/%zu: CPU %5.3f core-s/GiB, plain threads %5.3f, cores %4.2f: "
                "of plain %4.2f / bound %4.2f = %4.2f\n",
                streams, chainPerGiB, plainPerGiB, chainCpu / wall, ratio, Bound, ratio / Bound);
}
BENCHMARK(BM_BlockPipeline)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace BlockPipelineBenchLocal
