// The filespace client's queries and commands over recording actors: what it answers with
// nothing to ask, the user-session questions around a logout, the references it hands out, the
// root point, the mount settings it stores and the unmount warning.

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Auth/ShareManager.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Session/HeartbeatAux.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingHostOS.h"
#include "Support/FileSystem/RecordingSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Puts the actors and objects that the start would give into a client.
class FileSystemClientQueriesPeer
{
public:
    // These accessors return references to the client's own members, so a test can assign an actor
    // or flag as well as read it. Such a reference is good only while that client lives.
    static ActorRef& UserSession(FileSystemClient& client) { return client.userSession; }
    static ActorRef& FileSystemActor(FileSystemClient& client) { return client.fileSystem; }
    static ActorRef& ServerSession(FileSystemClient& client) { return client.serverSession; }
    static ActorRef& ConfigManager(FileSystemClient& client) { return client.configManager; }
    static std::shared_ptr<HostOS>& Host(FileSystemClient& client) { return client.hostOs; }
    static bool& Started(FileSystemClient& client) { return client.started; }
    static StartOptions& Options(FileSystemClient& client) { return client.startOptions; }
    // Handed out as the owning pointer itself: a test installs a facade through it, and the
    // fixture's destructor empties it ahead of the client.
    static std::unique_ptr<FileSystemAspects>& Facade(FileSystemClient& client)
    {
        return client.facade;
    }

    // The reference member of each entry of FilespaceActorRefs but the metadata store's three.
    static ActorRef& Ref(FileSystemClient& client, const std::string& name)
    {
        // Maps a name to a pointer to member rather than to an actor, so the same table serves
        // whichever client is passed in. The names match those the actors are created with in the
        // test of the actor references.
        const std::map<std::string, ActorRef FileSystemClient::*> members = {
            {"ClientConfigManager", &FileSystemClient::configManager},
            {"UserSessionActor", &FileSystemClient::userSession},
            {"SnapshotProxy", &FileSystemClient::snapshotManager},
            {"KeyRangeLockingProxy", &FileSystemClient::keyRangeLocking},
            {"TelemetryClient", &FileSystemClient::telemetryClient},
            {"TelemetryActor", &FileSystemClient::telemetryActor},
            {"FileSystem", &FileSystemClient::fileSystem},
            {"Preloader", &FileSystemClient::preloader},
            {"RemoteCacheActor", &FileSystemClient::remoteCache},
        };
        // A name not in the table makes `at` throw std::out_of_range, so a misspelt name fails the
        // test instead of yielding an empty reference. The result refers to the client's member,
        // not to the local table, and stays valid after the table is gone.
        return client.*members.at(name);
    }
    // The block store layers are reached by position through Set, not by name, which is why they
    // have no entry in the table above.
    static BlockStoreLayers& Layers(FileSystemClient& client) { return client.layers; }
};

namespace FileSystemClientQueriesTestLocal {

using FileSystemClientTesting::FileSystemClientFixture;
using Peer = FileSystemClientQueriesPeer;

// A user session that also answers the administrator, share and grant questions; while
// `loggedIn` is false every question throws LoggedOutUserException, as a session after logout.
class ShareSession
    : public CallableActor<RecordingUserSession, Auth::UserSession, Auth::ShareManager>
{
    using Base = CallableActor<RecordingUserSession, Auth::UserSession, Auth::ShareManager>;

public:
    // The log goes to the base and is kept here too, so inherited questions and those answered in
    // this class land in one list in the order they arrive.
    explicit ShareSession(const std::shared_ptr<CallLog>& log)
        : Base(log)
        , calls(log)
    {}

    using RecordingUserSession::RevokeAccess;

    // Logs nobody in: a test names the user by setting `principal` on the session directly.
    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials&) override
    {
        return nullptr;
    }
    // Turns the flag that Ask checks; nothing is recorded, so a logout does not show in the call
    // log.
    void Logout() override { loggedIn = false; }
    ShareAccessList GetUserShares() const override
    {
        Ask("GetUserShares");
        return shares;
    }
    void CheckAdminPrivileges(const Auth::UserCredentials&) const override {}
    bool IsAdmin() const override
    {
        Ask("IsAdmin");
        return true;
    }
    // Ask comes first and throws after a logout, so a refused grant leaves no entry in `applied`.
    // The permissions are not kept; a grant to bob on /team becomes "grant bob /team".
    void GrantAccess(const Auth::PrincipalKey& key, const std::string& path,
                     const Permissions&) override
    {
        Ask("GrantAccess");
        applied.push_back("grant " + key.name + " " + path);
    }
    // Recorded as RevokeShare, not under the method's own name; expected call lists have to use
    // that word.
    void RevokeAccess(const Auth::PrincipalKey& key, const std::string& path) override
    {
        Ask("RevokeShare");
        applied.push_back("revoke " + key.name + " " + path);
    }
    Auth::ShareInfo GetShareInfo(const std::string&) override { return Auth::ShareInfo(); }
    std::vector<Auth::ShareInfo> ListShares(bool) override { return {}; }

    ShareAccessList shares;
    // The grants and revocations that took effect.
    std::vector<std::string> applied;

private:
    // Records before it checks the login, so a refused question still shows in the log; the logout
    // test relies on this to see that the client really asked. A failure planted in the log for an
    // operation also comes out of Record first, ahead of LoggedOutUserException.
    void Ask(const std::string& operation) const
    {
        calls->Record("UserSession." + operation, GetCurrentPriority());
        if (!loggedIn)
        {
            THROW_EXCEPTION(LoggedOutUserException());
        }
    }

    std::shared_ptr<CallLog> calls;
};

// The hub session's connection state as the test sets it.
class FixedHeartbeat : public CallableActor<HeartbeatAux>
{
public:
    // The state is fixed at construction, so a test that wants the other answer has to create
    // another actor.
    explicit FixedHeartbeat(bool connected)
        : connected(connected)
    {}
    bool IsConnected() const override { return connected; }
    void CheckNetworkStatus() override {}
    void OnTokenRefreshDue(std::uint64_t) override {}

private:
    bool connected;
};

// A scheduler that tells fixed latency levels and nothing else.
class FixedLatencyScheduler : public CallableActor<ObjectStoreSchedulerBase>
{
public:
    void Ping() override {}
    void CheckConnectionState() override {}
    void ClockTick() override {}
    ObjectStorePerformance GetPerformance() const override { return ObjectStorePerformance(); }
    ObjectStoreInfo GetInfo() override
    {
        ObjectStoreInfo info;
        // The two levels differ so that a client which swapped reading and writing would be
        // caught: 2 has to come back as read and 3 as write.
        info.getLatencyLevel = 2;
        info.putLatencyLevel = 3;
        return info;
    }
    void SetGetLimiterConfig(ObjectStoreSchedulerConfig) override {}
    void SetPutLimiterConfig(ObjectStoreSchedulerConfig) override {}
    void SetMaxRetryTime(std::uint64_t) override {}
    void Connect() override {}
    void Disconnect() override {}
    void TryReconfigureProxySettings() override {}
    void ScheduleProxyReconfiguration() override {}
    void ResetConnections() override {}
};

class FileSystemClientQueriesTest : public FileSystemClientFixture
{
protected:
    ~FileSystemClientQueriesTest() override
    {
        // The facade calls the file-system actor; it goes before the system stops.
        if (client)
        {
            // Client() builds lazily, so there may be no client here, and the facade can be
            // reached only through an existing one.
            Peer::Facade(*client).reset();
        }
        // Destroyed here, while the base fixture and its actor system still exist; the base's own
        // teardown runs after this body.
        client.reset();
    }

    // Later calls return the same object, so whatever a test assigns through Peer is still in
    // place at the next Client(). Constructing does not start it: the started flag stays false
    // until a test sets it.
    FileSystemClient& Client()
    {
        if (!client)
        {
            client = std::make_unique<FileSystemClient>(clientParams);
        }
        return *client;
    }

    // The factory has to have run before this returns, because the pointer it stores in `fake` is
    // dereferenced at the end. FakeCalls depends on that pointer as well.
    FakeFileSystemActor& AttachFileSystem()
    {
        Peer::FileSystemActor(Client()) =
            Started(system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
                auto actor = std::make_unique<FakeFileSystemActor>();
                // The plain pointer is taken before ownership passes to the actor system with the
                // return; it does not keep the actor alive.
                fake = actor.get();
                return actor;
            }));
        return *fake;
    }

    // The session writes to the fixture's `log`, the same one the configuration manager uses, so
    // calls to both can be checked in one sequence.
    ShareSession& AttachSession()
    {
        Peer::UserSession(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor", [this] {
                auto actor = std::make_unique<ShareSession>(log);
                session = actor.get();
                return actor;
            });
        return *session;
    }

    RecordingConfigManager& AttachConfigManager()
    {
        Peer::ConfigManager(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TestConfigManager", [this] {
                auto actor = std::make_unique<RecordingConfigManager>(log);
                configManager = actor.get();
                return actor;
            });
        return *configManager;
    }

    RecordingHostOS& AttachHostOs()
    {
        auto recording = std::make_shared<RecordingHostOS>();
        // Taken before the move below, which leaves `recording` empty. The client then holds the
        // host object, and `host` merely points at it.
        host = recording.get();
        Peer::Host(Client()) = std::move(recording);
        return *host;
    }

    // Flattens the recorded calls into one line each, the operation followed by its arguments
    // after spaces. OnRootPointSet with "/team" gives "OnRootPointSet /team", an empty argument
    // leaves a trailing space, and a call without arguments is the bare name. AttachFileSystem
    // must have been called first.
    std::vector<std::string> FakeCalls() const
    {
        std::vector<std::string> calls;
        for (const FakeFileSystemActor::Call& call : fake->Calls())
        {
            std::string line = call.op;
            for (const std::string& arg : call.args)
            {
                line += " " + arg;
            }
            calls.push_back(line);
        }
        return calls;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::unique_ptr<FileSystemClient> client;
    // These four point at objects owned elsewhere and stay null until the matching Attach method
    // has run.
    FakeFileSystemActor* fake = nullptr;
    ShareSession* session = nullptr;
    RecordingConfigManager* configManager = nullptr;
    RecordingHostOS* host = nullptr;
};

TEST_F(FileSystemClientQueriesTest, NothingStartedAnswersNullAndDeactivated)
{
    FileSystemClient& fileSystemClient = Client();
    EXPECT_EQ(fileSystemClient.GetFileSystem(), nullptr);
    EXPECT_EQ(fileSystemClient.GetFileSystemExtended(), nullptr);
    EXPECT_EQ(fileSystemClient.GetFileSystemAudit(), nullptr);
    EXPECT_EQ(fileSystemClient.GetExternalFiles(), nullptr);
    EXPECT_EQ(fileSystemClient.GetObjectStoreState(), FileSystemState::Deactivated);
    EXPECT_EQ(fileSystemClient.GetServiceState(), FileSystemState::Deactivated);
    // The getters above have an answer for a client that is not started; this question has none
    // and is refused with a fixed text.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { fileSystemClient.IsVirtualRoot(); }),
              "The filespace is not started!");
    EXPECT_EQ(fileSystemClient.GetStartOptions().snapshotId, StartOptions::NoSnapshot);

    // A "FileSystem" actor left from a start that did not finish is not asked either.
    FakeFileSystemActor& actor = AttachFileSystem();
    // The actor reference is now set while the started flag is still false, so it is the flag that
    // decides. The empty call list below shows the refusal comes before anything is sent.
    EXPECT_THROW(fileSystemClient.IsVirtualRoot(), InvalidStateException);
    EXPECT_TRUE(actor.Calls().empty());
}

TEST_F(FileSystemClientQueriesTest, StatesFollowTheActorsAnswers)
{
    FakeFileSystemActor& actor = AttachFileSystem();
    for (const bool connected : {true, false})
    {
        SCOPED_TRACE(connected);
        const FileSystemState expected =
            connected ? FileSystemState::Connected : FileSystemState::NotConnected;
        actor.SetResult("IsObjectStoreConnected", connected);
        // The client is still not marked as started here: the state follows from having an actor
        // and from its answer. Without an actor the same question gave Deactivated.
        EXPECT_EQ(Client().GetObjectStoreState(), expected);

        // The heartbeat cannot change its answer, so each turn puts a new actor in the client's
        // member in place of the last one.
        Peer::ServerSession(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), "", [connected] {
                return std::make_unique<FixedHeartbeat>(connected);
            });
        EXPECT_EQ(Client().GetServiceState(), expected);
    }

    Peer::Layers(Client()).Set(
        BlockStoreLayer::ObjectScheduler,
        system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectScheduler",
                             [] { return std::make_unique<FixedLatencyScheduler>(); }));
    const ObjectStoreLatency latency = Client().GetObjectStoreLatency();
    EXPECT_EQ(latency.read, 2);
    EXPECT_EQ(latency.write, 3);

    // IsVirtualRoot is the one question in this test that needs the flag; the states and the
    // latency above were answered without it.
    Peer::Started(Client()) = true;
    actor.SetResult("IsVirtualRoot", true);
    EXPECT_TRUE(Client().IsVirtualRoot());
    // A failure of the actor reaches the caller.
    actor.SetError("IsVirtualRoot", IoException("gone"));
    // The planted error takes the place of the result set before, and its type survives the trip
    // through the actor call.
    EXPECT_THROW(Client().IsVirtualRoot(), IoException);
}

TEST_F(FileSystemClientQueriesTest, UserQuestionsAnswerEmptyWithoutALoggedInUser)
{
    const Auth::PrincipalKey bob{"bob", "local", Auth::UserPrincipalType};
    FileSystemClient& fileSystemClient = Client();

    // No session: nothing is sent.
    EXPECT_EQ(fileSystemClient.GetLoggedInUser(), nullptr);
    EXPECT_FALSE(fileSystemClient.IsAdminUser());
    EXPECT_TRUE(fileSystemClient.GetShareAccesses().empty());
    fileSystemClient.GrantShareAccess(bob, "/team", Permissions());
    fileSystemClient.RevokeShareAccess(bob, "/team");
    EXPECT_TRUE(log->entries.empty());

    ShareSession& userSession = AttachSession();
    userSession.principal.key = bob;
    // Two default entries are enough, since only their number is compared.
    userSession.shares.resize(2);
    ASSERT_NE(fileSystemClient.GetLoggedInUser(), nullptr);
    EXPECT_EQ(fileSystemClient.GetLoggedInUser()->principal.key.name, "bob");
    EXPECT_TRUE(fileSystemClient.IsAdminUser());
    EXPECT_EQ(fileSystemClient.GetShareAccesses().size(), 2u);
    fileSystemClient.GrantShareAccess(bob, "/team", Permissions());
    fileSystemClient.RevokeShareAccess(bob, "/team");
    EXPECT_EQ(userSession.applied,
              (std::vector<std::string>{"grant bob /team", "revoke bob /team"}));

    // After the logout the session refuses every question; the client answers as with none.
    ExternalQuery<>::AwaitCall(0, Peer::UserSession(fileSystemClient), &Auth::UserSession::Logout);
    // The wait above returns once the logout has run, so the questions below meet a session that
    // refuses. Clearing now leaves just those questions for the list that is compared.
    log->entries.clear();
    EXPECT_EQ(fileSystemClient.GetLoggedInUser(), nullptr);
    EXPECT_FALSE(fileSystemClient.IsAdminUser());
    EXPECT_TRUE(fileSystemClient.GetShareAccesses().empty());
    EXPECT_NO_THROW(fileSystemClient.GrantShareAccess(bob, "/team", Permissions()));
    EXPECT_NO_THROW(fileSystemClient.RevokeShareAccess(bob, "/team"));
    // Five questions, five entries: the client keeps no note of the logout but asks again and
    // turns LoggedOutUserException into an empty answer, or into nothing for the two commands.
    EXPECT_EQ(log->Calls(),
              (std::vector<std::string>{"UserSession.GetLoggedInUser", "UserSession.IsAdmin",
                                        "UserSession.GetUserShares", "UserSession.GrantAccess",
                                        "UserSession.RevokeShare"}));
    // Still the grant and the revocation from before the logout; Ask threw before the later two
    // could be added.
    EXPECT_EQ(userSession.applied.size(), 2u);

    // Any other failure of the session is the caller's.
    log->failing.insert("UserSession.IsAdmin");
    // The session is still logged out, yet this failure is raised while the question is being
    // recorded, before the login check. It shows that the client swallows LoggedOutUserException
    // and lets other types through.
    EXPECT_THROW(fileSystemClient.IsAdminUser(), InvalidStateException);
}

TEST_F(FileSystemClientQueriesTest, ActorRefsComeInTheirOrder)
{
    FileSystemClient& fileSystemClient = Client();
    // The actors hold their calls, so collecting the references must not ask them anything; a
    // query to one of them would get no answer.
    const auto make = [this](const std::string& name) {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                    [] { return std::make_unique<ActorsTest::HoldingActor>(); });
    };
    for (const char* name :
         {"ClientConfigManager", "UserSessionActor", "SnapshotProxy", "KeyRangeLockingProxy",
          "TelemetryClient", "TelemetryActor", "FileSystem", "Preloader", "RemoteCacheActor"})
    {
        // One name serves twice, as the actor's name and as the key to the client's member, so a
        // reference put in the wrong field shows up as a wrong name.
        Peer::Ref(fileSystemClient, name) = make(name);
    }
    const std::vector<std::pair<BlockStoreLayer, const char*>> layers = {
        {BlockStoreLayer::Compressor, "Compressor"},
        {BlockStoreLayer::CryptoStore, "CryptoStore"},
        {BlockStoreLayer::FileStore, "FileStore"},
        {BlockStoreLayer::DataCache, "DataCache"},
        {BlockStoreLayer::LogStore, "LogStore"},
        {BlockStoreLayer::ObjectScheduler, "ObjectScheduler"},
    };
    for (const auto& [position, name] : layers)
    {
        Peer::Layers(fileSystemClient).Set(position, make(name));
    }

    // Lists the fields in a fixed order that `expected` has to follow entry by entry; an empty
    // reference becomes "-". Pointers are used because an initializer list cannot hold references.
    const auto names = [](const FilespaceActorRefs& refs) {
        std::vector<std::string> found;
        for (const ActorRef* ref :
             {&refs.metaStore, &refs.keyStore, &refs.synchronizer, &refs.configManager,
              &refs.userSession, &refs.snapshotManager, &refs.keyRangeLocking,
              &refs.telemetryClient, &refs.telemetryActor, &refs.fileSystem, &refs.preloader,
              &refs.compressor, &refs.cryptoStore, &refs.fileStore, &refs.dataCache, &refs.logStore,
              &refs.objectScheduler, &refs.remoteCache})
        {
            found.push_back(*ref ? (*ref)->GetName() : std::string("-"));
        }
        return found;
    };
    // Without metadata services the store's three references stay empty.
    std::vector<std::string> expected = {"-",
                                         "-",
                                         "-",
                                         "ClientConfigManager",
                                         "UserSessionActor",
                                         "SnapshotProxy",
                                         "KeyRangeLockingProxy",
                                         "TelemetryClient",
                                         "TelemetryActor",
                                         "FileSystem",
                                         "Preloader",
                                         "Compressor",
                                         "CryptoStore",
                                         "FileStore",
                                         "DataCache",
                                         "LogStore",
                                         "ObjectScheduler",
                                         "RemoteCacheActor"};
    std::vector<std::string> actual = names(fileSystemClient.GetActorRefs());
    // Guards the loop below, which indexes both lists: three store references, nine client members
    // and six layers make 18 entries.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index)
    {
        // Names may carry the system's path before them.
        EXPECT_TRUE(actual[index].ends_with(expected[index])) << index << ": " << actual[index];
    }

    // An all-snapshots mount has no live file store to hand out.
    Peer::Options(fileSystemClient).mountKind = 2;
    // The options are read when the references are asked for, so the change takes effect at once.
    // The file store's actor still exists and is merely withheld, and the data cache next to it is
    // still handed out.
    EXPECT_FALSE(fileSystemClient.GetActorRefs().fileStore);
    EXPECT_TRUE(fileSystemClient.GetActorRefs().dataCache);

    // The stand-ins hold every call unanswered: the client's own stop would wait on them.
    for (const char* name :
         {"ClientConfigManager", "UserSessionActor", "SnapshotProxy", "KeyRangeLockingProxy",
          "TelemetryClient", "TelemetryActor", "FileSystem", "Preloader", "RemoteCacheActor",
          "Compressor", "CryptoStore", "FileStore", "DataCache", "LogStore", "ObjectScheduler"})
    {
        // Looked up by name, which reaches the layers as well as the members; the list has to name
        // all fifteen actors created above. This happens before the fixture's destructor lets the
        // client go.
        system.StopActor(system.GetActor(name), 30);
    }
}

TEST_F(FileSystemClientQueriesTest, RootPointIsTheGivenTextOrTheStoredSetting)
{
    AttachFileSystem();
    RecordingConfigManager& manager = AttachConfigManager();

    // A given text is passed on as it is, and the configuration is not consulted, as the empty log
    // shows.
    Client().ApplyRootPoint(std::string("/given"));
    EXPECT_TRUE(log->entries.empty());

    // Nothing stored: the whole filespace.
    Client().ApplyRootPoint(std::nullopt);
    // An unrelated setting stands first in the section, so the root point has to be found by its
    // name and not by its place.
    manager.sections["FileSystem"] = {
        Config::Setting("FileSystem.IoTimeout", 30u),
        Config::Setting("FileSystem.RootPoint", std::string("/team"))};
    Client().ApplyRootPoint(std::nullopt);
    // Two reads for three calls: the given text needed none, and the stored value is read afresh
    // each time, which is how the setting added in between is noticed.
    EXPECT_EQ(log->Calls(), (std::vector<std::string>{"ConfigManager.GetSettings(FileSystem)",
                                                      "ConfigManager.GetSettings(FileSystem)"}));
    // In order: the given text, an empty root because nothing was stored, then the stored /team.
    // The second line ends in a space because its argument is empty.
    EXPECT_EQ(FakeCalls(), (std::vector<std::string>{"OnRootPointSet /given", "OnRootPointSet ",
                                                     "OnRootPointSet /team"}));
}

TEST_F(FileSystemClientQueriesTest, MountStoresItsSettingsThenTellsARunningFileSystem)
{
    RecordingHostOS& hostOs = AttachHostOs();
    RecordingConfigManager& manager = AttachConfigManager();
    MountOptions options;
    options.mountPoint = "/mnt/zelto";

    // No file-system actor: the host hears of the mount all the same.
    Client().OnMounted(options,
                       MountSettings{"/mnt/zelto", std::string("Zelto"), std::string("/a")});
    EXPECT_EQ(hostOs.calls, (std::vector<std::string>{"Mounted /mnt/zelto"}));
    // Three settings were given and each is stored by a call of its own, not in one batch.
    EXPECT_EQ(log->Calls(), (std::vector<std::string>{"ConfigManager.SetLocalConfig(1)",
                                                      "ConfigManager.SetLocalConfig(1)",
                                                      "ConfigManager.SetLocalConfig(1)"}));
    std::vector<std::string> stored;
    for (const Config::ExtendedSetting& setting : manager.localValues)
    {
        // Mount settings belong to this node, so they must be stored in the local scope.
        EXPECT_EQ(setting.scope, Config::ExtendedSetting::Scope::Local);
        stored.push_back(setting.GetFullName() + "=" + setting.AsString());
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"FileSystem.MountPointLinux=/mnt/zelto",
                                                "FileSystem.MountPointWindowsLabel=Zelto",
                                                "FileSystem.RootPoint=/a"}));

    // Nothing to store: no setting is written, and the running actor still gets the options.
    FakeFileSystemActor& actor = AttachFileSystem();
    // Without this the three calls of the first mount would hide whether the next one stores
    // anything.
    log->entries.clear();
    // The default settings hold no values, so the configuration manager is not called at all,
    // while the mount is still announced to the actor.
    Client().OnMounted(options, MountSettings());
    EXPECT_TRUE(log->entries.empty());
    EXPECT_EQ(FakeCalls(), (std::vector<std::string>{"OnMounted"}));

    // A stopped actor is not told.
    system.StopActor(Peer::FileSystemActor(Client()), 30);
    // The client still holds a reference to the stopped actor, so an empty-reference check would
    // not do: it has to notice the stop itself and skip the call.
    Client().OnMounted(options, MountSettings());
    Client().OnUnmounted(std::nullopt);
    // The one call is the OnMounted from before the stop; neither the later mount nor the unmount
    // was added.
    EXPECT_EQ(actor.Calls().size(), 1u);
    // The host is told regardless of the actor: before it was attached, while it ran, and twice
    // after it stopped.
    EXPECT_EQ(hostOs.calls, (std::vector<std::string>{"Mounted /mnt/zelto", "Mounted /mnt/zelto",
                                                      "Mounted /mnt/zelto", "Unmounted"}));
}

TEST_F(FileSystemClientQueriesTest, UnmountWithReadsInFlightWarns)
{
    FakeFileSystemActor& actor = AttachFileSystem();
    // Stays as constructed, and the same record gives no warning at the end of the test. The 1 in
    // the expected text therefore comes from the read made through the facade, which is why a real
    // one is built here.
    const FileSystemPerformance actorRecord;
    actor.SetPerformance(&actorRecord);
    AttachHostOs();
    FileSystemAspectsParams facadeParams;
    // The facade and the client share the actor, so the read below and the unmount both reach
    // `fake`.
    facadeParams.fileSystem = Peer::FileSystemActor(Client());
    facadeParams.clockFactory = [](const std::string&) {
        return std::make_unique<MonotonicClock>();
    };
    Peer::Facade(Client()) = std::make_unique<FileSystemAspects>(facadeParams);
    FileSystemAspects& facade = *Peer::Facade(Client());

    // The read parks its task, so the actor answers the unmount and the statistics meanwhile.
    std::atomic<bool> readArrived{false};
    std::atomic<bool> released{false};
    // The action holds references to locals of this test, so it has to finish before they go out
    // of scope; the two guards further down see to that.
    actor.SetAction("Read", [&actor, &readArrived, &released] {
        readArrived = true;
        while (!released)
        {
            actor.Sleep(5);
        }
    });
    std::string readFailure;
    std::thread reader([&facade, &readFailure, &readArrived] {
        try
        {
            MutableBuffer buffer;
            // Blocks until the action ends, hence the separate thread. The amount read does not
            // matter, only that the request is outstanding.
            facade.Read(FileContext(FileId(), FileId(1, 42), -1), &buffer, 0);
        }
        catch (const std::exception& error)
        {
            // Stored before the flag is raised, so the waiting loop finds the text in place once
            // it sees the flag. Raising the flag on failure also keeps that loop from waiting for
            // a read that will not arrive.
            readFailure = error.what();
            readArrived = true;
        }
    });
    // Whatever fails below, the read ends and its thread is joined.
    std::unique_ptr<std::thread, void (*)(std::thread*)> joined(&reader,
                                                                [](std::thread* t) { t->join(); });
    // Declared after `joined` and so destroyed before it: the read is released first and the
    // thread joined second. In the other order, an early return from a failed assertion would
    // leave the join waiting on a read nobody releases.
    struct Release
    {
        std::atomic<bool>& released;
        ~Release() { released = true; }
    } const release{released};
    while (!readArrived)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tells a read that is really parked from one that failed and raised the flag itself; without
    // it the missing warning would be blamed on the unmount.
    ASSERT_EQ(readFailure, "");

    std::vector<LogCapture::Record> warnings;
    {
        // Lives in its own block, so this capture is over before the second one begins; the
        // records are copied out to be checked later.
        LogCapture capture("FileSystem", LogLevel::Warning);
        Client().OnUnmounted(MountError{1, "device busy"});
        warnings = capture.GetRecords();
    }
    // The explicit release and join are needed although the guards exist: the last check requires
    // a read that has ended, and the guards act only at the end of the test. Resetting `joined`
    // runs its deleter, and the emptied pointer does not join again.
    released = true;
    joined.reset();

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              "Unmounting with outstandingReads=1, outstandingWrites=0 message='device busy'");

    // Nothing in flight: nothing to warn of.
    LogCapture capture("FileSystem", LogLevel::Warning);
    // The same call on the same facade, now with no read outstanding and no error to report.
    Client().OnUnmounted(std::nullopt);
    EXPECT_TRUE(capture.GetRecords().empty());
}

// The metadata store's references and the synchronisation progress, from the real metadata
// services over the stand-in hub.
class FileSystemClientStoreQueriesTest : public FileSystemClientTesting::FileSystemClientHubFixture
{};

TEST_F(FileSystemClientStoreQueriesTest, StoreReferencesAndSyncProgressComeFromTheServices)
{
    // Nothing to ask yet: the caller hears of it.
    EXPECT_ANY_THROW(Client().GetSyncPercentage());

    // Has to come before the host is dereferenced below, as the services do not exist until it has
    // run.
    CreateMetadataEnvironment();
    const MetadataServicesHost& host = *FileSystemClientTestAccess::Host(Client());
    const FilespaceActorRefs refs = Client().GetActorRefs();
    ASSERT_TRUE(refs.metaStore);
    EXPECT_EQ(refs.metaStore, host.GetFileSystemMetaStore());
    // For this filespace one actor fills both places, the metadata store and the key store.
    EXPECT_EQ(refs.keyStore, host.GetFileSystemMetaStore());
    // The metadata store synchronises by itself and answers no synchronizer statistics: nothing
    // stands in the synchronizer's place.
    EXPECT_FALSE(refs.synchronizer);

    const std::int32_t progress = Client().GetSyncPercentage();
    // The client passes on the progress of the key store's own synchronisation status as it is,
    // without scaling; the checks below hold it to 0 to 100.
    EXPECT_EQ(progress,
              ExternalQuery<>::AwaitCall(0, host.GetKeyStore(), &SynchronizerControl::GetSyncStatus)
                  .progress);
    EXPECT_GE(progress, 0);
    EXPECT_LE(progress, 100);
}

// A version-3 filespace over the stand-in hub of key stack 1, whose metadata services run a
// key-store synchronizer of their own.
class FileSystemClientV3StoreQueriesTest
    : public FileSystemClientTesting::FileSystemClientV3HubFixture
{};

TEST_F(FileSystemClientV3StoreQueriesTest, TheSynchronizerPlaceHoldsTheKeyStoreSynchronizer)
{
    CreateMetadataEnvironment();
    const FilespaceActorRefs refs = Client().GetActorRefs();
    const ActorRef synchronizer = system.GetActor("KeyStoreSynchronizer");
    // Checked first because two empty references would also compare equal on the next line.
    ASSERT_TRUE(synchronizer);
    EXPECT_EQ(refs.synchronizer, synchronizer);
    // The versioned key store holds the store's places, not the synchronizer's.
    EXPECT_EQ(refs.metaStore, FileSystemClientTestAccess::Host(Client())->GetKeyStore());
    // In the version 6 test the synchronizer's place was empty; here it is filled by a separate
    // actor, which must not be confused with the key store.
    EXPECT_NE(refs.metaStore, refs.synchronizer);
    // What the synchronizer route asks of it.
    EXPECT_NO_THROW(ExternalQuery<>::AwaitCall(0, refs.synchronizer,
                                               &V3::SynchronizerPerformance::GetPerformance));
}

} // namespace FileSystemClientQueriesTestLocal
