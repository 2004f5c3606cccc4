/*
 * Exercises ClientPrincipalManagerImpl through its return values and exceptions, the state its
 * cache ends in and the number of calls that reach the principal service. The first fixture seeds
 * an in-process service directly and lets the manager reach it by a separate, counted route, so
 * preparing data does not disturb the counts. The second fixture adds another manager behind a
 * PrincipalManagerProxy, whose service answers from a script in the order in which answers were
 * pushed. Work on a manager goes through Run or, when it has to stay suspended, through the
 * world's Start. Data and login name are set before the load that should see them, since a loaded
 * cache is not read again until it is reset or marked stale.
 */
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "FileSystem/Auth/V6/PrincipalServiceWorld.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Service/ScriptedService.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientPrincipalManagerImplTestLocal {
namespace {

using namespace Auth::V6;
using Auth::PrincipalKey;
using State = ClientPrincipalCache::State;

constexpr Auth::PrincipalType User = Auth::UserPrincipalType;
constexpr Auth::PrincipalType Group = Auth::GroupPrincipalType;
// This number goes into the manager's parameters as its node id, so a change key carrying it reads
// as the manager's own write.
constexpr std::uint32_t OwnNode = 7;
constexpr std::uint32_t OtherNode = 8;

// Ids differ in the first byte, so they sort by seed, and the membership checks rely on that
// order: 2, 3, 9. The fixed last byte keeps even Id(0) from being the nil id.
boost::uuids::uuid Id(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    id.data[0] = seed;
    id.data[15] = 0x13;
    return id;
}

// The owner's side: alice (id 2) is logged in; the administrator flag is the test's.
class FakeOwner : public Auth::SessionInfoProvider, public PrincipalManagerOwner
{
public:
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override
    {
        return std::make_shared<Auth::LoggedInUser>(Auth::LoggedInUser{current, nullptr});
    }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return nullptr; }
    Auth::Principal GetPrincipal() const override { return current; }
    bool IsAdmin() const override { return admin; }

    // Name and id must match the seeded record of alice, because the own-user cases work with
    // both: deletion is tried by name, change notices carry the id.
    Auth::Principal current{{"alice", "", User}, Id(2)};
    bool admin = false;
};

// The manager over the in-process principal service, seeded with root (1), alice (2), bob (3)
// and the group staff (4) whose member is alice. The service lists "alice" as the login user.
class ClientPrincipalManagerImplTest : public ::testing::Test
{
protected:
    // The members declared further down, the manager included, are already constructed when this
    // body runs. Seeding afterwards still works because constructing the manager loads nothing: a
    // test's first operation does.
    ClientPrincipalManagerImplTest()
    {
        for (const auto& [seed, name, type] :
             std::vector<std::tuple<std::uint8_t, std::string, Auth::PrincipalType>>{
                 {1, "root", User}, {2, "alice", User}, {3, "bob", User}, {4, "staff", Group}})
        {
            Seed(records->MakePrincipalKey(Id(seed)),
                 records->MakePrincipalRecordValue(name, PrincipalCryptoData(), Tuple(), type, ""));
        }
        SeedMembership(2, 4);
        SetLoginName("alice");
    }

    // The one FakeOwner is passed by address in two roles, so it has to outlive every manager
    // built from these parameters. The derived fixture starts from the same set and replaces the
    // service alone.
    ClientPrincipalManagerParams Params()
    {
        ClientPrincipalManagerParams params;
        params.filespaceVersion = FilespaceVersion::V6;
        params.recordHelper = records;
        params.nodeId = OwnNode;
        params.sessionInfo = &owner;
        params.owner = &owner;
        params.principalService = world.remote;
        return params;
    }

    // Goes to world.inner rather than to world.remote, which the manager uses. The tests that
    // expect Writes() to be 0 after the constructor's seeding depend on this.
    void Seed(const Tuple& key, const Tuple& value)
    {
        ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::CreatePrincipal,
                         ConstKeyValue{key, value}, ConstKeyValue{}, NodeId(0));
    }

    // Both ids sit in the key and the value is an empty tuple. The ids need not belong to existing
    // principals; one test links the unseeded id 9 to a group.
    void SeedMembership(std::uint8_t user, std::uint8_t group)
    {
        ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::AddMembership,
                         ConstKeyValue{records->MakeMembershipKey(Id(user), Id(group)), Tuple()},
                         NodeId(0));
    }

    // Selects whose login items the service lists. It is independent of owner.current, so the
    // service can list root while the owner still reports alice.
    void SetLoginName(const std::string& name)
    {
        ActorsTest::Call(world.system, world.inner, &PrincipalManagerProxyMockControl::SetLoginName,
                         name);
    }

    // Returns the result of the work, and an exception thrown inside it comes out here, which the
    // ThrownMessage and EXPECT_THROW checks build on.
    template <typename Work>
    auto Run(Work work)
    {
        return world.Run(std::move(work));
    }

    // Brings the cache into the state.
    void Prepare(State state)
    {
        // Starting from a reset makes the outcome independent of the state in which the previous
        // table row left the cache.
        Run([&] {
            manager.ResetPrincipalCache();
            switch (state)
            {
            case State::Unlockable:
                manager.GetPrincipalCache().CheckUnlockable();
                break;
            case State::Loaded:
                manager.GetPrincipalCache().CheckLoaded();
                break;
            // Stale is reached by a full load followed by the mark, so this state costs the same
            // listings as Loaded.
            case State::Invalidated:
                manager.GetPrincipalCache().CheckLoaded();
                manager.GetPrincipalCache().Invalidate();
                break;
            // NotLoaded needs nothing beyond the reset. Loading cannot be produced here, and
            // asking for it would fail the check below.
            default:
                break;
            }
        });
        ASSERT_EQ(manager.GetPrincipalCache().GetState(), state);
    }

    // Totals run from the creation of the fixture, so a test that compares several operations has
    // to subtract a count taken beforehand. An operation that was never called has no map entry
    // and counts as 0.
    int Count(const std::string& operation) const
    {
        const auto found = world.Calls().find(operation);
        return found == world.Calls().end() ? 0 : found->second;
    }

    int Writes() const
    {
        int writes = 0;
        for (const auto& [operation, count] : world.Calls())
        {
            // With position 0, rfind can match at the start of the name alone, so this is a prefix
            // test. ListPrincipals adds 0 whatever its count, while one rename and one deletion
            // add 1 each and give 2.
            writes += operation.rfind("List", 0) == 0 ? 0 : count;
        }
        return writes;
    }

    AuthV6Test::PrincipalServiceWorld world;
    const std::shared_ptr<const PrincipalKeyValueHelper> records =
        std::make_shared<const PrincipalKeyValueHelper>();
    FakeOwner owner;
    // Must stay the last of these members: Params() runs during its initialization and reads
    // world, records and owner, which are constructed in declaration order.
    ClientPrincipalManagerImpl manager{Params()};
};

TEST_F(ClientPrincipalManagerImplTest, OnPrincipalChangedDecisions)
{
    struct Case
    {
        std::string what;
        State before;
        // 1 stands for a written principal and 2 for a removed one, as the case names show.
        std::uint8_t changeType;
        std::uint32_t node;
        std::uint8_t changed;
        bool admin;
        // In these cases 1 is returned when the own user is affected, 2 when the user's groups may
        // be or the cache cannot tell, and 0 otherwise. An administrator gets 0 where others get
        // 2.
        std::uint8_t result;
        State after;
    };
    // The rows pin down which condition wins. A cache that was never loaded returns 0 even for the
    // removal of the own user. For a loaded cache, a write to id 2 from node 7 returns 0 and keeps
    // it, the same write from node 8 returns 1 and marks it stale, and a removal returns 1 even
    // from node 7. Changing bob returns 0 but still marks a full cache stale, whereas a cache of
    // login items, which does not hold bob, stays usable.
    const std::vector<Case> cases = {
        {"never loaded", State::NotLoaded, 2, OtherNode, 2, false, 0, State::NotLoaded},
        {"own write", State::Loaded, 1, OwnNode, 2, false, 0, State::Loaded},
        {"own user written elsewhere", State::Loaded, 1, OtherNode, 2, false, 1,
         State::Invalidated},
        {"own user removed, even by this node", State::Loaded, 2, OwnNode, 2, false, 1,
         State::Invalidated},
        {"cache not ready", State::Invalidated, 1, OtherNode, 3, false, 2, State::Invalidated},
        {"cache not ready, administrator", State::Invalidated, 1, OtherNode, 3, true, 0,
         State::Invalidated},
        {"a group of the user", State::Loaded, 1, OtherNode, 4, false, 2, State::Invalidated},
        {"a group of the user, administrator", State::Loaded, 2, OtherNode, 4, true, 0,
         State::Invalidated},
        {"another principal, login items only", State::Unlockable, 1, OtherNode, 3, false, 0,
         State::Unlockable},
        {"another principal written", State::Loaded, 1, OtherNode, 3, false, 0, State::Invalidated},
        {"another principal removed", State::Loaded, 2, OtherNode, 3, false, 0, State::Invalidated},
        {"an unknown principal removed", State::Loaded, 2, OtherNode, 9, false, 0, State::Loaded},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Prepare(test.before);
        owner.admin = test.admin;
        // The key carries both the changed principal and the writing node; the change type travels
        // separately as an argument.
        const Tuple key = records->MakePrincipalChangeKey(Id(test.changed), test.node);
        EXPECT_EQ(Run([&] { return manager.OnPrincipalChanged(test.changeType, key); }),
                  test.result);
        EXPECT_EQ(manager.GetPrincipalCache().GetState(), test.after);
    }
}

TEST_F(ClientPrincipalManagerImplTest, EachOperationLoadsWhatItNeedsOnce)
{
    struct Case
    {
        std::string what;
        std::function<void()> operation;
        int loginItemLoads;
        // Compared with the ListPrincipals and the ListMemberships counts alike, because a full
        // load performs one of each.
        int fullLoads;
    };
    const PrincipalKey bob{"bob", "", User};
    // GetMemberIds expects no load in either column, so it neither fills nor needs the cache. Any
    // counted call it makes must have a name starting with List, or the final Writes() check would
    // fail.
    const std::vector<Case> cases = {
        {"ListUsers", [&] { manager.ListUsers(); }, 0, 1},
        {"ListGroups", [&] { manager.ListGroups(); }, 0, 1},
        {"GetPrincipalInfo", [&] { manager.GetPrincipalInfo(bob); }, 0, 1},
        {"GetPrincipalInfoById", [&] { manager.GetPrincipalInfoById(Id(3)); }, 0, 1},
        {"GetPrincipalDetails", [&] { manager.GetPrincipalDetails(bob); }, 0, 1},
        {"GetPrincipalId", [&] { manager.GetPrincipalId(bob); }, 0, 1},
        {"GetPrincipalKeyById", [&] { manager.GetPrincipalKeyById(Id(3)); }, 0, 1},
        {"GetGroupIds", [&] { manager.GetGroupIds(Id(2)); }, 0, 1},
        {"RenamePrincipal to the same name", [&] { manager.RenamePrincipal(bob, "bob"); }, 0, 1},
        {"GetCurrentUserGroupIds", [&] { manager.GetCurrentUserGroupIds(); }, 1, 0},
        {"GetCurrentUserRecord", [&] { manager.GetCurrentUserRecord(); }, 1, 0},
        // The login items hold alice only: finding root needs everything.
        {"GetRootUserId", [&] { manager.GetRootUserId(); }, 1, 1},
        {"GetMemberIds", [&] { manager.GetMemberIds(Id(4)); }, 0, 0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Run([&] { manager.ResetPrincipalCache(); });
        // Earlier rows have already added to these totals, so the checks compare differences.
        const int loginItems = Count("ListLoginItems");
        const int principals = Count("ListPrincipals");
        const int memberships = Count("ListMemberships");
        Run(test.operation);
        // The second run has to be answered without loading again. For ListUsers the difference
        // would otherwise be 2 instead of 1.
        Run(test.operation);
        EXPECT_EQ(Count("ListLoginItems") - loginItems, test.loginItemLoads);
        EXPECT_EQ(Count("ListPrincipals") - principals, test.fullLoads);
        EXPECT_EQ(Count("ListMemberships") - memberships, test.fullLoads);
    }
    // Also covers the rename of bob to his present name, which must not send a change.
    EXPECT_EQ(Writes(), 0);
}

TEST_F(ClientPrincipalManagerImplTest, RootUserIdFromTheLoginItemsAlone)
{
    // Now the login items contain root's own record, so the full load that the same call needs
    // with alice logged in is avoided.
    SetLoginName("root");
    EXPECT_EQ(Run([&] { return manager.GetRootUserId(); }), Id(1));
    EXPECT_EQ(Count("ListLoginItems"), 1);
    EXPECT_EQ(Count("ListPrincipals"), 0);
}

TEST_F(ClientPrincipalManagerImplTest, OwnUserAndRootUserAreProtected)
{
    // The own user in any letter case, whatever kind the key names.
    for (const PrincipalKey& own :
         {PrincipalKey{"ALICE", "", User}, PrincipalKey{"Alice", "", Group}})
    {
        // No group named Alice exists, yet the message is the own-user one, so this check comes
        // before the lookup of the key.
        EXPECT_EQ(
            ThrownMessage<InvalidArgumentException>([&] { Run([&] { manager.DeleteUser(own); }); }),
            "It is not allowed to delete your own user.");
    }
    for (const std::string name : {"root", "Root", "ROOT"})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                      Run([&] { manager.RenamePrincipal({name, "", User}, "boss"); });
                  }),
                  "Cannot rename root user");
    }
    // Every refusal so far has to come before a change is sent, not as an answer from the service.
    EXPECT_EQ(Writes(), 0);

    // A group or a single sign-on user of that name is no root user.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  // The exception type tells which step answered: InvalidArgumentException comes
                  // from the root check, UserException from the failed lookup behind it.
                  Run([&] { manager.RenamePrincipal({"Root", "", Group}, "boss"); });
              }),
              "Root [group] does not exist");
    // The provider makes this a different principal from the seeded root. The message shows name
    // and kind but not the provider.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  Run([&] { manager.RenamePrincipal({"root", "sso", User}, "boss"); });
              }),
              "root [user] does not exist");

    // Others are deleted and renamed.
    Run([&] { manager.RenamePrincipal({"BOB", "", User}, "robert"); });
    // The rename found bob under the spelling BOB, and the new name is visible to the very next
    // lookup.
    EXPECT_EQ(Run([&] { return manager.GetPrincipalKeyById(Id(3)).name; }), "robert");
    Run([&] { manager.DeleteUser({"robert", "", User}); });
    EXPECT_THROW(Run([&] { manager.GetPrincipalId({"robert", "", User}); }), UserException);
    // One rename and one deletion; the refused attempts above have added nothing.
    EXPECT_EQ(Writes(), 2);
}

TEST_F(ClientPrincipalManagerImplTest, DetailsKeysAndRecords)
{
    SeedMembership(9, 4); // a member whose record is gone
    SeedMembership(3, 4);
    // A value of four elements: no provider element.
    Tuple shortValue;
    // The elements are kind, name and two empty nested tuples. Reading the missing fifth one must
    // yield an empty provider, which the check on dave below confirms.
    shortValue.Set(0, TupleElement::FromUInt8(User));
    shortValue.Set(1, TupleElement::FromString("dave"));
    shortValue.Set(2, TupleElement::FromConstTuple(Tuple()));
    shortValue.Set(3, TupleElement::FromConstTuple(Tuple()));
    // All seeding is finished before the manager's first operation, so its first full load sees
    // every record.
    Seed(records->MakePrincipalKey(Id(5)), shortValue);

    // Has to exist before the details are requested, since the warning about the missing member is
    // logged during that call.
    LogCapture log("", LogLevel::Warning);
    const PrincipalDetails staff = Run([&] {
        return manager.GetPrincipalDetails({"STAFF", "", Group});
    });
    EXPECT_EQ(staff.id, Id(4));
    std::vector<std::string> members;
    // Member 9 has no record to take a name from, so the related list holds two entries although
    // three memberships exist.
    for (const PrincipalInfo& member : staff.related)
    {
        members.push_back(member.key.name);
    }
    // In the key order of the membership records.
    EXPECT_EQ(members, (std::vector<std::string>{"alice", "bob"}));
    const auto warnings = log.GetRecords();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Related principal not found: " + boost::uuids::to_string(Id(9)));

    // The related principals depend on the kind: members for a group, groups for a user.
    const PrincipalDetails alice = Run([&] {
        return manager.GetPrincipalDetails({"alice", "", User});
    });
    ASSERT_EQ(alice.related.size(), 1u);
    EXPECT_EQ(alice.related[0].key.name, "staff");
    EXPECT_EQ(Run([&] { return manager.GetCurrentUserGroupIds(); }),
              PrincipalManagerBase::PrincipalIds{Id(4)});
    // Unlike the details, this list keeps id 9, since ids come from the membership keys and need
    // no principal record.
    EXPECT_EQ(Run([&] { return manager.GetMemberIds(Id(4)); }),
              (PrincipalManagerBase::PrincipalIds{Id(2), Id(3), Id(9)}));

    const PrincipalKey dave = Run([&] { return manager.GetPrincipalKeyById(Id(5)); });
    EXPECT_EQ(dave.name, "dave");
    EXPECT_EQ(dave.provider, "");
    EXPECT_EQ(dave.kind, User);
    // Id 6 was never seeded; an unknown id is an exception, not an empty key.
    EXPECT_THROW(Run([&] { manager.GetPrincipalKeyById(Id(6)); }), UserException);

    EXPECT_EQ(Run([&] { return records->GetPrincipalRecordName(manager.GetCurrentUserRecord()); }),
              "alice");
}

// A load that is suspended while a change notice marks the cache stale does not end loaded: the
// next operation loads again.
TEST_F(ClientPrincipalManagerImplTest, StaleMarkDuringASuspendedLoad)
{
    // Set before the load starts, so that its service call is still unanswered when the change
    // notice arrives.
    world.delayed->delayMs = 100;
    auto listing = world.Start([&] { return manager.ListUsers(); });
    // Runs the listing up to the point where it can only wait for the delayed answer. The test
    // clock has not moved, so the load stays suspended.
    world.system.RunUntilIdle();
    ASSERT_EQ(manager.GetPrincipalCache().GetState(), State::Loading);

    const Tuple change = records->MakePrincipalChangeKey(Id(3), OtherNode);
    // The notice is about bob, who is neither the user nor one of the user's groups. The result is
    // 2 because a cache that is still loading cannot decide this.
    EXPECT_EQ(Run([&] { return manager.OnPrincipalChanged(1, change); }), 2);
    // A full load makes two listings. Even one after the other they take 200 ms, which fits into
    // the 300.
    world.system.AdvanceTime(300);
    // Checks without waiting, because get() on an unfinished listing would block while nothing
    // advances the system.
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The suspended caller still receives its result: root, alice and bob, without the group
    // staff.
    EXPECT_EQ(listing.get().size(), 3u);
    EXPECT_EQ(manager.GetPrincipalCache().GetState(), State::Invalidated);

    world.delayed->delayMs = 0;
    Run([&] { manager.ListUsers(); });
    // One listing from the suspended load and one from the reload that the stale mark forces.
    EXPECT_EQ(Count("ListPrincipals"), 2);
    EXPECT_EQ(manager.GetPrincipalCache().GetState(), State::Loaded);
}

TEST_F(ClientPrincipalManagerImplTest, ServiceFailuresPassAndTheCacheReloads)
{
    // Loading first makes sure that the failure set next hits the change itself and not a listing
    // made on its behalf.
    Run([&] { manager.ListUsers(); });
    // A refused change changes nothing and leaves the cache loaded.
    world.delayed->failure = std::make_exception_ptr(UserException("refused by the hub"));
    // The failure applies to a single call: after the timeout below, the reload succeeds without
    // the field being cleared.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  Run([&] { manager.RenamePrincipal({"bob", "", User}, "robert"); });
              }),
              "refused by the hub");
    EXPECT_EQ(manager.GetPrincipalCache().GetState(), State::Loaded);
    EXPECT_EQ(Run([&] { return manager.GetPrincipalKeyById(Id(3)).name; }), "bob");

    // A change that times out may have reached the hub: the next operation loads again.
    world.delayed->failure = std::make_exception_ptr(TimeoutException("I/O timeout."));
    EXPECT_THROW(Run([&] { manager.DeleteGroup({"staff", "", Group}); }), TimeoutException);
    EXPECT_EQ(manager.GetPrincipalCache().GetState(), State::Invalidated);
    Run([&] { manager.ListGroups(); });
    // The initial load and the one after the timeout. The refused rename caused none, so bob's
    // name was read from the kept cache.
    EXPECT_EQ(Count("ListPrincipals"), 2);

    // A failed listing passes to the caller.
    Run([&] { manager.ResetPrincipalCache(); });
    // Takes effect in a listing only because the cache was just reset; a loaded cache would answer
    // ListUsers without calling the service.
    world.delayed->failure = std::make_exception_ptr(TransportException("connection lost"));
    EXPECT_EQ(ThrownMessage<TransportException>([&] { Run([&] { manager.ListUsers(); }); }),
              "connection lost");
}

// Over the hub's proxy and a scripted principal service: what the hub refuses reaches the caller
// and changes nothing.
class ClientPrincipalManagerOverProxyTest : public ClientPrincipalManagerImplTest
{
protected:
    // The base fixture is complete at this point, and its manager stays on the in-process service.
    // hubManager is a second manager with a cache of its own, sharing the owner and the record
    // helper.
    ClientPrincipalManagerOverProxyTest()
    {
        service = world.system.CreateActorOf(
            &world.system.GetDispatcher(), "PrincipalManagerService",
            [this] { return std::make_unique<ServiceTest::ScriptedService>(script); });
        // Created after the service actor, because the factory reads the service member to give
        // the proxy its target.
        proxy = world.system.CreateActorOf(
            &world.system.GetDispatcher(), "PrincipalManagerProxy", [this] {
                return std::make_unique<PrincipalManagerProxy>(service, ActorRef(), ActorRef());
            });
        world.system.RunUntilIdle();
        ClientPrincipalManagerParams params = Params();
        params.principalService = proxy;
        hubManager = std::make_unique<ClientPrincipalManagerImpl>(params);
    }

    // A one-page principal listing of bob (3) and staff (4).
    ServiceTest::Answer PrincipalPage() const
    {
        std::vector<KeyValue> page;
        page.emplace_back(
            records->MakePrincipalKey(Id(3)),
            records->MakePrincipalRecordValue("bob", PrincipalCryptoData(), Tuple(), User, ""));
        page.emplace_back(
            records->MakePrincipalKey(Id(4)),
            records->MakePrincipalRecordValue("staff", PrincipalCryptoData(), Tuple(), Group, ""));
        // The page is captured by copy because the answer is produced when a request arrives, long
        // after this function has returned.
        return ServiceTest::Answer::Success([page](const RequestMessage&,
                                                   ResponseMessage& response) {
            auto& list =
                *response.GetContent().MutableExtension(principal_manager_response)->mutable_list();
            for (const KeyValue& record : page)
            {
                auto& message = *list.add_principals()->mutable_principal_record();
                // Passing the size keeps zero bytes inside the encoded tuple, where a plain C
                // string would end at the first one.
                message.set_key(std::string(record.key.GetData(), record.key.GetSize()));
                message.set_value(std::string(record.value.GetData(), record.value.GetSize()));
            }
        });
    }

    // Shared with the service actor, so answers pushed after the actor was created still reach it.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
    std::unique_ptr<ClientPrincipalManagerImpl> hubManager;
};

TEST_F(ClientPrincipalManagerOverProxyTest, HubRefusalsReachTheCallerAndChangeNothing)
{
    // Answers are used up in push order, and a load asks for principals before memberships, so the
    // page has to be pushed first.
    script->Push(PrincipalPage());
    script->Push(ServiceTest::Answer::Success()); // no memberships
    EXPECT_EQ(Run([&] { return hubManager->ListUsers().size(); }), 1u);

    struct Case
    {
        std::string what;
        ServiceTest::Answer answer;
        std::function<void()> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"invalid state", ServiceTest::Answer::Error(5, "Name taken at the hub."),
         [&] {
             hubManager->RenamePrincipal({"bob", "", User}, "robert");
         },
         "Name taken at the hub."},
        {"invalid argument", ServiceTest::Answer::Error(4, "Group still has members."),
         [&] {
             hubManager->DeleteGroup({"staff", "", Group});
         },
         "Group still has members."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // One answer per case is enough: the names are resolved from the loaded cache, and the
        // change is the single request sent.
        script->Push(test.answer);
        try
        {
            Run(test.change);
            ADD_FAILURE() << "expected the hub's refusal";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), test.message);
        }
        EXPECT_EQ(hubManager->GetPrincipalCache().GetState(), State::Loaded);
        // These lookups must be served from the cache, since the script has no answer left for a
        // listing.
        EXPECT_EQ(Run([&] { return hubManager->GetPrincipalKeyById(Id(3)).name; }), "bob");
        EXPECT_EQ(Run([&] { return hubManager->GetPrincipalKeyById(Id(4)).name; }), "staff");
    }
    // Two listings and the two refused changes: nothing was loaded again.
    EXPECT_EQ(script->ReceivedCount(), 4u);

    // A listing the hub refuses leaves the cache to load on the next call.
    Run([&] { hubManager->ResetPrincipalCache(); });
    // A single answer suffices because the load gives up at the refused principal listing. The
    // page pushed next therefore meets the first request of the new load.
    script->Push(ServiceTest::Answer::Error(5, "Busy."));
    EXPECT_EQ(ThrownMessage<UserException>([&] { Run([&] { hubManager->ListGroups(); }); }),
              "Busy.");
    script->Push(PrincipalPage());
    script->Push(ServiceTest::Answer::Success());
    EXPECT_EQ(Run([&] { return hubManager->ListGroups().size(); }), 1u);
}

} // namespace
} // namespace ClientPrincipalManagerImplTestLocal
