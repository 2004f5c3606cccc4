// The filespace client object over the in-memory filespace, driven from a plain thread as the
// daemon drives it, with a recording mount; its route table also over chosen components.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Compressor/BlockCompressorRest.h"
#include "BlockStore/CryptoStore/CryptoStoreRest.h"
#include "BlockStore/LogStore/LogStoreRest.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcherRest.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "FileSystem/Client/Rest/Private/SnapshotRest.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizerRest.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreRest.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/MetaStore/KeyStoreRest.h"
#include "MetaStore/MetaStoreClient/MetaStoreClientRest.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRest.h"
#include "Rest/HttpHandler.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Session/Authentication/UserCredentials.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Zelto/Client/Client.h"
#include "Zelto/ClientTestAccess.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace ClientTestsLocal {

struct MountRecord
{
    std::vector<std::string> calls;
    bool mounted = false;
    bool failMount = false;
};

class RecordingMount : public FilespaceMountBase
{
public:
    explicit RecordingMount(MountRecord& record)
        : record(record)
    {}
    ~RecordingMount() override { record.calls.push_back("deleted"); }

    void Mount() override
    {
        record.calls.push_back("mount");
        if (record.failMount)
        {
            throw std::runtime_error("mount refused");
        }
        record.mounted = true;
    }
    void Unmount() override
    {
        record.calls.push_back("unmount");
        record.mounted = false;
    }
    bool IsMounted() override { return record.mounted; }
    std::string GetMountPoint() override { return "/mnt/fs"; }
    std::string GetMountPointAlias() override { return "fs"; }

private:
    MountRecord& record;
};

class ClientTest : public ::testing::Test
{
protected:
    ClientTest()
    {
        settings->setBool("memfs", true);
        settings->setString("fileSystemName", "Memory.zelto");
        configuration->add(settings);
        context.actorSystem = &system;
        context.configuration = configuration.get();
        context.stageCallback = [this](FileSystemClientBase::Stage stage,
                                       const std::string& message) {
            stages.push_back((stage == FileSystemClientBase::Stage::Starting ? "+" : "-") +
                             message);
        };
    }

    ~ClientTest() override { system.Stop(30); }

    Client::MountFactory RecordingFactory()
    {
        return [this](const MountParams*, ActorSystem*, FileSystemClientBase* fileSystemClient) {
            EXPECT_NE(fileSystemClient, nullptr);
            record.calls.push_back("made");
            return std::make_unique<RecordingMount>(record);
        };
    }

    void Start(Client& client, const MountParams* mount = nullptr)
    {
        client.Start(ClientStartParams{&credentials, &mode, mount, {}});
    }

    // Every start of the in-memory filespace makes its root; the making of the root's pair is the
    // crypto tests' to check.
    const ReusedRsaKeys reusedKeys;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    Poco::AutoPtr<Poco::Util::MapConfiguration> settings{new Poco::Util::MapConfiguration};
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration{
        new Poco::Util::LayeredConfiguration};
    SystemContext context;
    Auth::UserCredentials credentials;
    FileSystemModeParam mode;
    MountParams mountParams;
    MountRecord record;
    std::vector<std::string> stages;
};

// The real service, noting for each route change whether the filespace's "FileSystem" actor
// was there: the handlers hold the filespace client's interfaces.
class WitnessedRestService : public RestfulService
{
public:
    WitnessedRestService(ActorSystem& system, std::vector<std::string>& changes)
        : RestfulService("127.0.0.1", 0, "ClientTest")
        , system(system)
        , changes(changes)
    {}

    void RegisterHandler(const std::string& path, std::shared_ptr<HttpHandlerBase> handler) override
    {
        changes.push_back("+" + path + Witness());
        const HttpHandlerBase& registered = *handler;
        types.insert_or_assign(path, std::type_index(typeid(registered)));
        RestfulService::RegisterHandler(path, std::move(handler));
    }
    void UnregisterHandler(const std::string& path) override
    {
        changes.push_back("-" + path + Witness());
        RestfulService::UnregisterHandler(path);
    }

    uint16_t Port() const
    {
        const std::string endpoint = GetEndpoints().front();
        return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    // The class of the handler last registered under each route.
    std::map<std::string, std::type_index> types;

private:
    std::string Witness() const
    {
        return system.GetActor("FileSystem") ? " (filespace up)" : " (no filespace)";
    }

    ActorSystem& system;
    std::vector<std::string>& changes;
};

// A route of the daemon itself: GET answers its name and the path below it.
class DaemonRoute : public HttpHandler
{
public:
    explicit DaemonRoute(std::string name)
        : name(std::move(name))
    {}

protected:
    void HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters&, std::istream*,
                 std::ostream* reply) override
    {
        *reply << name << " " << path;
    }

private:
    std::string name;
};

// Every route of a filespace that has all its components, in the order they are published; the
// public one under the fixture's filespace name.
const std::vector<std::string> AllRoutes = {
    "objectstore", "logstore", "cache",          "memcache",        "prefetcher",   "encryptor",
    "compressor",  "files",    "external-files", "v1/Memory.zelto", "fs",           "fsEntry",
    "pin",         "corvelle", "preloader",      "keyStore",        "synchronizer", "config",
    "snapshot",    "trace",    "metastore",      "fileLocking"};
// The order in which they go.
const std::vector<std::string> RemovalOrder = {
    "v1/Memory.zelto", "fileLocking", "metastore",      "trace",     "synchronizer", "keyStore",
    "logstore",        "memcache",    "cache",          "encryptor", "prefetcher",   "compressor",
    "objectstore",     "fs",          "preloader",      "snapshot",  "fsEntry",      "pin",
    "corvelle",        "files",       "external-files", "config"};

// The in-memory filespace reporting the components a test chose in place of its own.
class ChosenComponentsClient : public MemFileSystemClient
{
public:
    ChosenComponentsClient(MemFileSystemClientParams params, FilespaceActorRefs chosen)
        : MemFileSystemClient(std::move(params))
        , chosen(std::move(chosen))
    {}

    FilespaceActorRefs GetActorRefs() override { return chosen; }

private:
    FilespaceActorRefs chosen;
};

// One silent actor for every component (the metadata store twice, as filespaces report it):
// the handlers are built over them, and requests that reach one would never be answered.
FilespaceActorRefs StandInComponents(ActorSystem& system)
{
    FilespaceActorRefs refs;
    const std::pair<const char*, ActorRef*> slots[] = {{"MetaStore", &refs.metaStore},
                                                       {"Synchronizer", &refs.synchronizer},
                                                       {"ConfigManager", &refs.configManager},
                                                       {"UserSession", &refs.userSession},
                                                       {"SnapshotProxy", &refs.snapshotManager},
                                                       {"KeyRangeLocking", &refs.keyRangeLocking},
                                                       {"TelemetryClient", &refs.telemetryClient},
                                                       {"TelemetryActor", &refs.telemetryActor},
                                                       {"FileSystem", &refs.fileSystem},
                                                       {"Preloader", &refs.preloader},
                                                       {"Compressor", &refs.compressor},
                                                       {"CryptoStore", &refs.cryptoStore},
                                                       {"FileStore", &refs.fileStore},
                                                       {"DataCache", &refs.dataCache},
                                                       {"LogStore", &refs.logStore},
                                                       {"ObjectScheduler", &refs.objectScheduler},
                                                       {"RemoteCache", &refs.remoteCache}};
    for (const auto& [name, slot] : slots)
    {
        *slot = system.CreateActorOf(system.GetDefaultDispatcher(), std::string("StandIn.") + name,
                                     [] { return std::make_unique<ScriptedActor>(); });
    }
    refs.keyStore = refs.metaStore;
    return refs;
}

// `routes` without `left`, in their order.
std::vector<std::string> Without(const std::vector<std::string>& routes,
                                 const std::vector<std::string>& left)
{
    std::vector<std::string> kept;
    std::copy_if(routes.begin(), routes.end(), std::back_inserter(kept), [&](const auto& route) {
        return std::find(left.begin(), left.end(), route) == left.end();
    });
    return kept;
}

std::vector<std::string> Changes(const char* sign, const std::vector<std::string>& routes)
{
    std::vector<std::string> changes;
    for (const std::string& route : routes)
    {
        changes.push_back(sign + route + " (filespace up)");
    }
    return changes;
}

} // namespace ClientTestsLocal

using ClientTestsLocal::ClientTest;

TEST_F(ClientTest, TheFilespaceRoutesLiveFromTheStartedFilespaceUntilJustBeforeItGoes)
{
    std::vector<std::string> changes;
    ClientTestsLocal::WitnessedRestService service(system, changes);
    service.Start();
    const uint16_t port = service.Port();
    // The daemon's own routes, there before the filespace and after it.
    service.RegisterHandler("v1", std::make_shared<ClientTestsLocal::DaemonRoute>("daemon v1"));
    service.RegisterHandler("app", std::make_shared<ClientTestsLocal::DaemonRoute>("daemon app"));
    changes.clear();
    context.restService = &service;
    Client client(context, {});
    Start(client);
    // The in-memory filespace has a file store, a file-system actor, a configuration manager and
    // a metadata store, and none of the other components.
    const std::vector<std::string> routes = {
        "memcache", "prefetcher", "files",      "external-files", "v1/Memory.zelto",
        "fs",       "fsEntry",    "pin",        "corvelle",       "keyStore",
        "trace",    "metastore",  "fileLocking"};
    std::vector<std::string> added;
    for (const std::string& route : routes)
    {
        added.push_back("+" + route + " (filespace up)");
    }
    EXPECT_EQ(changes, added);
    // The handler answers: its own refusal of a request without the administrator's proof.
    RestReply reply = SendRest(service, port, "PUT", "/external-files/http-link-file?path=/f");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Empty required parameter 'workspaceAccessToken' is not allowed!");
    // Each route answers over the started in-memory filespace.
    FileSystem* fileSystem = client.GetFileSystemClient()->GetFileSystem();
    fileSystem->Close(fileSystem->Create("a.bin", FileSystem::LockingOptions{}));
    for (const char* target :
         {"/files", "/fs/stats", "/fs/perf", "/fileLocking/locks", "/trace/status",
          "/v1/Memory.zelto/files?path=a.bin", "/memcache/perf", "/fsEntry?path=a.bin"})
    {
        reply = SendRest(service, port, "GET", target);
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
        EXPECT_EQ(SendRest(service, port, "GET", target, "", {}, false).status, 401) << target;
    }
    // The routes over actors this filespace lacks still check the token before anything else,
    // and change nothing without it.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"PUT", "/pin?path=a.bin"},
             {"DELETE", "/pin?path=a.bin"},
             {"GET", "/pin"},
             {"GET", "/corvelle/stats"},
             {"POST", "/corvelle/pre-hydrations?path=a.bin"}})
    {
        EXPECT_EQ(SendRest(service, port, method, target, "", {}, false).status, 401) << target;
        reply = SendRest(service, port, method, target);
        EXPECT_NE(reply.status, 401) << method << " " << target << ": " << reply.body;
        EXPECT_NE(reply.status, 404) << method << " " << target << ": " << reply.body;
    }
    reply = SendRest(service, port, "GET", "/files?fields=name");
    EXPECT_NE(reply.body.find("\"name\": \"/a.bin\""), std::string::npos) << reply.body;
    reply = SendRest(service, port, "GET", "/v1/Memory.zelto/files?path=a.bin");
    EXPECT_NE(reply.body.find("\"remoteUpload\": \"no\""), std::string::npos) << reply.body;
    // Below "v1" only the filespace's own name leads to it, segment by segment.
    for (const char* target : {"/v1/Other.zelto/files", "/v1/Memory.zelto2/files", "/v1/status"})
    {
        reply = SendRest(service, port, "GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_TRUE(reply.body.starts_with("daemon v1 ")) << target << ": " << reply.body;
    }
    // The in-memory file store has no memory cache: every counter is 0.
    reply = SendRest(service, port, "GET", "/memcache/perf");
    for (const char* key :
         {"hitAfterLock", "hitBlocks", "hitBytes", "memCachePuts", "missAfterLock", "missBlocks",
          "missBytes", "outstandingPrefetches", "outstandingPrefetchesFO", "prefHitAfterLock",
          "prefMissAfterLock", "prefetchBlocks", "prefetchBytes"})
    {
        EXPECT_NE(reply.body.find("\"" + std::string(key) + "\": 0"), std::string::npos) << key;
    }

    client.Stop();
    std::vector<std::string> removed = added;
    for (const std::string route :
         {"v1/Memory.zelto", "fileLocking", "metastore", "trace", "keyStore", "memcache",
          "prefetcher", "fs", "fsEntry", "pin", "corvelle", "files", "external-files"})
    {
        removed.push_back("-" + route + " (filespace up)");
    }
    EXPECT_EQ(changes, removed);
    for (const char* target :
         {"/external-files/http-link-file?path=/f", "/files", "/fs/stats", "/trace/status",
          "/fileLocking/locks", "/memcache/perf", "/pin", "/corvelle/stats", "/fsEntry?path=a.bin"})
    {
        EXPECT_EQ(SendRest(service, port, "GET", target).status, 404) << target;
    }
    client.Stop(); // nothing left to remove
    EXPECT_EQ(changes.size(), removed.size());
    // The daemon's routes stay, and its "v1" now takes the filespace's name too.
    reply = SendRest(service, port, "GET", "/v1/Memory.zelto/files?path=a.bin");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.starts_with("daemon v1 ")) << reply.body;
    EXPECT_EQ(SendRest(service, port, "GET", "/app/status").body, "daemon app status");
    service.Stop();
}

TEST_F(ClientTest, InMemoryStartBuildsTheMemoryClientWithoutDiscoveryOrDirectory)
{
    Client client(context, {});
    EXPECT_EQ(client.GetFileSystemClient(), nullptr);
    client.SyncAll(); // nothing to synchronise yet, and no error
    Start(client);

    ASSERT_NE(dynamic_cast<MemFileSystemClient*>(client.GetFileSystemClient()), nullptr);
    EXPECT_NE(system.GetActor("FileSystem"), nullptr);
    EXPECT_EQ(client.GetClientDir().GetRelative().toString(), "");
    EXPECT_EQ(client.GetServerVersion().major, 0);
    EXPECT_FALSE(client.IsMounted());
    EXPECT_EQ(client.GetMountPoint(), "");
    EXPECT_EQ(client.GetRootPoint(), "");
    EXPECT_TRUE(stages.empty()); // no mount asked, so no mount stage
    client.SyncAll();
    client.SuspendSync();
    client.ResumeSync();

    client.Stop();
    EXPECT_EQ(client.GetFileSystemClient(), nullptr);
    EXPECT_EQ(system.GetActor("FileSystem"), nullptr);
    EXPECT_EQ(stages, std::vector<std::string>{"-Unmounting the Filespace..."});
    client.Stop(); // a second stop finds nothing to do
    EXPECT_EQ(stages.size(), 1u);
    client.SyncAll();
}

TEST_F(ClientTest, TheFilespaceVersionComesFromTheSettingsWithTenByDefault)
{
    // Version 5 is refused by the in-memory filespace, so the setting is seen to be read.
    settings->setUInt("version", 5);
    Client refused(context, {});
    EXPECT_THROW(Start(refused), FilespaceVersionException);
    refused.Stop();

    settings->setUInt("version", 11);
    Client eleven(context, {});
    Start(eleven);
    eleven.Stop();
}

TEST_F(ClientTest, MountsAfterStartAndStopUnmountsBeforeTheFilespaceGoes)
{
    Client client(context, RecordingFactory());
    Start(client, &mountParams);
    EXPECT_EQ(stages, std::vector<std::string>{"+Mounting the Filespace..."});
    EXPECT_EQ(record.calls, (std::vector<std::string>{"made", "mount"}));
    EXPECT_TRUE(client.IsMounted());
    EXPECT_EQ(client.GetMountPoint(), "/mnt/fs");
    EXPECT_EQ(client.GetMountPointAlias(), "fs");

    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { client.Mount(&mountParams); }),
              "Already mounted");

    client.Stop();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"made", "mount", "unmount", "deleted"}));
    EXPECT_EQ(stages.back(), "-Unmounting the Filespace...");
    EXPECT_FALSE(client.IsMounted());
}

TEST_F(ClientTest, MountFailuresLeaveTheClientStartedWithoutAMount)
{
    Client noFactory(context, {});
    Start(noFactory);
    EXPECT_THROW(noFactory.Mount(&mountParams), std::bad_function_call);
    noFactory.Stop();

    Client client(context, RecordingFactory());
    Start(client);
    record.failMount = true;
    EXPECT_THROW(client.Mount(&mountParams), std::runtime_error);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"made", "mount", "deleted"}));
    EXPECT_FALSE(client.IsMounted());

    // A mount that is not mounted stays on unmount and is replaced by the next mount.
    record.failMount = false;
    client.Mount(&mountParams);
    record.mounted = false;
    client.Unmount();
    EXPECT_EQ(record.calls.back(), "mount");
    client.Mount(&mountParams);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"made", "mount", "deleted", "made", "mount",
                                                      "made", "deleted", "mount"}));
    client.Unmount();
    EXPECT_EQ(record.calls.back(), "deleted");
    EXPECT_NE(client.GetFileSystemClient(), nullptr);
}

// The table of routes over the components a filespace reports: a route over a missing component
// is absent (the REST service answers 404), the others are there in order, refuse a request
// without the service's token, and go in the removal order with the client's stop.
TEST_F(ClientTest, TheRouteTableFollowsTheComponentsTheFilespaceHas)
{
    std::vector<std::string> changes;
    ClientTestsLocal::WitnessedRestService service(system, changes);
    service.Start();
    const uint16_t port = service.Port();
    context.restService = &service;
    const FilespaceActorRefs all = ClientTestsLocal::StandInComponents(system);
    using Take = std::function<void(FilespaceActorRefs&)>;
    const Take none = [](FilespaceActorRefs&) {};
    const struct
    {
        const char* name;
        FileSystemMode mode;
        Take take;
        std::vector<std::string> absent;
        FilespaceVersion version = FilespaceVersion::V10;
    } cases[] = {
        {"every component", FileSystemMode::Live, none, {}},
        // As the filespace client reports it: no live file store.
        {"all snapshots",
         FileSystemMode::AllSnapshots,
         [](FilespaceActorRefs& refs) { refs.fileStore = {}; },
         {"memcache", "prefetcher"}},
        {"all snapshots, a file store reported anyway",
         FileSystemMode::AllSnapshots,
         none,
         {"memcache", "prefetcher"}},
        {"one snapshot", FileSystemMode::SingleSnapshot, none, {}},
        {"no preloader",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.preloader = {}; },
         {"preloader"}},
        {"no configuration manager",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.configManager = {}; },
         {"config"}},
        {"no user session",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.userSession = {}; },
         {"config", "snapshot"}},
        {"no snapshot proxy",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.snapshotManager = {}; },
         {"snapshot"}},
        {"no key-range locking proxy",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.keyRangeLocking = {}; },
         {"snapshot"}},
        {"no metadata store",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.metaStore = refs.keyStore = {}; },
         {"keyStore", "snapshot", "metastore"}},
        {"no synchronizer",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) { refs.synchronizer = {}; },
         {"synchronizer"}},
        // The versioned key store holds the metadata services' place, and no metadata store
        // answers there.
        {"version 3", FileSystemMode::Live, none, {"metastore"}, FilespaceVersion::V3},
        {"version 4", FileSystemMode::Live, none, {}, FilespaceVersion::V4},
        // The routes published whatever the filespace has stay, over empty references.
        {"no block stores and no file-system actor",
         FileSystemMode::Live,
         [](FilespaceActorRefs& refs) {
             refs.dataCache = refs.fileStore = refs.compressor = refs.cryptoStore = {};
             refs.logStore = refs.objectScheduler = refs.remoteCache = refs.fileSystem = {};
         },
         {"objectstore", "logstore", "cache", "memcache", "prefetcher", "encryptor", "compressor",
          "files", "v1/Memory.zelto"}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Each row's filespace is stopped before the next: the next may take its pairs again.
        const ReusedRsaKeys::Round round;
        changes.clear();
        FilespaceActorRefs chosen = all;
        row.take(chosen);
        BasicSettings basicSettings;
        MemFileSystemClientParams params;
        params.actorSystem = &system;
        params.fileSystemName = "Memory.zelto";
        params.processConfig = configuration.get();
        params.basicSettings = &basicSettings;
        auto started =
            std::make_unique<ClientTestsLocal::ChosenComponentsClient>(std::move(params), chosen);
        started->Start(credentials, StartOptions{});
        Client client(context, {});
        {
            const ScopedFilespaceVersion running(row.version);
            ClientTestAccess::PublishOver(client, std::move(started), row.mode);
        }

        const std::vector<std::string> present =
            ClientTestsLocal::Without(ClientTestsLocal::AllRoutes, row.absent);
        EXPECT_EQ(changes, ClientTestsLocal::Changes("+", present));
        for (const std::string& route : ClientTestsLocal::AllRoutes)
        {
            // No handler takes PATCH: a published route answers 405 without asking its
            // component, an absent one 404.
            const bool published =
                std::find(present.begin(), present.end(), route) != present.end();
            const std::string target = "/" + route + "/x";
            EXPECT_EQ(SendRest(service, port, "PATCH", target).status, published ? 405 : 404)
                << route;
            if (!published)
            {
                continue;
            }
            for (const auto& [method, host, authorization, status] :
                 std::vector<std::tuple<std::string, std::string, std::string, int>>{
                     {"GET", "", "", 401},
                     {"PUT", "", "Bearer not-the-token", 401},
                     {"POST", "", "Bearer", 401},
                     {"DELETE", "elsewhere.example:80",
                      "Bearer " + std::string(service.GetAccessToken()), 403}})
            {
                std::vector<std::pair<std::string, std::string>> headers;
                if (!authorization.empty())
                {
                    headers.emplace_back("Authorization", authorization);
                }
                EXPECT_EQ(SendRest(service, port, method, target, host, headers, false).status,
                          status)
                    << method << " " << route;
            }
        }
        const std::type_index keyStoreClass = row.version < FilespaceVersion::V4
                                                  ? std::type_index(typeid(V3::KeyStoreRest))
                                                  : std::type_index(typeid(KeyStoreRest));
        for (const auto& [route, handlerClass] :
             std::vector<std::pair<std::string, std::type_index>>{
                 {"objectstore", typeid(ObjectStoreSchedulerRest)},
                 {"logstore", typeid(BlockStore::LogStoreRest)},
                 {"prefetcher", typeid(BlockStore::BlockStorePrefetcherRest)},
                 {"encryptor", typeid(BlockStore::CryptoStoreRest)},
                 {"compressor", typeid(BlockStore::BlockCompressorRest)},
                 {"keyStore", keyStoreClass},
                 {"synchronizer", typeid(V3::KeyStoreSynchronizerRest)},
                 {"snapshot", typeid(SnapshotRest)},
                 {"metastore", typeid(MetaStoreClientRest)}})
        {
            if (std::find(present.begin(), present.end(), route) != present.end())
            {
                EXPECT_EQ(service.types.at(route), handlerClass) << route;
            }
        }

        client.Stop();
        std::vector<std::string> expected = ClientTestsLocal::Changes("+", present);
        const std::vector<std::string> removed = ClientTestsLocal::Changes(
            "-", ClientTestsLocal::Without(ClientTestsLocal::RemovalOrder, row.absent));
        expected.insert(expected.end(), removed.begin(), removed.end());
        EXPECT_EQ(changes, expected);
        for (const std::string& route : present)
        {
            EXPECT_EQ(SendRest(service, port, "PATCH", "/" + route + "/x").status, 404) << route;
        }
    }
    service.Stop();
}
