#pragma once

// What the metadata services host's tests share: a probe of the key store's builder and a fixture
// of one filespace's state folder, node and start-up guard on a client actor system.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Node/Node.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace MetadataServicesHostTesting {

namespace fs = std::filesystem;

// The node index of the filespace's own node.
inline constexpr std::uint32_t OwnNode = 7;

// What the key store's builder was given, and what was there while it ran.
struct BuilderProbe
{
    bool ran = false;
    bool markerPresent = false;
    bool proxyPresent = false;
    bool suppressStale = false;
    std::size_t writeOnlyRanges = 0;
    bool hasSnapshotFilter = false;
    bool startedEmpty = false;
    std::function<void(const std::string&)> onStaleMetadata;
    std::function<void(const std::string&)> onUnresolvableConflict;
};

class ProbedHost : public MetadataServicesHost
{
public:
    ProbedHost(const MetadataServicesParams& params, BuilderProbe& probe)
        : MetadataServicesHost(params)
        , probe(probe)
    {}

    std::unique_ptr<Actor> CreateClientMetaStore(ClientMetaStoreParams& record) override
    {
        probe.ran = true;
        probe.markerPresent =
            FilespaceStartupGuard::MarkerExists(Params().environment->stateFolder);
        probe.proxyPresent = static_cast<bool>(GetRemoteKeyStoreProxy());
        probe.suppressStale = record.synchronizerParams.suppressStaleNotification;
        probe.writeOnlyRanges = record.writeOnlyRanges.size();
        probe.hasSnapshotFilter = static_cast<bool>(record.snapshotParams.filter);
        probe.startedEmpty = record.hashParams.startWithEmptyMetadata;
        probe.onStaleMetadata = record.synchronizerParams.onStaleMetadata;
        probe.onUnresolvableConflict = record.synchronizerParams.onUnresolvableConflict;
        return MetadataServicesHost::CreateClientMetaStore(record);
    }

private:
    BuilderProbe& probe;
};

// One filespace's state folder, node file and start-up guard on a client actor system of two
// threads; the derived fixture brings the stand-in hub and says where its services are.
class MetadataServicesHostFixture : public testing::Test
{
protected:
    MetadataServicesHostFixture()
        : keyStack(KeyStackVersion::V3)
        , filespaceVersion(FilespaceVersion::Latest)
        , system(std::make_unique<ClientDispatcher>(2))
        , configuration(new Poco::Util::MapConfiguration)
    {
        RegisterMetaStoreServiceMessages();
        state = scratch.Path() / "state";
        fs::create_directories(state);
        previousTermination = SetProcessTerminationHandler(
            [this](const ProcessTerminationRequest&) { ++terminationRequests; });
        environment.actorSystem = &system;
        environment.stateFolder = Poco::Path::forDirectory(state.string());
        environment.configuration = configuration.get();
        environment.startupStatus = [this](std::uint8_t status, const std::string& text) {
            const std::lock_guard lock(mutex);
            statusMessages.emplace_back(std::to_string(status) + " " + text);
        };
        MakeGuard();
    }

    ~MetadataServicesHostFixture() override
    {
        system.Stop(30);
        SetProcessTerminationHandler(previousTermination);
    }

    void MakeGuard() { guard = CreateFilespaceStartupGuard(state.string(), {}); }

    // A node of the node file in the state folder (made with the index when there is none).
    std::unique_ptr<Node> LoadNode()
    {
        NodeParameters parameters;
        parameters.rootFolder = state.string();
        parameters.nodeIndex = NodeId(OwnNode);
        return std::make_unique<Node>(parameters);
    }

    MetadataServicesParams Params()
    {
        if (!node)
        {
            node = LoadNode();
        }
        MetadataServicesParams params;
        params.environment = &environment;
        params.startupGuard = guard.get();
        params.node = node.get();
        params.telemetryProperties = &properties;
        params.actorPath = [this](const std::string& name) { return HubAddress(name); };
        return params;
    }

    // Starts a host, stops it again gracefully.
    void StartAndStop()
    {
        auto host = CreateMetadataServicesHost(Params());
        host->StopActors();
    }

    // The full path of the hub's service.
    virtual std::string HubAddress(const std::string& service) const = 0;

    std::vector<std::string> StatusMessages()
    {
        const std::lock_guard lock(mutex);
        return statusMessages;
    }

    std::string MarkerText() const
    {
        return FilespaceStartupGuard::LoadStartupError(state.string())->ToJson();
    }

    // Commits `count` pairs of key space 50 through the key store.
    static void Fill(const ActorRef& keyStore, std::uint32_t count)
    {
        auto batch = ExternalQuery<>::AwaitCall(0, keyStore, &TupleKeyStore::CreateWriteBatch);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            batch->Put(MakeTuple(std::uint8_t{50}, i), MakeTuple(std::string("value")));
        }
        ExternalQuery<>::AwaitCall(0, keyStore, &TupleKeyStore::Commit, batch);
    }

    ScratchFolder scratch;
    ScopedKeyStackVersion keyStack;
    ScopedFilespaceVersion filespaceVersion;
    ActorSystem system;
    fs::path state;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration;
    MetadataServicesEnvironment environment;
    std::unique_ptr<FilespaceStartupGuard> guard;
    std::unique_ptr<Node> node;
    TelemetryProperties properties;
    ProcessTerminationHandler previousTermination;
    std::atomic<int> terminationRequests{0};
    std::mutex mutex;
    std::vector<std::string> statusMessages;
};

} // namespace MetadataServicesHostTesting
