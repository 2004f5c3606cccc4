// Random 64 KiB reads and writes from 8 concurrent requesters: 8 resumable actors awaiting the
// asynchronous file accessor (whose pool has 8 threads), beside 8 threads running plain
// pread/pwrite loops on the same file.
//
// And the ceiling that one shared file sets on parallel writers: N threads write the same bytes
// through the file accessor, once all into one file and once each into a file of its own, and
// the ratio of the two times is printed. Buffered writes to one file take that file's lock in
// the kernel (ext4 holds the inode lock for the whole write), so writers to one file take turns
// while writers to N files do not.
#include "Actors/ActorSystem.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "FileAccessor/AsyncFileAccessor.h"
#include "FileAccessor/FileAccessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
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

// The bytes that every round writes, whatever the number of writers.
constexpr std::uint64_t SharedWriteBytes = 256ull * 1024 * 1024;

// `count` preallocated files of `size` bytes each, open for writing through the file accessor,
// removed at the end. Fresh() gives their blocks and cached pages back and reserves them again,
// so that the next writes fill pages the system's cache does not hold yet.
class WriteFiles
{
public:
    WriteFiles(const std::string& name, int count, std::uint64_t size)
        : size(size)
    {
        for (int n = 0; n < count; ++n)
        {
            const std::string path = (std::filesystem::temp_directory_path() /
                                      ("fileaccessor-" + name + "-" + std::to_string(getpid()) +
                                       "-" + std::to_string(n)))
                                         .string();
            paths.push_back(path);
            accessors.push_back(CreateFileAccessor());
            accessors.back()->Create(path);
            accessors.back()->Open(path, FileAccessMode::ReadWrite, true, true);
            accessors.back()->SetSize(size);
        }
    }

    ~WriteFiles()
    {
        for (std::size_t n = 0; n < accessors.size(); ++n)
        {
            accessors[n]->Close();
            std::filesystem::remove(paths[n]);
        }
    }

    WriteFiles(const WriteFiles&) = delete;
    WriteFiles& operator=(const WriteFiles&) = delete;

    void Fresh()
    {
        for (const auto& accessor : accessors)
        {
            accessor->SetSize(0);
            accessor->SetSize(size);
        }
    }

    // Pushes the bytes to the device, so that one side's write-back does not run in the other's
    // time.
    void Settle()
    {
        for (const auto& accessor : accessors)
        {
            accessor->Flush();
        }
    }

    FileAccessor& Get(int n) { return *accessors[static_cast<std::size_t>(n)]; }

private:
    std::uint64_t size;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<FileAccessor>> accessors;
};

// Writer `writer` of `writers` writes its share of the round's bytes in `writeBytes` steps from
// `start` in `file`.
void WriteShare(FileAccessor& file, std::uint64_t start, int writers, std::size_t writeBytes)
{
    static const std::string block(std::size_t{8} << 20, 'w');
    const std::uint64_t share = SharedWriteBytes / static_cast<std::uint64_t>(writers);
    for (std::uint64_t done = 0; done < share; done += writeBytes)
    {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(writeBytes, share - done));
        file.Write(start + done, MemRange(block.data(), step));
    }
}

// Runs one thread a writer and returns the time until the last has finished.
template <typename Writer>
double TimeWriters(int writers, Writer writer)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < writers; ++n)
    {
        threads.emplace_back([&writer, n] { writer(n); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: writers, the bytes of each write in KiB (257: one page of the cache's page file with
// its aux area, 1028: a run of four such pages, as one save writes them), and whether the pages
// written are resident already (1: the same bytes are written over again) or fresh (0: the files
// are cut and reserved again before each round, as pages the page file has not used yet).
void BM_OneFileVersusFiles(benchmark::State& state)
{
    const auto writers = static_cast<int>(state.range(0));
    const auto writeBytes = static_cast<std::size_t>(state.range(1)) * 1024;
    const bool resident = state.range(2) != 0;
    const std::uint64_t share = SharedWriteBytes / static_cast<std::uint64_t>(writers);
    WriteFiles one("one", 1, SharedWriteBytes);
    WriteFiles many("many", writers, share);
    const auto oneRound = [&] {
        return TimeWriters(writers, [&](int n) {
            WriteShare(one.Get(0), static_cast<std::uint64_t>(n) * share, writers, writeBytes);
        });
    };
    const auto manyRound = [&] {
        return TimeWriters(writers,
                           [&](int n) { WriteShare(many.Get(n), 0, writers, writeBytes); });
    };
    if (resident)
    {
        oneRound();
        manyRound();
        one.Settle();
        many.Settle();
    }
    double oneTime = 0;
    double manyTime = 0;
    bool oneFirst = true;
    for (auto _ : state)
    {
        if (!resident)
        {
            one.Fresh();
            many.Fresh();
        }
        // Alternating the order keeps either side from always meeting the quieter device.
        const double first = oneFirst ? oneRound() : manyRound();
        (oneFirst ? one : many).Settle();
        const double second = oneFirst ? manyRound() : oneRound();
        (oneFirst ? many : one).Settle();
        oneTime += oneFirst ? first : second;
        manyTime += oneFirst ? second : first;
        state.SetIterationTime(first + second);
        oneFirst = !oneFirst;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["one_file_ms"] = oneTime / rounds * 1e3;
    state.counters["files_ms"] = manyTime / rounds * 1e3;
    state.counters["ratio"] = oneTime / manyTime;
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(SharedWriteBytes));
    std::printf("%d writers, %4zu KiB writes, %s pages: one file %7.1f ms / %d files %7.1f ms = "
                "%4.2fx\n",
                writers, writeBytes / 1024, resident ? "resident" : "fresh   ",
                oneTime / rounds * 1e3, writers, manyTime / rounds * 1e3, oneTime / manyTime);
}
BENCHMARK(BM_OneFileVersusFiles)
    ->ArgNames({"writers", "KiB", "resident"})
    ->ArgsProduct({{1, 2, 4, 8}, {257, 1028}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
} // namespace ParallelFileAccessorBenchLocal
