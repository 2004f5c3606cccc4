#pragma once

// What the filespace client's tests share: access to the client's state, and a client on an actor
// system of two threads beside the in-process stand-in hub, reached over the direct road, with
// its folder, its process configuration and its start-up guard in a scratch folder.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "Node/Node.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/FileSystem/HubClientParams.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileSystemClientTestAccess
{
public:
    static StartOptions& Options(FileSystemClient& client) { return client.startOptions; }
    static FilespaceProperties& Properties(FileSystemClient& client) { return client.properties; }
    static std::unique_ptr<Node>& NodeOf(FileSystemClient& client) { return client.node; }
    static std::unique_ptr<MetadataServicesHost>& Host(FileSystemClient& client)
    {
        return client.metadataServices;
    }
    static ActorRef& TelemetryActor(FileSystemClient& client) { return client.telemetryActor; }
    static ActorRef& TelemetryClient(FileSystemClient& client) { return client.telemetryClient; }
    static ActorRef& EpochService(FileSystemClient& client) { return client.epochService; }
    static ActorRef& SnapshotManager(FileSystemClient& client) { return client.snapshotManager; }
    static ActorRef& KeyRangeLocking(FileSystemClient& client) { return client.keyRangeLocking; }
    static ActorRef& ConfigManager(FileSystemClient& client) { return client.configManager; }
    static ActorRef& UserSession(FileSystemClient& client) { return client.userSession; }
    static FileSystemInitManager* InitManager(FileSystemClient& client)
    {
        return client.initManager.get();
    }
};

namespace FileSystemClientTesting {

namespace fs = std::filesystem;

// The number the system gives its next unnamed actor. It numbers them from 1 up, so every unnamed
// actor made before has a smaller one; an unnamed actor is made and stopped to learn it.
inline std::uint64_t NextUnnamedActorNumber(ActorSystem& system)
{
    const ActorRef marker = system.CreateActorOf(system.GetDefaultDispatcher(), "", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    const std::string name = marker->GetName();
    system.StopActor(marker, 30);
    return std::stoull(name.substr(name.find_last_of('/') + 1)) + 1;
}

// The unnamed actors numbered from `first` up to before `end` that are still registered.
inline std::vector<std::string> UnnamedActorsLeft(ActorSystem& system, std::uint64_t first,
                                                  std::uint64_t end)
{
    std::vector<std::string> left;
    for (std::uint64_t number = first; number < end; ++number)
    {
        if (system.GetActor(std::to_string(number)))
        {
            left.push_back(std::to_string(number));
        }
    }
    return left;
}

class FileSystemClientHubFixture : public testing::Test
{
protected:
    FileSystemClientHubFixture()
        : system(std::make_unique<ClientDispatcher>(2))
        , configuration(new Poco::Util::LayeredConfiguration)
        , values(new Poco::Util::MapConfiguration)
    {
        configuration->add(values, 0, true);
        previousTermination = SetProcessTerminationHandler(
            [this](const ProcessTerminationRequest&) { ++terminationRequests; });
        TestHubOptions options;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        folder = scratch.Path() / "client";
        fs::create_directories(folder);
    }

    ~FileSystemClientHubFixture() override
    {
        client.reset();
        system.Stop(30);
        SetProcessTerminationHandler(previousTermination);
    }

    FileSystemClientParams Params()
    {
        return HubClientParams(system, folder, hub->Options().filespaceId, configuration.get(),
                               mutex, statusMessages);
    }

    FileSystemClient& Client()
    {
        if (!client)
        {
            client = std::make_unique<FileSystemClient>(Params());
        }
        return *client;
    }

    // The hub's services and the client's actors of the metadata environment up to the epoch
    // handshake, as the set-up makes them.
    void CreateMetadataEnvironment()
    {
        FileSystemClient& fileSystemClient = Client();
        fileSystemClient.CreateAtomicCounterProxy();
        fileSystemClient.CreateEpochProxy();
        fileSystemClient.CreateNode();
        fileSystemClient.CreateSnapshotManager();
        fileSystemClient.CreateMetadataServices();
        fileSystemClient.CreateEpochManager();
    }

    ScratchFolder scratch;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::Latest};
    ActorSystem system;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    Poco::AutoPtr<Poco::Util::MapConfiguration> values;
    std::unique_ptr<TestHub> hub;
    fs::path folder;
    std::unique_ptr<FileSystemClient> client;
    ProcessTerminationHandler previousTermination;
    std::atomic<int> terminationRequests{0};
    std::mutex mutex;
    std::vector<std::string> statusMessages;
};

// The same over a stand-in hub of key stack 1 (the version-3 layout), in place of the default
// one: the process runs key stack 1 and filespace version 3 for the fixture's life, and the client
// goes before they end, as its metadata services did.
class FileSystemClientV3HubFixture : public FileSystemClientHubFixture
{
protected:
    FileSystemClientV3HubFixture()
    {
        hub.reset();
        TestHubOptions options;
        options.version = 1;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
    }

    ~FileSystemClientV3HubFixture() override { client.reset(); }

    ScopedKeyStackVersion keyStackOne{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceThree{FilespaceVersion::V3};
};

} // namespace FileSystemClientTesting
