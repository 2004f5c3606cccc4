#pragma once

// Test support for the V6 user-session actor: the actor (or a subclass the test builds) on a
// TestActorSystem over the real client metadata store (in memory, with the auth index), the
// stand-in hub behind it (also the store of the hub's stored procedures), the in-process
// principal service and a recording file-system actor that keeps every share list it is told.
// InitRoot creates the root user through the actor; AddUser and AddGroup create further
// principals as the root user of another client would, beside the actor.
//
//     UserSessionWorld world;
//     world.InitRoot();
//     world.Login("root", UserSessionWorld::RootPassword);

#include "Actors/CallableActor.h"
#include "Actors/ResumableActor.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"
#include "FileSystem/Auth/V6/PrincipalServiceWorld.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/MetaStore/StandInHub.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace AuthV6Test {

// The file-system actor as the session sees it: keeps every share list it is told.
class ShareListObserver : public CallableActor<Auth::AccessChangeObserver>
{
public:
    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        received.push_back(std::move(shares));
    }

    std::vector<ShareAccessList> received;
};

// Runs test code inside the session, as one of its calls: on its fiber, where it may await.
class SessionProbe
{
public:
    virtual ~SessionProbe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

// The session with its gates opened to the tests.
class ProbedUserSession : public CallableActor<UserSessionActor, SessionProbe>
{
public:
    using CallableActor::CallableActor;

    void RunInside(std::function<void()> work) override { work(); }

    using UserSessionActor::GetCurrentUser;
    using UserSessionActor::GetFileSystem;
    using UserSessionActor::GetMasterKey;
    using UserSessionActor::ProtectRootUser;
};

class UserSessionWorld
{
public:
    using Factory =
        std::function<std::unique_ptr<ProbedUserSession>(const UserSessionActorParams& params)>;

    static constexpr const char* RootPassword = "Top5ecret-Word";

    explicit UserSessionWorld(FilespaceVersion version = FilespaceVersion::V6,
                              Factory factory = nullptr)
        : filespace(version)
        , version(version)
    {
        store.Start();
        store.Call(&MetaStoreIndexControl::RegisterIndex, Auth::AuthIndexBuilder::GetBuilderFunc());
        serverSession =
            system().CreateActorOf(&system().GetDispatcher(), "ServerSession", [token = ssoToken] {
                return std::make_unique<FakeServerSession>(token);
            });
        fileSystem = system().CreateActorOf(&system().GetDispatcher(), "FileSystem",
                                            [] { return std::make_unique<ShareListObserver>(); });
        params.keyStore = store.actor;
        params.staleMetadata = store.actor;
        params.serverSession = serverSession;
        params.metaStore = hub.GetActor();
        params.principalService = principals.remote;
        params.filespaceName = "filespace";
        params.filespaceVersion = version;
        params.serverCrypto = std::make_shared<ServerCryptoConfig>(serverKey);
        params.nodeId = NodeId(7);
        if (!factory)
        {
            factory = [](const UserSessionActorParams& built) {
                return std::make_unique<ProbedUserSession>(built);
            };
        }
        session = system().CreateActorOf(&system().GetDispatcher(), "UserSessionActor",
                                         [factory, built = params] { return factory(built); });
        system().RunUntilIdle();
    }

    ~UserSessionWorld()
    {
        if (session)
        {
            system().StopActor(session, 10);
        }
    }

    TestActorSystem& system() { return principals.system; }

    static SecureString Secret(const std::string& text)
    {
        return SecureString(text.begin(), text.end());
    }

    static Auth::UserCredentials Credentials(const std::string& name, const std::string& secret,
                                             const std::string& provider = "")
    {
        return Auth::UserCredentials{{name, provider, Auth::UserPrincipalType}, Secret(secret)};
    }

    // Calls the operation on the session from the test, running the actors until idle.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system(), session, method, std::forward<Args>(args)...);
    }

    // Runs `work(session)` inside the session (of type Actor) as one of its calls.
    template <typename Actor = ProbedUserSession, typename Work>
    void Inside(Work work)
    {
        Call(&SessionProbe::RunInside,
             std::function<void()>([work] { work(dynamic_cast<Actor&>(*CurrentActor())); }));
    }

    CreatedLogin InitRoot(const std::string& password = RootPassword)
    {
        return Call(&AuthInitializer::InitRootUser, Secret(password));
    }

    // The hub answers the login items of this user, as it would for its session's user.
    std::shared_ptr<UserCryptoConfig> Login(const std::string& name, const std::string& password)
    {
        ActorsTest::Call(system(), principals.inner,
                         &PrincipalManagerProxyMockControl::SetLoginName, name);
        return Call(&Auth::UserSession::Login, Credentials(name, password));
    }

    // Runs `work(manager, masterKey, rootKeys)` with the root user's rights through a principal
    // manager of its own over the same principal service, as another client would; the session's
    // own cache learns of the changes at its next load.
    template <typename Work>
    auto AsRoot(Work work)
    {
        ActorsTest::Call(system(), principals.inner,
                         &PrincipalManagerProxyMockControl::SetLoginName, std::string("root"));
        FakeSession root;
        ClientPrincipalManagerParams managerParams;
        managerParams.filespaceVersion = version;
        managerParams.recordHelper = std::make_shared<const PrincipalKeyValueHelper>();
        managerParams.nodeId = NodeId(8);
        managerParams.sessionInfo = &root;
        managerParams.owner = &root;
        managerParams.keyStore = store.actor;
        managerParams.metaStore = hub.GetActor();
        managerParams.principalService = principals.remote;
        managerParams.serverSession = serverSession;
        managerParams.serverCrypto = params.serverCrypto;
        ClientPrincipalManagerImpl manager(managerParams);
        return principals.Run([&] {
            std::unique_ptr<Auth::LoggedInUser> unlocked =
                manager.CryptoUnlock(Credentials("root", RootPassword));
            root.current = unlocked->principal;
            root.crypto = unlocked->cryptoConfig;
            root.admin = true;
            return work(manager, manager.LoadMasterKey(), *root.crypto);
        });
    }

    boost::uuids::uuid AddUser(const std::string& name, const std::string& password)
    {
        return AsRoot([&](ClientPrincipalManagerImpl& manager, const SecureString& masterKey,
                          const UserCryptoConfig& root) {
            UserParams user = PrincipalKeysWorld::User(name, password);
            user.configKey = root.GetConfigKey();
            return manager.CreateUser(masterKey, user).id;
        });
    }

    // A group whose one member is the user.
    boost::uuids::uuid AddGroup(const std::string& name, const std::string& member)
    {
        return AsRoot([&](ClientPrincipalManagerImpl& manager, const SecureString& masterKey,
                          const UserCryptoConfig&) {
            GroupParams group;
            group.name = name;
            const boost::uuids::uuid id = manager.CreateGroup(masterKey, group).id;
            manager.AddUserToGroup(masterKey, {member, "", Auth::UserPrincipalType},
                                   {name, "", Auth::GroupPrincipalType});
            return id;
        });
    }

    // The share lists the file-system actor was told, oldest first.
    std::vector<ShareAccessList> ToldShares()
    {
        return ActorsTest::RunInActor<ShareListObserver>(
            system(), fileSystem, [](ShareListObserver& observer) { return observer.received; });
    }

    // First: every pair below is made under it.
    const ReusedRsaKeys reusedKeys;
    ScopedFilespaceVersion filespace;
    const FilespaceVersion version;
    PrincipalServiceWorld principals;
    // Started first: the client store finds its hub by this name when it starts.
    StandInHub hub{principals.system,
                   std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                   ClientMetaStoreActor::RemoteKeyStoreName};
    ClientStoreTest::ClientStore store{principals.system};
    const std::shared_ptr<RSACryptoHelper> serverKey = MakeRsaCryptoHelper(FilespaceVersion::V6);
    const std::shared_ptr<SecureString> ssoToken = std::make_shared<SecureString>();
    ActorRef serverSession;
    ActorRef fileSystem;
    UserSessionActorParams params;
    ActorRef session;
};

} // namespace AuthV6Test
