#pragma once

// The facade over a started "FileSystem" actor on the in-memory file store, its neighbours on a
// two-thread actor system, as the facade's benchmarks drive it from plain threads: the client
// metadata store over the in-memory key store, a file-locking actor that grants every request,
// and the recording session, identity service and configuration manager. The user holds the root
// share with full access; one file "data.bin" of FileSize bytes is created, written and left open
// as `handle`.

#include "Actors/ActorState.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Time/MonotonicClock.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/NullHostOS.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/FakeLockingActors.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class FacadeActorRig
{
public:
    static constexpr std::size_t FileSize = 4 << 20;
    // Makes the facade's auditor once the file-system actor runs.
    using MakeAuditor = std::function<ActorRef(FacadeActorRig&)>;

    explicit FacadeActorRig(const MakeAuditor& makeAuditor = nullptr)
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
        if (makeAuditor)
        {
            auditor = makeAuditor(*this);
        }

        FileSystemAspectsParams params;
        params.fileSystem = fileSystem;
        params.auditor = auditor;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        params.filespaceVersion = version;
        facade = std::make_unique<FileSystemAspects>(params);

        handle = facade->Create("data.bin", {});
        const std::vector<char> initial(FileSize, 'i');
        facade->Write(FileContext(handle), MemRange(initial.data(), initial.size()), 0);
    }

    ~FacadeActorRig()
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

    FacadeActorRig(const FacadeActorRig&) = delete;
    FacadeActorRig& operator=(const FacadeActorRig&) = delete;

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
    // The facade's auditor; none unless the rig was made with one.
    ActorRef auditor;
    std::unique_ptr<FileSystemAspects> facade;
    FileHandle handle;

private:
    // The locking actor's record of calls is cut back at this length, on its own thread.
    static constexpr std::size_t keptLockingCalls = 1024;
    using Clock = std::chrono::steady_clock;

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
