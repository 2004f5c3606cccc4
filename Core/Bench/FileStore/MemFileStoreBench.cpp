// Reads and writes of the in-memory file store through its actor, called by another actor with
// Actor::AwaitCall as the file system calls it, against memcpy of the same bytes, each pair run
// alternately in one loop. Counters: "ratio" is the time of one call through the actor divided
// by memcpy's (1.0 = as fast as copying the bytes), "allocs_per_call" the heap allocations of one
// call (counted through the global operator new of this binary, both threads together).
// "PutNew" writes new data and runs against pwrite of the same bytes to a file on /dev/shm.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/Message.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/SecureString.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "Metadata/AlternatingRatio.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace MemFileStoreBenchLocal {

std::atomic<std::uint64_t> allocations{0};

} // namespace MemFileStoreBenchLocal

[[gnu::noinline]] void* operator new(std::size_t size)
{
    MemFileStoreBenchLocal::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
    {
        return block;
    }
    throw std::bad_alloc();
}

// The library's operator delete releases with free, which matches the malloc above.

namespace MemFileStoreBenchLocal {

constexpr std::uint64_t SegmentSize = 262144;
// Calls per round: enough that the message which starts a round weighs little per call.
constexpr int CallsPerRound = 64;

const INodeId FileIdOfBench(NodeId(1u), 1);

enum class Operation
{
    Get,
    Put,
    // Writes new data: each round deletes the file, makes it anew and writes it from the start.
    PutNew,
};

// Asks the caller actor for one round of calls; `done` is set when the round has ended.
class RunRound : public Message
{
public:
    RunRound(int calls, std::atomic<bool>& done)
        : calls(calls)
        , done(done)
    {}

    int calls;
    std::atomic<bool>& done;
};

// Calls the store as the file system does: Get and Put at priority 5, awaited on its fiber.
class CallerActor : public ResumableActor
{
public:
    CallerActor(ActorRef store, Operation operation, std::vector<char>& bytes)
        : m_store(std::move(store))
        , m_operation(operation)
        , m_bytes(bytes)
        , m_buffer(bytes.data(), bytes.size())
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& round = static_cast<RunRound&>(*message);
        for (int i = 0; i < round.calls; ++i)
        {
            if (m_operation == Operation::Get)
            {
                benchmark::DoNotOptimize(AwaitCall(5, m_store, &FileStore::FileStoreBase::Get,
                                                   FileIdOfBench, &m_buffer, std::uint64_t{0},
                                                   m_key, FileStore::RequestOptions()));
            }
            else
            {
                if (m_operation == Operation::PutNew && i == 0)
                {
                    AwaitCall(5, m_store, &FileStore::FileStoreBase::Delete, FileId(FileIdOfBench));
                    AwaitCall(5, m_store, &FileStore::FileNodeManagerBase::Create,
                              FileId(FileIdOfBench));
                }
                const std::uint64_t offset =
                    m_operation == Operation::PutNew ? std::uint64_t{m_bytes.size()} * i : 0;
                benchmark::DoNotOptimize(AwaitCall(5, m_store, &FileStore::FileStoreBase::Put,
                                                   FileIdOfBench,
                                                   MemRange(m_bytes.data(), m_bytes.size()), offset,
                                                   m_key, FileStore::RequestOptions()));
            }
        }
        round.done.store(true, std::memory_order_release);
    }

private:
    ActorRef m_store;
    Operation m_operation;
    std::vector<char>& m_bytes;
    BasicMutableBuffer m_buffer;
    SecureString m_key;
};

// A store holding one file of `size` bytes and a caller that reads or writes all of it.
class Setup
{
public:
    Setup(Operation operation, std::size_t size, int threads)
        : system(std::make_unique<ClientDispatcher>(threads))
        , bytes(size, 'b')
    {
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemFileStore", [] {
            return std::make_unique<FileStore::MemFileStore>(SegmentSize);
        });
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller", [&, operation] {
            return std::make_unique<CallerActor>(store, operation, bytes);
        });
        // The file exists at its full size before the first call, so that every write
        // overwrites and every read finds data.
        MakeFile(size);
    }

    ~Setup() { system.Stop(30); }

    // Runs one round of `calls` calls and waits for its end.
    void Round(int calls)
    {
        std::atomic<bool> done{false};
        caller->Tell(std::make_unique<RunRound>(calls, done), nullptr);
        while (!done.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
    }

    ActorSystem system;
    std::vector<char> bytes;
    ActorRef store;
    ActorRef caller;

private:
    void MakeFile(std::size_t size);
};

void Setup::MakeFile(std::size_t size)
{
    // Through the actor as well: the store's state belongs to its actor. Written, not only sized,
    // so that reads copy from segments instead of filling zeros for a hole.
    ExternalQuery<>::SendCall(0, store, &FileStore::FileNodeManagerBase::Create, FileIdOfBench)
        .get();
    const std::vector<char> content(size, 'c');
    ExternalQuery<>::SendCall(0, store, &FileStore::FileStoreBase::Put, FileIdOfBench,
                              MemRange(content.data(), content.size()), std::uint64_t{0},
                              SecureString(), FileStore::RequestOptions())
        .get();
}

void Run(benchmark::State& state, Operation operation)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    Setup setup(operation, size, static_cast<int>(state.range(1)));
    std::vector<char> source(size, 's');
    std::vector<char> target(size);

    // Allocations of one call: a round of twice the calls against a round of the calls, so that
    // what a round costs apart from its calls (its message, the first suspension of its task)
    // drops out.
    const auto roundAllocations = [&setup](int calls) {
        const std::uint64_t before = allocations.load();
        setup.Round(calls);
        return allocations.load() - before;
    };
    setup.Round(CallsPerRound);
    const std::uint64_t single = roundAllocations(CallsPerRound);
    const std::uint64_t twice = roundAllocations(2 * CallsPerRound);

    if (operation == Operation::PutNew)
    {
        // The raw side writes the same new bytes into a file on tmpfs, emptied at each round.
        const std::string path =
            "/dev/shm/zeltorane-memfilestore-bench-" + std::to_string(::getpid());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
        {
            state.SkipWithError("cannot open a file on /dev/shm");
            return;
        }
        ::unlink(path.c_str());
        MetadataBench::RunRatio(
            state, "actor", "pwrite", [&] { setup.Round(CallsPerRound); },
            [&] {
                if (::ftruncate(fd, 0) != 0)
                {
                    state.SkipWithError("ftruncate failed");
                }
                for (int i = 0; i < CallsPerRound; ++i)
                {
                    if (::pwrite(fd, source.data(), size, static_cast<off_t>(size) * i) !=
                        static_cast<ssize_t>(size))
                    {
                        state.SkipWithError("pwrite failed");
                    }
                }
            });
        ::close(fd);
        state.counters["pwrite_ns"] = state.counters["pwrite_ns"] / CallsPerRound;
    }
    else
    {
        MetadataBench::RunRatio(
            state, "actor", "memcpy", [&] { setup.Round(CallsPerRound); },
            [&] {
                for (int i = 0; i < CallsPerRound; ++i)
                {
                    std::memcpy(target.data(), source.data(), size);
                    benchmark::ClobberMemory();
                }
            });
        state.counters["memcpy_ns"] = state.counters["memcpy_ns"] / CallsPerRound;
    }
    state.counters["allocs_per_call"] = static_cast<double>(twice - single) / CallsPerRound;
    state.counters["actor_ns"] = state.counters["actor_ns"] / CallsPerRound;
}

void BM_MemFileStoreGet(benchmark::State& state)
{
    Run(state, Operation::Get);
}

void BM_MemFileStorePut(benchmark::State& state)
{
    Run(state, Operation::Put);
}

void BM_MemFileStorePutNew(benchmark::State& state)
{
    Run(state, Operation::PutNew);
}

// Arguments: bytes per call, dispatcher threads. With one thread the caller and the store take
// turns on it; with two a call may also hop between threads, as in a client's pool.
BENCHMARK(BM_MemFileStoreGet)->ArgsProduct({{4096, 1 << 20}, {1, 2}})->UseRealTime();
BENCHMARK(BM_MemFileStorePut)->ArgsProduct({{4096, 1 << 20}, {1, 2}})->UseRealTime();
// New data of 1 MiB calls against pwrite of the same bytes to a file on /dev/shm: what the store
// pays for memory that no write has touched yet.
BENCHMARK(BM_MemFileStorePutNew)->Args({1 << 20, 1})->UseRealTime();

} // namespace MemFileStoreBenchLocal
