// Changes another client's administrator makes to the logged-in user, reaching the V6 session as
// the remote updates of its metadata store would: the principal change records the hub writes,
// the access entries and the single sign-on key record. The changes themselves are made as the
// root user of another client through the same principal service.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UserSessionChangesTestLocal {

using namespace AuthV6Test;

constexpr const char* AlicePassword = "Wonder-1and";
// The node of the other client, whose changes are not this client's own.
constexpr std::uint32_t OtherNode = 8;

// Keeps every call it gets; equal only to itself.
template <typename... Args>
class Recorder : public EventHandlerBase<Args...>
{
public:
    void Handle(Args... args) override { calls.push_back(std::vector<bool>{args...}); }
    bool IsEqual(const EventHandlerBase<Args...>& other) const override { return &other == this; }

    std::vector<std::vector<bool>> calls;
};

Auth::PrincipalKey Alice()
{
    return {"alice", "", Auth::UserPrincipalType};
}

class UserSessionChangesTest : public ::testing::Test
{
protected:
    UserSessionChangesTest()
    {
        world.InitRoot();
        aliceId = world.AddUser("alice", AlicePassword);
        world.Call(&Auth::UserSessionControl::SetFileSystemActor, world.fileSystem);
        world.Call(&Auth::UserStateObservable::AddUserDeletedHandler,
                   std::shared_ptr<EventHandlerBase<>>(deleted));
        world.Call(&Auth::UserStateObservable::AddAdminChangedHandler,
                   std::shared_ptr<EventHandlerBase<bool>>(adminChanged));
    }

    // Runs the change as the other client's root user; the hub then answers the session's login
    // items for its own user again, under `sessionUser`.
    template <typename Change>
    void AsOtherAdmin(const std::string& sessionUser, Change change)
    {
        world.AsRoot([&](ClientPrincipalManagerImpl& manager, const SecureString& masterKey,
                         const UserCryptoConfig& root) { change(manager, masterKey, root); });
        ActorsTest::Call(world.system(), world.principals.inner,
                         &PrincipalManagerProxyMockControl::SetLoginName, sessionUser);
    }

    // The remote update of the change record of `principal`, written (1) or deleted (2) by the
    // other client.
    void PrincipalChanged(const boost::uuids::uuid& principal, std::uint8_t operation = 1)
    {
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->kind = operation;
        update->key = records.MakePrincipalChangeKey(principal, OtherNode);
        Send(update);
    }

    void ShareChanged(const boost::uuids::uuid& principal)
    {
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->kind = 1;
        update->key = Auth::MakeAccessEntryKey(Auth::GetAuthKeySpace(world.version), principal,
                                               FileId(NodeId(5u), 9));
        Send(update);
    }

    void Send(const std::shared_ptr<MetaStoreRemoteUpdate>& update)
    {
        world.Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{update});
    }

    std::string LoggedInName()
    {
        return world.Call(&Auth::SessionInfoProvider::GetPrincipal).key.name;
    }

    static std::vector<std::string> Notices(const LogCapture& capture)
    {
        std::vector<std::string> notices;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.level == LogLevel::Notice)
            {
                notices.push_back(record.text);
            }
        }
        return notices;
    }

    UserSessionWorld world;
    const PrincipalKeyValueHelper records;
    boost::uuids::uuid aliceId{};
    const std::shared_ptr<Recorder<>> deleted = std::make_shared<Recorder<>>();
    const std::shared_ptr<Recorder<bool>> adminChanged = std::make_shared<Recorder<bool>>();
};

TEST_F(UserSessionChangesTest, ARemoteRenameChangesTheNameOnce)
{
    world.Login("alice", AlicePassword);
    const std::shared_ptr<Auth::LoggedInUser> held =
        world.Call(&Auth::SessionInfoProvider::GetLoggedInUser);
    AsOtherAdmin("alicia",
                 [](ClientPrincipalManagerImpl& manager, const SecureString&,
                    const UserCryptoConfig&) { manager.RenamePrincipal(Alice(), "alicia"); });
    const std::size_t told = world.ToldShares().size();

    LogCapture capture("UserSessionActor");
    PrincipalChanged(aliceId);
    EXPECT_EQ(LoggedInName(), "alicia");
    EXPECT_EQ(held->principal.key.name, "alicia");
    PrincipalChanged(aliceId);
    EXPECT_EQ(Notices(capture), std::vector<std::string>{
                                    "The current user was renamed to alicia by an administrator!"});
    // Each change of the user's own record hands its shares on again; the flag never moved.
    EXPECT_EQ(world.ToldShares().size(), told + 2);
    EXPECT_TRUE(adminChanged->calls.empty());
    EXPECT_TRUE(deleted->calls.empty());
}

TEST_F(UserSessionChangesTest, PromotionAndDemotionCallTheHandlersOncePerChange)
{
    world.Login("alice", AlicePassword);
    LogCapture capture("UserSessionActor");
    const auto setAdmin = [&](bool admin) {
        AsOtherAdmin("alice", [admin](ClientPrincipalManagerImpl& manager,
                                      const SecureString& masterKey, const UserCryptoConfig&) {
            manager.SetAdmin(Alice(), masterKey, admin);
        });
    };

    setAdmin(true);
    PrincipalChanged(aliceId);
    EXPECT_TRUE(world.Call(&Auth::UserSession::IsAdmin));
    EXPECT_EQ(adminChanged->calls, (std::vector<std::vector<bool>>{{true}}));
    // A change that leaves the flag as it is calls nobody.
    PrincipalChanged(aliceId);
    EXPECT_EQ(adminChanged->calls.size(), 1u);

    setAdmin(false);
    PrincipalChanged(aliceId);
    EXPECT_FALSE(world.Call(&Auth::UserSession::IsAdmin));
    EXPECT_EQ(adminChanged->calls, (std::vector<std::vector<bool>>{{true}, {false}}));
    EXPECT_EQ(Notices(capture),
              (std::vector<std::string>{"The current user was promoted to an administrator!",
                                        "The current user was demoted to a regular user!"}));
    EXPECT_TRUE(deleted->calls.empty());
}

TEST_F(UserSessionChangesTest, ARemoteDeletionCallsTheDeletedHandlersAndNothingElse)
{
    world.Login("alice", AlicePassword);
    AsOtherAdmin("alice", [](ClientPrincipalManagerImpl& manager, const SecureString&,
                             const UserCryptoConfig&) { manager.DeleteUser(Alice()); });
    const std::size_t told = world.ToldShares().size();

    LogCapture capture("UserSessionActor");
    PrincipalChanged(aliceId, 2);
    EXPECT_EQ(deleted->calls.size(), 1u);
    EXPECT_EQ(Notices(capture),
              std::vector<std::string>{"The current user was deleted by an administrator!"});
    EXPECT_TRUE(adminChanged->calls.empty());
    EXPECT_EQ(world.ToldShares().size(), told);
    // Whoever owns the handlers decides; the user stays logged in until then.
    EXPECT_EQ(LoggedInName(), "alice");

    // A change record of another principal concerns nobody here.
    PrincipalChanged(GenerateRandomUuid());
    EXPECT_EQ(deleted->calls.size(), 1u);
}

TEST_F(UserSessionChangesTest, AnAccessEntryRefreshesTheSharesOnlyForTheUserAndItsGroups)
{
    world.AddUser("bob", "Builder-1can");
    const boost::uuids::uuid bobs = world.AddGroup("builders", "bob");
    const boost::uuids::uuid alices = world.AddGroup("readers", "alice");
    world.Login("alice", AlicePassword);
    const std::size_t told = world.ToldShares().size();

    LogCapture capture("UserSessionActor", LogLevel::Trace);
    ShareChanged(bobs);
    EXPECT_EQ(world.ToldShares().size(), told);
    EXPECT_EQ(capture.Count(LogLevel::Trace, "Handleshare Begin"), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Trace, "Handleshare End"), 1u);

    ShareChanged(aliceId);
    EXPECT_EQ(world.ToldShares().size(), told + 1);
    ShareChanged(alices);
    EXPECT_EQ(world.ToldShares().size(), told + 2);
    EXPECT_EQ(capture.Count(LogLevel::Trace, "Handleshare End"), 3u);
}

TEST_F(UserSessionChangesTest, ANewSingleSignOnKeyRecordReachesAnAdministratorOnly)
{
    // Another client sets the single sign-on keys up after this one logged in.
    world.Login("root", UserSessionWorld::RootPassword);
    SecureString ssoPrivateKey;
    AsOtherAdmin("root", [&](ClientPrincipalManagerImpl& manager, const SecureString& masterKey,
                             const UserCryptoConfig& root) {
        manager.CreateSsoKeys(root.GetConfigKey(), masterKey);
        ssoPrivateKey = manager.GetSsoPrivateKey();
    });
    ASSERT_FALSE(ssoPrivateKey.empty());
    const Tuple recordKey = records.MakeSsoKeyRecordKey();
    const std::optional<KeyValue> record = world.principals.Run([&] {
        const AwaitingSnapshotTupleKeyStore view(world.store.actor);
        return view.GetFirstRecord(KeyRangeQuery::FromRange(TupleRange(recordKey, recordKey)));
    });
    ASSERT_TRUE(record.has_value());
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 1;
    update->key = recordKey;
    update->value = Tuple(record->value);

    const auto heldKey = [&] {
        return world.Call(&Auth::SessionInfoProvider::GetUserCryptoConfig)->GetFilespaceKeyText();
    };
    EXPECT_TRUE(heldKey().empty());
    // A deletion of the record is not followed.
    auto removal = std::make_shared<MetaStoreRemoteUpdate>(*update);
    removal->kind = 2;
    removal->value.reset();
    Send(removal);
    EXPECT_TRUE(heldKey().empty());
    Send(update);
    EXPECT_EQ(heldKey(), ssoPrivateKey);

    // A member holds no master key to open it with.
    world.Call(&Auth::UserSession::Logout);
    world.Login("alice", AlicePassword);
    LogCapture capture("UserSessionActor");
    Send(update);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "The user doesn't have access to this operation!"));
}

} // namespace UserSessionChangesTestLocal
