#pragma once

// A filespace client over stand-ins for every actor its wiring and its stop steps reach: each
// observable keeps its handlers as the real one does (an equal handler once) and counts them,
// each records what it is asked. The client answers the object store's state from the test.
//
//     WireAll();                     // the connections of a start, in the start's order
//     Client().StopFileSystemActor();
//     EXPECT_EQ(Count(timeSync), 0u);

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Actors/ExternalQuery.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/RecordingAuditor.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingFileStore.h"
#include "Support/Service/FakeTimeSyncActor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Puts the stand-ins where the start would have put the client's actors, and reads them back.
class FileSystemClientWiringPeer
{
public:
    static BlockStoreLayers& Layers(FileSystemClient& client) { return client.layers; }
    static ActorRef& FileSystemActor(FileSystemClient& client) { return client.fileSystem; }
    static ActorRef& UserSession(FileSystemClient& client) { return client.userSession; }
    static ActorRef& RemoteCache(FileSystemClient& client) { return client.remoteCache; }
    static ActorRef& Auditor(FileSystemClient& client) { return client.auditor; }
    static ActorRef& TimeSyncActor(FileSystemClient& client) { return client.timeSyncActor; }
    static ActorRef& TimeSyncProxy(FileSystemClient& client) { return client.timeSyncProxy; }
    static ActorRef& Preloader(FileSystemClient& client) { return client.preloader; }
    static ActorRef& FileLocking(FileSystemClient& client) { return client.fileLockingClient; }
    static ActorRef& HostOsActor(FileSystemClient& client) { return client.hostOsActor; }
    static std::shared_ptr<HostOS>& HostOs(FileSystemClient& client) { return client.hostOs; }
    static ActorRef& TelemetryActor(FileSystemClient& client) { return client.telemetryActor; }
    static ActorRef& WebServiceHeaders(FileSystemClient& client)
    {
        return client.webServiceHeaders;
    }
    static std::unique_ptr<FileSystemAspects>& Facade(FileSystemClient& client)
    {
        return client.facade;
    }
    static StartOptions& Options(FileSystemClient& client) { return client.startOptions; }
};

namespace FileSystemClientWiringTesting {

// The object store's state comes from the test, so that every state can meet a running file
// system.
class WiringTestClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;

    FileSystemState GetObjectStoreState() override { return objectStoreState.load(); }

    std::atomic<FileSystemState> objectStoreState{FileSystemState::Connected};
};

// The scheduler's events and its switch-off. Adding a connection handler calls it at once with
// the current state, as the real scheduler does. Records "<operation>".
class RecordingScheduler final
    : public CallableActor<StoreSchedulerEventSource, ObjectStoreSchedulerBase>
{
public:
    explicit RecordingScheduler(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void AddConnectionHandler(ConnectionHandler handler) override
    {
        log->Record("AddConnectionHandler", GetCurrentPriority());
        handler->Handle(true);
        connectionHandlers.Add(std::move(handler));
    }
    void RemoveConnectionHandler(ConnectionHandler handler) override
    {
        log->Record("RemoveConnectionHandler", GetCurrentPriority());
        connectionHandlers.Remove(handler);
    }
    void AddGetWindowHandler(WindowHandler) override {}
    void RemoveGetWindowHandler(WindowHandler) override {}
    void AddPutWindowHandler(WindowHandler) override {}
    void RemovePutWindowHandler(WindowHandler) override {}

    void Ping() override {}
    void CheckConnectionState() override {}
    void ClockTick() override {}
    ObjectStorePerformance GetPerformance() const override { return {}; }
    ObjectStoreInfo GetInfo() override { return {}; }
    void SetGetLimiterConfig(ObjectStoreSchedulerConfig) override {}
    void SetPutLimiterConfig(ObjectStoreSchedulerConfig) override {}
    void SetMaxRetryTime(std::uint64_t) override {}
    void Connect() override {}
    void Disconnect() override { log->Record("Disconnect", GetCurrentPriority()); }
    void TryReconfigureProxySettings() override {}
    void ScheduleProxyReconfiguration() override {}
    void ResetConnections() override {}

    std::size_t Count() const { return connectionHandlers.Size(); }

private:
    std::shared_ptr<CallLog> log;
    EventHandlers<bool> connectionHandlers;
};

// The user session's user-state events and its file-system reference. Records "<operation>".
class RecordingUserState final
    : public CallableActor<Auth::UserStateObservable, Auth::UserSessionControl>
{
public:
    explicit RecordingUserState(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override
    {
        log->Record("AddUserDeletedHandler", GetCurrentPriority());
        deleted.Add(handler);
    }
    void RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override
    {
        log->Record("RemoveUserDeletedHandler", GetCurrentPriority());
        deleted.Remove(handler);
    }
    void AddAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override
    {
        log->Record("AddAdminChangedHandler", GetCurrentPriority());
        admin.Add(handler);
    }
    void RemoveAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override
    {
        log->Record("RemoveAdminChangedHandler", GetCurrentPriority());
        admin.Remove(handler);
    }
    void SetFileSystemActor(const ActorRef& reference) override
    {
        log->Record(reference ? "SetFileSystemActor(set)" : "SetFileSystemActor(empty)",
                    GetCurrentPriority());
        fileSystem = reference;
    }
    void RevokeAccess(const FileId&, std::unique_ptr<std::vector<boost::uuids::uuid>>) override {}

    // Run on the actor (RunInActor), as the session delivers its events.
    void FireUserDeleted() { deleted.Notify(); }
    void FireAdminChanged(bool isAdmin) { admin.Notify(isAdmin); }

    std::size_t Count() const { return deleted.Size() + admin.Size(); }

    ActorRef fileSystem;

private:
    std::shared_ptr<CallLog> log;
    EventHandlers<> deleted;
    EventHandlers<bool> admin;
};

class WiringFixture : public FileSystemClientTesting::FileSystemClientFixture
{
protected:
    using Peer = FileSystemClientWiringPeer;

    ~WiringFixture() override { client.reset(); }

    WiringTestClient& Client()
    {
        if (!client)
        {
            client = std::make_unique<WiringTestClient>(clientParams);
        }
        return *client;
    }

    // The actors of a started filespace that the wiring connects, and the facade over
    // "FileSystem", in the client's references.
    void MakeActors(std::uint8_t mountKind = 0)
    {
        WiringTestClient& fsClient = Client();
        Peer::Options(fsClient).mountKind = mountKind;
        scheduler = Make<RecordingScheduler>("ObjectScheduler", schedulerLog);
        dataCache = Make<RecordingDataCache>("DataCache", cacheLog);
        fileStore = Make<RecordingFileStoreControls>("FileStore", fileStoreLog);
        fileSystem =
            Started(system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
                auto actor = std::make_unique<FakeFileSystemActor>();
                fakeFileSystem = actor.get();
                return actor;
            }));
        auditor = Started(system.CreateActorOf(system.GetDefaultDispatcher(), "Auditor", [this] {
            auto actor = std::make_unique<RecordingAuditor>();
            recordingAuditor = actor.get();
            return actor;
        }));
        timeSync = Started(system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [] {
            return std::make_unique<FakeTimeSyncActor>();
        }));
        session = Make<RecordingUserState>("UserSessionActor", sessionLog);

        BlockStoreLayers& layers = Peer::Layers(fsClient);
        layers.Set(BlockStoreLayer::ObjectScheduler, scheduler);
        layers.Set(BlockStoreLayer::DataCache, dataCache);
        layers.Set(BlockStoreLayer::FileStore, fileStore);
        Peer::FileSystemActor(fsClient) = fileSystem;
        Peer::Auditor(fsClient) = auditor;
        Peer::TimeSyncActor(fsClient) = timeSync;
        Peer::UserSession(fsClient) = session;

        FileSystemAspectsParams facadeParams;
        facadeParams.fileSystem = fileSystem;
        facadeParams.auditor = auditor;
        facadeParams.clockFactory = [](const std::string&) {
            return std::make_unique<MonotonicClock>();
        };
        Peer::Facade(fsClient) = std::make_unique<FileSystemAspects>(facadeParams);
    }

    // The connections of a start, in the order the start makes them.
    void WireAll()
    {
        WiringTestClient& fsClient = Client();
        fsClient.ConnectSchedulerEvents();
        fsClient.ConnectCacheEvents();
        fsClient.GiveFileSystemToFileStore();
        fsClient.GiveFileSystemToUserSession();
        fsClient.ConnectAuditSettings();
        fsClient.ConnectHubTime();
        fsClient.ConnectRootPoint();
        fsClient.ConnectRemoteCacheConfig();
        fsClient.ConnectUserState();
    }

    // The handlers each observable holds now, asked on the observable's own thread.
    std::size_t SchedulerHandlers()
    {
        return ActorsTest::RunInActor<RecordingScheduler>(
            scheduler, [](RecordingScheduler& actor) { return actor.Count(); });
    }
    std::size_t CacheHandlers()
    {
        return ActorsTest::RunInActor<RecordingDataCache>(
            dataCache, [](RecordingDataCache& actor) { return actor.enabledHandlers.size(); });
    }
    std::size_t HubTimeHandlers()
    {
        return ActorsTest::RunInActor<FakeTimeSyncActor>(
            timeSync, [](FakeTimeSyncActor& actor) { return actor.GetHandlerCount(); });
    }
    std::size_t SessionHandlers()
    {
        return ActorsTest::RunInActor<RecordingUserState>(
            session, [](RecordingUserState& actor) { return actor.Count(); });
    }
    std::size_t RootPointHandlers() { return fakeFileSystem->RootPointObservers().size(); }
    std::size_t AuditHandlers() { return recordingAuditor->SubscriberCount(); }

    // Whether "FileSystem" was asked `op`, waiting a while for calls that are only posted.
    bool FileSystemAsked(const std::string& op)
    {
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            for (const FakeFileSystemActor::Call& call : fakeFileSystem->Calls())
            {
                if (call.op == op)
                {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    template <typename ActorType>
    ActorRef Make(const std::string& name, const std::shared_ptr<CallLog>& log)
    {
        return Started(system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                            [log] { return std::make_unique<ActorType>(log); }));
    }

    std::unique_ptr<WiringTestClient> client;
    std::shared_ptr<CallLog> schedulerLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> cacheLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> fileStoreLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> sessionLog = std::make_shared<CallLog>();
    ActorRef scheduler;
    ActorRef dataCache;
    ActorRef fileStore;
    ActorRef fileSystem;
    ActorRef auditor;
    ActorRef timeSync;
    ActorRef session;
    FakeFileSystemActor* fakeFileSystem = nullptr;
    RecordingAuditor* recordingAuditor = nullptr;
};

} // namespace FileSystemClientWiringTesting
