/*
 * Tests the checks and the writes for principal, SCRAM and membership records over an in-memory
 * store. Keys and values come from the key-value helper; a Check call compares a change with the
 * store and throws or returns, and an Apply call carries it out. A malformed key or value gives an
 * InvalidArgumentException, a well-formed change that conflicts with stored records a
 * UserException, and the texts are compared too. A counting wrapper around the store shows that
 * refused changes commit nothing and that an applied one is a single commit.
 */
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Support/MetaStore/CountingTupleKeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalHelperTestLocal {
namespace {

using namespace Auth::V6;

// The seed goes in the first byte and a constant in the last, with zeros between, so different
// seeds give different ids and the keys are the same in each run.
boost::uuids::uuid Id(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    id.data[0] = seed;
    id.data[15] = 0xA5;
    return id;
}

// Every record of the store as "key -> value" text, in key order.
std::vector<std::string> Contents(const TupleKeyStore& store)
{
    std::vector<std::string> records;
    // From the empty tuple to the maximum element, the range leaves no kind of key out, so an
    // unexpected record shows up as well.
    for (auto it = store.GetIterator(
             KeyRangeQuery::FromRange(TupleRange(Tuple(), MakeTuple(TupleElement::Max()))));
         it->IsValid(); it->MoveNext())
    {
        records.push_back(it->GetKey().ToString() + " -> " + it->GetValue().ToString());
    }
    return records;
}

// Gives each test its own empty store. The order of the members matters: store wraps memStore, and
// checks receives records and the address of store, so each is built before the member that uses
// it and destroyed after it.
class PrincipalHelperTest : public ::testing::Test
{
protected:
    // A principal record of the given provider, with its SCRAM record.
    void AddPrincipal(const boost::uuids::uuid& id, Auth::PrincipalType type,
                      const std::string& provider)
    {
        const Tuple key = records->MakePrincipalKey(id);
        const Tuple value = records->MakePrincipalRecordValue("name", PrincipalCryptoData(),
                                                              Tuple(), type, provider);
        const Tuple scramKey = records->MakeScramKey(id);
        const Tuple scramValue = records->EncodeScramValue({"stored", "salt", 210000});
        // Goes straight to Apply without the matching check, and hands over both records in one
        // call.
        checks.ApplyCreatePrincipal({key, value}, {scramKey, scramValue});
    }

    // The first id is the member, the second the group; a group can stand as member too. Apply
    // looks for neither principal, so the order of the setup calls is free.
    void AddMembership(const boost::uuids::uuid& user, const boost::uuids::uuid& group)
    {
        checks.ApplyAddMembership(
            {records->MakeMembershipKey(user, group), MakeTuple(std::string("group key"))});
    }

    std::shared_ptr<PrincipalKeyValueHelper> records = std::make_shared<PrincipalKeyValueHelper>();
    TupleMemKeyStore memStore;
    // The cache's store, with its commits counted, so that one change can be seen to be one
    // batch.
    CountingTupleKeyStore store{memStore};
    // Works on the counting wrapper, not on memStore, as commits made past the wrapper would not
    // be counted.
    PrincipalHelper checks{records, &store};

    const boost::uuids::uuid alice = Id(1);
    const boost::uuids::uuid bob = Id(2);
    const boost::uuids::uuid staff = Id(3);
    const boost::uuids::uuid admins = Id(4);
    // No test adds a record for this id, so a lookup of it has to fail.
    const boost::uuids::uuid missing = Id(5);
};

TEST_F(PrincipalHelperTest, MalformedOrConflictingChangesAreRefusedWithTheirTexts)
{
    // An empty provider and zelto count as the same, so alice and staff fit together; bob with
    // okta fits neither.
    AddPrincipal(alice, 0, "");
    AddPrincipal(staff, 1, "zelto");
    AddPrincipal(bob, 0, "okta");

    const Tuple aliceKey = records->MakePrincipalKey(alice);
    const Tuple missingKey = records->MakePrincipalKey(missing);
    // Id 9 has no record, so a create case for it fails for the reason named in its row and not
    // because the principal exists.
    const Tuple newKey = records->MakePrincipalKey(Id(9));
    const Tuple value = MakeTuple(std::string("value"));
    const Tuple scramKey = records->MakeScramKey(Id(9));
    const Tuple membershipKey = records->MakeMembershipKey(alice, staff);
    // In this key the group has no record, in the next one the user. The refusal must name the
    // principal key of the missing id, not the membership key.
    const Tuple withMissingGroup = records->MakeMembershipKey(alice, missing);
    const Tuple withMissingUser = records->MakeMembershipKey(missing, staff);
    const Tuple empty;

    // Selects the exception type that the loop expects for a row.
    enum class Kind
    {
        InvalidArgument,
        User
    };
    struct Case
    {
        const char* name;
        // Called by the loop, not while the table is built. The lambdas hold references to the
        // locals above, which outlive the loop.
        std::function<void()> check;
        Kind kind;
        std::string text;
    };
    // The texts also show the order of the checks: an empty key is reported as empty and not as
    // the wrong kind, and a key of the wrong kind is reported as such and not as a missing
    // principal.
    const std::vector<Case> cases = {
        {"create: empty key",
         [&] {
             checks.CheckCreatePrincipal({empty, value}, {});
         },
         Kind::InvalidArgument, "Empty key"},
        {"create: empty value",
         [&] {
             checks.CheckCreatePrincipal({newKey, empty}, {});
         },
         Kind::InvalidArgument, "Empty value"},
        {"create: SCRAM key without value",
         [&] {
             // A SCRAM key without its value is half a record and is refused, whereas key and
             // value both empty, as in {}, mean that there is no SCRAM record.
             checks.CheckCreatePrincipal({newKey, value}, {scramKey, empty});
         },
         Kind::InvalidArgument, "Empty value"},
        {"create: membership key as principal key",
         [&] {
             checks.CheckCreatePrincipal({membershipKey, value}, {});
         },
         Kind::InvalidArgument, "Unexpected principal key: " + membershipKey.ToString()},
        {"create: principal key as SCRAM key",
         [&] {
             // The principal half is well formed here, so the refusal must come from the second
             // record.
             checks.CheckCreatePrincipal({newKey, value}, {newKey, value});
         },
         Kind::InvalidArgument, "Unexpected scram key: " + newKey.ToString()},
        {"create: principal exists",
         [&] {
             checks.CheckCreatePrincipal({aliceKey, value}, {});
         },
         Kind::User, "Expected principal to not exist: " + aliceKey.ToString()},
        {"update: empty value",
         [&] {
             checks.CheckUpdatePrincipal({aliceKey, empty}, {});
         },
         Kind::InvalidArgument, "Empty value"},
        {"update: SCRAM key without value",
         [&] {
             checks.CheckUpdatePrincipal({aliceKey, value}, {scramKey, empty});
         },
         Kind::InvalidArgument, "Empty value"},
        {"update: wrong kind",
         [&] {
             checks.CheckUpdatePrincipal({scramKey, value}, {});
         },
         Kind::InvalidArgument, "Unexpected principal key: " + scramKey.ToString()},
        {"update: principal missing",
         [&] {
             checks.CheckUpdatePrincipal({missingKey, value}, {});
         },
         Kind::User, "Expected principal to exist: " + missingKey.ToString()},
        {"delete: empty key", [&] { checks.CheckDeletePrincipal(empty); }, Kind::InvalidArgument,
         "Empty key"},
        {"delete: wrong kind", [&] { checks.CheckDeletePrincipal(membershipKey); },
         Kind::InvalidArgument, "Unexpected principal key: " + membershipKey.ToString()},
        {"delete: principal missing", [&] { checks.CheckDeletePrincipal(missingKey); }, Kind::User,
         "Expected principal to exist: " + missingKey.ToString()},
        {"add membership: empty key",
         [&] {
             checks.CheckAddMembership({empty, value});
         },
         Kind::InvalidArgument, "Empty key"},
        {"add membership: wrong kind",
         [&] {
             checks.CheckAddMembership({aliceKey, value});
         },
         Kind::InvalidArgument, "Unexpected membership key: " + aliceKey.ToString()},
        {"add membership: user missing",
         [&] {
             checks.CheckAddMembership({withMissingUser, value});
         },
         Kind::User, "Expected principal to exist: " + missingKey.ToString()},
        {"add membership: group missing",
         [&] {
             // alice exists, so the lookup gets past the user and stops at the group.
             checks.CheckAddMembership({withMissingGroup, value});
         },
         Kind::User, "Expected principal to exist: " + missingKey.ToString()},
        {"add membership: providers differ",
         [&] {
             // Both principals exist, so the check gets as far as comparing okta with zelto.
             checks.CheckAddMembership({records->MakeMembershipKey(bob, staff), value});
         },
         Kind::User, "The user and the group have different providers!"},
        {"remove membership: empty key", [&] { checks.CheckRemoveMembership(empty); },
         Kind::InvalidArgument, "Empty key"},
        {"remove membership: wrong kind",
         [&] { checks.CheckRemoveMembership(records->MakeScramKey(alice)); }, Kind::InvalidArgument,
         "Unexpected membership key: " + records->MakeScramKey(alice).ToString()},
        {"remove membership: group deleted",
         [&] { checks.CheckRemoveMembership(withMissingGroup); }, Kind::User,
         "Expected principal to exist: " + missingKey.ToString()},
        {"remove membership: user deleted", [&] { checks.CheckRemoveMembership(withMissingUser); },
         Kind::User, "Expected principal to exist: " + missingKey.ToString()},
    };

    // Taken after the setup and before the loop: the comparison at the end then covers the refused
    // checks alone.
    const std::vector<std::string> before = Contents(store);
    const int commitsBefore = store.commits;
    for (const Case& refused : cases)
    {
        SCOPED_TRACE(refused.name);
        if (refused.kind == Kind::InvalidArgument)
        {
            EXPECT_EQ(refused.text, ThrownMessage<InvalidArgumentException>(refused.check));
        }
        else
        {
            EXPECT_EQ(refused.text, ThrownMessage<UserException>(refused.check));
        }
    }
    EXPECT_EQ(before, Contents(store));
    EXPECT_EQ(commitsBefore, store.commits);
}

TEST_F(PrincipalHelperTest, WellFormedChangesPassTheirChecks)
{
    AddPrincipal(alice, 0, "");
    // The upper-case spelling still matches alice's empty provider in the membership checks below.
    AddPrincipal(staff, 1, "ZELTO");
    const Tuple newKey = records->MakePrincipalKey(Id(9));
    const Tuple value = MakeTuple(std::string("value"));
    const Tuple empty;

    // No SCRAM record at all, and a SCRAM record of the principal.
    EXPECT_NO_THROW(checks.CheckCreatePrincipal({newKey, value}, {empty, empty}));
    EXPECT_NO_THROW(
        checks.CheckCreatePrincipal({newKey, value}, {records->MakeScramKey(Id(9)), value}));
    EXPECT_NO_THROW(checks.CheckUpdatePrincipal({records->MakePrincipalKey(alice), value}, {}));
    // This is a check and removes nothing; the membership checks that follow still need staff.
    EXPECT_NO_THROW(checks.CheckDeletePrincipal(records->MakePrincipalKey(staff)));
    // An SSO membership's value is empty; the principal types are not looked at.
    EXPECT_NO_THROW(checks.CheckAddMembership({records->MakeMembershipKey(alice, staff), empty}));
    EXPECT_NO_THROW(checks.CheckAddMembership({records->MakeMembershipKey(staff, alice), empty}));
    // This membership was never stored. The check passes because both principals exist, so it does
    // not prove that there is anything to remove.
    EXPECT_NO_THROW(checks.CheckRemoveMembership(records->MakeMembershipKey(alice, staff)));
    // Compares the key under the iterator with the key asked for, to show that it stands on that
    // very record.
    EXPECT_EQ(records->MakePrincipalKey(alice).ToString(),
              checks.GetPrincipalIterator(records->MakePrincipalKey(alice))->GetKey().ToString());
}

// The static rule needs no store. Empty and zelto are one provider, whatever the case of its
// letters; other names match when they are equal apart from case, and this covers non-ASCII
// letters, as in C3 84 against C3 A4. Nothing is trimmed, so "zelto " with its space does not
// match the empty provider.
TEST(PrincipalHelperProviderTest, BuiltInAndExternalProvidersDoNotMix)
{
    struct Case
    {
        std::string user;
        std::string group;
        bool same;
    };
    const std::vector<Case> cases = {
        {"", "ZELTO", true},       {"zelto", "", true},      {"", "", true},
        {"ZeLtO", "zelto", true},  {"Azure", "azure", true}, {"\xC3\x84ZURE", "\xC3\xA4zure", true},
        {"", "okta", false},       {"okta", "", false},      {"azure", "okta", false},
        {"zelto", "azure", false}, {"zelto ", "", false},
    };
    for (const Case& providers : cases)
    {
        // The quotes make an empty name and a trailing space visible in a failure.
        SCOPED_TRACE("'" + providers.user + "' with '" + providers.group + "'");
        if (providers.same)
        {
            EXPECT_NO_THROW(
                PrincipalHelper::ValidateIsSameProvider(providers.user, providers.group));
        }
        else
        {
            EXPECT_EQ("The user and the group have different providers!",
                      ThrownMessage<UserException>([&] {
                          PrincipalHelper::ValidateIsSameProvider(providers.user, providers.group);
                      }));
        }
    }
}

// Nothing is set up beforehand, so the commit counts are totals: 1 after the create, 2 after the
// update, and 4 once a membership has been added and removed.
TEST_F(PrincipalHelperTest, ApplyingChangesWritesOneBatchEach)
{
    const Tuple key = records->MakePrincipalKey(alice);
    const Tuple scramKey = records->MakeScramKey(alice);

    // The cache passes no SCRAM record: none is stored.
    checks.ApplyCreatePrincipal({key, MakeTuple(std::string("v1"))}, {});
    EXPECT_EQ(1, store.commits);
    EXPECT_EQ(std::vector<std::string>{key.ToString() + " -> (\"v1\")"}, Contents(store));

    // The update replaces the principal's value and brings the SCRAM record that the create left
    // out, both in one commit. An update thus does not need a SCRAM record to be there already.
    checks.ApplyUpdatePrincipal({key, MakeTuple(std::string("v2"))},
                                {scramKey, MakeTuple(std::string("s"))});
    EXPECT_EQ(2, store.commits);
    // The outer parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ((std::vector<std::string>{key.ToString() + " -> (\"v2\")",
                                        scramKey.ToString() + " -> (\"s\")"}),
              Contents(store));

    const Tuple membership = records->MakeMembershipKey(alice, staff);
    // staff has no record and the value is empty, yet the membership is written: whether both
    // sides exist is a matter for the check.
    checks.ApplyAddMembership({membership, Tuple()});
    EXPECT_EQ(3u, Contents(store).size());
    checks.ApplyRemoveMembership(membership);
    EXPECT_EQ(2u, Contents(store).size());
    EXPECT_EQ(4, store.commits);
}

TEST_F(PrincipalHelperTest, DeletingAPrincipalRemovesItsScramRecordAndMembershipsTogether)
{
    AddPrincipal(alice, 0, "");
    AddPrincipal(bob, 0, "");
    AddPrincipal(staff, 1, "");
    AddPrincipal(admins, 1, "");
    AddMembership(alice, staff);
    AddMembership(bob, staff);
    AddMembership(alice, admins);
    // Makes staff a member as well as a group, so its deletion has to find keys with its id in
    // either place.
    AddMembership(staff, admins);
    AddMembership(bob, admins);

    // Returns the expected and the stored keys as text and leaves the comparison to the caller, so
    // a failure points to the deletion at hand. A record that is missing and one too many both
    // show.
    const auto remaining = [&](std::vector<Tuple> keys) {
        std::vector<std::string> listed;
        for (const std::string& record : Contents(store))
        {
            // Cuts the value off at the arrow, since a deletion is judged by which keys are left.
            listed.push_back(record.substr(0, record.find(" -> ")));
        }
        std::vector<std::string> expected;
        for (const Tuple& key : keys)
        {
            expected.push_back(key.ToString());
        }
        // Both sides are sorted as text, so the callers may list keys in whatever order reads
        // best.
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
        return std::make_pair(expected, listed);
    };

    // The group goes with every membership naming it, as group and as member.
    int commits = store.commits;
    // The setup made 13 records: four principals with two each and five memberships. Five go: the
    // two of staff, the memberships of alice and bob in it, and its own in admins. Eight stay.
    checks.ApplyDeletePrincipal(records->MakePrincipalKey(staff));
    // All five removals share one commit, so no half-deleted principal is ever committed.
    EXPECT_EQ(commits + 1, store.commits);
    auto [expected, listed] = remaining({
        records->MakePrincipalKey(alice),
        records->MakeScramKey(alice),
        records->MakePrincipalKey(bob),
        records->MakeScramKey(bob),
        records->MakePrincipalKey(admins),
        records->MakeScramKey(admins),
        records->MakeMembershipKey(alice, admins),
        records->MakeMembershipKey(bob, admins),
    });
    EXPECT_EQ(expected, listed);

    // The user goes with its own memberships; the other user's stay.
    commits = store.commits;
    // alice has three records left: principal, SCRAM and the membership in admins. Eight become
    // five.
    checks.ApplyDeletePrincipal(records->MakePrincipalKey(alice));
    EXPECT_EQ(commits + 1, store.commits);
    // The bindings exist already and cannot be declared again, so std::tie assigns to them.
    std::tie(expected, listed) = remaining({
        records->MakePrincipalKey(bob),
        records->MakeScramKey(bob),
        records->MakePrincipalKey(admins),
        records->MakeScramKey(admins),
        records->MakeMembershipKey(bob, admins),
    });
    EXPECT_EQ(expected, listed);
}

} // namespace
} // namespace PrincipalHelperTestLocal
