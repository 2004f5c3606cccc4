#pragma once

// A version-3 file-system actor over a key-store actor the test made (a versioned key store,
// alone or on the node-0 rig), with neighbours of its own: the in-memory file store (or the file
// store the test gives, such as V3ChainDataPath's real one), the recording configuration manager,
// user session and identity service, the empty version-3 file locking (or the locking actor the
// test gives) and a recording host. Every
// name carries the node's suffix, so that several nodes share one TestActorSystem. The shares are
// FullRootShares: every node reads what another wrote.
//
//     V3FileSystemNode node(system, "1", keyStore, synchronizer, 1);
//     node.Call(system, &FileSystem::CreateDir, path("d"));

#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/LocalActorRef.h"
#include "Common/LogCapture.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/EmptyFileLockingClient.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace FsActorTest {

class V3FileSystemNode
{
public:
    // A node linked on one snapshot or on all of them: the actor is the snapshot-mode front with
    // its real child, over the node's snapshot key store (Records and Inside do not apply).
    struct SnapshotMount
    {
        SnapshotMode mode = SnapshotMode::singleSnapshot;
        std::uint32_t snapshotId = 0;
    };

    // Starts the neighbours and the actor "FileSystem<suffix>" and tells it the root point, so
    // that the host hears of changes; throws std::runtime_error when the actor does not run.
    // Without `fileStore` the node makes an in-memory one, "FileStore<suffix>", which knows only
    // this node's files. Without `fileLocking` the node makes the empty version-3 file locking.
    V3FileSystemNode(TestActorSystem& system, const std::string& suffix, ActorRef keyStore,
                     ActorRef synchronizer, std::uint32_t nodeId, ActorRef fileStore = nullptr,
                     std::optional<SnapshotMount> snapshot = std::nullopt,
                     ActorRef fileLocking = nullptr)
        : system(system)
    {
        FileSystemContext context;
        context.metaStore = std::move(keyStore);
        context.synchronizer = std::move(synchronizer);
        context.fileStore =
            fileStore ? std::move(fileStore)
                      : Make<FileStore::MemFileStore>("FileStore" + suffix, std::uint64_t{4096});
        context.hostOs = host;
        context.configManager = Make<RecordingConfigManager>("ConfigManager" + suffix, log);
        context.userSession = Make<RecordingUserSession>("UserSession" + suffix, log);
        context.idService = Make<RecordingIdService>("IdService" + suffix, log);
        context.fileLocking = fileLocking
                                  ? std::move(fileLocking)
                                  : Make<V3::EmptyFileLockingClient>("FileLocking" + suffix);
        system.RunUntilIdle();
        ActorsTest::RunInActor<RecordingUserSession>(
            system, context.userSession,
            [](RecordingUserSession& session) { session.cryptoConfig = FixedUserCryptoConfig(); });
        const FileSystemParams params = FsActorWorld::Params(nodeId);
        if (snapshot)
        {
            context.snapshotMode = static_cast<std::uint8_t>(snapshot->mode);
            context.snapshotId = snapshot->snapshotId;
        }
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileSystem" + suffix,
            [context, params, snapshotMount = snapshot.has_value()]() -> std::unique_ptr<Actor> {
                if (snapshotMount)
                {
                    return std::make_unique<SnapshotModeFileSystemActor>(
                        context, params, FileStoreBuilder(), FullRootShares());
                }
                return std::make_unique<ProbedFileSystemActor>(context, params, FullRootShares(),
                                                               Config::SettingList());
            });
        LogCapture errors("", LogLevel::Warning);
        // A key store on another actor system answers the start's calls from its own threads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((actor->GetState() == ActorState::Initial ||
                actor->GetState() == ActorState::Starting) &&
               std::chrono::steady_clock::now() < deadline)
        {
            if (system.RunUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (actor->GetState() != ActorState::Running)
        {
            std::string why;
            for (const LogCapture::Record& record : errors.GetRecords())
            {
                why += "\n" + record.source + ": " + record.text;
            }
            throw std::runtime_error("FileSystem" + suffix + " does not run:" + why);
        }
        Await(ActorsTest::SendCall(0, actor, &FileSystemControl::OnRootPointSet, std::string()));
        host->calls.clear();
    }

    ~V3FileSystemNode() { Stop(); }

    V3FileSystemNode(const V3FileSystemNode&) = delete;
    V3FileSystemNode& operator=(const V3FileSystemNode&) = delete;

    void Stop()
    {
        if (actor)
        {
            // The stop's calls of a key store on another actor system are answered from its
            // threads, which the test system's own stop does not wait for; the actor is gone
            // from the system once its children have stopped too.
            const std::string name = actor->GetName();
            actor->Tell(std::make_unique<StopMessage>(0), nullptr);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (system.GetActor(name) == actor && std::chrono::steady_clock::now() < deadline)
            {
                if (system.RunUntilIdle() == 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            system.StopActor(actor, 10);
            actor = nullptr;
            system.RunUntilIdle();
        }
    }

    // The call's answer; rethrows what the actor threw. The actors run until it answered: the
    // real file store copies large reads and writes on the system's worker threads.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return Await(ActorsTest::SendCall(0, actor, method, std::forward<Args>(args)...));
    }

    // Runs the actors, and waits for their work on other threads, until the future is ready;
    // throws std::runtime_error after 60 seconds.
    template <typename T>
    T Await(std::future<T> future)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                throw std::runtime_error("no answer within 60 seconds");
            }
            if (system.RunUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return future.get();
    }

    // Runs `work` inside the actor, as one of its calls; rethrows what it threw.
    void Inside(const std::function<void(ProbedFileSystemActor&)>& work)
    {
        ProbedFileSystemActor* self = nullptr;
        auto done = ActorsTest::SendCall(
            0, actor, &FsActorProbe::RunInside, std::function<void()>([&] {
                self = &dynamic_cast<ProbedFileSystemActor&>(
                    dynamic_cast<LocalActorRef&>(*actor).GetHost()->GetActor());
                work(*self);
            }));
        Await(std::move(done));
    }

    // Name -> id of the forward records under the directory, read from the records alone (a
    // lookup by path also asks the node's own file store, which knows only its own entries).
    std::map<std::string, FileId> Records(const FileId& directory)
    {
        std::map<std::string, FileId> entries;
        Inside([&](ProbedFileSystemActor& self) {
            for (const QueryDirItem& item : self.fileSystemManager->QueryDir(directory))
            {
                entries[item.name] = item.fileId;
            }
        });
        return entries;
    }

    // The name the entry's backward record holds; empty when it has none.
    std::string BwdName(const FileId& id)
    {
        std::string name;
        Inside([&](ProbedFileSystemActor& self) {
            FileId parent;
            self.fileSystemManager->TryGetEntryInfo(id, FsEntryHints(), &parent, &name);
        });
        return name;
    }

    TestActorSystem& system;
    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ActorRef actor;

private:
    template <typename T, typename... Args>
    ActorRef Make(const std::string& name, Args... args)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                    [args...] { return std::make_unique<T>(args...); });
    }
};

} // namespace FsActorTest
