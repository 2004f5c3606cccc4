#pragma once

// A snapshot-mode actor started as "FileSystem" on a test actor system, over a metadata store
// fake, a recording configuration manager as "ClientConfigManager", a recording host and a
// recording child in place of the real one. The world serves snapshot 7; `synced` says whether
// the store reports it synchronised at start, `listed` whether it reports it at all.
//
//     SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = false});
//     world.Call(-5, &FileSystem::ReadDir, boost::filesystem::path("/"));
//     EXPECT_EQ(world.childLog->CallsAt(), ...);

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/RecordingSnapshotChild.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotMetaStoreFake.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// The error's own text, without the throw site that a wrapped error's what() reports.
inline std::string PlainWhat(const std::exception& error)
{
    const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapper != nullptr ? wrapper->GetWhat() : error.what();
}

struct SnapshotModeOptions
{
    bool synced = true;
    bool listed = true;
    FilespaceVersion version = FilespaceVersion::V10;
};

class SnapshotModeWorld
{
public:
    static constexpr std::uint32_t ServedSnapshot = 7;

    // The actor under test with its child replaced by a recording one (serving
    // SnapshotActorProvider only in allSnapshots mode, as the real children do).
    class Actor final : public SnapshotModeFileSystemActor
    {
    public:
        Actor(SnapshotModeWorld& world, const FileSystemContext& context)
            : SnapshotModeFileSystemActor(context, FileSystemParams(), FileStoreBuilder(),
                                          ShareAccessList())
            , world(world)
        {}

        using SnapshotModeFileSystemActor::IsSnapshotUnavailable;

    protected:
        std::unique_ptr<::Actor> MakeChild(const Config::SettingList&) const override
        {
            ++world.childrenBuilt;
            if (world.mode == SnapshotMode::allSnapshots)
            {
                auto child = std::make_unique<RecordingAllSnapshotsChild>(world.childLog);
                world.allChild = child.get();
                return child;
            }
            auto child = std::make_unique<RecordingSnapshotChild>(world.childLog);
            world.singleChild = child.get();
            return child;
        }

    private:
        SnapshotModeWorld& world;
    };

    explicit SnapshotModeWorld(SnapshotMode mode, SnapshotModeOptions options = {})
        : mode(mode)
        , scopedVersion(options.version)
    {
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [&] {
            auto store = std::make_unique<SnapshotMetaStoreFake>(startLog);
            store->snapshots = {Entry(ServedSnapshot - 1, true)};
            if (options.listed)
            {
                store->snapshots.push_back(Entry(ServedSnapshot, options.synced));
            }
            store_ = store.get();
            return store;
        });
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager",
                             [&] { return std::make_unique<RecordingConfigManager>(startLog); });
        system.RunUntilIdle();
        FileSystemContext context;
        context.metaStore = metaStore;
        context.hostOs = host;
        context.snapshotMode = static_cast<std::uint8_t>(mode);
        context.snapshotId =
            mode == SnapshotMode::singleSnapshot ? ServedSnapshot : FileSystemContext::LiveSnapshot;
        fileSystem =
            system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&, context] {
                auto created = std::make_unique<Actor>(*this, context);
                actor = created.get();
                return created;
            });
        system.RunUntilIdle();
    }

    static SnapshotObservable::SnapshotEntry Entry(std::uint32_t id, bool synced,
                                                   SnapshotState state = SnapshotState::Valid)
    {
        SnapshotObservable::SnapshotEntry entry;
        entry.id = id;
        entry.state = state;
        entry.synced = synced;
        return entry;
    }

    // Sends the call at the priority from the test thread, runs the actors until idle and
    // returns the answer or rethrows the failure.
    template <typename Method, typename... Args>
    auto Call(MessagePriority priority, Method method, Args&&... args)
    {
        auto future =
            ActorsTest::SendCall(priority, fileSystem, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("no answer once the actors were idle");
        }
        return future.get();
    }

    // The store reports a change of a snapshot; the actors then run until idle.
    void Notify(const SnapshotObservable::SnapshotEntry& entry)
    {
        store_->Fire(entry);
        system.RunUntilIdle();
    }

    SnapshotMetaStoreFake& Store() { return *store_; }

    // The answer of the child's operation from now on. REQUIRES: the actor has started.
    template <typename T>
    void SetChildResult(const std::string& operation, T value)
    {
        if (singleChild != nullptr)
        {
            singleChild->results[operation] = std::move(value);
        }
        else
        {
            allChild->results[operation] = std::move(value);
        }
    }

    SnapshotMode mode;
    ScopedFilespaceVersion scopedVersion;
    TestActorSystem system;
    std::shared_ptr<CallLog> startLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> childLog = std::make_shared<CallLog>();
    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    ActorRef metaStore;
    ActorRef fileSystem;
    Actor* actor = nullptr;
    int childrenBuilt = 0;
    RecordingSnapshotChild* singleChild = nullptr;
    RecordingAllSnapshotsChild* allChild = nullptr;

private:
    SnapshotMetaStoreFake* store_ = nullptr;
};
