/*
 * Start builds the store, an optional synchronizer and then the actor under test, and keeps raw
 * pointers to the store and the actor beside their ActorRefs. Test calls travel to the actor as
 * messages through CallAt, while Notify calls the store object directly. The builders handed to
 * the actor note each snapshot they are asked for in fileStoresBuilt and built, so a test can see
 * what was built and with which arguments. Start has to run before the other helpers, because the
 * pointers and refs they use are empty until then.
 */
#pragma once

// An all-snapshots actor on a TestActorSystem over the recording fakes: the metadata store lists
// the snapshots that `listed` holds when the actor starts, each snapshot's actors are fakes
// whose calls land in `log`, and the host is a RecordingHostOS. Calls reach the actor from the
// test thread at a chosen priority (CallAt); the actors run until idle after each.

#include "Common/ThrownMessage.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFakes.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFileSystemActor.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SubdirHostOS.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SnapshotsTest {

inline SnapshotObservable::SnapshotEntry Snapshot(std::uint32_t id, std::string name = "",
                                                  std::uint64_t creationTime = 0,
                                                  bool synced = true,
                                                  SnapshotState state = SnapshotState::Valid)
{
    SnapshotObservable::SnapshotEntry entry;
    entry.id = id;
    entry.name = std::move(name);
    entry.creationTime = creationTime;
    entry.synced = synced;
    entry.state = state;
    return entry;
}

class SnapshotsFixture : public ::testing::Test
{
protected:
    // What the snapshot builder was handed for one snapshot.
    struct Built
    {
        // Start does not set snapshotId in the context it passes, so the id under which an entry
        // is filed has to be set by the actor.
        FileSystemContext context;
        // Only the count is kept. Start passes ShareAccessList(2), so a list handed on unchanged
        // gives 2.
        std::size_t shares = 0;
        Config::SettingList settings;
    };

    ~SnapshotsFixture() override
    {
        if (actor)
        {
            // The builders capture this and write to members that are destroyed before system, so
            // the actor is stopped here, while those members still exist.
            system.StopActor(actor, 10);
        }
    }

    // Creates and starts the actor with `listed` as the store's current list.
    void Start(std::vector<SnapshotObservable::SnapshotEntry> listed,
               Config::SettingList settings = {}, bool withSynchronizer = true)
    {
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [this] {
            auto store = std::make_unique<FakeMetaStore>(log);
            store_ = store.get();
            return store;
        });
        // store_ is set inside the factory above, so this line relies on CreateActorOf having run
        // the factory before it returns.
        store_->entries = std::move(listed);
        if (withSynchronizer)
        {
            synchronizer =
                system.CreateActorOf(system.GetDefaultDispatcher(), "Synchronizer",
                                     [this] { return std::make_unique<FakeSynchronizer>(log); });
        }
        FileSystemContext context;
        context.metaStore = metaStore;
        context.synchronizer = synchronizer;
        context.hostOs = host;
        context.snapshotMode = 2;
        params.filespaceName = "fs";
        params.blockSize = 4096;
        // A vector keeps repeats: building the file store of snapshot 4 twice leaves 4, 4 here,
        // while a second build in the map below replaces the first entry.
        const FileStoreBuilder fileStores = [this](std::uint32_t id) {
            fileStoresBuilt.push_back(id);
            return std::make_unique<FakeFileStore>(log, "FileStoreActor" + std::to_string(id));
        };
        auto builder = [this](const FileSystemContext& built, const FileSystemParams&,
                              const ShareAccessList& shares, const Config::SettingList& list) {
            this->built[built.snapshotId] = {built, shares.size(), list};
            return std::make_unique<FakeSnapshotFileSystem>(
                log, "FileSystemActor" + std::to_string(built.snapshotId));
        };
        system.RunUntilIdle();
        // The factory captures Start's locals by reference and therefore must not run after Start
        // has returned.
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "AllSnapshotsFileSystem", [&, this] {
                auto created = std::make_unique<SnapshotsFileSystemActor>(
                    context, params, fileStores, ShareAccessList(2), settings, builder);
                raw = created.get();
                return created;
            });
        system.RunUntilIdle();
    }

    template <typename Method, typename... Args>
    auto CallAt(MessagePriority priority, Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(priority, actor, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        // The wait of zero seconds only polls. With the actors idle nothing is left to complete
        // the future, so get() on a pending one would block the test for good.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("no answer once the actors were idle");
        }
        return future.get();
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return CallAt(0, method, std::forward<Args>(args)...);
    }

    // A snapshot event from the metadata store, then the actors run until idle.
    void Notify(const SnapshotObservable::SnapshotEntry& entry)
    {
        store_->Notify(entry);
        system.RunUntilIdle();
    }

    std::vector<std::string> RootNames()
    {
        std::vector<std::string> names;
        for (const FsEntry& entry : Call(&FileSystem::ReadDir, FileSystem::path("/")))
        {
            names.push_back(entry.name);
        }
        return names;
    }

    // Reads the actor object from the test thread without a message, which needs the actors to be
    // idle, as Start, CallAt and Notify leave them.
    bool HasChild(const std::string& name) const { return static_cast<bool>(raw->GetChild(name)); }

    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FileSystemParams params;
    ActorRef metaStore;
    ActorRef synchronizer;
    ActorRef actor;
    // Not owned: the factory in Start gives the object away, so the pointer is good only as long
    // as the actor lives.
    FakeMetaStore* store_ = nullptr;
    SnapshotsFileSystemActor* raw = nullptr;
    std::vector<std::uint32_t> fileStoresBuilt;
    std::map<std::uint32_t, Built> built;
};

} // namespace SnapshotsTest
