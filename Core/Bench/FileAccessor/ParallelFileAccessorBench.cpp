// Random 64 KiB reads and writes from 8 concurrent requesters: 8 resumable actors awaiting the
// asynchronous file accessor (whose pool has 8 threads), beside 8 threads running plain
// pread/pwrite loops on the same file.
#include "Actors/ActorSystem.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "FileAccessor/AsyncFileAccessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ParallelFileAccessorBenchLocal {
constexpr std::size_t BlockSize = 64 * 1024;
constexpr std::uint64_t FileSize = 256ull * 1024 * 1024;
constexpr std::uint64_t BlockCount = FileSize / BlockSize;
constexpr int Requesters = 8;
constexpr int OperationsPerRequester = 512;

// The benchmark file, written once with real bytes so that reads are not of holes.
const std::string& BenchFile()
{
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("fileaccessor-bench-" + std::to_string(getpid())))
                                     .string();
        std::atexit([] { std::filesystem::remove(BenchFile()); });
        const int descriptor = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        std::string block(BlockSize, 'b');
        for (std::uint64_t i = 0; i < BlockCount; ++i)
        {
            if (pwrite(descriptor, block.data(), BlockSize, static_cast<off_t>(i * BlockSize)) !=
                static_cast<ssize_t>(BlockSize))
            {
                std::abort();
            }
        }
        fsync(descriptor);
        close(descriptor);
        return file;
    }();
    return path;
}

// Every requester's sequence: a random block and, on odd draws, a write instead of a read.
struct Step
{
    std::uint64_t offset;
    bool write;
};

std::vector<Step> MakeSteps(int seed)
{
    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    std::vector<Step> steps;
    for (int i = 0; i < OperationsPerRequester; ++i)
    {
        const std::uint64_t value = random();
        steps.push_back({(value % BlockCount) * BlockSize, ((value >> 32) & 1) != 0});
    }
    return steps;
}

void SetCounters(benchmark::State& state)
{
    const auto operations = state.iterations() * Requesters * OperationsPerRequester;
    state.SetItemsProcessed(operations);
    state.SetBytesProcessed(operations * static_cast<std::int64_t>(BlockSize));
}

void BM_RawPreadPwrite(benchmark::State& state)
{
    const int descriptor = open(BenchFile().c_str(), O_RDWR);
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < Requesters; ++t)
        {
            threads.emplace_back([descriptor, t] {
                std::string block(BlockSize, 'r');
                for (const Step& step : MakeSteps(t))
                {
                    const ssize_t result = step.write ? pwrite(descriptor, block.data(), BlockSize,
                                                               static_cast<off_t>(step.offset))
                                                      : pread(descriptor, block.data(), BlockSize,
                                                              static_cast<off_t>(step.offset));
                    benchmark::DoNotOptimize(result);
                }
            });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
    }
    close(descriptor);
    SetCounters(state);
}
BENCHMARK(BM_RawPreadPwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs each message's function as a task, where it may await.
class RunMessage : public Message
{
public:
    explicit RunMessage(std::function<void(ResumableActor&)> function)
        : m_function(std::move(function))
    {}
    std::function<void(ResumableActor&)> m_function;
};

class RequesterActor : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        static_cast<RunMessage&>(*message).m_function(*this);
    }
};

void BM_AsyncFileAccessor(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    std::vector<ActorRef> actors;
    for (int t = 0; t < Requesters; ++t)
    {
        actors.push_back(system.CreateActorOf(system.GetDefaultDispatcher(),
                                              "Requester" + std::to_string(t),
                                              [] { return std::make_unique<RequesterActor>(); }));
    }
    std::unique_ptr<AsyncFileAccessor> accessor = CreateAsyncFileAccessor();
    accessor->Open(BenchFile(), FileAccessMode::ReadWrite, true, true);
    for (auto _ : state)
    {
        std::vector<std::future<void>> finished;
        for (int t = 0; t < Requesters; ++t)
        {
            auto done = std::make_shared<std::promise<void>>();
            finished.push_back(done->get_future());
            actors[t]->Tell(
                std::make_unique<RunMessage>([&accessor, t, done](ResumableActor& self) {
                    std::string block(BlockSize, 'a');
                    BasicMutableBuffer buffer(block.data(), block.size());
                    for (const Step& step : MakeSteps(t))
                    {
                        benchmark::DoNotOptimize(self.Await(
                            step.write ? accessor->WriteAsync(step.offset,
                                                              MemRange(block.data(), block.size()))
                                       : accessor->ReadAsync(step.offset, &buffer)));
                    }
                    done->set_value();
                }),
                nullptr);
        }
        for (std::future<void>& future : finished)
        {
            future.get();
        }
    }
    accessor->Close();
    SetCounters(state);
}
BENCHMARK(BM_AsyncFileAccessor)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace ParallelFileAccessorBenchLocal
