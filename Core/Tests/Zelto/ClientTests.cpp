// The filespace client object over the in-memory filespace, driven from a plain thread as the
// daemon drives it, with a recording mount.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/UserCredentials.h"
#include "FileSystem/Client/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Zelto/Client/Client.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
        RestfulService::RegisterHandler(path, std::move(handler));
    }
    void UnregisterHandler(const std::string& path) override
    {
        changes.push_back("-" + path + Witness());
        RestfulService::UnregisterHandler(path);
    }

private:
    std::string Witness() const
    {
        return system.GetActor("FileSystem") ? " (filespace up)" : " (no filespace)";
    }

    ActorSystem& system;
    std::vector<std::string>& changes;
};

} // namespace ClientTestsLocal

using ClientTestsLocal::ClientTest;

TEST_F(ClientTest, TheFilespaceRoutesLiveFromTheStartedFilespaceUntilJustBeforeItGoes)
{
    std::vector<std::string> changes;
    ClientTestsLocal::WitnessedRestService service(system, changes);
    service.Start();
    const std::string endpoint = service.GetEndpoints().front();
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    context.restService = &service;
    Client client(context, {});
    Start(client);
    // The in-memory filespace has neither a block cache nor a preload manager: no "cache" and
    // no "preloader".
    const std::vector<std::string> routes = {"memcache", "files", "external-files",
                                             "v1/Memory.zelto", "fs", "fsEntry", "pin",
                                             "corvelle", "trace", "fileLocking"};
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
    // The in-memory file store has no memory cache: every counter is 0.
    reply = SendRest(service, port, "GET", "/memcache/perf");
    for (const char* key : {"hitAfterLock", "hitBlocks", "hitBytes", "memCachePuts", "missAfterLock",
                            "missBlocks", "missBytes", "outstandingPrefetches",
                            "outstandingPrefetchesFO", "prefHitAfterLock", "prefMissAfterLock",
                            "prefetchBlocks", "prefetchBytes"})
    {
        EXPECT_NE(reply.body.find("\"" + std::string(key) + "\": 0"), std::string::npos) << key;
    }

    client.Stop();
    std::vector<std::string> removed = added;
    for (const std::string route : {"v1/Memory.zelto", "fileLocking", "trace", "memcache", "fs",
                                    "fsEntry", "pin", "corvelle", "files", "external-files"})
    {
        removed.push_back("-" + route + " (filespace up)");
    }
    EXPECT_EQ(changes, removed);
    for (const char* target : {"/external-files/http-link-file?path=/f", "/files", "/fs/stats",
                               "/trace/status", "/fileLocking/locks", "/memcache/perf", "/pin",
                               "/corvelle/stats", "/fsEntry?path=a.bin"})
    {
        EXPECT_EQ(SendRest(service, port, "GET", target).status, 404) << target;
    }
    client.Stop(); // nothing left to remove
    EXPECT_EQ(changes.size(), removed.size());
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
