// The bottom of the filespace client's block-store chain over real actors: the proxy resolver's
// setting, the proxy handed to the store, the store's access and sharing, the bucket-name check,
// and the scheduler and log store stacked over the in-memory store.

#include "Actors/ActorLiveness.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "MetaStore/Common/BasicSettings.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreConcurrencyLookup.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Gives a client what the metadata set-up would have made before the chain is built.
class FileSystemClientObjectStorePeer
{
public:
    static void UseConfigManager(FileSystemClient& client, const ActorRef& manager)
    {
        client.configManager = manager;
        client.settingsAccessor = std::make_unique<FsSettingsAccessor>(manager);
    }
    static const ObjectStoreBuilder* Builder(const FileSystemClient& client)
    {
        return client.objectStoreBuilder.get();
    }
    static const ActorRef& ConfigManager(const FileSystemClient& client)
    {
        return client.configManager;
    }
    static const ActorRef& RemoteCache(const FileSystemClient& client)
    {
        return client.remoteCache;
    }
    static const ActorRef& Layer(const FileSystemClient& client, BlockStoreLayer position)
    {
        return client.layers.Get(position);
    }
    static bool& Started(FileSystemClient& client) { return client.started; }
};

namespace FileSystemClientObjectStoreTestLocal {

using Peer = FileSystemClientObjectStorePeer;
using Values = std::map<std::string, std::variant<std::string, std::uint32_t>>;

// What the resolvers and their factory were asked, from the test's and the actors' threads.
using ResolverJournal = FileSystemClientTesting::Journal;

// A resolver that holds a fixed override or discovers, knows the proxies given for every URL and
// writes each question into the journal.
class RecordingResolver : public ProxyResolverBase
{
public:
    RecordingResolver(ResolverJournal& journal, bool fixed, std::vector<TcpProxyConfig> proxies)
        : journal(journal)
        , fixed(fixed)
        , proxies(std::move(proxies))
    {}

    void Resolve(const std::string& url) override { journal.Add("Resolve(" + url + ")"); }
    void ResolveAsync(const std::string& url, const std::shared_ptr<ProxyObserverBase>&) override
    {
        journal.Add("ResolveAsync(" + url + ")");
    }
    void ResolveAsync(const TcpEndpoint&, const std::shared_ptr<ProxyObserverBase>&) override
    {
        journal.Add("ResolveAsync(endpoint)");
    }
    bool HasMoreProxies(const std::string& url) override
    {
        journal.Add("HasMoreProxies(" + url + ")");
        return !proxies.empty();
    }
    TcpProxyConfig GetNextProxy(const std::string& url) override
    {
        journal.Add("GetNextProxy(" + url + ")");
        return proxies.empty() ? TcpProxyConfig() : proxies.at(0);
    }
    std::string GetName() const override { return "test"; }
    bool HasOverride() const override { return fixed; }

private:
    ResolverJournal& journal;
    const bool fixed;
    const std::vector<TcpProxyConfig> proxies;
};

std::string TextOf(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const Values RamStore{{"objectStore", std::string("ram")},
                      {"bucketName", std::string("zt-chain")},
                      {"objectPrefix", std::string("p/")},
                      {"protocol", std::string("https")},
                      {"endpoint", std::string("store.example:9443")}};

// A recording configuration manager holding the "FilespaceConfig" values, the access mode and the
// connection limits 6 and 3.
ActorRef MakeConfigManager(ActorSystem& system, const std::string& name,
                           const std::shared_ptr<CallLog>& log, const Values& values,
                           std::uint32_t accessMode)
{
    return system.CreateActorOf(system.GetDefaultDispatcher(), name, [&] {
        auto created = std::make_unique<RecordingConfigManager>(log);
        for (const auto& [settingName, value] : values)
        {
            const std::string fullName = "FilespaceConfig." + settingName;
            if (const auto* text = std::get_if<std::string>(&value))
            {
                created->sections["FilespaceConfig"].emplace_back(fullName, *text);
            }
            else
            {
                created->sections["FilespaceConfig"].emplace_back(fullName,
                                                                  std::get<std::uint32_t>(value));
            }
        }
        created->sections["FileSystem"] = {
            Config::Setting("FileSystem.FileSystemAccessMode", accessMode)};
        created->sections["ObjectScheduler"] = {
            Config::Setting("ObjectScheduler.MaxDownloadConns", 6u),
            Config::Setting("ObjectScheduler.MaxUploadConns", 3u)};
        return created;
    });
}

// Clients on a two-thread actor system, each over its own recording configuration manager that
// holds the filespace's settings; the resolver factory records what it is asked.
class FileSystemClientObjectStoreTest : public testing::Test
{
protected:
    FileSystemClientObjectStoreTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {}

    ~FileSystemClientObjectStoreTest() override
    {
        clients.clear();
        system.Stop(30);
    }

    // A client without a configuration manager; `withSettings` gives it the test's settings.
    FileSystemClient& AddBareClient(bool withSettings = true)
    {
        FileSystemClientParams params;
        params.actorSystem = &system;
        params.clientDirs.SetBase(
            Poco::Path::forDirectory((folder.Path() / std::to_string(clients.size())).string()));
        params.settings = withSettings ? &settings : nullptr;
        params.statusCallback = [](FileSystemClientBase::Stage, const std::string&) {};
        params.startupGuardFactory = [](const PathPair& dirs, const TelemetryProperties&) {
            return CreateFilespaceStartupGuard(dirs.GetPath(), {});
        };
        params.proxyResolverFactory = [this](const std::string& service, const std::string& proxy) {
            journal.Add("factory(" + service + ", " + proxy + ")");
            return std::make_unique<RecordingResolver>(journal, false,
                                                       std::vector<TcpProxyConfig>{});
        };
        clients.push_back(std::make_unique<FileSystemClient>(std::move(params)));
        return *clients.back();
    }

    // A client over a new configuration manager (MakeConfigManager).
    FileSystemClient& AddClient(const Values& values, std::uint32_t accessMode = 0)
    {
        FileSystemClient& client = AddBareClient();
        logs.push_back(std::make_shared<CallLog>());
        const ActorRef manager =
            MakeConfigManager(system, "ConfigManager" + std::to_string(clients.size()), logs.back(),
                              values, accessMode);
        Peer::UseConfigManager(client, manager);
        return client;
    }

    // What the configuration manager of the client added last was asked.
    std::vector<std::string> ManagerCalls() const { return logs.back()->Calls(); }

    ScratchFolder folder;
    ActorSystem system;
    BasicSettings settings;
    ResolverJournal journal;
    std::vector<std::shared_ptr<CallLog>> logs;
    std::vector<std::unique_ptr<FileSystemClient>> clients;
};

TEST_F(FileSystemClientObjectStoreTest, ResolverSettingFollowsTheStoreUnlessAProxyIsSet)
{
    struct Row
    {
        std::string proxy;
        std::string store;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"", "s3", "factory(scheduler, )"},
        {"", "azure", "factory(scheduler, DIRECT)"},
        {"", "ram", "factory(scheduler, DIRECT)"},
        {"http://10.1.1.1:3128", "ram", "factory(scheduler, http://10.1.1.1:3128)"},
        {"http://10.1.1.1:3128", "s3", "factory(scheduler, http://10.1.1.1:3128)"},
        // A set proxy needs no store type at all.
        {"DIRECT", "", "factory(scheduler, DIRECT)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.proxy + " " + row.store);
        settings.Set("proxy", row.proxy);
        Values values;
        if (!row.store.empty())
        {
            values["objectStore"] = row.store;
        }
        FileSystemClient& client = AddClient(values);
        const std::size_t before = journal.Lines().size();

        EXPECT_NE(client.CreateProxyResolver(), nullptr);

        const std::vector<std::string> lines = journal.Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
                  std::vector<std::string>{row.expected});
    }
}

TEST_F(FileSystemClientObjectStoreTest, ResolverWithoutStoreTypeOrFactory)
{
    // Without a proxy the store type decides: a filespace without one is refused, unasked.
    FileSystemClient& untyped = AddClient({});
    try
    {
        untyped.CreateProxyResolver();
        ADD_FAILURE() << "no error";
    }
    catch (const InvalidKeyException& error)
    {
        EXPECT_EQ(TextOf(error), "Invalid key FilespaceConfig.objectStore");
    }
    EXPECT_TRUE(journal.Lines().empty());

    // A daemon that injects no factory gets no resolver, and direct connections.
    FileSystemClient& client = AddClient(RamStore);
    FileSystemClientParams params;
    params.actorSystem = &system;
    params.clientDirs.SetBase(Poco::Path::forDirectory(folder.Path().string()));
    params.statusCallback = [](FileSystemClientBase::Stage, const std::string&) {};
    params.startupGuardFactory = [](const PathPair& dirs, const TelemetryProperties&) {
        return CreateFilespaceStartupGuard(dirs.GetPath(), {});
    };
    FileSystemClient withoutFactory(std::move(params));
    Peer::UseConfigManager(withoutFactory, Peer::ConfigManager(client));
    EXPECT_EQ(withoutFactory.CreateProxyResolver(), nullptr);
    EXPECT_EQ(withoutFactory.ResolveObjectStoreProxy(nullptr), TcpProxyConfig());
}

// The store keeps the proxy it is built with, so only a fixed override reaches it; a resolver
// that discovers proxies is not even asked for the endpoint's.
TEST_F(FileSystemClientObjectStoreTest, StoreProxyOnlyFromAFixedOverride)
{
    const TcpProxyConfig proxy("http://10.2.3.4:8080", "");
    const std::string url = "https://store.example:9443";
    struct Row
    {
        const char* name;
        bool fixed;
        std::vector<TcpProxyConfig> proxies;
        TcpProxyConfig expected;
        std::vector<std::string> asked;
    };
    const std::vector<Row> rows = {
        {"discovering", false, {proxy}, TcpProxyConfig(), {}},
        {"fixed", true, {proxy}, proxy, {"Resolve(" + url + ")", "GetNextProxy(" + url + ")"}},
        {"fixed without proxies",
         true,
         {},
         TcpProxyConfig(),
         {"Resolve(" + url + ")", "GetNextProxy(" + url + ")"}},
    };
    FileSystemClient& client = AddClient(RamStore);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ResolverJournal asked;
        RecordingResolver resolver(asked, row.fixed, row.proxies);
        EXPECT_EQ(client.ResolveObjectStoreProxy(&resolver), row.expected);
        EXPECT_EQ(asked.Lines(), row.asked);
    }

    // The endpoint is required once there is a proxy to look up.
    FileSystemClient& withoutEndpoint = AddClient({{"protocol", std::string("https")}});
    ResolverJournal asked;
    RecordingResolver resolver(asked, true, {proxy});
    EXPECT_THROW(withoutEndpoint.ResolveObjectStoreProxy(&resolver), InvalidKeyException);
    EXPECT_TRUE(asked.Lines().empty());
}

// FileSystemAccessMode 1 builds the read-only form of the store; 0 a store that keeps writes.
TEST_F(FileSystemClientObjectStoreTest, AccessModeOneBuildsAReadOnlyStore)
{
    const std::string data = "block";
    for (const std::uint32_t mode : {1u, 0u})
    {
        SCOPED_TRACE(mode);
        FileSystemClient& client = AddClient(RamStore, mode);
        client.CreateObjectStore(TcpProxyConfig());

        const ActorRef store = Peer::Layer(client, BlockStoreLayer::ObjectStore);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(system.GetActor("ObjectStore"), store);
        EXPECT_NE(Peer::Builder(client), nullptr);
        EXPECT_TRUE(Contains(ManagerCalls(),
                             "ConfigManager.GetTargetSetting(FileSystem.FileSystemAccessMode)"));
        EXPECT_TRUE(Contains(ManagerCalls(), "ConfigManager.GetSettings(ObjectScheduler)"));
        const auto write = [&] {
            ExternalQuery<>::AwaitCall(0, store, &ObjectStore::PutObject, std::string("zt-chain"),
                                       std::string("k"), MemRange(data.data(), data.size()),
                                       ObjectStoreRetryStrategy::None);
        };
        if (mode == 1)
        {
            EXPECT_THROW(write(), ObjectStoreAccessException);
        }
        else
        {
            write();
            MutableBuffer buffer(8);
            BasicMutableBuffer* target = &buffer;
            const MemRange read = ExternalQuery<>::AwaitCall(
                0, store, &ObjectStore::GetObject, std::string("zt-chain"), std::string("k"),
                target, std::uint64_t{0}, GetObjectOptions{});
            EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data);
        }
        system.StopActor(store, 30);
    }
}

// One remote cache and one object store serve every client of the actor system: a second client
// takes them and reads no access mode, no limits and no store settings, and keeps no builder.
TEST_F(FileSystemClientObjectStoreTest, SecondClientTakesTheSharedActorsAndBuildsNothing)
{
    FileSystemClient& first = AddClient(RamStore);
    first.CreateRemoteCacheActor();
    // The first client makes the remote cache over its own manager, registered for "Corvelle".
    const ActorRef remoteCache = system.GetActor("RemoteCacheActor");
    ASSERT_NE(remoteCache, nullptr);
    EXPECT_EQ(Peer::RemoteCache(first), remoteCache);
    first.CreateObjectStore(TcpProxyConfig());
    // The store was built after the remote cache answered, so its start is over.
    EXPECT_TRUE(Contains(ManagerCalls(),
                         "ConfigManager.RegisterActorForTargets(RemoteCacheActor: Corvelle)"))
        << ::testing::PrintToString(ManagerCalls());
    const ActorRef store = Peer::Layer(first, BlockStoreLayer::ObjectStore);
    ASSERT_NE(store, nullptr);

    FileSystemClient& second = AddClient(RamStore, 1);
    second.CreateRemoteCacheActor();
    second.CreateObjectStore(TcpProxyConfig());

    EXPECT_EQ(Peer::RemoteCache(second), remoteCache);
    EXPECT_EQ(Peer::Layer(second, BlockStoreLayer::ObjectStore), store);
    EXPECT_EQ(Peer::Builder(second), nullptr);
    EXPECT_EQ(ManagerCalls(), std::vector<std::string>{});
}

// A client's stop leaves the shared actors to the client still using them; the last user stops
// them. A stop whose step fails (the recording manager serves no client configuration interface,
// so forgetting the session's crypto configurations fails) still runs its later steps and ends
// started, so the teardown that follows is not refused.
TEST_F(FileSystemClientObjectStoreTest, SharedActorsStopWithTheirLastUserAndAFailedStopStillEnds)
{
    FileSystemClient& first = AddClient(RamStore);
    first.CreateRemoteCacheActor();
    first.CreateObjectStore(TcpProxyConfig());
    FileSystemClient& second = AddClient(RamStore, 1);
    second.CreateRemoteCacheActor();
    second.CreateObjectStore(TcpProxyConfig());
    const ActorRef remoteCache = Peer::RemoteCache(first);
    const ActorRef store = Peer::Layer(first, BlockStoreLayer::ObjectStore);
    ASSERT_TRUE(IsStartingOrRunning(remoteCache));
    ASSERT_TRUE(IsStartingOrRunning(store));

    Peer::Started(first) = true;
    EXPECT_ANY_THROW(first.StopFileSystem());
    EXPECT_FALSE(Peer::Started(first));
    EXPECT_TRUE(IsStartingOrRunning(remoteCache));
    EXPECT_TRUE(IsStartingOrRunning(store));
    // A second stop of the same client gives back no use it no longer holds.
    EXPECT_ANY_THROW(first.StopFileSystem());
    EXPECT_TRUE(IsStartingOrRunning(store));

    Peer::Started(second) = true;
    EXPECT_ANY_THROW(second.StopFileSystem());
    EXPECT_FALSE(Peer::Started(second));
    EXPECT_FALSE(IsStartingOrRunning(remoteCache));
    EXPECT_FALSE(IsStartingOrRunning(store));

    // The next client builds both anew (a new actor may still be on its way to its start).
    FileSystemClient& third = AddClient(RamStore);
    third.CreateRemoteCacheActor();
    third.CreateObjectStore(TcpProxyConfig());
    EXPECT_TRUE(Eventually([&] { return IsStartingOrRunning(Peer::RemoteCache(third)); }));
    EXPECT_TRUE(Eventually(
        [&] { return IsStartingOrRunning(Peer::Layer(third, BlockStoreLayer::ObjectStore)); }));
    EXPECT_NE(Peer::Layer(third, BlockStoreLayer::ObjectStore), store);
}

// The bucket name is checked before anything is looked up or read: an empty one is refused with
// the assertion's text, a missing one with the accessor's, and nothing is created.
TEST_F(FileSystemClientObjectStoreTest, EmptyBucketNameCreatesNothing)
{
    struct Row
    {
        const char* name;
        std::function<FileSystemClient&()> make;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"empty setting",
         [&]() -> FileSystemClient& {
             return AddClient(
                 {{"objectStore", std::string("ram")}, {"bucketName", std::string("")}});
         },
         "Assertion failed."},
        {"no accessor and no settings", [&]() -> FileSystemClient& { return AddBareClient(false); },
         "Assertion failed."},
        {"no accessor, empty fallback",
         [&]() -> FileSystemClient& {
             settings.Set("objectStore.bucketName", std::string());
             return AddBareClient(true);
         },
         "Assertion failed."},
        {"missing setting",
         [&]() -> FileSystemClient& {
             return AddClient({{"objectStore", std::string("ram")}});
         },
         "Invalid key FilespaceConfig.bucketName"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FileSystemClient& client = row.make();
        try
        {
            client.CreateObjectStore(TcpProxyConfig());
            ADD_FAILURE() << "no error";
        }
        catch (const std::exception& error)
        {
            EXPECT_EQ(TextOf(error), row.error);
        }
        EXPECT_EQ(Peer::Layer(client, BlockStoreLayer::ObjectStore), nullptr);
        EXPECT_EQ(Peer::Builder(client), nullptr);
        EXPECT_EQ(system.GetActor("ObjectStore"), nullptr);
    }
    EXPECT_EQ(ManagerCalls(), std::vector<std::string>{});
}

TEST_F(FileSystemClientObjectStoreTest, ConnectionLimitsOfTheSchedulerSection)
{
    const ActorRef manager = Peer::ConfigManager(AddClient(RamStore));
    EXPECT_EQ(GetObjectStoreConcurrency(manager), (ObjectStoreConcurrency{6, 3}));

    // A manager without the section answers no limit.
    const std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    const ActorRef empty =
        system.CreateActorOf(system.GetDefaultDispatcher(), "EmptyManager",
                             [log] { return std::make_unique<RecordingConfigManager>(log); });
    EXPECT_EQ(GetObjectStoreConcurrency(empty), (ObjectStoreConcurrency{0, 0}));
}

// Beside the stand-in hub, with the metadata environment's key store: the scheduler stacks over
// the store and takes the resolver, the log store over the scheduler. The capture of the log is
// made before the fixture's threads start and dropped after they stop: the scheduler's start may
// still be logging on another thread when the test body ends.
class FileSystemClientChainTest : protected LogCapturedFirst,
                                  public FileSystemClientTesting::FileSystemClientHubFixture
{};

TEST_F(FileSystemClientChainTest, SchedulerAndLogStoreStackOverTheStore)
{
    CreateMetadataEnvironment();
    FileSystemClient& fileSystemClient = Client();
    const auto log = std::make_shared<CallLog>();
    Peer::UseConfigManager(fileSystemClient,
                           MakeConfigManager(system, "ClientConfigManager", log, RamStore, 0));
    // The scheduler's start asks the resolver on another thread and may still be at it when the
    // test body ends: the journal must outlive the client, which the fixture stops later.
    static ResolverJournal resolverJournal;

    fileSystemClient.CreateRemoteCacheActor();
    std::unique_ptr<ProxyResolverBase> resolver =
        std::make_unique<RecordingResolver>(resolverJournal, false, std::vector<TcpProxyConfig>{});
    fileSystemClient.CreateObjectStore(fileSystemClient.ResolveObjectStoreProxy(resolver.get()));
    fileSystemClient.CreateObjectStoreScheduler(std::move(resolver));
    fileSystemClient.CreateLogStore();

    const ActorRef store = Peer::Layer(fileSystemClient, BlockStoreLayer::ObjectStore);
    const ActorRef scheduler = Peer::Layer(fileSystemClient, BlockStoreLayer::ObjectScheduler);
    const ActorRef logStore = Peer::Layer(fileSystemClient, BlockStoreLayer::LogStore);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(system.GetActor("ObjectScheduler"), scheduler);
    EXPECT_EQ(system.GetActor("LogStore"), logStore);
    EXPECT_EQ(fileSystemClient.GetLowerBlockStore(BlockStoreLayer::ObjectScheduler), store);
    EXPECT_EQ(fileSystemClient.GetLowerBlockStore(BlockStoreLayer::LogStore), scheduler);
    EXPECT_EQ(fileSystemClient.GetLowerBlockStore(BlockStoreLayer::DataCache), logStore);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Using bucket with name: zt-chain"));
}

} // namespace FileSystemClientObjectStoreTestLocal
