// Reads and writes of the in-memory file store through its actor, called by another actor with
// Actor::AwaitCall as the file system calls it, against memcpy of the same bytes, each pair run
// alternately in one loop. Counters: "ratio" is the time of one call through the actor divided
// by memcpy's (1.0 = as fast as copying the bytes), "allocs_per_call" the heap allocations of one
// call (counted through the global operator new of this binary, both threads together).
// "PutNew" writes new data and runs against pwrite of the same bytes to a file on /dev/shm.
// "GetTwoFiles" reads two files whole in 1 MiB calls from two callers at once against the same
// reads one file after the other ("ratio", together over serial: 0.5 when the two copies run
// fully side by side); "memcpy_ratio" is the same for plain memcpy of the same bytes from two
// threads against one, the floor the memory allows.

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
#include <chrono>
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

// Two files of TwoFilesSize bytes read whole in calls of TwoFilesPiece bytes: larger than the
// caches, as a reader of big files meets them.
constexpr std::size_t TwoFilesSize = 64 << 20;
constexpr std::size_t TwoFilesPiece = 1 << 20;

// Reads its file whole in TwoFilesPiece calls at each round, as the file system calls the store.
class FileReaderActor : public ResumableActor
{
public:
    FileReaderActor(ActorRef store, INodeId file)
        : m_store(std::move(store))
        , m_file(file)
        , m_target(TwoFilesPiece)
        , m_buffer(m_target.data(), m_target.size())
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& round = static_cast<RunRound&>(*message);
        for (std::size_t offset = 0; offset < TwoFilesSize; offset += TwoFilesPiece)
        {
            benchmark::DoNotOptimize(AwaitCall(5, m_store, &FileStore::FileStoreBase::Get, m_file,
                                               &m_buffer, std::uint64_t{offset}, m_key,
                                               FileStore::RequestOptions()));
        }
        round.done.store(true, std::memory_order_release);
    }

private:
    ActorRef m_store;
    INodeId m_file;
    std::vector<char> m_target;
    BasicMutableBuffer m_buffer;
    SecureString m_key;
};

void BM_MemFileStoreGetTwoFiles(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(static_cast<int>(state.range(0))));
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemFileStore", [] {
        return std::make_unique<FileStore::MemFileStore>(SegmentSize);
    });
    std::vector<ActorRef> readers;
    const std::vector<char> content(TwoFilesSize, 'c');
    for (std::uint32_t file = 1; file <= 2; ++file)
    {
        const INodeId id(NodeId(1u), file);
        ExternalQuery<>::SendCall(0, store, &FileStore::FileNodeManagerBase::Create, id).get();
        ExternalQuery<>::SendCall(0, store, &FileStore::FileStoreBase::Put, id,
                                  MemRange(content.data(), content.size()), std::uint64_t{0},
                                  SecureString(), FileStore::RequestOptions())
            .get();
        readers.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Reader" + std::to_string(file),
                                 [&, id] { return std::make_unique<FileReaderActor>(store, id); }));
    }
    // Starts a round on each of `which` at once and waits until all have ended.
    const auto rounds = [](const std::vector<ActorRef>& which) {
        std::vector<std::atomic<bool>> done(which.size());
        for (std::size_t i = 0; i < which.size(); ++i)
        {
            which[i]->Tell(std::make_unique<RunRound>(1, done[i]), nullptr);
        }
        for (const std::atomic<bool>& one : done)
        {
            while (!one.load(std::memory_order_acquire))
            {
                std::this_thread::yield();
            }
        }
    };
    MetadataBench::RunRatio(
        state, "together", "serial", [&] { rounds(readers); },
        [&] {
            rounds({readers[0]});
            rounds({readers[1]});
        });

    // The same copies as plain memcpy, one thread after the other against two at once.
    std::vector<std::vector<char>> sources(2, std::vector<char>(TwoFilesSize, 's'));
    std::vector<std::vector<char>> targets(2, std::vector<char>(TwoFilesPiece));
    const auto copyAll = [&](std::size_t which) {
        for (std::size_t offset = 0; offset < TwoFilesSize; offset += TwoFilesPiece)
        {
            std::memcpy(targets[which].data(), sources[which].data() + offset, TwoFilesPiece);
            benchmark::ClobberMemory();
        }
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration one{};
    Clock::duration two{};
    for (int repeat = 0; repeat < 8; ++repeat)
    {
        const auto start = Clock::now();
        copyAll(0);
        copyAll(1);
        const auto middle = Clock::now();
        std::thread other([&] { copyAll(1); });
        copyAll(0);
        other.join();
        one += middle - start;
        two += Clock::now() - middle;
    }
    state.counters["memcpy_ratio"] =
        std::chrono::duration<double>(two).count() / std::chrono::duration<double>(one).count();
    system.Stop(30);
}

// Arguments: bytes per call, dispatcher threads. With one thread the caller and the store take
// turns on it; with two a call may also hop between threads, as in a client's pool.
BENCHMARK(BM_MemFileStoreGet)->ArgsProduct({{4096, 1 << 20}, {1, 2}})->UseRealTime();
BENCHMARK(BM_MemFileStorePut)->ArgsProduct({{4096, 1 << 20}, {1, 2}})->UseRealTime();
// New data of 1 MiB calls against pwrite of the same bytes to a file on /dev/shm: what the store
// pays for memory that no write has touched yet.
BENCHMARK(BM_MemFileStorePutNew)->Args({1 << 20, 1})->UseRealTime();
// Argument: dispatcher threads; 0 sizes the pool from the cores, as the daemon does.
BENCHMARK(BM_MemFileStoreGetTwoFiles)->Arg(2)->Arg(4)->Arg(0)->UseRealTime();

} // namespace MemFileStoreBenchLocal
