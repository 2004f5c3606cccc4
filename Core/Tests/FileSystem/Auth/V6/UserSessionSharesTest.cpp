#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/ShareManager.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Auth/V6/ClientPrincipalManager.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Auth/V6/UserSessionActorParams.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/PathManager.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace UserSessionSharesTestLocal {

using namespace Auth;
using namespace Auth::V6;
using AuthV6Test::FakeServerSession;
using AuthV6Test::FakeSession;
using FsActorTest::ProbedFileSystemActor;

const Permissions Full{Permissions::Full};
const Permissions Read{Permissions::Read};
const Permissions ReadWrite{Permissions::Read, Permissions::Write};
const std::string RootPassword = "Secr3t-Pa55word";
const std::string UserPassword = "User-pa55word";
// Display names are given below version 6.
const FilespaceVersion NamedSharesVersion{5};

SecureString Secret(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

PrincipalKey UserKey(const std::string& name, const std::string& provider = "")
{
    return PrincipalKey{name, provider, UserPrincipalType};
}

PrincipalKey GroupKey(const std::string& name)
{
    return PrincipalKey{name, "", GroupPrincipalType};
}

// The user session in front of a real file-system actor, over the client metadata store (with
// the auth index and the path index) and the in-memory principal service, all on one test actor
// system. The root user exists and is logged in; the file-system actor holds the whole filespace
// with fixed keys and is the session's file system. Principals are made by a second principal
// manager acting as the root user of another client, before the session loads them at its login.
class SharesWorld
{
public:
    explicit SharesWorld(FilespaceVersion version)
        : fs(FsOptions(version))
    {
        fs.clientStore.Call(&MetaStoreIndexControl::RegisterIndex,
                            AuthIndexBuilder::GetBuilderFunc());
        principalRecords = CreatePrincipalManagerProxyMock(&fs.system);
        principalService = fs.system.CreateActorOf(
            fs.system.GetDefaultDispatcher(), "DelayedPrincipalManager", [this] {
                auto hub = std::make_unique<AuthV6Test::DelayedPrincipalManager>(principalRecords);
                loginService = hub.get();
                return hub;
            });
        // Not under "ServerSession": the file-system actor would ask that one for heartbeats.
        serverSession = fs.system.CreateActorOf(fs.system.GetDefaultDispatcher(), "HubSession", [] {
            return std::make_unique<FakeServerSession>(std::make_shared<SecureString>());
        });

        UserSessionActorParams params;
        params.keyStore = fs.metaStore;
        params.serverSession = serverSession;
        params.metaStore = fs.metaStore;
        params.principalService = principalService;
        params.filespaceName = "Projects.zelto";
        params.filespaceVersion = version;
        params.serverCrypto = std::make_shared<ServerCryptoConfig>(ServerKey());
        params.nodeId = NodeId(3);
        session =
            fs.system.CreateActorOf(fs.system.GetDefaultDispatcher(), "UserSessionActor", [params] {
                return std::make_unique<UserSessionActor>(params);
            });
        fs.system.RunUntilIdle();
        ActorsTest::Call(fs.system, session, &AuthInitializer::InitRootUser, Secret(RootPassword));
        // The root's reserved id depends on the world's key stack: the share is made only now.
        fs.options.shares = FsActorTest::FullRootShares();
        if (!fs.Start())
        {
            throw std::runtime_error("the file-system actor did not start");
        }
        MakeAdminClient(version);
    }

    ~SharesWorld()
    {
        if (session)
        {
            fs.system.StopActor(session, 10);
        }
    }

    static FsActorTest::FsActorWorldOptions FsOptions(FilespaceVersion version)
    {
        FsActorTest::FsActorWorldOptions options;
        options.version = version;
        options.probedClientStore = true;
        return options;
    }

    static std::shared_ptr<RSACryptoBase> ServerKey()
    {
        static const std::shared_ptr<RSACryptoBase> key = MakeRsaCryptoHelper(FilespaceVersion::V6);
        return key;
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(fs.system, session, method, std::forward<Args>(args)...);
    }

    // Logs the session in; the file-system actor is its file system only afterwards, so that
    // the login does not replace the file-system actor's view.
    void Login(const PrincipalKey& key, const std::string& password)
    {
        // The hub finds the login items of its session's user, memberships included; the
        // in-process service lists memberships only for a principal id, so the hub's answer is
        // made here.
        ActorsTest::Call(fs.system, principalRecords,
                         &PrincipalManagerProxyMockControl::SetLoginName, key.name);
        RemotePrincipalManager::ListLoginItemsParams request;
        loginService->loginItems.reset();
        const auto byName = ActorsTest::Call(fs.system, principalRecords,
                                             &RemotePrincipalManager::ListLoginItems, request);
        request.principalId = records->GetPrincipalRecordId(byName.user->key);
        loginService->loginItems = ActorsTest::Call(
            fs.system, principalRecords, &RemotePrincipalManager::ListLoginItems, request);
        Call(&UserSessionControl::SetFileSystemActor, ActorRef());
        Call(&UserSession::Login, UserCredentials{key, Secret(password)});
        Call(&UserSessionControl::SetFileSystemActor, fs.actor);
    }

    void LoginAsRoot() { Login(UserKey("root"), RootPassword); }

    void Logout() { Call(&UserSession::Logout); }

    // Runs principal administration as the root user of another client.
    template <typename Work>
    auto AsAdmin(Work work)
    {
        return fs.Inside([&](ProbedFileSystemActor&) { return work(*admin, masterKey); });
    }

    boost::uuids::uuid CreateUser(const PrincipalKey& key, bool administrator = false)
    {
        return AsAdmin([&](ClientPrincipalManagerImpl& manager, const SecureString& master) {
            UserParams params;
            params.credentials = UserCredentials{key, Secret(UserPassword)};
            params.configKey = configKey;
            const boost::uuids::uuid id = manager.CreateUser(master, params).id;
            if (administrator)
            {
                manager.SetAdmin(key, master, true);
            }
            return id;
        });
    }

    boost::uuids::uuid CreateGroup(const std::string& name, const PrincipalKey& member)
    {
        return AsAdmin([&](ClientPrincipalManagerImpl& manager, const SecureString& master) {
            GroupParams params;
            params.name = name;
            const boost::uuids::uuid id = manager.CreateGroup(master, params).id;
            manager.AddUserToGroup(master, member, GroupKey(name));
            return id;
        });
    }

    FsManager::EntryKey Make(FsEntry::Type type, const std::string& path)
    {
        return fs.Inside(
            [&](ProbedFileSystemActor& actor) { return actor.CreateEntryRecord(type, path, ""); });
    }

    FsManager::EntryKey Dir(const std::string& path)
    {
        return Make(FsEntry::Type::Directory, path);
    }

    // Whether the directory's metadata record is marked as shared.
    bool Hinted(const FsManager::EntryKey& entry)
    {
        return fs.Inside([&](ProbedFileSystemActor& actor) {
            std::vector<boost::uuids::uuid> principals;
            return actor.pathManager->GetSharedTo(entry.linkId, &principals);
        });
    }

    void Grant(const PrincipalKey& key, const std::string& path, const Permissions& permissions)
    {
        Call(&ShareManager::GrantAccess, key, path, permissions);
    }

    void Revoke(const PrincipalKey& key, const std::string& path)
    {
        Call(&ShareManager::RevokeAccess, key, path);
    }

    ShareInfo Info(const std::string& path) { return Call(&ShareManager::GetShareInfo, path); }

    // The server's pair lives on from world to world: made before the reused pairs, it is none
    // of the pairs a later world takes from them.
    const std::shared_ptr<RSACryptoBase> serverKey = ServerKey();
    // The root, the users and the admin client make pairs and protected keys in every world;
    // their making is the crypto tests' to check.
    const ReusedRsaKeys reusedKeys;
    FsActorTest::FsActorWorld fs;
    // The in-process principal service, and the hub in front of it that the clients call.
    ActorRef principalRecords;
    ActorRef principalService;
    AuthV6Test::DelayedPrincipalManager* loginService = nullptr;
    ActorRef serverSession;
    ActorRef session;
    SecureString masterKey;
    SecureString configKey;

private:
    // The other client's manager, logged in as the root user with the keys its record stores.
    void MakeAdminClient(FilespaceVersion version)
    {
        ClientPrincipalManagerParams params;
        params.filespaceVersion = version;
        params.recordHelper = records;
        params.nodeId = NodeId(9);
        params.sessionInfo = &adminSession;
        params.owner = &adminSession;
        params.keyStore = fs.metaStore;
        params.metaStore = fs.metaStore;
        params.principalService = principalService;
        params.serverSession = serverSession;
        params.serverCrypto = std::make_shared<ServerCryptoConfig>(ServerKey());
        admin = std::make_unique<ClientPrincipalManagerImpl>(params);

        const KeyValue root =
            ActorsTest::Call(fs.system, principalRecords, &RemotePrincipalManager::ListPrincipals,
                             RemotePrincipalManager::ListPrincipalsParams{})
                .records.front();
        const PrincipalCryptoData crypto = records->GetPrincipalRecordCrypto(root.value);
        adminSession.crypto = UserCryptoConfig::UnlockWithPassword(
            Secret(RootPassword), crypto.configKey,
            UserKeyTexts{crypto.publicKey, crypto.passwordPrivateKey}, std::string(),
            EncryptedData(), version);
        adminSession.current = Principal{UserKey("root"), records->GetPrincipalRecordId(root.key)};
        adminSession.admin = true;
        configKey = adminSession.crypto->GetConfigKey();
        ActorsTest::Call(fs.system, principalRecords,
                         &PrincipalManagerProxyMockControl::SetLoginName, std::string("root"));
        masterKey = AsAdmin([](ClientPrincipalManagerImpl& manager, const SecureString&) {
            return manager.LoadMasterKey();
        });
    }

    std::shared_ptr<PrincipalKeyValueHelper> records = std::make_shared<PrincipalKeyValueHelper>();
    FakeSession adminSession;
    std::unique_ptr<ClientPrincipalManagerImpl> admin;
};

// The display-name rule alone, without an actor.
class ShareNames : public UserSessionActor
{
public:
    using UserSessionActor::GenerateUniqueShareName;
};

std::vector<PrincipalAccessEntry> Named(const std::vector<std::string>& names)
{
    std::vector<PrincipalAccessEntry> shares;
    for (const std::string& name : names)
    {
        shares.push_back(
            PrincipalAccessEntry{FileId(NodeId(5u), shares.size() + 1), "", name, Read});
    }
    return shares;
}

TEST(UserSessionShareNameTest, ANewShareIsNamedAfterItsLastPathElementUniquelyIgnoringCase)
{
    struct Case
    {
        std::vector<std::string> taken;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "/", "/"},
        {{"/"}, "", "/"},
        {{}, "projects/docs", "docs"},
        {{}, "projects/docs/", "docs"},
        {{"docs", "Docs_1"}, "a/DOCS", "DOCS_2"},
        {{"docs_1"}, "docs", "docs"},
        {{"Ünïcode"}, "x/üNÏCODE", "üNÏCODE_1"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ShareNames::GenerateUniqueShareName(Named(c.taken), c.path), c.expected)
            << c.path;
    }
}

TEST(UserSessionShareNameTest, TheLastOfTheCandidatesIsTriedAndThenTheGrantIsRefused)
{
    std::vector<std::string> names = {"docs"};
    for (int n = 1; n < 99998; ++n)
    {
        names.push_back("docs_" + std::to_string(n));
    }
    EXPECT_EQ(ShareNames::GenerateUniqueShareName(Named(names), "docs"), "docs_99998");
    names.push_back("docs_99998");
    EXPECT_EQ(ThrownMessage<UserException>(
                  [&] { ShareNames::GenerateUniqueShareName(Named(names), "docs"); }),
              "Duplicate share name detected! Could not auto-rename the new share's display "
              "name. Operation aborted.");
}

class UserSessionSharesTest : public testing::Test
{
protected:
    UserSessionSharesTest()
        : w(NamedSharesVersion)
    {}

    SharesWorld w;
};

TEST_F(UserSessionSharesTest, RefusalsComeBeforeAnyLookupAndLeaveNothing)
{
    const boost::uuids::uuid alice = w.CreateUser(UserKey("alice"));
    (void)alice;
    const FsManager::EntryKey docs = w.Dir("docs");
    w.Make(FsEntry::Type::File, "notes.txt");
    w.LoginAsRoot();

    // The principal does not exist: a check that ran after the lookup would say so instead.
    const PrincipalKey nobody = UserKey("nobody");
    EXPECT_EQ(ThrownMessage<UserException>(
                  [&] { w.Grant(nobody, "docs", Permissions{Permissions::Write}); }),
              "Cannot have write-only permissions!");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { w.Grant(nobody, "notes.txt", Read); }),
              "Can share only directories!");
    for (const std::string root : {"root", "ROOT"})
    {
        EXPECT_EQ(ThrownMessage<UserException>([&] { w.Grant(UserKey(root), "docs", Read); }),
                  "It is not allowed to modify the root user.");
        EXPECT_EQ(ThrownMessage<UserException>([&] { w.Revoke(UserKey(root), "docs"); }),
                  "It is not allowed to modify the root user.");
    }
    EXPECT_THROW(w.Grant(nobody, "docs", Read), UserException);
    EXPECT_THROW(w.Grant(UserKey("alice"), "missing", Read), InvalidPathException);
    EXPECT_FALSE(w.Hinted(docs));
    EXPECT_TRUE(w.Info("docs").grantees.empty());

    // Every other combination passes, the empty set included.
    for (const Permissions& permissions : {Permissions(), Read, ReadWrite, Full})
    {
        w.Grant(UserKey("alice"), "docs", permissions);
        EXPECT_EQ(w.Info("docs").grantees.at(0).permissions, permissions);
    }
    EXPECT_TRUE(w.Hinted(docs));
}

TEST_F(UserSessionSharesTest, OnlyALoggedInAdministratorGrantsOrRevokes)
{
    w.CreateUser(UserKey("alice"));
    const FsManager::EntryKey docs = w.Dir("docs");

    // Nobody logged in.
    EXPECT_EQ(
        ThrownMessage<LoggedOutUserException>([&] { w.Grant(UserKey("alice"), "docs", Read); }),
        "There's no logged in user!");
    EXPECT_THROW(w.Info("docs"), LoggedOutUserException);

    w.Login(UserKey("alice"), UserPassword);
    EXPECT_EQ(ThrownMessage<UserException>([&] { w.Grant(UserKey("alice"), "docs", Read); }),
              "The user doesn't have access to this operation!");
    EXPECT_EQ(ThrownMessage<UserException>([&] { w.Revoke(UserKey("alice"), "docs"); }),
              "The user doesn't have access to this operation!");
    EXPECT_FALSE(w.Hinted(docs));

    // Without a file system the first call to it fails.
    w.Logout();
    w.LoginAsRoot();
    w.Call(&UserSessionControl::SetFileSystemActor, ActorRef());
    EXPECT_EQ(
        ThrownMessage<InvalidStateException>([&] { w.Grant(UserKey("alice"), "docs", Read); }),
        "UserSessionActor was not completely initialized!");
}

TEST_F(UserSessionSharesTest, GrantsNameSharesFromTheReportedPathAndReGrantsKeepTheirName)
{
    w.CreateUser(UserKey("alice"));
    w.Dir("projects");
    w.Dir("projects/docs");
    w.Dir("docs");
    w.LoginAsRoot();
    LogCapture log("", LogLevel::Debug);

    w.Grant(UserKey("alice"), "/", Read);
    w.Grant(UserKey("alice"), "projects/docs/", Read);
    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(UserKey("alice"), "projects/docs", Full);

    const auto nameOf = [&](const std::string& path) { return w.Info(path).grantees.at(0).name; };
    EXPECT_EQ(nameOf("/"), "/");
    EXPECT_EQ(nameOf("projects/docs"), "docs");
    EXPECT_EQ(nameOf("docs"), "docs_1");
    EXPECT_EQ(w.Info("projects/docs").grantees.at(0).permissions, Full);
    EXPECT_TRUE(log.Contains(LogLevel::Debug,
                             "Access 'read' granted to 'alice [user]' for 'projects/docs' with "
                             "share name 'docs'."));
}

TEST(UserSessionSharesV6Test, FromVersion6GrantsStoreNoDisplayName)
{
    SharesWorld w(FilespaceVersion::V6);
    w.CreateUser(UserKey("alice"));
    w.Dir("docs");
    w.LoginAsRoot();
    LogCapture log("", LogLevel::Debug);
    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(UserKey("alice"), "/", Read);
    EXPECT_EQ(w.Info("docs").grantees.at(0).name, std::nullopt);
    EXPECT_EQ(w.Info("/").grantees.at(0).name, std::nullopt);
    EXPECT_TRUE(
        log.Contains(LogLevel::Debug, "Access 'read' granted to 'alice [user]' for 'docs'."));
}

TEST_F(UserSessionSharesTest, TheHintIsClearedOnlyWhenTheLastPrincipalIsRevoked)
{
    w.CreateUser(UserKey("alice"));
    w.CreateUser(UserKey("bob"));
    w.CreateGroup("staff", UserKey("bob"));
    const FsManager::EntryKey docs = w.Dir("docs");
    w.LoginAsRoot();

    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(GroupKey("staff"), "docs", ReadWrite);
    ASSERT_TRUE(w.Hinted(docs));
    w.Revoke(UserKey("alice"), "docs");
    EXPECT_TRUE(w.Hinted(docs));
    ASSERT_EQ(w.Info("docs").grantees.size(), 1u);
    EXPECT_EQ(w.Info("docs").grantees.at(0).principalKey.name, "staff");

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { w.Revoke(UserKey("alice"), "docs"); }),
              "The principal doesn't have this kind of access!");
    EXPECT_TRUE(w.Hinted(docs));

    w.Revoke(GroupKey("staff"), "docs");
    EXPECT_FALSE(w.Hinted(docs));
    EXPECT_TRUE(w.Info("docs").grantees.empty());
}

TEST_F(UserSessionSharesTest, AGrantThatFailsAfterItsHintTakesANewHintBack)
{
    w.CreateUser(UserKey("alice"));
    const FsManager::EntryKey docs = w.Dir("docs");
    const FsManager::EntryKey held = w.Dir("held");
    w.LoginAsRoot();
    w.Grant(UserKey("alice"), "held", Read);

    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    control->Arm("FalseShareHint.GrantAccess", "RaiseIoException", 0, 1);
    EXPECT_THROW(w.Grant(UserKey("alice"), "docs", Read), IoException);
    EXPECT_FALSE(w.Hinted(docs));
    EXPECT_TRUE(w.Info("docs").grantees.empty());
    // A failed re-grant leaves the principal's existing share and its hint as they were.
    EXPECT_THROW(w.Grant(UserKey("alice"), "held", Full), IoException);
    EXPECT_TRUE(w.Hinted(held));
    EXPECT_EQ(w.Info("held").grantees.at(0).permissions, Read);
    control->Disarm("FalseShareHint.GrantAccess");

    // A revocation that fails after its commit has removed the share record.
    control->Arm("FalseShareHint.RevokeAccess", "RaiseIoException", 0, 1);
    EXPECT_THROW(w.Revoke(UserKey("alice"), "held"), IoException);
    control->Disarm("FalseShareHint.RevokeAccess");
    EXPECT_TRUE(w.Info("held").grantees.empty());

    w.Grant(UserKey("alice"), "docs", Read);
    EXPECT_TRUE(w.Hinted(docs));
}

TEST_F(UserSessionSharesTest, ListSharesFoldsAdministratorsIntoTheRootShare)
{
    w.CreateUser(UserKey("bob"), true);
    w.CreateUser(UserKey("Carol"), true);
    w.CreateUser(UserKey("alice", "azure"));
    w.CreateUser(UserKey("dave"));
    w.Dir("docs");
    w.Dir("gone");
    w.LoginAsRoot();
    w.Grant(UserKey("alice", "azure"), "docs", Read);
    w.Grant(UserKey("dave"), "docs", Full);
    w.Grant(UserKey("bob"), "docs", Read);
    w.Grant(UserKey("Carol"), "docs", Read);
    w.Grant(UserKey("dave"), "gone", Read);
    // A directory the file system no longer knows is left out.
    w.fs.Inside([&](ProbedFileSystemActor& actor) {
        actor.fileSystemManager->DeleteEntry(actor.pathManager->GetEntry("gone", 0).linkId,
                                             FsEntry::Type::Directory);
    });

    const auto names = [](const ShareInfo& share) {
        std::vector<std::string> listed;
        for (const ShareGrantee& grantee : share.grantees)
        {
            listed.push_back(grantee.principalKey.name);
        }
        return listed;
    };
    const std::vector<ShareInfo> stored = w.Call(&ShareManager::ListShares, true);
    ASSERT_EQ(stored.size(), 2u);
    // In directory id order, where the root's reserved id comes last.
    EXPECT_EQ(stored[0].path, "docs");
    EXPECT_EQ(names(stored[0]), (std::vector<std::string>{"bob", "Carol", "dave", "alice"}));
    EXPECT_EQ(stored[1].path, "/");
    EXPECT_EQ(names(stored[1]), std::vector<std::string>{"root"});

    const std::vector<ShareInfo> folded = w.Call(&ShareManager::ListShares, false);
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0].path, "docs");
    EXPECT_EQ(names(folded[0]), (std::vector<std::string>{"dave", "alice"}));
    EXPECT_EQ(folded[1].id, FileId::Root());
    EXPECT_EQ(folded[1].path, "/");
    EXPECT_EQ(names(folded[1]), (std::vector<std::string>{"bob", "Carol"}));
    EXPECT_EQ(folded[1].grantees.at(0).permissions, Full);
    EXPECT_EQ(folded[1].grantees.at(0).name, "/");

    // Without a file system no stored share can be named.
    w.Call(&UserSessionControl::SetFileSystemActor, ActorRef());
    EXPECT_TRUE(w.Call(&ShareManager::ListShares, true).empty());
}

TEST_F(UserSessionSharesTest, UserSharesAreTheRootShareForAnAdministratorAndMergedForAMember)
{
    w.CreateUser(UserKey("alice"));
    w.CreateGroup("staff", UserKey("alice"));
    const FsManager::EntryKey docs = w.Dir("docs");
    const FsManager::EntryKey team = w.Dir("team");
    w.LoginAsRoot();
    const ShareAccessList adminShares = w.Call(&UserSession::GetUserShares);
    ASSERT_EQ(adminShares.size(), 1u);
    EXPECT_EQ(adminShares[0].id, FileId::Root());
    EXPECT_EQ(adminShares[0].access.permissions, Full);

    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(GroupKey("staff"), "docs", ReadWrite);
    w.Grant(GroupKey("staff"), "team", Full);
    // With no administrator besides the root user, no root share is added to the listing.
    const std::vector<ShareInfo> listed = w.Call(&ShareManager::ListShares, false);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "docs");
    EXPECT_EQ(listed[1].path, "team");
    const ShareAccess::Access docsAccess =
        ActorsTest::Call(w.fs.system, w.fs.actor, &FileSystemControl::GetAccessData, docs.fileId);
    w.Logout();

    w.Login(UserKey("alice"), UserPassword);
    const ShareAccessList shares = w.Call(&UserSession::GetUserShares);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].id, docs.fileId);
    EXPECT_EQ(shares[0].name, "docs");
    EXPECT_EQ(shares[0].principals.size(), 2u);
    EXPECT_EQ(shares[0].access.permissions, ReadWrite);
    EXPECT_EQ(shares[0].access.key, docsAccess.key);
    EXPECT_EQ(shares[1].id, team.fileId);
    EXPECT_EQ(shares[1].access.permissions, Full);

    w.Logout();
    EXPECT_EQ(ThrownMessage<LoggedOutUserException>([&] { w.Call(&UserSession::GetUserShares); }),
              "There's no logged in user!");
}

// The share records the principal holds, as the store keeps them.
std::size_t StoredShares(SharesWorld& w, const boost::uuids::uuid& principal)
{
    return w.fs.Inside([&](ProbedFileSystemActor&) {
        const AwaitingSnapshotTupleKeyStore view(w.fs.metaStore);
        std::size_t count = 0;
        for (auto records = view.GetIterator(KeyRangeQuery::FromRange(
                 GetPrincipalAccessRange(GetAuthKeySpace(FilespaceVersion::V6), principal)));
             records->IsValid(); records->MoveNext())
        {
            ++count;
        }
        return count;
    });
}

// The principals' names of a share, in the listing's order.
std::vector<std::string> GranteeNames(const ShareInfo& share)
{
    std::vector<std::string> names;
    for (const ShareGrantee& grantee : share.grantees)
    {
        names.push_back(grantee.principalKey.name);
    }
    return names;
}

TEST(UserSessionDeleteSharesTest, HintsFollowOnlyOnceTheShareRecordsAreGone)
{
    SharesWorld w(FilespaceVersion::V6);
    const boost::uuids::uuid alice = w.CreateUser(UserKey("alice"));
    const boost::uuids::uuid bob = w.CreateUser(UserKey("bob"));
    const boost::uuids::uuid carol = w.CreateUser(UserKey("carol"));
    const boost::uuids::uuid staff = w.CreateGroup("staff", UserKey("bob"));
    const FsManager::EntryKey docs = w.Dir("docs");
    const FsManager::EntryKey pics = w.Dir("pics");
    const FsManager::EntryKey notes = w.Dir("notes");
    const FsManager::EntryKey solo = w.Dir("solo");
    w.Dir("gone");
    w.LoginAsRoot();
    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(UserKey("alice"), "pics", Read);
    w.Grant(UserKey("bob"), "pics", ReadWrite);
    w.Grant(UserKey("carol"), "notes", Read);
    w.Grant(UserKey("carol"), "solo", Read);
    w.Grant(GroupKey("staff"), "gone", Read);
    w.Grant(GroupKey("staff"), "notes", Full);

    // Without a file system nothing is deleted: its hints could not follow.
    w.Call(&UserSessionControl::SetFileSystemActor, ActorRef());
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { w.Call(&ClientPrincipalManager::DeleteUser, UserKey("alice")); }),
              "UserSessionActor was not completely initialized!");
    w.Call(&UserSessionControl::SetFileSystemActor, w.fs.actor);
    EXPECT_EQ(StoredShares(w, alice), 2u);

    // The commit fails: the principal, its share records and every hint stay as they were,
    // matching each other, and every entry it shared still answers.
    w.fs.clientStore.probe->failCommits = 1;
    LogCapture capture("UserSessionActor");
    EXPECT_ANY_THROW(w.Call(&ClientPrincipalManager::DeleteUser, UserKey("carol")));
    EXPECT_EQ(w.fs.clientStore.probe->failCommits, 0u);
    EXPECT_EQ(StoredShares(w, carol), 2u);
    EXPECT_TRUE(w.Hinted(solo));
    EXPECT_TRUE(w.Hinted(notes));
    EXPECT_EQ(GranteeNames(w.Info("solo")), std::vector<std::string>{"carol"});
    EXPECT_EQ(GranteeNames(w.Info("notes")), (std::vector<std::string>{"carol", "staff"}));
    EXPECT_EQ(w.Call(&ClientPrincipalManager::GetPrincipalInfo, UserKey("carol")).id, carol);
    EXPECT_EQ(StoredShares(w, staff), 2u);
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "deleted"));

    // Tried again, the deletion completes.
    w.Call(&ClientPrincipalManager::DeleteUser, UserKey("carol"));
    EXPECT_THROW(w.Call(&ClientPrincipalManager::GetPrincipalInfo, UserKey("carol")),
                 UserException);
    EXPECT_EQ(StoredShares(w, carol), 0u);
    EXPECT_FALSE(w.Hinted(solo));
    EXPECT_TRUE(w.Hinted(notes));
    EXPECT_EQ(GranteeNames(w.Info("notes")), std::vector<std::string>{"staff"});
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "User 'carol' deleted."));

    // Committed: the hint of an entry nobody else holds goes, the others lose the principal only.
    w.Call(&ClientPrincipalManager::DeleteUser, UserKey("alice"));
    EXPECT_EQ(StoredShares(w, alice), 0u);
    EXPECT_FALSE(w.Hinted(docs));
    EXPECT_TRUE(w.Hinted(pics));
    ASSERT_EQ(w.Info("pics").grantees.size(), 1u);
    EXPECT_EQ(w.Info("pics").grantees.at(0).principalId, bob);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "User 'alice' deleted."));

    // An entry deleted meanwhile has no hint to take back.
    w.fs.Inside([&](ProbedFileSystemActor& actor) {
        actor.fileSystemManager->DeleteEntry(actor.pathManager->GetEntry("gone", 0).linkId,
                                             FsEntry::Type::Directory);
    });
    w.Call(&ClientPrincipalManager::DeleteGroup, GroupKey("staff"));
    EXPECT_FALSE(w.Hinted(notes));
    EXPECT_EQ(StoredShares(w, staff), 0u);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Group 'staff' deleted."));
}

TEST(UserSessionDeleteSharesTest, AFailedDeletionAtTheHubLeavesThePrincipalWithoutSharesToRetry)
{
    SharesWorld w(FilespaceVersion::V6);
    const boost::uuids::uuid alice = w.CreateUser(UserKey("alice"));
    w.CreateUser(UserKey("bob"));
    const FsManager::EntryKey docs = w.Dir("docs");
    const FsManager::EntryKey pics = w.Dir("pics");
    w.LoginAsRoot();
    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(UserKey("alice"), "pics", Read);
    w.Grant(UserKey("bob"), "pics", Read);

    LogCapture capture("UserSessionActor");
    const int deletions = w.loginService->calls["DeletePrincipal"];
    w.loginService->failure = std::make_exception_ptr(TransportException("connection lost"));
    EXPECT_THROW(w.Call(&ClientPrincipalManager::DeleteUser, UserKey("alice")), TransportException);
    EXPECT_EQ(w.loginService->calls["DeletePrincipal"], deletions + 1);
    // The principal stays, holding nothing, and its hints went with its records.
    EXPECT_EQ(w.Call(&ClientPrincipalManager::GetPrincipalInfo, UserKey("alice")).id, alice);
    EXPECT_EQ(StoredShares(w, alice), 0u);
    EXPECT_FALSE(w.Hinted(docs));
    EXPECT_TRUE(w.Hinted(pics));
    EXPECT_TRUE(w.Info("docs").grantees.empty());
    EXPECT_EQ(GranteeNames(w.Info("pics")), std::vector<std::string>{"bob"});
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "deleted"));

    w.Call(&ClientPrincipalManager::DeleteUser, UserKey("alice"));
    EXPECT_THROW(w.Call(&ClientPrincipalManager::GetPrincipalInfo, UserKey("alice")),
                 UserException);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "User 'alice' deleted."));
}

TEST(UserSessionDeleteSharesTest, AnAdministratorsOwnUserIsRefusedBeforeItsSharesAreRevoked)
{
    SharesWorld w(FilespaceVersion::V6);
    const boost::uuids::uuid erin = w.CreateUser(UserKey("erin"), true);
    const FsManager::EntryKey docs = w.Dir("docs");
    w.LoginAsRoot();
    w.Grant(UserKey("erin"), "docs", Read);
    w.Logout();

    w.Login(UserKey("erin"), UserPassword);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { w.Call(&ClientPrincipalManager::DeleteUser, UserKey("Erin")); }),
              "It is not allowed to delete your own user.");
    EXPECT_EQ(StoredShares(w, erin), 1u);
    EXPECT_TRUE(w.Hinted(docs));
    EXPECT_EQ(GranteeNames(w.Info("docs")), std::vector<std::string>{"erin"});
}

TEST(UserSessionDeleteSharesTest, ShareInfoLeavesOutAPrincipalThatNoLongerExists)
{
    SharesWorld w(FilespaceVersion::V6);
    w.CreateUser(UserKey("alice"));
    w.CreateUser(UserKey("bob"));
    w.Dir("docs");
    w.LoginAsRoot();
    w.Grant(UserKey("alice"), "docs", Read);
    w.Grant(UserKey("bob"), "docs", Read);
    // Another client deletes the principal and leaves its share record behind, as older
    // clients did.
    w.AsAdmin([](ClientPrincipalManagerImpl& manager, const SecureString&) {
        manager.DeleteUser(UserKey("alice"));
        return 0;
    });
    w.Logout();
    w.LoginAsRoot();
    EXPECT_EQ(GranteeNames(w.Info("docs")), std::vector<std::string>{"bob"});
}

} // namespace UserSessionSharesTestLocal
