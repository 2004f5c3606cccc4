#pragma once

// Version-3 file-locking clients on the virtual clock against the stand-in hub in process: one
// TestActorSystem holds the hub on the direct road, per node a key-range locking proxy
// "KeyRangeLockingProxy-<node>", a recording file system "FileSystem-<node>" (Sync, SyncFolder and
// SyncAll, each of which a test can make fail) and the client "FileLockingClient-<node>" on the
// virtual steady time. Every node shares one lock store, the recording metadata store "LockStore",
// as the nodes' stores would share the records once synchronised. "ClientConfigManager" answers
// FileSystem.IoTimeout and FileLockingGC.RetentionTime. Everything runs on the test thread.
//
//     V3LockingTest::V3LockingWorld world;
//     world.AddNode(1);
//     world.Initialize(1);
//     EXPECT_TRUE(world.LockOnOpen(1, world.Handle(5, file), LockType::Exclusive));

#include "Actors/CallableActor.h"
#include "Actors/LocalActorRef.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/V3/FileLocking.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/FileSystemNotServed.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingMetaStore.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace V3LockingTest {

using KeyRangeLocking::LockType;

// Records "Sync(<ids>)", "SyncFolder(<id>,<direction>)" and "SyncAll" in its node's log; a call
// listed in the log's failing set throws.
class RecordingFileSystem : public FileSystemNotServed<CallableActor<FileSystem>>
{
public:
    explicit RecordingFileSystem(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void SyncAll() override { log->Record("SyncAll", GetCurrentPriority()); }
    void Sync(const std::vector<FileId>& ids) override
    {
        std::ostringstream text;
        text << "Sync(" << ids << ")";
        log->Record(text.str(), GetCurrentPriority());
    }
    void SyncFolder(const FileId& folderId, SyncDirection direction) override
    {
        log->Record("SyncFolder(" + folderId.ToString() + "," +
                        std::to_string(static_cast<int>(direction)) + ")",
                    GetCurrentPriority());
    }

private:
    std::shared_ptr<CallLog> log;
};

// The node's key-range locking proxy, which runs the test's hook (when set) as an unlock of
// ranges comes in, before it goes on to the hub.
using UnlockHook = std::function<void(const std::vector<KeyRangeLocking::UnlockRangeParams>&)>;

class HookedProxy : public ServiceTest::OnVirtualClock<KeyRangeLocking::KeyRangeLockingProxy>
{
public:
    HookedProxy(const ActorRef& service, std::shared_ptr<UnlockHook> beforeUnlock)
        : OnVirtualClock(service, ActorRef())
        , beforeUnlock(std::move(beforeUnlock))
    {}

    void Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges) override
    {
        if (*beforeUnlock)
        {
            (*beforeUnlock)(ranges);
        }
        OnVirtualClock::Unlock(ranges);
    }
    using OnVirtualClock::Unlock;

private:
    std::shared_ptr<UnlockHook> beforeUnlock;
};

// The shared lock store, whose commits first wait `*delayMs` of the virtual clock while that is
// above 0, so that a test can hold a client inside a record write while other messages run.
class SlowCommitStore : public RecordingMetaStore
{
public:
    SlowCommitStore(std::shared_ptr<CallLog> log, std::shared_ptr<std::int64_t> delayMs)
        : RecordingMetaStore(std::move(log))
        , delayMs(std::move(delayMs))
    {}

    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        if (*delayMs > 0)
        {
            Sleep(*delayMs);
        }
        RecordingMetaStore::Commit(std::move(batch));
    }

private:
    std::shared_ptr<std::int64_t> delayMs;
};

struct Node
{
    std::shared_ptr<UnlockHook> beforeUnlock = std::make_shared<UnlockHook>();
    ActorRef proxy;
    ActorRef fileSystem;
    ActorRef locking;
    std::shared_ptr<CallLog> fsLog = std::make_shared<CallLog>();
};

class V3LockingWorld
{
public:
    explicit V3LockingWorld(std::uint32_t ioTimeoutSeconds = 150, std::uint64_t retention = 60)
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "LockStore",
                                     [log = storeLog, delay = commitDelayMs] {
                                         return std::make_unique<SlowCommitStore>(log, delay);
                                     });
        config = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager",
            [log = configLog, ioTimeoutSeconds, retention] {
                auto manager = std::make_unique<RecordingConfigManager>(log);
                manager->sections["FileSystem"] = {
                    Config::Setting("FileSystem.IoTimeout", std::uint32_t{ioTimeoutSeconds})};
                manager->sections["FileLockingGC"] = {
                    Config::Setting("FileLockingGC.RetentionTime", std::uint64_t{retention})};
                return manager;
            });
        system.RunUntilIdle();
    }

    ~V3LockingWorld()
    {
        for (auto& [id, node] : nodes)
        {
            for (const ActorRef& actor : {node.locking, node.fileSystem, node.proxy})
            {
                if (actor && actor->GetState() != ActorState::Stopped)
                {
                    system.StopActor(actor, 10);
                }
            }
        }
        system.StopActor(store, 10);
        system.StopActor(config, 10);
        hub.reset();
    }

    // The node's proxy, file system and client, started (not initialised). A node added again
    // (after Kill) gets new actors; `run` tells their names apart.
    ActorRef AddNode(std::uint32_t id, std::uint32_t run = 0)
    {
        Node& node = nodes[id];
        node = Node();
        const std::string suffix =
            "-" + std::to_string(id) + (run == 0 ? std::string() : "." + std::to_string(run));
        const ActorRef service =
            system.GetActor(hub->DirectAddress(HubTest::KeyRangeLockingServiceName));
        node.proxy =
            system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLockingProxy" + suffix,
                                 [service, hook = node.beforeUnlock] {
                                     return std::make_unique<HookedProxy>(service, hook);
                                 });
        node.fileSystem = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileSystem" + suffix,
            [log = node.fsLog] { return std::make_unique<RecordingFileSystem>(log); });
        system.RunUntilIdle();
        auto time = std::make_shared<VirtualTimeProvider>(system);
        node.locking = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileLockingClient" + suffix,
            [proxy = node.proxy, store = store, id, time] {
                return std::make_unique<V3::FileLockingClient>(proxy, store, NodeId(id), time);
            });
        system.RunUntilIdle();
        return node.locking;
    }

    // The node vanishes without a shutdown: its actors stop, its records stay, and the hub
    // sees its connection gone.
    void Kill(std::uint32_t id)
    {
        Node& node = nodes.at(id);
        for (const ActorRef& actor : {node.locking, node.fileSystem, node.proxy})
        {
            system.StopActor(actor, 10);
        }
    }

    // What a synchronisation would tell each node of the others' records: every record that
    // appeared or went in the lock store since the last relay reaches, as a remote update, each
    // running client of a node other than the record's owner. Records that do not parse go to
    // every client.
    void Relay()
    {
        const std::vector<Tuple> now = StoredKeys();
        std::map<std::string, std::pair<Tuple, std::uint8_t>> changes;
        for (const Tuple& key : now)
        {
            changes[key.ToString()] = {key, 1};
        }
        for (const auto& [text, key] : relayed)
        {
            if (changes.erase(text) == 0)
            {
                changes[text] = {key, 2};
            }
        }
        for (const auto& [text, change] : changes)
        {
            std::uint32_t owner = 0;
            try
            {
                owner = ParseLockRecordKey(change.first).owner.nodeId;
            }
            catch (const std::exception&)
            {}
            auto update = std::make_shared<MetaStoreRemoteUpdate>();
            update->kind = change.second;
            update->key = change.first;
            for (auto& [id, node] : nodes)
            {
                if (id != owner && node.locking->GetState() == ActorState::Running)
                {
                    ActorsTest::Call(system, node.locking, &MetaStoreObserver::OnRemoteUpdates,
                                     MetaStoreTransaction{update});
                }
            }
        }
        relayed.clear();
        for (const Tuple& key : now)
        {
            relayed[key.ToString()] = key;
        }
    }

    template <typename Method, typename... Args>
    auto Call(std::uint32_t id, Method method, Args&&... args)
    {
        return ActorsTest::Call(system, nodes.at(id).locking, method, std::forward<Args>(args)...);
    }

    void Initialize(std::uint32_t id)
    {
        Call(id, &FileLockingControl::Initialize,
             std::shared_ptr<ActorRefBase>(nodes.at(id).fileSystem));
    }

    bool LockOnOpen(std::uint32_t id, const FileHandle& handle, LockType type, const FileId& parent)
    {
        return Call(id, &V3::FileLocking::LockFileOnOpen, handle, type, parent);
    }

    bool LockBytes(std::uint32_t id, const FileHandle& handle, std::uint64_t offset,
                   std::uint64_t length, LockType type, const FileId& parent,
                   LockFileParams::WaitType wait = LockFileParams::WaitType::NonBlocking)
    {
        return Call(id, &V3::FileLocking::LockFile, Params(handle, offset, length, type, wait),
                    parent);
    }

    static LockFileParams Params(const FileHandle& handle, std::uint64_t offset,
                                 std::uint64_t length, LockType type, LockFileParams::WaitType wait)
    {
        LockFileParams params;
        params.handle = handle;
        params.offset = offset;
        params.length = length;
        params.lockType = type;
        params.waitType = wait;
        return params;
    }

    V3::FileLockingClient& Client(std::uint32_t id)
    {
        return dynamic_cast<V3::FileLockingClient&>(
            dynamic_cast<LocalActorRef&>(*nodes.at(id).locking).GetHost()->GetActor());
    }

    std::shared_ptr<CallLog> FsLog(std::uint32_t id) { return nodes.at(id).fsLog; }

    // Calls of the hub's key-range locking service so far, of one request type ("LOCK",
    // "UNLOCK", "RENEW_LOCK", "LIST_LOCKED_RANGES").
    std::uint64_t HubCalls(const std::string& operation)
    {
        return hub->Counters().Get(HubTest::KeyRangeLockingServiceName, operation).calls;
    }

    // The claims the hub holds.
    std::vector<KeyRangeLocking::LockRangeParams> HubClaims()
    {
        return hub->KeyRangeLocks().List(hub->Clock().NowMicroseconds());
    }

    bool HubHoldsParent(std::uint32_t node, const FileId& directory)
    {
        const Tuple key = V3::FileLockingClient::MakeParentLockKey(directory);
        for (const auto& claim : HubClaims())
        {
            if (claim.owner.nodeId == node && claim.range.begin.Compare(key) == 0 &&
                claim.type == LockType::Exclusive)
            {
                return true;
            }
        }
        return false;
    }

    // A command line of the hub (HubCommands.h); its answer.
    std::string HubCommand(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    // Every key of both record ranges in the lock store, in key order.
    std::vector<Tuple> StoredKeys()
    {
        return ActorsTest::RunInActor<RecordingMetaStore>(
            system, store, [](RecordingMetaStore& actor) {
                std::vector<Tuple> keys;
                for (const TupleRange& range : {ByteRangeRecordsRange(), WholeFileRecordsRange()})
                {
                    const auto records = actor.store.GetIterator(KeyRangeQuery(range));
                    for (; records->IsValid(); records->MoveNext())
                    {
                        Tuple key;
                        key.Assign(records->GetKey());
                        keys.push_back(std::move(key));
                    }
                }
                return keys;
            });
    }

    // The same as text.
    std::vector<std::string> StoredRecords()
    {
        std::vector<std::string> texts;
        for (const Tuple& key : StoredKeys())
        {
            texts.push_back(key.ToString());
        }
        return texts;
    }

    // Writes the keys straight into the lock store, as another client's synchronisation would.
    void PutRecords(const std::vector<Tuple>& keys)
    {
        ActorsTest::RunInActor<RecordingMetaStore>(system, store, [&](RecordingMetaStore& actor) {
            auto batch = actor.store.CreateWriteBatch();
            for (const Tuple& key : keys)
            {
                batch->Put(key, Tuple());
            }
            actor.store.Commit(std::move(batch));
        });
    }

    static FileHandle Handle(std::uint64_t number, const FileId& file)
    {
        FileHandle handle;
        handle.fileId = file;
        handle.handleNumber = number;
        return handle;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    TestActorSystem system;
    ScratchFolder folder;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    std::shared_ptr<CallLog> storeLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> configLog = std::make_shared<CallLog>();
    // How long each commit of the lock store waits first (SlowCommitStore); 0: none.
    std::shared_ptr<std::int64_t> commitDelayMs = std::make_shared<std::int64_t>(0);
    ActorRef store;
    ActorRef config;
    std::map<std::uint32_t, Node> nodes;
    // The records as the last Relay saw them.
    std::map<std::string, Tuple> relayed;
};

inline std::size_t CountLines(const LogCapture& capture, const std::string& text)
{
    std::size_t count = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        count += record.text.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

inline std::size_t CountCalls(const CallLog& log, const std::string& call)
{
    std::size_t count = 0;
    for (const CallLog::Entry& entry : log.entries)
    {
        count += entry.call == call ? 1 : 0;
    }
    return count;
}

} // namespace V3LockingTest
