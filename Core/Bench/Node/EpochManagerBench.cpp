// The epoch manager's update pair (NextEpoch, then AcknowledgeEpoch) against its floor, in one
// run on the build's file system: each pair stores the epoch file twice, each store a synchronous
// write of the short text flushed to the device, so the floor of one pair is two rounds of a bare
// 64-byte pwrite plus fdatasync on a file of the same folder. EpochPairRatio alternates one pair
// and two bare saves in one loop and reports pairs per second, bare saves per second and the
// counter "ratio": the two saves' time divided by the pair's (1.0 = the pair costs its two saves
// and nothing more).

#include "Node/EpochManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace EpochManagerBenchLocal {

// A folder beside the benchmark binary, in the build tree; removed at the end.
class BenchFolder
{
public:
    BenchFolder()
        : path(std::filesystem::canonical("/proc/self/exe").parent_path() /
               ("epoch-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }

    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    std::filesystem::path path;
};

// The bare save: 64 bytes at offset 0, then fdatasync.
class RawFile
{
public:
    explicit RawFile(const std::filesystem::path& path)
        : descriptor(::open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        if (descriptor < 0)
        {
            throw std::runtime_error("cannot open " + path.string());
        }
        bytes.fill(' ');
    }
    ~RawFile() { ::close(descriptor); }

    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    void Save(std::uint64_t epoch)
    {
        bytes[0] = static_cast<char>('0' + epoch % 10);
        if (::pwrite(descriptor, bytes.data(), bytes.size(), 0) !=
                static_cast<ssize_t>(bytes.size()) ||
            ::fdatasync(descriptor) != 0)
        {
            throw std::runtime_error("the bare save failed");
        }
    }

private:
    int descriptor;
    std::array<char, 64> bytes{};
};

EpochManager MakeManager(const BenchFolder& folder)
{
    return EpochManager({folder.path.string(), 1, nullptr, nullptr});
}

void EpochPair(benchmark::State& state)
{
    BenchFolder folder;
    EpochManager manager = MakeManager(folder);
    for (auto _ : state)
    {
        manager.AcknowledgeEpoch(manager.NextEpoch());
    }
    state.SetItemsProcessed(state.iterations());
}

void RawSave(benchmark::State& state)
{
    BenchFolder folder;
    RawFile file(folder.path / "raw.bin");
    std::uint64_t epoch = 0;
    for (auto _ : state)
    {
        file.Save(++epoch);
    }
    state.SetItemsProcessed(state.iterations());
}

void EpochPairRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    BenchFolder folder;
    EpochManager manager = MakeManager(folder);
    RawFile file(folder.path / "raw.bin");
    Clock::duration pairTime{};
    Clock::duration rawTime{};
    std::uint64_t epoch = 0;
    bool pairFirst = true;
    for (auto _ : state)
    {
        // Alternating the order keeps either side from always following the other's flush.
        const auto runPair = [&] {
            const auto start = Clock::now();
            manager.AcknowledgeEpoch(manager.NextEpoch());
            pairTime += Clock::now() - start;
        };
        const auto runRaw = [&] {
            const auto start = Clock::now();
            file.Save(++epoch);
            file.Save(++epoch);
            rawTime += Clock::now() - start;
        };
        if (pairFirst)
        {
            runPair();
            runRaw();
        }
        else
        {
            runRaw();
            runPair();
        }
        pairFirst = !pairFirst;
    }
    const double pairs = static_cast<double>(state.iterations());
    state.counters["pairs_per_s"] = pairs / std::chrono::duration<double>(pairTime).count();
    state.counters["raw_saves_per_s"] = 2 * pairs / std::chrono::duration<double>(rawTime).count();
    state.counters["ratio"] = std::chrono::duration<double>(rawTime).count() /
                              std::chrono::duration<double>(pairTime).count();
}

BENCHMARK(EpochPair)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawSave)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EpochPairRatio)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace EpochManagerBenchLocal
