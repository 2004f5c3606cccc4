// The filespace client's actor creators over real actors: the data-cache choice, the file-system
// actor with its share check and access mode, the default file-system actor builder, the
// preloader's precondition and the NFD choice.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ExecutableVersion.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/UserSession/UserSessionActorParams.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/ReadOnly/FileSystemReadOnlyStub.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "FileSystem/Preloader/V3/PreloadManagerV3.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "Node/Node.h"
#include "Service/TimeSyncService/TimeSyncBase.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingSession.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Telemetry/TelemetryActorParams.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

// Sets what the metadata set-up and the start would have given the client before a creator runs.
class FileSystemClientCreatorsPeer
{
public:
    // Sets the client's own version and leaves the process-wide scope alone, so a test can run a
    // V6 client while the fixture's scope stays at V10.
    static void SetVersion(FileSystemClient& client, FilespaceVersion version)
    {
        client.properties.version = version;
    }
    static void SetStartOptions(FileSystemClient& client, const StartOptions& options)
    {
        client.startOptions = options;
    }
    // Either reference may be empty. Tests that need just the configuration manager pass an empty
    // user session.
    static void SetSession(FileSystemClient& client, ActorRef userSession, ActorRef configManager)
    {
        client.userSession = std::move(userSession);
        client.configManager = std::move(configManager);
    }
    static void SetIdService(FileSystemClient& client, ActorRef idService)
    {
        client.idService = std::move(idService);
    }
    static void SetNode(FileSystemClient& client, std::unique_ptr<Node> node)
    {
        client.node = std::move(node);
    }
    static BlockStoreLayers& Layers(FileSystemClient& client) { return client.layers; }
    static FilespaceStartupGuard& Guard(FileSystemClient& client) { return *client.startupGuard; }
    static const ActorRef& FileSystemActor(const FileSystemClient& client)
    {
        return client.fileSystem;
    }
    static const ActorRef& Preloader(const FileSystemClient& client) { return client.preloader; }
    // A step a variant client may replace, so not public.
    static void CreateTelemetryActor(FileSystemClient& client) { client.CreateTelemetryActor(); }
    static const ActorRef& TelemetryActor(const FileSystemClient& client)
    {
        return client.telemetryActor;
    }
};

namespace FileSystemClientCreatorsTestLocal {

using Peer = FileSystemClientCreatorsPeer;

// A known index that the tests look for again in the file-system parameters, the telemetry
// parameters and, as text, in the auditor's enrichment.
constexpr std::uint32_t NodeIndex = 3;

// A test actor that answers nothing: what the client's file-system factory hands the actor
// system once the class the default builder chose is written down.
std::unique_ptr<Actor> MakeInertActor()
{
    return std::make_unique<ActorsTest::HoldingActor>();
}

class FileSystemClientCreatorsTest : public testing::Test
{
protected:
    FileSystemClientCreatorsTest()
        : system(std::make_unique<ClientDispatcher>(2))
        , config(new Poco::Util::LayeredConfiguration)
        , configValues(new Poco::Util::MapConfiguration)
    {
        // Writeable, as the layer the daemon sets its start-up keys in.
        config->add(configValues, 0, true);
        // The metadata store works over an in-memory key store, so the tests keep no metadata on
        // disk. Its corruption callback does nothing.
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
            MetaStoreHashParams hash;
            hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string&) {};
            return ClientMetaStoreActor::Create(
                ClientMetaStoreParams(
                    std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()), 1,
                    std::make_shared<BasicSettings>(), hash),
                nullptr);
        });
    }

    // Builds parameters whose factories and customizers write down what the client hands them, in
    // the `seen` and `built` members. They hold pointers to the fixture's actor system,
    // configuration and settings, and the lambdas capture the fixture itself, so no client may
    // outlive the fixture. Without settings the pointer is null, which is a case of its own for
    // the cache set-up.
    FileSystemClientParams Params(bool withSettings)
    {
        FileSystemClientParams params;
        params.actorSystem = &system;
        std::filesystem::create_directories(folder.Path() / "state");
        params.clientDirs.SetBase(StateFolder());
        params.filespaceName = "fs";
        params.processConfig = config.get();
        params.settings = withSettings ? &settings : nullptr;
        params.statusCallback = [](FileSystemClientBase::Stage, const std::string&) {};
        // Ignores the folders and properties it is given. The guard works on the test's state
        // folder, the same one the tests write their markers to.
        params.startupGuardFactory = [this](const PathPair&, const TelemetryProperties&) {
            return CreateFilespaceStartupGuard(StateFolder(), V6::TelemetryRecords());
        };
        params.fileSystemActorFactory =
            [this](const FileSystemContext& context, const FileStoreBuilder& fileStores,
                   const FileSystemParams& fsParams, const ShareAccessList& shares) {
                // The actor is only built here, never started: the test's metadata store stands in
                // for the one the client takes from a host these tests do not make.
                seenContext = context;
                // The context is recorded before this copy gets another metadata store, so the
                // tests see exactly what the client passed.
                FileSystemContext buildable = context;
                buildable.metaStore = metaStore;
                // Runs the real default builder to learn which class it picks. The built actor is
                // destroyed when this lambda returns, and the actor system gets an inert one in
                // its place.
                const std::unique_ptr<Actor> built =
                    DefaultFileSystemActorBuilder(buildable, fileStores, fsParams, shares);
                // Applied to a reference to a polymorphic object, typeid gives the class of the
                // object and not the declared type Actor. The name is kept as a string because the
                // object itself is about to go.
                const Actor& builtActor = *built;
                builtClass = typeid(builtActor).name();
                builtNodeIndex = static_cast<std::uint32_t>(fsParams.nodeId);
                return MakeInertActor();
            };
        params.auditorPipelineParamsCustomizer = [this](AuditorPipelineBuilderParams& pipeline) {
            seenPipeline = pipeline;
        };
        params.auditorParamsCustomizer = [](AuditorParams&) {};
        params.telemetryActorFactory = [this](const TelemetryActorParams& telemetry) {
            seenTelemetry = telemetry;
            return MakeInertActor();
        };
        return params;
    }

    // Inside the scratch folder: a recycled state is archived beside its folder, and beside the
    // scratch folder it would outlive the test.
    Poco::Path StateFolder() const
    {
        return Poco::Path::forDirectory((folder.Path() / "state").string());
    }

    std::unique_ptr<FileSystemClient> MakeClient(bool withSettings = true,
                                                 std::uint8_t recreateLocalState = 0)
    {
        FileSystemClientParams params = Params(withSettings);
        // Set here and not in Params, since it is the one parameter that the cache tests vary from
        // row to row.
        params.recreateLocalState = recreateLocalState;
        return std::make_unique<FileSystemClient>(std::move(params));
    }

    // A version 10 user session that reaches no share: its identity service holds no keys.
    ActorRef MakeSessionWithoutShares()
    {
        const ActorRef idService =
            system.CreateActorOf(system.GetDefaultDispatcher(), "IdServiceActor",
                                 [] { return std::make_unique<Auth::IdServiceActor>(ActorRef()); });
        // The factory below captures these parameters by reference, so it has to run before this
        // function returns.
        Auth::UserSessionActorParams sessionParams;
        sessionParams.identityService = idService;
        sessionParams.metaStore = metaStore;
        // Fixed at V10 even for a client at V6. Whether a user without shares is refused is then
        // decided by the client's version and not by the session's.
        sessionParams.filespaceVersion = FilespaceVersion::V10;
        return system.CreateActorOf(
            system.GetDefaultDispatcher(), "UserSessionActor",
            [&sessionParams] { return std::make_unique<Auth::UserSessionActor>(sessionParams); });
    }

    // A configuration manager holding the "FileSystem" settings given.
    ActorRef MakeConfigManager(const Config::SettingList& fileSystemSettings)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [&] {
            auto manager = std::make_unique<RecordingConfigManager>(configLog);
            // Answers come from this section, so a setting must be given with its full name, for
            // example "FileSystem.FileSystemAccessMode". The log is shared with the fixture, which
            // lets a test check whether a setting was asked for at all.
            manager->sections["FileSystem"] = fileSystemSettings;
            return manager;
        });
    }

    std::unique_ptr<Node> MakeNode() const
    {
        NodeParameters parameters;
        parameters.rootFolder = folder.Path().string();
        parameters.policy = NodeResourcePolicy::NonPersistent;
        parameters.nodeIndex = NodeId(NodeIndex);
        return std::make_unique<Node>(parameters);
    }

    // A client ready for CreateFileSystemActor: version, start options, a session reaching no
    // share and the access-mode setting.
    std::unique_ptr<FileSystemClient> MakeFileSystemClient(FilespaceVersion version,
                                                           const StartOptions& options,
                                                           std::uint32_t accessModeSetting)
    {
        // All of this has to be in place before a creator is called. The helper also registers
        // "UserSessionActor", "IdServiceActor" and "ClientConfigManager", so a test that calls it
        // twice must stop these actors in between.
        std::unique_ptr<FileSystemClient> client = MakeClient();
        Peer::SetVersion(*client, version);
        Peer::SetStartOptions(*client, options);
        Peer::SetSession(*client, MakeSessionWithoutShares(),
                         MakeConfigManager({Config::Setting("FileSystem.FileSystemAccessMode",
                                                            accessModeSetting)}));
        Peer::SetNode(*client, MakeNode());
        return client;
    }

    // Both version scopes are declared ahead of the actor system, so they are in force while
    // actors are made and end after the system is gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    // Every client of a test is gone before the system stops.
    ActorSystem system;
    ActorRef metaStore;
    ScratchFolder folder;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configValues;
    BasicSettings settings;
    std::shared_ptr<CallLog> configLog = std::make_shared<CallLog>();
    std::string builtClass;
    // The recorded values are optional so that a factory that was never called can be told from
    // one that was called with default values.
    std::optional<std::uint32_t> builtNodeIndex;
    std::optional<FileSystemContext> seenContext;
    std::optional<TelemetryActorParams> seenTelemetry;
    std::optional<AuditorPipelineBuilderParams> seenPipeline;
};

TEST_F(FileSystemClientCreatorsTest, LowerBlockStoreSkipsMissingLayers)
{
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    const ActorRef objectStore = system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectStore",
                                                      [] { return MakeInertActor(); });
    const ActorRef logStore = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore",
                                                   [] { return MakeInertActor(); });
    // Only two layers are filled, which leaves gaps for the search to pass over.
    Peer::Layers(*client).Set(BlockStoreLayer::ObjectStore, objectStore);
    Peer::Layers(*client).Set(BlockStoreLayer::LogStore, logStore);

    // The search starts below the layer it is given and returns the next one that is filled: from
    // the compressor that is the log store, from the log store the object store. Below the object
    // store nothing is left, and the result is an empty reference.
    EXPECT_EQ(client->GetLowerBlockStore(BlockStoreLayer::Compressor), logStore);
    EXPECT_EQ(client->GetLowerBlockStore(BlockStoreLayer::LogStore), objectStore);
    EXPECT_FALSE(client->GetLowerBlockStore(BlockStoreLayer::ObjectStore));
}

TEST_F(FileSystemClientCreatorsTest, DataStagesStackUnderTheirNames)
{
    // With a memory-only cache, CreateCache needs no cache folder for this test.
    settings.Set("cache.inmemory", true);
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    Peer::SetSession(*client, ActorRef(), MakeConfigManager({}));
    Peer::SetNode(*client, MakeNode());
    const ActorRef logStore = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore",
                                                   [] { return MakeInertActor(); });
    BlockStoreLayers& layers = Peer::Layers(*client);
    layers.Set(BlockStoreLayer::LogStore, logStore);

    client->CreateCache();
    client->CreateCryptoStore();
    client->CreateCompressor();
    const std::vector<std::pair<BlockStoreLayer, const char*>> stages = {
        {BlockStoreLayer::DataCache, "DataCache"},
        {BlockStoreLayer::CryptoStore, "CryptoStore"},
        {BlockStoreLayer::Compressor, "Compressor"},
    };
    for (const auto& [position, name] : stages)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(layers.Get(position));
        // The actor in the layer and the one registered under the name must be the same. The check
        // before it rules out that the two are equal merely because both are empty.
        EXPECT_EQ(system.GetActor(name), layers.Get(position));
    }
    // Adding the three stages must not replace the layer that was there before.
    EXPECT_EQ(layers.Get(BlockStoreLayer::LogStore), logStore);
    // The stand-in holds every call unanswered; the client's stop of the cache would wait on it.
    system.StopActor(logStore, 30);
}

// What the start-up guard was told before the cache is made.
enum class GuardState
{
    Untouched,
    CacheLocationReset,
    Recycled,
};

TEST_F(FileSystemClientCreatorsTest, CacheOpenModeFollowsGuardAndRecreation)
{
    struct Case
    {
        GuardState guard;
        std::uint8_t recreateLocalState;
        CacheResetPolicy expected;
    };
    // The rows fix the order of precedence. A reset of the cache location wins, even when the
    // local state is to be recreated as well, as the last row shows. After that, either a recycled
    // state or a recreation request leads to ResetCache. With neither, the cache is kept.
    const std::vector<Case> cases = {
        {GuardState::Untouched, 0, CacheResetPolicy::Keep},
        {GuardState::Untouched, 1, CacheResetPolicy::ResetCache},
        {GuardState::Recycled, 0, CacheResetPolicy::ResetCache},
        {GuardState::CacheLocationReset, 0, CacheResetPolicy::ResetLocation},
        {GuardState::CacheLocationReset, 1, CacheResetPolicy::ResetLocation},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(static_cast<int>(row.guard));
        SCOPED_TRACE(static_cast<int>(row.recreateLocalState));
        if (row.guard == GuardState::Recycled)
        {
            // Written before the client is made and before CheckStartup is called. Without the
            // marker the guard would have no reason to report Recycled.
            FilespaceStartupCorruption record("Detected inconsistent local file index.");
            FilespaceStartupGuard::WriteMarker(0, StateFolder(), record, KeyStackVersion::V3);
        }
        const std::unique_ptr<FileSystemClient> client = MakeClient(true, row.recreateLocalState);
        // The guard belongs to this client, so each row starts with one that has been told
        // nothing.
        FilespaceStartupGuard& guard = Peer::Guard(*client);
        if (row.guard == GuardState::Recycled)
        {
            ASSERT_EQ(guard.CheckStartup(StartupFlag::ResetLocalFs), StartupCheckResult::Recycled);
        }
        else if (row.guard == GuardState::CacheLocationReset)
        {
            // The guard remembers this flag, and ReadCacheSetup takes it from there. The call must
            // therefore come before the set-up is read.
            guard.CheckStartup(StartupFlag::ResetCacheLocation);
        }

        // CreateCache is not called, so the rows can be checked without a cache actor that would
        // have to be stopped.
        const DataPath::DataCacheSetup setup = client->ReadCacheSetup();
        EXPECT_FALSE(setup.inMemory);
        EXPECT_EQ(setup.resetPolicy, row.expected);
        EXPECT_EQ(setup.folders.GetPath().toString(), StateFolder().toString());
        EXPECT_TRUE(setup.fatalErrorHandler);
    }
}

TEST_F(FileSystemClientCreatorsTest, RequireCacheDirHoldsForOnePersistentCache)
{
    configValues->setBool("requireCacheDirExists", true);
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    EXPECT_TRUE(client->ReadCacheSetup().requireCacheDir);
    // Reading the set-up takes the key out of the configuration, which works because its one layer
    // was added as writeable. The demand therefore holds for a single read, and the next one gets
    // false.
    EXPECT_FALSE(config->has("requireCacheDirExists"));
    EXPECT_FALSE(client->ReadCacheSetup().requireCacheDir);

    // A memory-only cache neither reads the key nor uses it up; without the parameters' own
    // settings the cache is never memory-only.
    configValues->setBool("requireCacheDirExists", true);
    // The client holds a pointer to these settings, so the change reaches the client that already
    // exists.
    settings.Set("cache.inmemory", true);
    const DataPath::DataCacheSetup inMemory = client->ReadCacheSetup();
    EXPECT_TRUE(inMemory.inMemory);
    EXPECT_FALSE(inMemory.requireCacheDir);
    EXPECT_TRUE(config->getBool("requireCacheDirExists"));

    // The fixture's settings still ask for a memory-only cache, but this client has no settings of
    // its own and so gets a persistent one. The key that the memory-only read left in place now
    // takes effect.
    const std::unique_ptr<FileSystemClient> withoutSettings = MakeClient(false);
    const DataPath::DataCacheSetup persistent = withoutSettings->ReadCacheSetup();
    EXPECT_FALSE(persistent.inMemory);
    EXPECT_TRUE(persistent.requireCacheDir);
}

TEST_F(FileSystemClientCreatorsTest, DefaultBuilderChoosesBySnapshotThenAccessMode)
{
    struct Case
    {
        // The two values the builder looks at, in the order in which it looks at them.
        std::uint8_t snapshotMode;
        std::uint32_t accessMode;
        // The class built; null when the build fails with `message`.
        const std::type_info* built;
        std::string message;
    };
    // Pointers to type_info are safe to keep in the table, since these objects live until the
    // program ends.
    const std::type_info* readWrite = &typeid(FileSystemActor);
    const std::type_info* readOnly = &typeid(FileSystemReadOnlyActor);
    const std::string assertion = "DefaultFileSystemActorBuilder shouldn't hit this code";
    const std::type_info* snapshot = &typeid(SnapshotModeFileSystemActor);
    // Snapshot modes 1 and 2 give the snapshot actor whatever the access mode, even with 2 or 4,
    // which fail otherwise. Other snapshot modes, 0 and also 7, leave the choice to the access
    // mode: 0 is read-write, 1 and 3 are read-only, and 2 and 4 end in the assertion.
    const std::vector<Case> cases = {
        {0, 0, readWrite, ""},      {0, 1, readOnly, ""},       {0, 3, readOnly, ""},
        {0, 2, nullptr, assertion}, {0, 4, nullptr, assertion}, {7, 0, readWrite, ""},
        {1, 0, snapshot, ""},       {2, 2, snapshot, ""},       {1, 4, snapshot, ""},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::to_string(row.snapshotMode) + "/" + std::to_string(row.accessMode));
        FileSystemContext context;
        context.hostOs = std::make_shared<NullHostOS>();
        context.metaStore = metaStore;
        context.snapshotMode = row.snapshotMode;
        context.accessMode = row.accessMode;
        // Counts calls to the file-store builder. Choosing and constructing an actor must not
        // build a file store, and the snapshot actor too may only keep the builder for later.
        int fileStoresBuilt = 0;
        const FileStoreBuilder fileStores = [&fileStoresBuilt](std::uint32_t) {
            ++fileStoresBuilt;
            return std::unique_ptr<Actor>();
        };
        // Kept as a callable so that the same call serves the rows that return an actor and those
        // whose exception text is compared.
        const auto build = [&] {
            return DefaultFileSystemActorBuilder(context, fileStores, FileSystemParams(),
                                                 ShareAccessList());
        };
        if (row.built != nullptr)
        {
            const std::unique_ptr<Actor> actor = build();
            const Actor& builtActor = *actor;
            EXPECT_EQ(std::string(typeid(builtActor).name()), row.built->name());
        }
        else
        {
            EXPECT_EQ(ThrownMessage<std::exception>(build), row.message);
        }
        EXPECT_EQ(fileStoresBuilt, 0);
    }
}

TEST_F(FileSystemClientCreatorsTest, NoShareRefusedFromVersionSeven)
{
    // The version is at least 7 and the session reaches no share, which together must lead to the
    // refusal.
    const std::unique_ptr<FileSystemClient> client =
        MakeFileSystemClient(FilespaceVersion::V10, StartOptions(), 0);
    try
    {
        client->CreateFileSystemActor();
        // Reached only when nothing was thrown. In a test body FAIL records the failure and
        // returns, so the handler below doesn't see it.
        FAIL() << "no refusal";
    }
    catch (const NoFilespacePermissionsException& error)
    {
        // The message holds more than the sentence for the user, among other things the signature
        // of the function that threw. Its parts are therefore searched for and not compared as a
        // whole.
        EXPECT_NE(std::string(error.what())
                      .find("You don't have access to this filespace. Contact your administrator "
                            "to request permission."),
                  std::string::npos);
        EXPECT_NE(std::string(error.what()).find("void FileSystemClient::CreateFileSystemActor()"),
                  std::string::npos);
    }
    // The refusal has to come before anything is made: neither the client's member nor the
    // registered name may be set.
    EXPECT_FALSE(Peer::FileSystemActor(*client));
    EXPECT_FALSE(system.GetActor("FileSystem"));
}

TEST_F(FileSystemClientCreatorsTest, AccessModeOfSettingOrReadOnlyStart)
{
    struct Case
    {
        FilespaceVersion version;
        bool readOnlyStart;
        std::uint32_t setting;
        // A reference to type_info can be stored in the row because the object it names lives
        // until the program ends.
        const std::type_info& expected;
    };
    // Below version 7 a user without shares still gets the file system.
    const std::vector<Case> cases = {
        {FilespaceVersion::V6, false, 0, typeid(FileSystemActor)},
        {FilespaceVersion::V6, false, 1, typeid(FileSystemReadOnlyActor)},
        {FilespaceVersion::V6, true, 0, typeid(FileSystemReadOnlyActor)},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::to_string(row.readOnlyStart) + "/" + std::to_string(row.setting));
        StartOptions options;
        options.readOnly = row.readOnlyStart;
        const std::unique_ptr<FileSystemClient> client =
            MakeFileSystemClient(row.version, options, row.setting);
        // Cleared so that the class noted in an earlier row can't pass for the result of this one.
        builtClass.clear();
        client->CreateFileSystemActor();
        EXPECT_EQ(builtClass, row.expected.name());
        // Shows that the index of the client's node reached the file-system parameters.
        EXPECT_EQ(builtNodeIndex, NodeIndex);
        ASSERT_TRUE(Peer::FileSystemActor(*client));
        EXPECT_EQ(system.GetActor("FileSystem"), Peer::FileSystemActor(*client));
        // The next row's client makes the same names again.
        system.StopActor(Peer::FileSystemActor(*client), 10);
        system.StopActor(system.GetActor("UserSessionActor"), 10);
        system.StopActor(system.GetActor("IdServiceActor"), 10);
        system.StopActor(system.GetActor("ClientConfigManager"), 10);
    }
}

TEST_F(FileSystemClientCreatorsTest, ContextCarriesMountAndPrefetcherLimits)
{
    // Only one of the three limits is configured. The other two must come out at their defaults,
    // 1000 nodes and 100 siblings.
    configValues->setUInt("prefetcher.request.maxDirs", 50);
    const ActorRef fileStore = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore",
                                                    [] { return MakeInertActor(); });
    {
        // The inner block destroys the live client before the second one is made, and the loop at
        // its end frees the actor names that MakeFileSystemClient and CreateFileSystemActor
        // register again.
        const std::unique_ptr<FileSystemClient> live =
            MakeFileSystemClient(FilespaceVersion::V6, StartOptions(), 0);
        Peer::Layers(*live).Set(BlockStoreLayer::FileStore, fileStore);
        live->CreateFileSystemActor();
        ASSERT_TRUE(seenContext);
        EXPECT_EQ(seenContext->fileStore, fileStore);
        // A start without a mount kind is a mount of the live filespace.
        EXPECT_EQ(seenContext->snapshotId, FileSystemContext::LiveSnapshot);
        EXPECT_EQ(seenContext->prefetcherConfig.maxDirs, 50u);
        EXPECT_EQ(seenContext->prefetcherConfig.maxNodes, 1000u);
        EXPECT_EQ(seenContext->prefetcherConfig.maxSiblings, 100u);
        for (const char* name :
             {"FileSystem", "UserSessionActor", "IdServiceActor", "ClientConfigManager"})
        {
            system.StopActor(system.GetActor(name), 10);
        }
    }

    // An all-snapshots mount gets no "FileStore": its snapshots' file stores come from the
    // builder that only the snapshot-mode actor keeps.
    StartOptions allSnapshots;
    // The mount kind 2 comes through as snapshot mode 2, for which the default builder picks the
    // snapshot-mode actor.
    allSnapshots.mountKind = 2;
    // Emptied so that the assertion below proves a second call of the factory.
    seenContext.reset();
    const std::unique_ptr<FileSystemClient> snapshots =
        MakeFileSystemClient(FilespaceVersion::V6, allSnapshots, 0);
    // The layer is filled here as well, so the empty reference checked below is the creator's
    // choice and not the result of a missing file store.
    Peer::Layers(*snapshots).Set(BlockStoreLayer::FileStore, fileStore);
    snapshots->CreateFileSystemActor();
    ASSERT_TRUE(seenContext);
    EXPECT_FALSE(seenContext->fileStore);
    EXPECT_EQ(seenContext->snapshotMode, 2);
    EXPECT_EQ(builtClass, typeid(SnapshotModeFileSystemActor).name());
    EXPECT_TRUE(Peer::FileSystemActor(*snapshots));
    EXPECT_TRUE(system.GetActor("FileSystem"));
}

TEST_F(FileSystemClientCreatorsTest, TelemetryActorThroughTheFactory)
{
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    // The identity service and the node are set by hand because no start has run that would have
    // provided them.
    Peer::SetIdService(*client,
                       system.CreateActorOf(system.GetDefaultDispatcher(), "IdServiceActor", [] {
                           return std::make_unique<Auth::IdServiceActor>(ActorRef());
                       }));
    Peer::SetNode(*client, MakeNode());

    Peer::CreateTelemetryActor(*client);
    ASSERT_TRUE(seenTelemetry);
    // The headers actor is made on the way and registered under this name. As an unknown name
    // gives an empty reference, the next line makes sure that the match isn't between two empty
    // ones. The telemetry actor is checked in the same way.
    EXPECT_EQ(seenTelemetry->headers, system.GetActor("ClientWebServiceHeaders"));
    EXPECT_TRUE(seenTelemetry->headers);
    EXPECT_EQ(Peer::TelemetryActor(*client), system.GetActor("TelemetryActor"));
    EXPECT_TRUE(Peer::TelemetryActor(*client));
    EXPECT_EQ(seenTelemetry->component, "Daemon");
    // The component version is a string, so the expected one is made by writing the executable's
    // own version to a stream.
    std::ostringstream ownVersion;
    ownVersion << ExecutableVersion::current.version;
    EXPECT_EQ(seenTelemetry->componentVersion, ownVersion.str());
    EXPECT_EQ(static_cast<std::uint32_t>(seenTelemetry->nodeId), NodeIndex);
    // Nobody is logged in: no user, service account or workspace.
    EXPECT_FALSE(seenTelemetry->userId);
    EXPECT_FALSE(seenTelemetry->workspaceId);
}

TEST_F(FileSystemClientCreatorsTest, AuditorNamesTheUserAndFollowsSettings)
{
    settings.Set("auditor.useInMemStore", true);
    settings.Set("auditor.rotationTime", std::uint64_t{5000});
    // Mounting a single snapshot is what should set snapshotMount in the pipeline parameters.
    StartOptions oneSnapshot;
    oneSnapshot.mountKind = 1;

    // Nobody logged in: refused, nothing made.
    const std::unique_ptr<FileSystemClient> loggedOut =
        MakeFileSystemClient(FilespaceVersion::V10, oneSnapshot, 0);
    EXPECT_THROW(loggedOut->CreateAuditor(), LoggedOutUserException);
    // The exception must come before the auditor is made and before the pipeline customizer is
    // called.
    EXPECT_FALSE(system.GetActor("Auditor"));
    EXPECT_FALSE(seenPipeline);

    // Put together by hand, because MakeFileSystemClient would register the session and
    // configuration actors of the first client a second time. The recording session has a name of
    // its own, and the configuration manager that already runs is looked up and used again.
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    Peer::SetStartOptions(*client, oneSnapshot);
    Peer::SetNode(*client, MakeNode());
    Peer::SetSession(*client,
                     system.CreateActorOf(system.GetDefaultDispatcher(), "RecordingSession",
                                          [this] {
                                              auto session =
                                                  std::make_unique<RecordingUserSession>(configLog);
                                              session->principal.key.name = "alice";
                                              return session;
                                          }),
                     system.GetActor("ClientConfigManager"));
    client->CreateAuditor();
    EXPECT_TRUE(system.GetActor("Auditor"));
    ASSERT_TRUE(seenPipeline);
    EXPECT_EQ(seenPipeline->enrichment.userName, "alice");
    EXPECT_EQ(seenPipeline->enrichment.filespace, "fs");
    // The enrichment holds the node id as text, here "3".
    EXPECT_EQ(seenPipeline->enrichment.nodeId, std::to_string(NodeIndex));
    EXPECT_TRUE(seenPipeline->useInMemStore);
    // The value comes through from the settings unchanged.
    EXPECT_EQ(seenPipeline->rotationTime, 5000u);
    EXPECT_TRUE(seenPipeline->snapshotMount);
}

TEST_F(FileSystemClientCreatorsTest, TimeSyncProxyReachesTheHubService)
{
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    // No hub session here: the proxy's calls carry no session token.
    options.openSession = true;
    // Declared before the client, so the hub is still there when the client is destroyed.
    TestHub hub(options, system);
    hub.AttachDirect(system, true);

    FileSystemClientParams params = Params(true);
    // The hub's options hold the id as text. The client needs the same one in binary form, or the
    // two would speak of different filespaces.
    params.filespaceId = boost::uuids::string_generator()(options.filespaceId);
    params.remoteAddressing = 0;
    params.timeSyncProxyFactory = MakeTimeSyncProxy;
    FileSystemClient client(std::move(params));
    Peer::SetNode(client, MakeNode());

    // One call makes two actors: the proxy that speaks to the hub and the time-sync actor. Each is
    // registered under its own name.
    client.CreateTimeSyncActor();
    const ActorRef proxy = system.GetActor("TimeSyncProxy");
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(system.GetActor("TimeSyncActor"));
    // The call comes from the test's own thread, outside any actor, so it is awaited through
    // ExternalQuery. A time above zero shows that the hub's answer came all the way back through
    // the proxy.
    EXPECT_GT(ExternalQuery<>::AwaitCall(0, proxy, &TimeSyncBase::GetTime).hubTime, 0);
    // The time-sync actor is stopped first and the proxy after it.
    for (const char* name : {"TimeSyncActor", "TimeSyncProxy"})
    {
        system.StopActor(system.GetActor(name), 10);
    }
}

TEST_F(FileSystemClientCreatorsTest, PreloaderNeedsDataCache)
{
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    // No data-cache layer was set, so the precondition fails. The two checks that follow make sure
    // that no half-made preloader stays behind in the client or under its name.
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { client->CreatePreloadManager(); }),
              "Cache must be available at the point of PreloadManager creation");
    EXPECT_FALSE(Peer::Preloader(*client));
    EXPECT_FALSE(system.GetActor("Preloader"));
}

// Below version 4 there is no metadata cache to pin: the version-3 manager, whose pins move
// blocks only.
TEST_F(FileSystemClientCreatorsTest, PreloaderOfTheFilespaceVersion)
{
    for (const FilespaceVersion version : {FilespaceVersion::V3, FilespaceVersion::V4})
    {
        SCOPED_TRACE(version.ToString());
        // Covers the fixture's V10 for this round, so that the process-wide version and the
        // client's own version agree.
        ScopedFilespaceVersion filespace(version);
        const std::unique_ptr<FileSystemClient> client = MakeClient();
        Peer::SetVersion(*client, version);
        // An inert actor is enough here: the creator wants the layer to be filled, and the test
        // sends the cache no work of its own.
        const ActorRef dataCache = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache",
                                                        [] { return MakeInertActor(); });
        Peer::Layers(*client).Set(BlockStoreLayer::DataCache, dataCache);
        client->CreatePreloadManager();
        const ActorRef preloader = Peer::Preloader(*client);
        ASSERT_TRUE(preloader);
        EXPECT_EQ(system.GetActor("Preloader"), preloader);
        // The manager's class is looked up inside its own actor, not from the test's thread. For
        // V3 the cast succeeds and the comparison below is true; for V4 both are false.
        EXPECT_EQ(
            ActorsTest::RunInActor<PreloadManager>(
                preloader,
                [](PreloadManager& m) { return dynamic_cast<PreloadManagerV3*>(&m) != nullptr; }),
            version < FilespaceVersion::V4);
        // The preloader is stopped before the cache it was made over. Both names have to be free
        // again for the next round.
        system.StopActor(preloader, 30);
        system.StopActor(dataCache, 30);
    }
}

TEST_F(FileSystemClientCreatorsTest, NfdFormAskedBelowVersionSevenOnly)
{
    const std::unique_ptr<FileSystemClient> client = MakeClient();
    Peer::SetSession(*client, ActorRef(),
                     MakeConfigManager({Config::Setting("FileSystem.ForcePathsNfdForm", 1u)}));

    // At V7 the answer is true without a question to the configuration manager, which the empty
    // log proves.
    Peer::SetVersion(*client, FilespaceVersion::V7);
    EXPECT_TRUE(client->IsNfdFormForced());
    EXPECT_TRUE(configLog->Calls().empty());

    Peer::SetVersion(*client, FilespaceVersion::V6);
    // The result is the same as for V7, so it says nothing about where it came from. The single
    // logged query shows that this time the configured value 1 was read.
    EXPECT_TRUE(client->IsNfdFormForced());
    EXPECT_EQ(
        configLog->Calls(),
        std::vector<std::string>{"ConfigManager.GetTargetSetting(FileSystem.ForcePathsNfdForm)"});
}

} // namespace FileSystemClientCreatorsTestLocal
