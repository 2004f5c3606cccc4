/*
 * Sends every operation as a call to the mock principal manager actor and checks the state it
 * keeps by reading it back as text. Small record builders make keys and values from seed numbers,
 * so a test can name the same principal twice just by repeating a seed. The fixture owns an actor
 * system with one mock in it, and its helpers turn listings into strings to be compared with
 * expected strings in the same format. Later calls in a test depend on the records left by earlier
 * ones. The last test adds instances of its own over one shared set of record lists.
 */
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalManagerProxyMockTestLocal {
namespace {

using namespace Auth::V6;
using ActorsTest::Call;
using Manager = RemotePrincipalManager;

const PrincipalKeyValueHelper records;

// The braces zero the id before the seed goes into its first byte, so equal seeds give equal ids
// and different seeds give different ones. Tests rely on this to address an existing record by
// building a second one with the same seed.
boost::uuids::uuid Id(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    id.data[0] = seed;
    return id;
}

// A principal's records as the principal managers build them: key, value and SCRAM pair.
struct Principal
{
    // Without a scram text both SCRAM tuples stay empty, and Scram() then hands out an empty pair.
    // The tests do this for groups, which they create with type 1, while principals meant to log
    // in get type 0.
    Principal(std::uint8_t seed, const std::string& name, Auth::PrincipalType type,
              const std::string& scram = "")
        : key(records.MakePrincipalKey(Id(seed)))
        , value(records.MakePrincipalRecordValue(name, PrincipalCryptoData(), Tuple(), type, ""))
    {
        if (!scram.empty())
        {
            scramKey = records.MakeScramKey(Id(seed));
            // Only the first field varies, so an encoded value found in the mock tells which scram
            // text it was made from.
            scramValue = records.EncodeScramValue({scram, "salt", 210000});
        }
    }

    ConstKeyValue Record() const { return {key, value}; }
    ConstKeyValue Scram() const { return {scramKey, scramValue}; }

    Tuple key;
    Tuple value;
    Tuple scramKey;
    Tuple scramValue;
};

struct Membership
{
    // The key takes the user first and the group second: Membership(1, 10) puts user 1 into group
    // 10. Inside the initializer, value means the parameter, not the member. An empty text becomes
    // an empty tuple rather than a tuple holding one empty string.
    Membership(std::uint8_t user, std::uint8_t group, const std::string& value = "")
        : key(records.MakeMembershipKey(Id(user), Id(group)))
        , value(value.empty() ? Tuple() : MakeTuple(value))
    {}

    ConstKeyValue Record() const { return {key, value}; }

    Tuple key;
    Tuple value;
};

// "key -> value" of each record, in list order.
std::vector<std::string> Texts(const std::vector<KeyValue>& list)
{
    std::vector<std::string> texts;
    for (const KeyValue& record : list)
    {
        texts.push_back(record.key.ToString() + " -> " + record.value.ToString());
    }
    return texts;
}

// Builds the expected side of a comparison and must keep the same format as Texts, or no listing
// would match.
std::string Text(const ConstTuple& key, const ConstTuple& value)
{
    return key.ToString() + " -> " + value.ToString();
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own actor
// system and a mock without records.
class PrincipalManagerProxyMockTest : public ::testing::Test
{
protected:
    // The SCRAM pair may belong to another principal than the record; the overload below passes
    // the same principal for both.
    void Create(const Principal& principal, const Principal& scramOf)
    {
        Call(system, mock, &Manager::CreatePrincipal, principal.Record(), scramOf.Scram(),
             NodeId(3));
    }
    void Create(const Principal& principal) { Create(principal, principal); }

    void Add(const Membership& membership)
    {
        Call(system, mock, &Manager::AddMembership, membership.Record(), NodeId(0));
    }

    std::vector<std::string> Principals()
    {
        const Manager::ListResponse listed =
            Call(system, mock, &Manager::ListPrincipals, Manager::ListPrincipalsParams());
        // The mock answers with the whole list at once. An empty cursor confirms that nothing is
        // left to fetch, so the helper needs no paging loop.
        EXPECT_TRUE(listed.cursor.IsEmpty());
        return Texts(listed.records);
    }

    std::vector<std::string> Memberships()
    {
        const Manager::ListResponse listed =
            Call(system, mock, &Manager::ListMemberships, Manager::ListMembershipsParams());
        EXPECT_TRUE(listed.cursor.IsEmpty());
        return Texts(listed.records);
    }

    // Principal i with SCRAM record i, as one text per pair.
    std::vector<std::string> Pairs()
    {
        const Manager::ListResponse listed =
            Call(system, mock, &Manager::ListPrincipals, Manager::ListPrincipalsParams());
        // The listing carries principal records only, so the SCRAM records are read by running a
        // function inside the actor.
        const std::vector<KeyValue> scram = ActorsTest::RunInActor<PrincipalManagerProxyMock>(
            system, mock, [](PrincipalManagerProxyMock& actor) { return actor.GetScramRecords(); });
        // ASSERT_EQ would not compile here because it returns without a value. The check therefore
        // only records the failure, and the loop below tests both sizes so that it stays in range
        // when they differ.
        EXPECT_EQ(listed.records.size(), scram.size());
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i < listed.records.size() && i < scram.size(); ++i)
        {
            pairs.push_back(listed.records[i].key.ToString() + " + " + scram[i].key.ToString() +
                            " -> " + scram[i].value.ToString());
        }
        return pairs;
    }

    // Expected counterpart of one entry of Pairs. It holds the principal's key but not its value,
    // so a changed name does not show in it.
    std::string Pair(const Principal& principal, const Principal& scramOf)
    {
        return principal.key.ToString() + " + " + Text(scramOf.scramKey, scramOf.scramValue);
    }

    Manager::ListLoginItemsResponse LoginItems(std::optional<boost::uuids::uuid> principalId)
    {
        Manager::ListLoginItemsParams params;
        params.principalId = principalId;
        return Call(system, mock, &Manager::ListLoginItems, params);
    }

    // Must stay declared before mock, whose initializer already uses the system.
    TestActorSystem system;
    ActorRef mock = CreatePrincipalManagerProxyMock(&system);
};

TEST_F(PrincipalManagerProxyMockTest, ListingsKeepTheOrderOfTheCalls)
{
    EXPECT_TRUE(Principals().empty());
    EXPECT_TRUE(Memberships().empty());

    // Seed 2 is created before seed 1, against the order of both ids and names, so a mock that
    // sorted its principals would fail the comparison below.
    const Principal b(2, "B", 0, "b");
    const Principal a(1, "A", 0, "a");
    Create(b);
    Create(a);
    const Membership second(1, 2, "second"), first(2, 1, "first");
    Add(second);
    Add(first);

    EXPECT_EQ((std::vector<std::string>{Text(b.key, b.value), Text(a.key, a.value)}), Principals());
    EXPECT_EQ(
        (std::vector<std::string>{Text(second.key, second.value), Text(first.key, first.value)}),
        Memberships());
    // A listing hands out copies: the caller's tuples are not referenced.
    EXPECT_EQ(Principals(), Principals());
}

TEST_F(PrincipalManagerProxyMockTest, UpdatesAndDeletesKeepPrincipalsAndScramRecordsPaired)
{
    const Principal first(1, "first", 0, "s1");
    const Principal second(2, "second", 0, "s2");
    // A group without SCRAM data still takes a place in the SCRAM list, as an empty pair. This
    // keeps index i of both lists on the same principal.
    const Principal third(3, "third", 1);
    Create(first);
    Create(second);
    Create(third);
    EXPECT_EQ(
        (std::vector<std::string>{Pair(first, first), Pair(second, second), Pair(third, third)}),
        Pairs());

    // An update replaces the SCRAM record beside the principal, also by an empty one.
    const Principal renamed(2, "renamed", 0, "s2-new");
    // The update finds its target by key: renamed was built from seed 2, so it replaces the record
    // of second. The next call passes an empty SCRAM pair for first, which drops "s1" but leaves
    // the principal record as it was.
    Call(system, mock, &Manager::UpdatePrincipal, renamed.Record(), renamed.Scram(), NodeId(0));
    Call(system, mock, &Manager::UpdatePrincipal, first.Record(), third.Scram(), NodeId(0));
    EXPECT_EQ(
        (std::vector<std::string>{Pair(first, third), Pair(renamed, renamed), Pair(third, third)}),
        Pairs());
    // Pairs shows only keys, so the new name is checked here. Index 1 also shows that the update
    // kept the record in its place.
    EXPECT_EQ(Text(renamed.key, renamed.value), Principals()[1]);

    // Deleting the middle one keeps the others' pairs.
    Call(system, mock, &Manager::DeletePrincipal, ConstTuple(second.key), NodeId(0));
    // If the delete left the SCRAM list alone, there would be two principals beside three SCRAM
    // records, and third would appear next to "s2-new".
    EXPECT_EQ((std::vector<std::string>{Pair(first, third), Pair(third, third)}), Pairs());

    // Keys that match nothing change nothing.
    const Principal absent(9, "absent", 0, "s9");
    // An update must not turn into an insert: seed 9 was never created, so both lists have to stay
    // as they are.
    Call(system, mock, &Manager::UpdatePrincipal, absent.Record(), absent.Scram(), NodeId(0));
    Call(system, mock, &Manager::DeletePrincipal, ConstTuple(absent.key), NodeId(0));
    EXPECT_EQ((std::vector<std::string>{Pair(first, third), Pair(third, third)}), Pairs());
}

TEST_F(PrincipalManagerProxyMockTest, DuplicateKeysAreKeptUpdatedTogetherAndDeletedOneAtATime)
{
    const Principal original(1, "one", 0, "s1");
    const Principal copy(1, "one again", 0, "s1-copy");
    // Both records come from seed 1 and so share a key. The mock appends the second one without
    // refusing it or replacing the first.
    Create(original);
    Create(copy);
    EXPECT_EQ(2u, Principals().size());

    const Principal updated(1, "updated", 0, "s1-updated");
    Call(system, mock, &Manager::UpdatePrincipal, updated.Record(), updated.Scram(), NodeId(0));
    EXPECT_EQ((std::vector<std::string>{Pair(updated, updated), Pair(updated, updated)}), Pairs());

    // All three variables hold the same key, so original.key still matches after the update. One
    // call removes one of the two equal entries and its SCRAM record.
    Call(system, mock, &Manager::DeletePrincipal, ConstTuple(original.key), NodeId(0));
    EXPECT_EQ(std::vector<std::string>{Pair(updated, updated)}, Pairs());

    const Membership membership(1, 2);
    const Membership other(1, 3);
    Add(membership);
    Add(other);
    Add(membership);
    Add(membership);
    // Unlike the deletion of a principal, one removal drops every membership with the key: the
    // three copies of 1 in 2 go, and only 1 in 3 is left.
    Call(system, mock, &Manager::RemoveMembership, ConstTuple(membership.key), NodeId(0));
    EXPECT_EQ(std::vector<std::string>{Text(other.key, other.value)}, Memberships());
}

TEST_F(PrincipalManagerProxyMockTest, LoginItemsAreTheNamedUserAndItsMembershipsWithTheirGroups)
{
    const Principal alice(1, "alice", 0, "a");
    const Principal staff(10, "staff", 1);
    const Principal staffAgain(10, "staff again", 1);
    const Principal admins(11, "admins", 1);
    const Principal bob(2, "bob", 0, "b");
    Create(alice);
    Create(staff);
    Create(admins);
    Create(bob);
    // Second record for id 10, created after admins, so that creation order and the order of the
    // groups in the answer differ.
    Create(staffAgain);
    const Membership inStaff(1, 10), inAdmins(1, 11), inMissing(1, 12), bobInStaff(2, 10);
    Add(inStaff);
    Add(bobInStaff);
    Add(inMissing);
    Add(inAdmins);

    // No login name set: only a principal with an empty name would be the user.
    Manager::ListLoginItemsResponse items = LoginItems(Id(1));
    EXPECT_FALSE(items.user);

    Call(system, mock, &PrincipalManagerProxyMockControl::SetLoginName, std::string("alice"));
    // The user comes from the login name and the memberships from the id passed in. Asking with id
    // 2 while "alice" is logged in therefore returns alice together with bob's membership.
    items = LoginItems(Id(2));
    ASSERT_TRUE(items.user);
    EXPECT_EQ(Text(alice.key, alice.value), Text(items.user->key, items.user->value));
    EXPECT_EQ(std::vector<std::string>{Text(bobInStaff.key, bobInStaff.value)},
              Texts(items.memberships));

    // Without an id, as the client's cache asks: the user's own memberships, as the hub answers.
    EXPECT_EQ(Texts(LoginItems(Id(1)).memberships), Texts(LoginItems(std::nullopt).memberships));
    EXPECT_EQ(Texts(LoginItems(Id(1)).groups), Texts(LoginItems(std::nullopt).groups));

    // Both records of the staff id come with its membership; the membership of a group without
    // a record comes alone, so the two lists are not paired here.
    items = LoginItems(Id(1));
    ASSERT_TRUE(items.user);
    EXPECT_EQ((std::vector<std::string>{Text(inStaff.key, inStaff.value),
                                        Text(inMissing.key, inMissing.value),
                                        Text(inAdmins.key, inAdmins.value)}),
              Texts(items.memberships));
    // Groups follow the order of the memberships, not of creation: group 10 gives staff and
    // staffAgain, 12 gives nothing, 11 gives admins. Both lists have three entries, yet index 1
    // holds the membership in 12 beside staffAgain.
    EXPECT_EQ((std::vector<std::string>{Text(staff.key, staff.value),
                                        Text(staffAgain.key, staffAgain.value),
                                        Text(admins.key, admins.value)}),
              Texts(items.groups));
    EXPECT_FALSE(items.extraPrincipal);
    EXPECT_TRUE(items.cursor.IsEmpty());

    // The name is compared byte for byte.
    Call(system, mock, &PrincipalManagerProxyMockControl::SetLoginName, std::string("Alice"));
    EXPECT_FALSE(LoginItems(Id(1)).user);

    // Setting the login name back to empty now finds a user, since a principal with an empty name
    // exists. The first request of this test found none with the same login name.
    const Principal nameless(3, "", 0);
    Create(nameless);
    Call(system, mock, &PrincipalManagerProxyMockControl::SetLoginName, std::string());
    items = LoginItems(std::nullopt);
    ASSERT_TRUE(items.user);
    EXPECT_EQ(nameless.key.ToString(), items.user->key.ToString());
}

TEST_F(PrincipalManagerProxyMockTest, ARecordTooShortToReadFailsTheLoginItemsCall)
{
    const Tuple key = records.MakePrincipalKey(Id(1));
    const Tuple shortValue = MakeTuple(std::uint8_t(0));
    // Creating a principal does not look into its value, so a tuple with a single element is
    // accepted and the error shows only when a later call reads the name.
    Call(system, mock, &Manager::CreatePrincipal, ConstKeyValue{key, shortValue}, ConstKeyValue(),
         NodeId(0));

    // Searching for the user reads the name of the stored record, which lies beyond its one
    // element. The exception reaches the caller with its type and text.
    EXPECT_EQ("elementIndex too big",
              ThrownMessage<std::out_of_range>([&] { LoginItems(std::nullopt); }));
    // The records stay, and the manager keeps answering.
    EXPECT_EQ(std::vector<std::string>{Text(key, shortValue)}, Principals());
}

TEST_F(PrincipalManagerProxyMockTest, ASecondInstanceFailsOnTheServiceName)
{
    const ActorRef service =
        Call(system, mock, &PrincipalManagerProxyMockControl::GetAddressedService);
    EXPECT_EQ(system.GetActor("DummyService"), service);

    // Creating a mock this way also creates its service actor under a fixed name, and names are
    // unique within an actor system.
    EXPECT_EQ(
        "Actor 'DummyService' already exists in the actor system.",
        ThrownMessage<InvalidArgumentException>([&] { CreatePrincipalManagerProxyMock(&system); }));

    // The first instance goes on serving.
    const Principal alice(1, "alice", 0, "a");
    Create(alice);
    EXPECT_EQ(std::vector<std::string>{Text(alice.key, alice.value)}, Principals());
}

// Lists handed in at construction hold the records beyond the actor: a later instance over them
// serves what an earlier one was told, and a caller finds a principal by its exact name there.
TEST_F(PrincipalManagerProxyMockTest, RecordsHandedInOutliveTheInstance)
{
    // Borrows the service of the fixture's mock, because CreatePrincipalManagerProxyMock would
    // fail on the service name a second time.
    const ActorRef service =
        Call(system, mock, &PrincipalManagerProxyMockControl::GetAddressedService);
    // The test holds its own reference, so the lists stay alive after each instance over them has
    // stopped.
    const auto lists = std::make_shared<PrincipalRecordLists>();
    // Each instance needs a name of its own in the actor system, hence the parameter.
    const auto makeOver = [&](const std::string& name) {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name, [&] {
            return std::make_unique<PrincipalManagerProxyMock>(service, lists);
        });
    };
    const Principal root(1, "root", 0, "r");
    const Principal staff(10, "staff", 1);
    const Membership inStaff(1, 10);

    const ActorRef earlier = makeOver("EarlierPrincipals");
    Call(system, earlier, &Manager::CreatePrincipal, root.Record(), root.Scram(), NodeId(0));
    Call(system, earlier, &Manager::CreatePrincipal, staff.Record(), staff.Scram(), NodeId(0));
    Call(system, earlier, &Manager::AddMembership, inStaff.Record(), NodeId(0));
    system.StopActor(earlier, 5);

    // The lists are read directly here, after the instance that filled them has stopped. Different
    // case and a mere prefix both count as no match.
    EXPECT_TRUE(lists->HoldsPrincipalNamed("root"));
    EXPECT_FALSE(lists->HoldsPrincipalNamed("Root"));
    EXPECT_FALSE(lists->HoldsPrincipalNamed("roo"));

    const ActorRef later = makeOver("LaterPrincipals");
    Call(system, later, &PrincipalManagerProxyMockControl::SetLoginName, std::string("root"));
    // No principal id is set, so the memberships are those of the user found by name: root is in
    // group 10, which brings the staff record.
    Manager::ListLoginItemsParams params;
    const Manager::ListLoginItemsResponse items =
        Call(system, later, &Manager::ListLoginItems, params);
    ASSERT_TRUE(items.user);
    EXPECT_EQ(Text(root.key, root.value), Text(items.user->key, items.user->value));
    EXPECT_EQ(std::vector<std::string>{Text(staff.key, staff.value)}, Texts(items.groups));
    const std::vector<KeyValue> scram = ActorsTest::RunInActor<PrincipalManagerProxyMock>(
        system, later, [](PrincipalManagerProxyMock& actor) { return actor.GetScramRecords(); });
    // Two records although only root has SCRAM data: the empty pair of staff was kept as well. The
    // assertion also guards the index below.
    ASSERT_EQ(2u, scram.size());
    EXPECT_EQ(Text(root.scramKey, root.scramValue), Text(scram[0].key, scram[0].value));

    Call(system, later, &Manager::DeletePrincipal, ConstTuple(root.key), NodeId(0));
    system.StopActor(later, 5);
    EXPECT_FALSE(lists->HoldsPrincipalNamed("root"));
    // The fixture's instance made its own lists.
    EXPECT_TRUE(Principals().empty());
}

} // namespace
} // namespace PrincipalManagerProxyMockTestLocal
