#pragma once

// What the filespace client's own tests share: a client on a two-thread actor system over a
// scratch client folder, with a real start-up guard and configuration manager; actors that write
// their stop into one journal; and the probe that reaches the client's members.

#include "Actors/ActorState.h"
#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/ConfigManagerFixture.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reaches the members of a client, for tests only.
class FileSystemClientProbe
{
public:
    static bool& Started(FileSystemClient& client) { return client.started; }
    static bool MetadataReady(const FileSystemClient& client) { return client.metadataReady; }
    static const FilespaceProperties& Properties(const FileSystemClient& client)
    {
        return client.properties;
    }
    static std::unique_ptr<MetadataServicesHost>& Host(FileSystemClient& client)
    {
        return client.metadataServices;
    }

    // The reference member that holds the actor of that name.
    static ActorRef& Ref(FileSystemClient& client, const std::string& name)
    {
        const std::map<std::string, ActorRef FileSystemClient::*> members = {
            {"SessionProxy", &FileSystemClient::sessionProxy},
            {"AuthProxy", &FileSystemClient::authProxy},
            {"WebServiceFetcherActor", &FileSystemClient::webServiceFetcher},
            {"WebServiceClientActor", &FileSystemClient::webServiceClient},
            {"ClientWebServiceHeaders", &FileSystemClient::webServiceHeaders},
            {"IdServiceActor", &FileSystemClient::idService},
            {"ServerSession", &FileSystemClient::serverSession},
            {"SnapshotProxy", &FileSystemClient::snapshotManager},
            {"TelemetryClient", &FileSystemClient::telemetryClient},
            {"TelemetryActor", &FileSystemClient::telemetryActor},
            {"RemoteAtomicCounter", &FileSystemClient::atomicCounter},
            {"RemoteEpochService", &FileSystemClient::epochService},
            {"ClientConfigManager", &FileSystemClient::configManager},
            {"Auditor", &FileSystemClient::auditor},
        };
        return client.*members.at(name);
    }
};

namespace FileSystemClientTesting {

// Lines written from several threads, read in the order written.
class Journal
{
public:
    void Add(const std::string& line)
    {
        const std::lock_guard lock(mutex);
        lines.push_back(line);
    }

    std::vector<std::string> Lines() const
    {
        const std::lock_guard lock(mutex);
        return lines;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Writes its name into the journal when it stops.
class StopRecordingActor : public Actor
{
public:
    StopRecordingActor(Journal& journal, std::string name)
        : journal(journal)
        , name(std::move(name))
    {}

    void StopChildren() override
    {
        journal.Add(name);
        Actor::StopChildren();
    }

private:
    Journal& journal;
    std::string name;
};

class FileSystemClientFixture : public testing::Test
{
protected:
    FileSystemClientFixture()
        : keyStack(KeyStackVersion::V3)
        , filespaceVersion(FilespaceVersion::Unknown)
        , system(std::make_unique<ClientDispatcher>(2))
    {
        clientParams.actorSystem = &system;
        clientParams.clientDirs.SetBase(Poco::Path::forDirectory(scratch.Path().string()));
        clientParams.statusCallback = [this](FileSystemClientBase::Stage stage,
                                             const std::string& text) {
            journal.Add(std::to_string(static_cast<int>(stage)) + " " + text);
        };
        clientParams.startupGuardFactory = [this](const PathPair& dirs,
                                                  const TelemetryProperties& properties) {
            guardProperties = properties;
            return CreateFilespaceStartupGuard(dirs.GetPath(), {});
        };
        // Without metadata services the manager's global scope is an in-memory store.
        globalStore =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TestGlobalStore", [this] {
                auto store = std::make_unique<ConfigManagerTest::CachingMetaStore>(storeJournal);
                globalRecords = &store->records;
                return store;
            });
        clientParams.configManagerFactory = [this](Config::ConfigManagerParams managerParams) {
            if (!managerParams.metaStore)
            {
                managerParams.metaStore = globalStore;
            }
            return std::unique_ptr<Actor>(
                Config::CreateClientConfigManager(std::move(managerParams)));
        };
    }

    // Stores a filespace-wide setting, as the hub side writes it. REQUIRES: no set-up runs.
    template <typename Value>
    void StoreGlobally(const std::string& section, const std::string& name, const Value& value)
    {
        globalRecords->insert_or_assign(
            Config::ConfigKeyValueHelper::MakeKey(Config::SettingDefinition::None, NodeId(0),
                                                  section, name),
            MakeTuple(value));
    }

    ~FileSystemClientFixture() override { system.Stop(30); }

    // The actor once it has started: a new actor reads as initial until its dispatcher has run
    // its start, and the client's steps leave an actor alone that is not starting or running.
    static ActorRef Started(ActorRef actor)
    {
        while (actor && actor->GetState() != ActorState::Running)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return actor;
    }

    // An actor under that name that journals its stop, started.
    ActorRef MakeRecorder(const std::string& name)
    {
        return Started(system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, name] {
            return std::make_unique<StopRecordingActor>(journal, name);
        }));
    }

    bool Exists(const std::string& name) { return static_cast<bool>(system.GetActor(name)); }

    ScopedKeyStackVersion keyStack;
    ScopedFilespaceVersion filespaceVersion;
    ScratchFolder scratch;
    // Every logger's records, from before the first actor thread to after the last: a capture
    // swaps a logger's channel without a lock, so a test body that reads what the actors log
    // reads this one instead of starting its own while they run.
    LogCapture actorLog{"", LogLevel::Debug};
    ActorSystem system;
    Journal journal;
    TelemetryProperties guardProperties;
    ConfigManagerTest::Journal storeJournal;
    ConfigManagerTest::TupleMap* globalRecords = nullptr;
    ActorRef globalStore;
    FileSystemClientParams clientParams;
};

} // namespace FileSystemClientTesting
