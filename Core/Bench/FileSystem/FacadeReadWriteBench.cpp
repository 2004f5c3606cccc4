// Reads and writes through the facade to the real "FileSystem" actor and the in-memory file store,
// against memcpy of the same bytes, in one loop that alternates the two, for blocks of 4 KiB,
// 64 KiB, 1 MiB and 4 MiB: the counters facade_MBps, memcpy_MBps and ratio (the facade's
// throughput over memcpy's; 1.0 = no overhead). The facade hands the actor the caller's memory (a
// view to write, the caller's buffer to read into), so the file store's copy is the only one of
// the caller's bytes, and large blocks should stay near memcpy.
// The actors run on a two-thread actor system and the benchmark's plain thread blocks on each
// call, so the figures hold the hand-off to the actor and back, the actor's own work (lookups,
// checks, locking, the file store's blocks) and the copy. The neighbours are those of the
// end-to-end tests: the client metadata store over the in-memory key store, the in-memory file
// store, a file-locking actor that grants every request, and the recording session, identity
// service and configuration manager. One file is created and written once to the largest block;
// every round reads or writes the chosen size at offset 0.

#include "Actors/ActorState.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Time/MonotonicClock.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemAspects.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/NullHostOS.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/FakeLockingActors.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FacadeReadWriteBenchLocal {

using Clock = std::chrono::steady_clock;

constexpr std::size_t largestBlock = 4 << 20;
// The locking actor's record of calls is cut back at this length, on its own thread.
constexpr std::size_t keptLockingCalls = 1024;

// The facade over a started file-system actor whose user holds the root share with full access,
// its neighbours on the same two-thread system, and one file of the largest block.
class Rig
{
public:
    Rig()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // Each recording stand-in keeps a log of its own: they may run on both threads at once.
        metaStore = StartClientStore();
        fileStore = Make<FileStore::MemFileStore>("FileStore", std::uint64_t{4096});
        userSession = system.CreateActorOf(system.GetDefaultDispatcher(), "UserSession", [] {
            auto session = std::make_unique<RecordingUserSession>(std::make_shared<CallLog>());
            session->cryptoConfig = FsActorTest::FixedUserCryptoConfig();
            return session;
        });
        idService = Make<RecordingIdService>("IdService", std::make_shared<CallLog>());
        configManager = Make<RecordingConfigManager>("ConfigManager", std::make_shared<CallLog>());
        LockingTest::LockingLog* locks = lockingLog.get();
        lockingLog->onCall = [locks](Actor&, const std::string&) {
            if (locks->calls.size() >= keptLockingCalls)
            {
                locks->calls.clear();
                locks->priorities.clear();
            }
        };
        fileLocking = Make<LockingTest::FakeLocking>("FileLocking", lockingLog);
        StartFileSystem();
        lockingLog->fileSystem = fileSystem;

        FileSystemAspectsParams params;
        params.fileSystem = fileSystem;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        params.filespaceVersion = version;
        facade = std::make_unique<FileSystemAspects>(params);

        handle = facade->Create("data.bin", {});
        const std::vector<char> initial(largestBlock, 'i');
        facade->Write(FileContext(handle), MemRange(initial.data(), initial.size()), 0);
    }

    ~Rig()
    {
        if (facade)
        {
            facade->Close(handle);
        }
        facade.reset();
        lockingLog->fileSystem = nullptr;
        system.Stop(30);
        lockingLog->onCall = nullptr;
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    static constexpr FilespaceVersion version = FilespaceVersion::V10;

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{version};
    ActorSystem system;
    std::shared_ptr<LockingTest::LockingLog> lockingLog =
        std::make_shared<LockingTest::LockingLog>();
    ActorRef metaStore;
    ActorRef fileStore;
    ActorRef userSession;
    ActorRef idService;
    ActorRef configManager;
    ActorRef fileLocking;
    ActorRef fileSystem;
    std::unique_ptr<FileSystemAspects> facade;
    FileHandle handle;

private:
    template <typename T, typename... Args>
    ActorRef Make(const std::string& name, Args... args)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                    [args...] { return std::make_unique<T>(args...); });
    }

    ActorRef StartClientStore()
    {
        const ClientMetaStoreParams params(
            std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()), 1, settings,
            SyncTest::HashParams(true));
        auto holder = std::make_shared<std::unique_ptr<MetaStore>>(CreateClientMetaStore(params));
        std::shared_ptr<Settings> shared = settings;
        const ActorRef store =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientStore", [holder, shared] {
                return std::make_unique<ClientMetaStoreActor>(std::move(*holder), shared, nullptr);
            });
        CallActor(0, store, &MetaStoreIndexControl::RegisterIndex,
                  FileSystemActor::GetPathIndexFunc());
        return store;
    }

    void StartFileSystem()
    {
        FileSystemContext context;
        context.metaStore = metaStore;
        context.fileStore = fileStore;
        context.hostOs = std::make_shared<NullHostOS>();
        context.configManager = configManager;
        context.userSession = userSession;
        context.idService = idService;
        context.fileLocking = fileLocking;
        // The root's reserved id depends on the key stack, set above.
        const ShareAccessList shares = {
            FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})};
        fileSystem =
            system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                 [context, params = FsActorTest::FsActorWorld::Params(), shares] {
                                     return std::make_unique<FileSystemActor>(
                                         context, params, shares, Config::SettingList());
                                 });
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (fileSystem->GetState() != ActorState::Running)
        {
            if (Clock::now() > deadline || fileSystem->GetState() == ActorState::Stopped)
            {
                throw std::runtime_error("The file-system actor did not start.");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<BasicSettings> settings = std::make_shared<BasicSettings>();
};

// Runs the facade's call and memcpy alternately (either first in turn, so that neither always
// meets the warmer caches) and reports both throughputs and their ratio.
template <typename FacadeCall, typename RawCall>
void RunAgainstMemcpy(benchmark::State& state, FacadeCall facadeCall, RawCall rawCall)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    Clock::duration facadeTime{};
    Clock::duration rawTime{};
    bool facadeFirst = true;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        facadeFirst ? facadeCall() : rawCall();
        const auto middle = Clock::now();
        facadeFirst ? rawCall() : facadeCall();
        const auto end = Clock::now();
        facadeTime += facadeFirst ? middle - start : end - middle;
        rawTime += facadeFirst ? end - middle : middle - start;
        facadeFirst = !facadeFirst;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(blockSize);
    const auto megabytesPerSecond = [&](Clock::duration time) {
        return bytes / std::chrono::duration<double>(time).count() / 1e6;
    };
    state.counters["facade_MBps"] = megabytesPerSecond(facadeTime);
    state.counters["memcpy_MBps"] = megabytesPerSecond(rawTime);
    state.counters["ratio"] = std::chrono::duration<double>(rawTime).count() /
                              std::chrono::duration<double>(facadeTime).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * 2);
}

} // namespace FacadeReadWriteBenchLocal

static void BM_FacadeWriteVsMemcpy(benchmark::State& state)
{
    using namespace FacadeReadWriteBenchLocal;
    Rig rig;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::vector<char> source(blockSize, 's');
    std::vector<char> destination(blockSize);
    RunAgainstMemcpy(
        state,
        [&] { rig.facade->Write(FileContext(rig.handle), MemRange(source.data(), blockSize), 0); },
        [&] {
            std::memcpy(destination.data(), source.data(), blockSize);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_FacadeWriteVsMemcpy)
    ->ArgName("bytes")
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->UseRealTime();

static void BM_FacadeReadVsMemcpy(benchmark::State& state)
{
    using namespace FacadeReadWriteBenchLocal;
    Rig rig;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    MutableBuffer buffer(blockSize);
    const std::vector<char> source(blockSize, 's');
    std::vector<char> destination(blockSize);
    RunAgainstMemcpy(
        state,
        [&] {
            if (rig.facade->Read(FileContext(rig.handle), &buffer, 0) != blockSize)
            {
                state.SkipWithError("short read");
            }
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(destination.data(), source.data(), blockSize);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_FacadeReadVsMemcpy)
    ->ArgName("bytes")
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->UseRealTime();
