// Page-file Save and Load of page-sized buffers against plain pwrite and pread of the same bytes
// on the same file system, and the in-memory page store against memcpy. Each iteration writes
// then reads back every page of a 64-page store; page writes of the page file are all in flight
// before they are awaited, as the cache's write path does. The memory benchmark reports what an
// in-memory store of every page written costs the process against its bound, page count times
// page size.
#include "Actors/ActorSystem.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "Common/Buffers/BasicMutableBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace CacheStoreBenchLocal {

// Shared by each benchmark here except the resident memory one, which takes its page count as an
// argument. With 1 MiB pages one pass moves 64 MiB in each direction.
constexpr std::uint64_t Pages = 64;

// The process id keeps two runs at the same time apart, and the name keeps the raw file and the
// store's file apart within one run, as in "cachestore-bench-raw-4711".
std::string BenchPath(const char* name)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("cachestore-bench-") + name + "-" + std::to_string(getpid())))
        .string();
}

void SetCounters(benchmark::State& state, std::uint64_t pageSize)
{
    // One write and one read of every page per iteration.
    const auto operations = state.iterations() * static_cast<std::int64_t>(2 * Pages);
    // Ten iterations give 10 * 2 * 64 = 1,280 operations, which at 1,024 bytes a page is 1,310,720
    // bytes.
    state.SetItemsProcessed(operations);
    state.SetBytesProcessed(operations * static_cast<std::int64_t>(pageSize));
}

void BM_RawPwritePread(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const std::string path = BenchPath("raw");
    // The file starts empty, so the first iteration extends it and later ones overwrite the same
    // ranges.
    const int descriptor = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    std::string page(pageSize, 'p');
    std::string out(pageSize, 'o');
    for (auto _ : state)
    {
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            // Page i starts one page size into the file, and the range before it stays unwritten.
            // With 1,024-byte pages, page 0 is at 1,024 and page 63 at 65,536. The reads below
            // must use the same offsets.
            benchmark::DoNotOptimize(pwrite(descriptor, page.data(), pageSize,
                                            static_cast<off_t>(pageSize + i * pageSize)));
        }
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            benchmark::DoNotOptimize(pread(descriptor, out.data(), pageSize,
                                           static_cast<off_t>(pageSize + i * pageSize)));
        }
    }
    close(descriptor);
    std::filesystem::remove(path);
    SetCounters(state, pageSize);
}
BENCHMARK(BM_RawPwritePread)->Arg(1024)->Arg(256 * 1024)->Arg(1024 * 1024)->UseRealTime();

class RunMessage : public Message
{
public:
    explicit RunMessage(std::function<void()> function)
        : function(std::move(function))
    {}
    std::function<void()> function;
};

class StoreActor : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        // The cast is unchecked, so nothing but a RunMessage may be sent to this actor; RunOn is
        // the one sender here.
        static_cast<RunMessage&>(*message).function();
    }
};

// Runs the function inside the actor and blocks the caller until it has returned, which is why
// callers may capture their locals by reference. It must not be called from the actor itself: the
// wait would hold up the very message it waits for.
void RunOn(const ActorRef& actor, std::function<void()> function)
{
    // std::function needs a copyable callable and a promise can only be moved, so the promise is
    // shared.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    actor->Tell(std::make_unique<RunMessage>([function = std::move(function), done] {
                    function();
                    done->set_value();
                }),
                nullptr);
    finished.get();
}

void BM_PageFileSaveLoad(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const std::string path = BenchPath("store");
    ActorSystem system(std::make_unique<ClientDispatcher>(1));
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Store",
                                                [] { return std::make_unique<StoreActor>(); });
    BlockStore::CacheStore store(4, path, pageSize);
    RunOn(actor, [&] {
        store.Open(true);
        store.Resize(Pages);
    });
    std::string page(pageSize, 'p');
    std::string out(pageSize, 'o');
    for (auto _ : state)
    {
        // The whole pass runs as one message, because CurrentActor() below needs an actor to be
        // running. The hand-over to the actor is thus paid once per iteration, not once per page.
        RunOn(actor, [&] {
            std::vector<FutureRef<std::uint64_t>> writes;
            for (std::uint64_t i = 0; i < Pages; ++i)
            {
                // All saves read the same source bytes, which must stay alive and unchanged until
                // the awaits below are done.
                writes.push_back(store.Save(i, 0, MemRange(page.data(), page.size())));
            }
            // Every write is awaited before the first Load, so the write and read phases do not
            // overlap.
            for (const auto& write : writes)
            {
                benchmark::DoNotOptimize(CurrentActor()->Await(write));
            }
            BasicMutableBuffer buffer(out.data(), out.size());
            for (std::uint64_t i = 0; i < Pages; ++i)
            {
                store.Load(i, 0, &buffer);
            }
        });
    }
    // Closed through the actor, as it was opened, and before the file is removed.
    RunOn(actor, [&] { store.Close(); });
    std::filesystem::remove(path);
    SetCounters(state, pageSize);
}
// The benchmark thread mostly sleeps in RunOn while the actor works, so its own CPU time would
// miss the cost; wall time counts it.
BENCHMARK(BM_PageFileSaveLoad)->Arg(1024)->Arg(256 * 1024)->Arg(1024 * 1024)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    // The vector is zero-filled here, so its memory is already touched before timing starts.
    std::vector<char> memory(Pages * pageSize);
    std::string page(pageSize, 'p');
    std::string out(pageSize, 'o');
    for (auto _ : state)
    {
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            std::memcpy(memory.data() + i * pageSize, page.data(), pageSize);
        }
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            std::memcpy(out.data(), memory.data() + i * pageSize, pageSize);
            benchmark::DoNotOptimize(out.data());
        }
        // Makes the compiler treat the copied bytes as read, so the copies into the vector can't
        // be dropped.
        benchmark::ClobberMemory();
    }
    SetCounters(state, pageSize);
}
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(256 * 1024)->Arg(1024 * 1024);

void BM_MemCacheStoreSaveLoad(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    BlockStore::MemCacheStore store(4, pageSize, Pages);
    store.Open(false);
    std::string page(pageSize, 'p');
    std::string out(pageSize, 'o');
    BasicMutableBuffer buffer(out.data(), out.size());
    for (auto _ : state)
    {
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            // The result is kept from being optimized away but not awaited, since no actor runs in
            // this benchmark.
            benchmark::DoNotOptimize(store.Save(i, 0, MemRange(page.data(), page.size())));
        }
        for (std::uint64_t i = 0; i < Pages; ++i)
        {
            store.Load(i, 0, &buffer);
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetCounters(state, pageSize);
}
BENCHMARK(BM_MemCacheStoreSaveLoad)->Arg(1024)->Arg(256 * 1024)->Arg(1024 * 1024);

// Resident bytes of this process, from /proc/self/statm.
std::uint64_t ResidentBytes()
{
    // The first two fields are total and resident size, counted in system pages. If the file can't
    // be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void BM_MemCacheStoreMemory(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const auto pageCount = static_cast<std::uint64_t>(state.range(1));
    const std::string page(pageSize, 'p');
    double grown = 0;
    for (auto _ : state)
    {
        // Taken before the store exists, so that its own allocations count too. The second reading
        // comes while the store is still alive.
        const std::uint64_t before = ResidentBytes();
        BlockStore::MemCacheStore store(4, pageSize, pageCount);
        store.Open(false);
        // Every page is written because memory that was never touched would not show up as
        // resident.
        for (std::uint64_t i = 0; i < pageCount; ++i)
        {
            benchmark::DoNotOptimize(store.Save(i, 0, MemRange(page.data(), page.size())));
        }
        grown = static_cast<double>(ResidentBytes() - before);
    }
    // 256 pages of 256 KiB give a bound of 64 MiB, and 128 pages of 1 MiB give 128 MiB. The growth
    // reported against it is that of the last iteration.
    const double bound = static_cast<double>(pageSize * pageCount);
    state.counters["resident_MiB"] = grown / (1024.0 * 1024.0);
    state.counters["bound_MiB"] = bound / (1024.0 * 1024.0);
    state.counters["resident_to_bound"] = grown / bound;
}
BENCHMARK(BM_MemCacheStoreMemory)
    ->Args({256 * 1024, 256})
    ->Args({1024 * 1024, 128})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace CacheStoreBenchLocal
