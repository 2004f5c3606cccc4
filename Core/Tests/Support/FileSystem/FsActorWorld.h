#pragma once

// A file-system actor on a TestActorSystem with its neighbours: the metadata store (the real
// client store over an in-memory key store with the path index registered, or the recording
// stand-in), the in-memory file store under "FileStore", the recording user session, identity
// service and configuration manager, and a host that ignores every call. The actor is a
// ProbedFileSystemActor: tests run code inside it as one of its calls (Inside) and read its
// members. Everything runs on the test thread.

#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/CallableActor.h"
#include "Actors/LocalActorRef.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/FakeLockingActors.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingFileStore.h"
#include "Support/FileSystem/RecordingMetaStore.h"
#include "Support/FileSystem/RecordingSession.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace FsActorTest {

// Runs test code inside the actor, as one of its calls: at the call's priority, on its fiber.
class FsActorProbe
{
public:
    virtual ~FsActorProbe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

// The file-system actor with its members opened to the tests.
class ProbedFileSystemActor : public CallableActor<FileSystemActor, FsActorProbe>
{
public:
    using CallableActor::CallableActor;

    void RunInside(std::function<void()> work) override { work(); }

    using FileSystemActor::attributeManager;
    using FileSystemActor::attributeSizeLimited;
    using FileSystemActor::auditDirCryptoKey;
    using FileSystemActor::configManager;
    using FileSystemActor::conflictRegistration;
    using FileSystemActor::conflicts;
    using FileSystemActor::CreateEntryRecord;
    using FileSystemActor::entryFinder;
    using FileSystemActor::evictionRegistration;
    using FileSystemActor::ExecuteWithGiveBack;
    using FileSystemActor::externalFilesEnabled;
    using FileSystemActor::externalFileStatusCache;
    using FileSystemActor::failedCleanups;
    using FileSystemActor::fileIdGenerator;
    using FileSystemActor::fileLayoutManager;
    using FileSystemActor::fileStore;
    using FileSystemActor::fileSystemHelper;
    using FileSystemActor::fileSystemManager;
    using FileSystemActor::lockingExtensions;
    using FileSystemActor::LocksOnOpen;
    using FileSystemActor::maxAttributeSize;
    using FileSystemActor::metaStoreSubscriptions;
    using FileSystemActor::mountedOptions;
    using FileSystemActor::mountError;
    using FileSystemActor::mountOptions;
    using FileSystemActor::mountPointChanged;
    using FileSystemActor::mountTypeChanged;
    using FileSystemActor::notifications;
    using FileSystemActor::optionsAtMount;
    using FileSystemActor::pathManager;
    using FileSystemActor::PinnedRootsThroughRootPoint;
    using FileSystemActor::platformHelper;
    using FileSystemActor::PostEntryDeleted;
    using FileSystemActor::rawFileSystemManager;
    using FileSystemActor::remoteUpdates;
    using FileSystemActor::RevokeShareAccess;
    using FileSystemActor::sharesHandler;
    using FileSystemActor::snapshotId;
    using FileSystemActor::staleMetadataRegistration;
    using FileSystemActor::userActivity;
    using FileSystemActor::userSession;
    using FileSystemActor::ValidateExtendedAttributes;
    using FileSystemActor::validateExtendedAttributes;
    using FileSystemActor::VerifyExternalFileAccess;
};

// One share of the whole filespace with full rights and fixed keys: the view most actor tests
// start from.
inline ShareAccessList FullRootShares()
{
    ShareAccess share;
    share.id = FileId::Root();
    share.access.key = SecureString(32, 'F');
    share.access.bwdKey = SecureString(32, 'B');
    share.access.permissions = Permissions{Permissions::Full};
    return {share};
}

struct FsActorWorldOptions
{
    FilespaceVersion version = FilespaceVersion::V10;
    std::uint32_t snapshotId = FileSystemContext::LiveSnapshot;
    // The recording stand-in instead of the real client store.
    bool recordingStore = false;
    // The real client store with the probe stage on top (clientStore.probe), which can fail its
    // commits.
    bool probedClientStore = false;
    Config::SettingList initialSettings;
    FileSystemPrefetcherConfig prefetcherConfig;
    std::uint32_t accessMode = 0;
    // The user's shares at construction; none by default.
    ShareAccessList shares;
    // A recording file-locking actor under "FileLocking" (lockingLog) instead of none.
    bool fileLocking = false;
    // The recording file store (on `log`) under "FileStore" instead of the in-memory one.
    bool recordingFileStore = false;
    // The node of the actor and of its client store.
    std::uint32_t node = 1;
    // Runs on the world's system before the client store starts: a test linking the store to a
    // hub makes its "RemoteKeystore" here, since the store's hub stages look it up by that name
    // only when they start.
    std::function<void(TestActorSystem&)> beforeClientStore;
    // Runs the world's actors until `done` holds or nothing is left to run; empty: the world's
    // system until idle. A test whose store waits for a hub on another system or process runs
    // that too, and waits for its answers.
    std::function<void(TestActorSystem&, const std::function<bool()>& done)> runUntil;
};

// The user's key material with a fixed configuration key, made once a process; the tests only read
// it.
inline std::shared_ptr<UserCryptoConfig> FixedUserCryptoConfig()
{
    static const std::shared_ptr<UserCryptoConfig> crypto = UserCryptoConfig::FromPrivateKey(
        SecureString(32, 'L'), ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V7);
    return crypto;
}

class FsActorWorld
{
public:
    // The neighbours start at once; the actor starts with Start, built by `builder` (a
    // ProbedFileSystemActor over the context when null).
    explicit FsActorWorld(FsActorWorldOptions options = {})
        : options(std::move(options))
        , filespace(this->options.version)
        , clientStore(system, NodeId(this->options.node))
    {
        if (this->options.recordingStore)
        {
            metaStore =
                system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [log = log] {
                    return std::make_unique<RecordingMetaStore>(log);
                });
        }
        else
        {
            if (this->options.beforeClientStore)
            {
                this->options.beforeClientStore(system);
            }
            if (this->options.probedClientStore)
            {
                clientStore.StartWithProbe();
            }
            else
            {
                clientStore.Start();
            }
            CallActor(clientStore.actor, &MetaStoreIndexControl::RegisterIndex,
                      FileSystemActor::GetPathIndexFunc());
            metaStore = clientStore.actor;
        }
        fileStore = this->options.recordingFileStore
                        ? Make<RecordingFileStore>("FileStore", log, std::uint64_t{4096})
                        : Make<FileStore::MemFileStore>("FileStore", std::uint64_t{4096});
        userSession = Make<RecordingUserSession>("UserSession", log);
        idService = Make<RecordingIdService>("IdService", log);
        configManager = Make<RecordingConfigManager>("ConfigManager", log);
        if (this->options.fileLocking)
        {
            fileLocking = Make<LockingTest::FakeLocking>("FileLocking", lockingLog);
        }
        // Until idle, waiting for nothing: these neighbours need no hub, and a runner that waits
        // for a hub's answers would wait its whole time-out for a condition that never holds.
        RunUntil([] { return true; });
        ActorsTest::RunInActor<RecordingUserSession>(
            system, userSession,
            [](RecordingUserSession& session) { session.cryptoConfig = FixedUserCryptoConfig(); });
    }

    ~FsActorWorld()
    {
        Stop();
        system.Stop(10);
    }

    FsActorWorld(const FsActorWorld&) = delete;
    FsActorWorld& operator=(const FsActorWorld&) = delete;

    FileSystemContext Context() const
    {
        FileSystemContext context;
        context.metaStore = metaStore;
        context.fileStore = fileStore;
        context.hostOs = host;
        context.configManager = configManager;
        context.userSession = userSession;
        context.idService = idService;
        context.fileLocking = fileLocking;
        context.lockLosses = lockLosses;
        context.snapshotId = options.snapshotId;
        context.accessMode = options.accessMode;
        context.prefetcherConfig = options.prefetcherConfig;
        context.synchronizer = synchronizer;
        context.dataCache = dataCache;
        return context;
    }

    static FileSystemParams Params(std::uint32_t node = 1)
    {
        FileSystemParams params;
        params.filespaceName = "Projects.zelto";
        params.filespaceId.data[0] = 7;
        params.blockSize = 65536;
        params.fileSizeLimit = std::uint64_t{65536} << 31;
        params.nodeId = node;
        return params;
    }

    // Creates and starts the actor under "FileSystem"; returns whether it runs.
    template <typename Actor = ProbedFileSystemActor>
    bool Start()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [context = Context(), params = Params(options.node),
                                      settings = options.initialSettings, shares = options.shares] {
                                         return std::make_unique<Actor>(context, params, shares,
                                                                        settings);
                                     });
        RunUntil([this] { return actor->GetState() != ActorState::Starting; });
        return IsRunning();
    }

    bool IsRunning() const { return actor && actor->GetState() == ActorState::Running; }

    void Stop()
    {
        if (actor)
        {
            system.StopActor(actor, 10);
            actor = nullptr;
        }
    }

    // Runs `work(actor)` inside the actor as a call at the priority; returns its result or
    // rethrows its exception.
    template <typename Work, typename Actor = ProbedFileSystemActor>
    auto Inside(Work work, MessagePriority priority = 0) -> std::invoke_result_t<Work, Actor&>
    {
        using Result = std::invoke_result_t<Work, Actor&>;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
        auto future = ActorsTest::SendCall(priority, actor, &FsActorProbe::RunInside,
                                           std::function<void()>([&] {
                                               Actor& self = ActorOfHost<Actor>();
                                               if constexpr (std::is_void_v<Result>)
                                               {
                                                   work(self);
                                                   result = true;
                                               }
                                               else
                                               {
                                                   result.emplace(work(self));
                                               }
                                           }));
        RunUntil([&future] { return Ready(future); });
        future.get();
        if constexpr (!std::is_void_v<Result>)
        {
            return std::move(*result);
        }
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return CallActor(actor, method, std::forward<Args>(args)...);
    }

    // Calls the method on the actor as ActorsTest::Call does, running the actors with RunUntil.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    R CallActor(const ActorRef& target, Method method, Args&&... args)
    {
        std::future<R> future =
            ActorsTest::SendCall(0, target, method, std::forward<Args>(args)...);
        RunUntil([&future] { return Ready(future); });
        if (!Ready(future))
        {
            throw std::runtime_error("Call: no answer once the actors were idle");
        }
        return future.get();
    }

    // Runs the actors as the options say until `done` holds or nothing is left to run.
    void RunUntil(const std::function<bool()>& done)
    {
        if (options.runUntil)
        {
            options.runUntil(system, done);
        }
        else
        {
            system.RunUntilIdle();
        }
    }

    // The actor object, for reads between runs. REQUIRES: the actor was built as Actor.
    template <typename Actor = ProbedFileSystemActor>
    Actor& ActorOfHost() const
    {
        return dynamic_cast<Actor&>(dynamic_cast<LocalActorRef&>(*actor).GetHost()->GetActor());
    }

    FsActorWorldOptions options;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ClientStoreTest::ClientStore clientStore;
    ActorRef metaStore;
    ActorRef fileStore;
    ActorRef userSession;
    ActorRef idService;
    ActorRef configManager;
    std::shared_ptr<LockingTest::LockingLog> lockingLog =
        std::make_shared<LockingTest::LockingLog>();
    ActorRef fileLocking;
    // What the locking actor counts of its lost locks; none unless a test sets it before Start.
    std::shared_ptr<LockLosses> lockLosses;
    // The actor's synchroniser; none unless a test sets it before Start.
    ActorRef synchronizer;
    // The block cache the actor keeps its dirty paths for; none unless a test sets it before
    // Start.
    ActorRef dataCache;
    std::shared_ptr<HostOS> host = std::make_shared<NullHostOS>();
    ActorRef actor;

private:
    template <typename T>
    static bool Ready(const std::future<T>& future)
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    template <typename T, typename... Args>
    ActorRef Make(const std::string& name, Args... args)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                    [args...] { return std::make_unique<T>(args...); });
    }
};

} // namespace FsActorTest
