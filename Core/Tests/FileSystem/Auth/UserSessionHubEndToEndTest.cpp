// The user session of version 7 and later end to end, on a threaded actor system: the identity
// service logs in on the service-account road against the web-service stand-in; the session's
// client metadata store reaches the stand-in hub's process through the real metadata-store proxy
// over loopback TLS, and fetches and pins the auth key space from there, where another client
// store of the same node wrote the access entries; the administrator flag switched on the web
// service reaches the admin-status handlers within a refresh.

#include "Actors/ExternalQuery.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Eventually.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/Base64.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserSessionWorld.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Node/EpochManager.h"
#include "Node/EpochProxy.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace UserSessionHubEndToEndTestLocal {

using namespace Auth;
using UserSessionTest::Entries;
using UserSessionTest::Plain;
using UserSessionTest::Secure;
using UserSessionTest::ShareObserver;

// Keeps the administrator flags it is handed, from the session's thread.
class AdminFlags : public EventHandlerBase<bool>
{
public:
    void Handle(bool isAdmin) override
    {
        const std::lock_guard lock(mutex);
        flags.push_back(isAdmin);
    }
    bool IsEqual(const EventHandlerBase<bool>& other) const override { return &other == this; }

    bool Saw(bool flag)
    {
        const std::lock_guard lock(mutex);
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }

private:
    std::mutex mutex;
    std::vector<bool> flags;
};

class UserSessionHubEndToEndTest : public HubCertificatesTest
{
protected:
    UserSessionHubEndToEndTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        hub = std::make_unique<TestHubProcess>(options, shared->Hub());
        ConnectMetaStore();
        // Refreshes of the principal cryptos every second instead of every 20, from the first.
        DebugPointManager::Enable();
        DebugPointManager::Instance().SetCondition("IdServiceActor.PrincipalCryptoRefreshInterval");
        StartIdentityService();
    }

    ~UserSessionHubEndToEndTest() override
    {
        DebugPointManager::Instance().ResetCondition(
            "IdServiceActor.PrincipalCryptoRefreshInterval");
        access.reset();
        view.reset();
        system.Stop(30);
    }

    // The hub session stand-in with a node's token, the epoch handshake, "RemoteKeystore" and two
    // client stores of the node over it: one that writes as another client would, and the
    // session's.
    void ConnectMetaStore()
    {
        HubTest::HubClient login(*shared, options.filespaceId, hub->Port());
        const std::string token = login.Login(
            HubTest::HubJwtMaker(options.tokenKeyFile).Make("node1", options.filespaceId));
        transport = HubTest::ConnectHubTransport(system, *shared, options.filespaceId, hub->Port());
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const std::string root =
            "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/";
        const ActorRef epochService = system.GetActor(root + HubTest::EpochServiceName);
        const ActorRef epochs = system.CreateActorOf(
            system.GetDefaultDispatcher(), "RemoteEpochService", [epochService, session] {
                return std::make_unique<EpochProxy>(epochService, session, session,
                                                    [](const std::string&) {});
            });
        const ActorRef keyStoreService = system.GetActor(root + HubTest::KeyStoreServiceName);
        const ActorRef proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), ClientMetaStoreActor::RemoteKeyStoreName,
            [keyStoreService, session] {
                return std::make_unique<MetaStoreProxy>(keyStoreService, session, session, 5);
            });
        auto manager = std::make_unique<EpochManager>(EpochManagerParameters{
            epochFolder.Path().string(), 1, epochs, [](const std::string&) {}});
        manager->PerformHandshake();
        HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, proxy, &ProxyEpochControl::SetEpochManager,
                                              std::move(manager)));
        writerStore = StartStore("WriterStore");
        metaStore = StartStore("MetaStore");
        writer = system.CreateActorOf(system.GetDefaultDispatcher(), "Writer",
                                      [] { return std::make_unique<AwaitingActor>(); });
        view = std::make_unique<AwaitingSnapshotTupleKeyStore>(writerStore);
        access = std::make_unique<AccessManager>(&writerKeys, view.get());
    }

    ActorRef StartStore(const std::string& name)
    {
        auto settings = std::make_shared<BasicSettings>();
        auto holder = std::make_shared<std::unique_ptr<MetaStore>>(
            CreateClientMetaStore(ClientMetaStoreParams(
                std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()), 1, settings,
                SyncTest::HashParams(true))));
        const ActorRef store =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder, settings] {
                return std::make_unique<ClientMetaStoreActor>(std::move(*holder), settings,
                                                              nullptr);
            });
        HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, store, &MetaStoreIndexControl::RegisterIndex,
                                              AuthIndexBuilder::GetBuilderFunc()));
        HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, store, &SynchronizerControl::ResumeSync));
        return store;
    }

    void StartIdentityService()
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
        const ActorRef fetcher = system.CreateActorOf(
            system.GetDefaultDispatcher(), "WebServiceFetcherActor",
            [configuration] { return std::make_unique<WebServiceFetcher>("", *configuration); });
        webServiceClient =
            system.CreateActorOf(system.GetDefaultDispatcher(), "WebServiceClientActor", [fetcher] {
                return std::make_unique<WebServiceClientActor>(fetcher);
            });
        idService = system.CreateActorOf(system.GetDefaultDispatcher(), "IdServiceActor", [this] {
            return std::make_unique<IdServiceActor>(webServiceClient);
        });
        observer = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                        [] { return std::make_unique<ShareObserver>(); });
        HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, webServiceClient,
                                              &WebServiceClientSettings::SetWebServiceUrl,
                                              service.BaseUrl()));
        const FilespaceLoginResult result = HubTest::AwaitFromOutside(
            system,
            ExternalQuery<>::SendCall(0, webServiceClient, &WebServiceLoginClient::LoginToFilespace,
                                      std::string(), Secure(service.Text("token")), std::string(),
                                      std::string("alpha")));
        CryptoCredentials credentials = result.credentials;
        credentials.privateKey = Base64Decode<SecureString>(Plain(result.credentials.privateKey));
        credentials.secret = Base64Decode<SecureString>(Plain(result.credentials.secret));
        credentials.webServiceUrl = service.BaseUrl();
        HubTest::AwaitFromOutside(
            system,
            ExternalQuery<>::SendCall(0, idService, &FilespaceLoginControl::Login, credentials));
    }

    // The writer grants the principal the entry under the identity service's key of it and
    // pushes the entry to the hub.
    void GrantOnHub(const boost::uuids::uuid& principal, const FileId& entry)
    {
        const PrincipalCryptoMap cryptos = HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, idService, &IdService::GetPrincipalCryptos));
        writerKeys.Add(principal, cryptos.at(principal));
        HubTest::AwaitFromOutside(
            system,
            ExternalQuery<>::SendCall(
                0, writer, &AwaitRunner::RunBody, std::function<void()>([this, principal, entry] {
                    access->GrantAccess(principal,
                                        AccessTest::MakeShare(entry, std::nullopt, "share-key",
                                                              Permissions{Permissions::Full}),
                                        nullptr);
                })));
        HubTest::AwaitFromOutside(
            system, ExternalQuery<>::SendCall(0, writerStore, &SynchronizerControl::Synchronize));
    }

    std::vector<ShareAccessList> Told()
    {
        return HubTest::AwaitFromOutside(
            system, ActorsTest::SendActorTask<ShareObserver>(
                        observer, [](ShareObserver& recorder) { return recorder.received; }));
    }

    // The hub's process encodes file ids at its key stack version, 3, as this client does.
    ScopedFilespaceVersion filespace{FilespaceVersion::V7};
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder keyFolder;
    ScratchFolder epochFolder;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    StandInWebService service;
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef writerStore;
    ActorRef metaStore;
    ActorRef writer;
    ActorRef webServiceClient;
    ActorRef idService;
    ActorRef observer;
    AccessTest::FakeCryptoProvider writerKeys;
    std::unique_ptr<AwaitingSnapshotTupleKeyStore> view;
    std::unique_ptr<AccessManager> access;
};

TEST_F(UserSessionHubEndToEndTest, TheSessionListsTheSharesOnTheHubAndFollowsTheAdminFlag)
{
    const LoginEnvironmentData environment = HubTest::AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, idService, &IdService::GetLoginEnvironment));
    const FileId own(31, 1);
    GrantOnHub(environment.principalId, own);

    UserSessionActorParams params;
    params.metaStore = metaStore;
    params.staleMetadata = metaStore;
    params.identityService = idService;
    params.filespaceVersion = FilespaceVersion::V7;
    const ActorRef session =
        system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor",
                             [params] { return std::make_unique<UserSessionActor>(params); });
    HubTest::AwaitFromOutside(
        system,
        ExternalQuery<>::SendCall(0, session, &UserSessionControl::SetFileSystemActor, observer));
    auto flags = std::make_shared<AdminFlags>();
    HubTest::AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, session, &UserStateObservable::AddAdminChangedHandler,
                                          std::shared_ptr<EventHandlerBase<bool>>(flags)));

    UserCredentials credentials;
    credentials.crypto.token = Secure(service.Text("accessToken"));
    HubTest::AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, session, &UserSession::Login, credentials));
    const auto told = Told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(Entries(told[0]), std::vector<FileId>{own});
    EXPECT_EQ(Entries(HubTest::AwaitFromOutside(
                  system, ExternalQuery<>::SendCall(0, session, &UserSession::GetUserShares))),
              std::vector<FileId>{own});
    EXPECT_EQ(HubTest::AwaitFromOutside(
                  system, ExternalQuery<>::SendCall(0, session, &SessionInfoProvider::GetPrincipal))
                  .id,
              environment.principalId);

    // The identity service tells its observers only of a changed map: a new group comes with the
    // flag.
    service.Switch(R"({"groups": ["team", "inner"], "isAdmin": true})");
    EXPECT_TRUE(Eventually([&] { return flags->Saw(true); }));
    EXPECT_TRUE(HubTest::AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, session, &UserSession::IsAdmin)));
    EXPECT_NO_THROW(HubTest::AwaitFromOutside(
        system,
        ExternalQuery<>::SendCall(0, session, &UserSession::CheckAdminPrivileges, credentials)));

    session->Tell(std::make_unique<StopMessage>(0), nullptr);
    EXPECT_TRUE(Eventually([&] { return !system.GetActor("UserSessionActor"); }));
}

} // namespace UserSessionHubEndToEndTestLocal
