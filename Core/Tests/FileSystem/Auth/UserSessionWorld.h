#pragma once

// Test support for the user session of filespace version 7 and later: the identity service over
// the web-service client and the real fetcher, logged in on the service-account road against the
// web-service stand-in; the client metadata store (with the auth index) in front of the stand-in
// hub; a phantom client (a second store on the same hub with an access manager of its own) that
// writes access entries as another client would; and a recording access observer. Everything
// runs on one TestActorSystem whose test thread pumps while the fetcher talks to the stand-in.
//
//     UserSessionWorld world;
//     world.LoginIdService();
//     world.Grant(world.UserPrincipal(), FileId(5, 1));

#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "Actors/LifecycleMessages.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/Utils/Base64.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Session/Authentication/UserCredentials.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/Util/MapConfiguration.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace UserSessionTest {

// The file-system actor as the session sees it: keeps every share list it is told; the failures
// queued by the test are thrown by the next calls, in turn (a null entry lets a call through).
class ShareObserver : public CallableActor<Auth::AccessChangeObserver>
{
public:
    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        if (!failures.empty())
        {
            const std::exception_ptr failure = failures.front();
            failures.pop_front();
            if (failure)
            {
                std::rethrow_exception(failure);
            }
        }
        received.push_back(std::move(shares));
    }

    std::vector<ShareAccessList> received;
    std::deque<std::exception_ptr> failures;
};

// Runs test code inside the session, as one of its calls: on its fiber, where it may await.
class SessionProbe
{
public:
    virtual ~SessionProbe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

class ProbedUserSession : public CallableActor<Auth::UserSessionActor, SessionProbe>
{
public:
    using CallableActor::CallableActor;

    void RunInside(std::function<void()> work) override { work(); }
};

// Keeps every administrator flag it is handed; equal to another recorder of the same list.
class AdminStatusRecorder : public EventHandlerBase<bool>
{
public:
    explicit AdminStatusRecorder(std::shared_ptr<std::vector<bool>> seen)
        : seen(std::move(seen))
    {}

    void Handle(bool isAdmin) override { seen->push_back(isAdmin); }
    bool IsEqual(const EventHandlerBase<bool>& other) const override
    {
        const auto* recorder = dynamic_cast<const AdminStatusRecorder*>(&other);
        return recorder != nullptr && recorder->seen == seen;
    }

private:
    std::shared_ptr<std::vector<bool>> seen;
};

inline SecureString Secure(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

inline std::string Plain(const SecureString& text)
{
    return std::string(text.data(), text.size());
}

// The shared entries of a list, in FileId order (the list follows the order of the identity
// service's map, which is unspecified).
inline std::vector<FileId> Entries(const ShareAccessList& shares)
{
    std::vector<FileId> ids;
    for (const ShareAccess& share : shares)
    {
        ids.push_back(share.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

class UserSessionWorld
{
public:
    UserSessionWorld()
    {
        phantomStore.name = "PhantomStore";
        for (ClientStoreTest::ClientStore* client : {&store, &phantomStore})
        {
            client->Start();
            client->Call(&MetaStoreIndexControl::RegisterIndex,
                         Auth::AuthIndexBuilder::GetBuilderFunc());
            client->Call(&SynchronizerControl::ResumeSync);
        }
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
        fetcher = system().CreateActorOf(
            system().GetDefaultDispatcher(), "WebServiceFetcherActor",
            [configuration] { return std::make_unique<WebServiceFetcher>("", *configuration); });
        webServiceClient = system().CreateActorOf(
            system().GetDefaultDispatcher(), "WebServiceClientActor",
            [this] { return std::make_unique<Auth::WebServiceClientActor>(fetcher); });
        idService =
            system().CreateActorOf(system().GetDefaultDispatcher(), "IdServiceActor", [this] {
                return std::make_unique<Auth::IdServiceActor>(webServiceClient);
            });
        observer = system().CreateActorOf(system().GetDefaultDispatcher(), "FileSystem",
                                          [] { return std::make_unique<ShareObserver>(); });
        system().RunUntilIdle();
        phantomView = std::make_unique<AwaitingSnapshotTupleKeyStore>(phantomStore.actor);
        phantomAccess = std::make_unique<Auth::AccessManager>(&phantomKeys, phantomView.get());
        rig.Call(webServiceClient, &Auth::WebServiceClientSettings::SetWebServiceUrl,
                 service.BaseUrl());
    }

    ~UserSessionWorld()
    {
        StopAndPump(session);
        phantomAccess.reset();
        phantomView.reset();
        for (const ActorRef& actor : {observer, idService, webServiceClient, fetcher})
        {
            StopAndPump(actor);
        }
    }

    TestActorSystem& system() { return rig.system; }

    // The user session actor over the session's store and the identity service, with the
    // recording observer as its file-system actor, started (the auth key space fetched and
    // pinned).
    void StartSession()
    {
        Auth::UserSessionActorParams params;
        params.metaStore = store.actor;
        params.staleMetadata = store.actor;
        params.identityService = idService;
        params.filespaceVersion = FilespaceVersion::V7;
        session =
            system().CreateActorOf(system().GetDefaultDispatcher(), "UserSessionActor", [params] {
                return std::make_unique<ProbedUserSession>(params);
            });
        system().RunUntilIdle();
        rig.Call(session, &Auth::UserSessionControl::SetFileSystemActor, observer);
    }

    // Calls the session's operation from the test, pumping until it answers.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return rig.Call(session, method, std::forward<Args>(args)...);
    }

    // Runs `work(session)` inside the session as one of its calls.
    void Inside(const std::function<void(Auth::UserSessionActor&)>& work)
    {
        Call(&SessionProbe::RunInside, std::function<void()>([work] {
            work(dynamic_cast<Auth::UserSessionActor&>(*CurrentActor()));
        }));
    }

    // Stops the actor, pumping while its stop talks to the stand-in.
    void StopAndPump(const ActorRef& actor)
    {
        if (!actor || !system().GetActor(actor->GetName()))
        {
            return;
        }
        const std::string name = actor->GetName();
        actor->Tell(std::make_unique<StopMessage>(0), nullptr);
        PumpUntil([&] { return !system().GetActor(name); });
    }

    // Logs the identity service in with a service account's token, as the filespace client
    // does with what the web-service login returned.
    void LoginIdService()
    {
        const Auth::FilespaceLoginResult result = rig.Call(
            webServiceClient, &Auth::WebServiceLoginClient::LoginToFilespace, std::string(),
            Secure(service.Text("token")), std::string(), std::string("alpha"));
        Auth::CryptoCredentials credentials = result.credentials;
        credentials.privateKey = Base64Decode<SecureString>(Plain(result.credentials.privateKey));
        credentials.secret = Base64Decode<SecureString>(Plain(result.credentials.secret));
        credentials.webServiceUrl = service.BaseUrl();
        rig.Call(idService, &Auth::FilespaceLoginControl::Login, credentials);
    }

    Auth::LoginEnvironmentData Environment()
    {
        return rig.Call(idService, &Auth::IdService::GetLoginEnvironment);
    }

    Auth::PrincipalCryptoMap Cryptos()
    {
        return rig.Call(idService, &Auth::IdService::GetPrincipalCryptos);
    }

    boost::uuids::uuid UserPrincipal() { return Environment().principalId; }

    boost::uuids::uuid Group(const std::string& name) const
    {
        return boost::lexical_cast<boost::uuids::uuid>(
            service.Fixture()->getObject("groups")->getObject(name)->getValue<std::string>(
                "principalId"));
    }

    // Credentials with the workspace access token of the stand-in's member.
    Auth::UserCredentials Credentials(const std::string& token = {}) const
    {
        Auth::UserCredentials credentials;
        credentials.key = {"ignored@example.com", "", Auth::UserPrincipalType};
        credentials.crypto.token = Secure(token.empty() ? service.Text("accessToken") : token);
        return credentials;
    }

    // The phantom client grants the principal the entry, under the principal's key as the
    // identity service holds it (or `key`), and both stores exchange it through the hub.
    void Grant(const boost::uuids::uuid& principal, const FileId& entry,
               std::shared_ptr<RSACryptoBase> key = nullptr)
    {
        phantomKeys.Add(principal, key ? std::move(key) : Cryptos().at(principal));
        rig.Run([&] {
            phantomAccess->GrantAccess(principal,
                                       AccessTest::MakeShare(entry, std::nullopt, "share-key",
                                                             Permissions{Permissions::Full}),
                                       nullptr);
        });
        Exchange();
    }

    // The phantom's changes reach the hub, and the session's store takes them from there.
    void Exchange()
    {
        phantomStore.Call(&SynchronizerControl::Synchronize);
        store.Call(&SynchronizerControl::Synchronize);
    }

    // The share lists the access observer was told, oldest first.
    std::vector<ShareAccessList> Told()
    {
        return ActorsTest::RunInActor<ShareObserver>(
            system(), observer, [](ShareObserver& recorder) { return recorder.received; });
    }

    void FailNextNotifications(std::vector<std::exception_ptr> failures)
    {
        ActorsTest::RunInActor<ShareObserver>(system(), observer, [&](ShareObserver& recorder) {
            recorder.failures.assign(failures.begin(), failures.end());
        });
    }

    // Pumps the actors until `done` holds (at most 30 s).
    void PumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done())
        {
            system().RunUntilIdle();
            if (std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("UserSessionWorld: the condition never held");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Moves the virtual clock on by one refresh of the identity service's principal cryptos and
    // pumps until `refreshed` holds, that is until the refresh's reply reached the identity
    // service, and then until every actor is idle again.
    void RefreshCryptos(const std::function<bool()>& refreshed)
    {
        system().AdvanceTime(Auth::IdServiceActor::GetCryptoRefreshInterval() * 1000);
        PumpUntil(refreshed);
        system().RunUntilIdle();
    }

    // Switches the user's groups (names of the stand-in's fixture) and administrator flag on the
    // web service and refreshes until the identity service holds both.
    void RefreshWithGroups(const std::vector<std::string>& groups, bool isAdmin)
    {
        std::string names;
        for (const std::string& group : groups)
        {
            names += (names.empty() ? "\"" : ", \"") + group + "\"";
        }
        service.Switch(R"({"groups": [)" + names + R"(], "isAdmin": )" +
                       (isAdmin ? "true" : "false") + "}");
        RefreshCryptos([&] {
            return Cryptos().size() == groups.size() + 1 && Environment().isAdmin == isAdmin;
        });
    }

    ScopedFilespaceVersion filespace{FilespaceVersion::V7};
    // Users of the process's fixture: each test has a stand-in of its own, with its own log and
    // switches, but no test needs users of its own.
    StandInWebService service{std::nullopt, {}, StandInWebService::ProcessFixture()};
    AwaitingRig rig;
    // Started first: the client stores find their hub by this name when they start.
    StandInHub hub{rig.system,
                   std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                   ClientMetaStoreActor::RemoteKeyStoreName};
    ClientStoreTest::ClientStore store{rig.system, NodeId(1)};
    ClientStoreTest::ClientStore phantomStore{rig.system, NodeId(2)};
    ActorRef fetcher;
    ActorRef webServiceClient;
    ActorRef idService;
    ActorRef observer;
    ActorRef session;
    AccessTest::FakeCryptoProvider phantomKeys;
    std::unique_ptr<AwaitingSnapshotTupleKeyStore> phantomView;
    std::unique_ptr<Auth::AccessManager> phantomAccess;
};

} // namespace UserSessionTest
