#pragma once

// The file-system facade over the real "FileSystem" actor: the client metadata store over an
// in-memory key store, an in-memory file store that notes where the bytes of its reads and writes
// lie, and a file-locking actor that grants every request; the user holds the root share with
// full access. The facade is called on either road: OnThread from a plain thread that blocks on
// the actor, OnFiber from the fiber of a client actor of the same system. Either way the test
// thread runs the actors until the call has ended, so every interleaving stays reproducible.
//
//     FacadeActorWorld w;
//     const FileHandle handle = w.OnFiber([&] { return w.facade->CreateDir("docs"); });

#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "Support/Actors/ScriptedActor.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace FacadeActorTest {

// Where the bytes of one file-store call lay: [begin, end) of the caller's memory.
struct Span
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// The in-memory file store, noting the memory that each Put read from and each Get wrote into.
class SpanNotingMemFileStore : public FileStore::MemFileStore
{
public:
    struct Spans
    {
        std::mutex mutex;
        std::vector<Span> puts;
        std::vector<Span> gets;
    };

    SpanNotingMemFileStore(std::shared_ptr<Spans> spans, std::uint64_t segmentSize)
        : MemFileStore(segmentSize)
        , spans(std::move(spans))
    {}

    MemRange Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                 const SecureString& key, const FileStore::RequestOptions& options) override
    {
        if (out != nullptr)
        {
            Note(spans->gets, out->GetBegin(), out->GetSize());
        }
        return MemFileStore::Get(id, out, offset, key, options);
    }

    PutOutcome Put(const INodeId& id, MemRange data, std::uint64_t offset, const SecureString& key,
                   const FileStore::RequestOptions& options) override
    {
        Note(spans->puts, data.GetBegin(), data.GetSize());
        return MemFileStore::Put(id, data, offset, key, options);
    }

private:
    void Note(std::vector<Span>& list, const void* begin, std::size_t size)
    {
        const auto start = reinterpret_cast<std::uintptr_t>(begin);
        std::lock_guard lock(spans->mutex);
        list.push_back(Span{start, start + size});
    }

    std::shared_ptr<Spans> spans;
};

class FacadeActorWorld
{
public:
    explicit FacadeActorWorld(bool isAdmin = false)
        : w(Options())
    {
        FsActorTest::FsActorWorld& world = w.world;
        world.fileStore = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "SpanNotingFileStore",
            [spans = spans] { return std::make_unique<SpanNotingMemFileStore>(spans, 4096); });
        client = world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "Client",
                                            [] { return std::make_unique<ScriptedActor>(); });
        world.system.RunUntilIdle();
        started = w.Start();
        // The locking actor's pre-lock lists ask the file system.
        world.lockingLog->fileSystem = world.actor;
        if (started)
        {
            facade = MakeFacade(isAdmin);
        }
    }

    ~FacadeActorWorld()
    {
        facade.reset();
        w.world.lockingLog->fileSystem = nullptr;
        w.world.system.StopActor(client, 10);
    }

    FacadeActorWorld(const FacadeActorWorld&) = delete;
    FacadeActorWorld& operator=(const FacadeActorWorld&) = delete;

    static FsActorTest::FsActorWorldOptions Options()
    {
        FsActorTest::FsActorWorldOptions options;
        options.fileLocking = true;
        return options;
    }

    // Starts `function()` on a new plain thread; the future holds its outcome.
    template <typename Function, typename R = std::invoke_result_t<Function&>>
    std::future<R> StartOnThread(Function function)
    {
        return std::async(std::launch::async, std::move(function));
    }

    // Starts `function()` on the client actor's fiber; the future holds its outcome.
    template <typename Function, typename R = std::invoke_result_t<Function&>>
    std::future<R> StartOnFiber(Function function)
    {
        return ActorsTest::SendScript(client, std::move(function));
    }

    // Runs the actors until the future is ready, then returns its value or rethrows. Throws
    // std::runtime_error when it is not ready within 30 seconds.
    template <typename R>
    R Await(std::future<R>& future)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("the facade call did not end in time");
            }
            if (w.world.system.RunUntilIdle() == 0)
            {
                // The plain thread has not sent its call yet.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return future.get();
    }

    template <typename Function>
    auto OnThread(Function function)
    {
        auto future = StartOnThread(std::move(function));
        return Await(future);
    }

    template <typename Function>
    auto OnFiber(Function function)
    {
        auto future = StartOnFiber(std::move(function));
        return Await(future);
    }

    // A further facade over the same actor; built on a plain thread, since it asks the actor.
    std::unique_ptr<FileSystemAspects> MakeFacade(bool isAdmin)
    {
        FileSystemAspectsParams params;
        params.fileSystem = w.world.actor;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        params.isAdmin = isAdmin;
        params.filespaceVersion = w.world.options.version;
        return OnThread([params] { return std::make_unique<FileSystemAspects>(params); });
    }

    // The file store's noted spans so far.
    std::vector<Span> PutSpans()
    {
        std::lock_guard lock(spans->mutex);
        return spans->puts;
    }
    std::vector<Span> GetSpans()
    {
        std::lock_guard lock(spans->mutex);
        return spans->gets;
    }

    FsEntriesTest::FsEntriesWorld w;
    std::shared_ptr<SpanNotingMemFileStore::Spans> spans =
        std::make_shared<SpanNotingMemFileStore::Spans>();
    ActorRef client;
    bool started = false;
    std::unique_ptr<FileSystemAspects> facade;
};

} // namespace FacadeActorTest
