/*
 * Checks the lookups, listings, relations, trace lines and changes of CommonPrincipalManager on
 * top of a real cache and an in-process service. Seed and SeedMembership put records straight into
 * the service, Load then brings them into the cache, and the calls under test go through Run;
 * without Load the manager would not see what was seeded. Ids are built from small seeds, so that
 * order and error texts can be predicted. Writes counts what the manager sent to the service,
 * which lets the tests prove that a refused change sent nothing.
 */
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ConflictingPrincipalException.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalServiceWorld.h"
#include "Support/Actors/CallFromTest.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CommonPrincipalManagerTestLocal {
namespace {

using namespace Auth::V6;
using Auth::PrincipalKey;

constexpr Auth::PrincipalType User = Auth::UserPrincipalType;
constexpr Auth::PrincipalType Group = Auth::GroupPrincipalType;

// Builds a fixed id from a small number: the seed is the first byte and 0x77 the last, with zeros
// between. Id(9) prints as 09000000-0000-0000-0000-000000000077, and ids sort in the order of
// their seeds.
boost::uuids::uuid Id(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    id.data[0] = seed;
    id.data[15] = 0x77;
    return id;
}

// The manager over a cache over the in-process principal manager, with principals seeded at
// the service; Load brings them into the cache.
class CommonPrincipalManagerTest : public ::testing::Test
{
protected:
    // The version is a parameter so that a derived fixture can run the same setup on an older one.
    explicit CommonPrincipalManagerTest(FilespaceVersion version = FilespaceVersion::V6)
        : manager(records, NodeId(7), version)
    {
        // The manager gets a plain pointer, so the fixture keeps the cache alive for as long as
        // the manager.
        manager.SetPrincipalCache(&cache);
    }

    // A password principal's record (no key material), or, for the provider "sso", a single
    // sign-on record carrying `loginInfo` in plain.
    KeyValue Record(std::uint8_t seed, const std::string& name, Auth::PrincipalType type,
                    const std::string& provider = "",
                    const PrincipalLoginInfo& loginInfo = PrincipalLoginInfo()) const
    {
        // Compared exactly, so any other spelling of the provider yields a password record.
        if (provider == "sso")
        {
            Tuple plain;
            records->EncodeLoginInfo(loginInfo, plain);
            return KeyValue(records->MakePrincipalKey(Id(seed)),
                            records->MakeSsoPrincipalRecordValue(name, plain, type, provider));
        }
        return KeyValue(records->MakePrincipalKey(Id(seed)),
                        records->MakePrincipalRecordValue(name, PrincipalCryptoData(), Tuple(),
                                                          type, provider));
    }

    // Calls the inner service directly, past the interface whose calls are counted. A seeded
    // record is therefore missing from Writes, and from the cache until Load.
    void Seed(const KeyValue& record)
    {
        ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::CreatePrincipal,
                         ConstKeyValue{record.key, record.value}, ConstKeyValue{}, NodeId(0));
    }

    // Nothing requires the two principals to exist, which the tests use to leave a membership that
    // points to no group.
    void SeedMembership(std::uint8_t user, std::uint8_t group)
    {
        ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::AddMembership,
                         ConstKeyValue{records->MakeMembershipKey(Id(user), Id(group)), Tuple()},
                         NodeId(0));
    }

    // Invalidate comes first, so that a repeated Load reads the service again instead of being
    // content with what the cache already holds.
    void Load()
    {
        world.Run([this] {
            cache.Invalidate();
            cache.CheckLoaded();
        });
    }

    template <typename Work>
    auto Run(Work work)
    {
        return world.Run(std::move(work));
    }

    // The name of the record an iterator stands on, or "-" when it stands on none.
    std::string NameAt(const std::unique_ptr<TupleIterator>& record) const
    {
        return record->IsValid() ? records->GetPrincipalRecordName(record->GetValue()) : "-";
    }

    // Adds up the calls that change something. rfind with position 0 tests for a prefix: an
    // operation whose name starts with "List" adds 0, so two listings and one UpdatePrincipal give
    // 1.
    int Writes() const
    {
        int writes = 0;
        for (const auto& [operation, count] : world.Calls())
        {
            writes += operation.rfind("List", 0) == 0 ? 0 : count;
        }
        return writes;
    }

    // The order of these fields matters: the cache is built from the world and the records, and
    // the manager from the records, so each must be declared after what it uses. They are
    // destroyed in reverse.
    AuthV6Test::PrincipalServiceWorld world;
    const std::shared_ptr<const PrincipalKeyValueHelper> records =
        std::make_shared<const PrincipalKeyValueHelper>();
    ClientPrincipalCache cache{world.remote, records};
    CommonPrincipalManager manager;
};

// Covers the lookups that give an empty iterator when nothing fits, and the required ones that
// throw instead.
TEST_F(CommonPrincipalManagerTest, LookupsByKeyNameAndId)
{
    Seed(Record(1, "alice", User));
    Seed(Record(2, "Team", Group, "okta"));
    Seed(Record(3, "x\xFFy", User));
    Load();

    struct Case
    {
        PrincipalKey key;
        std::string found;
    };
    // Name and provider ignore letter case, the provider has to match, and the kind has to match
    // unless it is AnyPrincipalType. For a lookup "zelto" is not the same as an empty provider.
    const std::vector<Case> cases = {
        {{"ALICE", "", User}, "alice"},
        {{"alice", "azure", User}, "-"},
        {{"alice", "zelto", User}, "-"},
        {{"alice", "", Group}, "-"},
        {{"Alice", "", Auth::AnyPrincipalType}, "alice"},
        {{"team", "OKTA", Group}, "Team"},
        {{"team", "", Group}, "-"},
        // An ill-formed byte compares as '?'.
        {{"x?y", "", User}, "x\xFFy"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.key.name + " / " + test.key.provider);
        EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipal(test.key)); }), test.found);
    }

    // A name conflicts whatever the kind and provider.
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalConflict("TEAM")); }), "Team");
    // A free name gives an iterator that stands on no record, the same as for a failed lookup.
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalConflict("bob")); }), "-");
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalById(Id(2))); }), "Team");
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalById(Id(9))); }), "-");

    // The required lookups.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  Run([&] { manager.FindPrincipalRequired({"bob", "", Group}); });
              }),
              "bob [group] does not exist");
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  // A kind without a name of its own is written as its number.
                  Run([&] { manager.FindPrincipalRequired({"bob", "", 7}); });
              }),
              "bob [7] does not exist");
    EXPECT_EQ(ThrownMessage<UserException>(
                  [&] { Run([&] { manager.FindPrincipalRequiredById(Id(9)); }); }),
              "Invalid principal id: 09000000-0000-0000-0000-000000000077");
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalRequiredById(Id(1))); }), "alice");
}

// The records are seeded as 4, 2, 3 and come out as 2, 3, 4, so the order is that of the record
// keys and not that of names or of creation.
TEST_F(CommonPrincipalManagerTest, FindAllPrincipalsFiltersInKeyOrder)
{
    KeyValue withKeys = Record(4, "Dora", User, "azure");
    PrincipalCryptoData crypto;
    crypto.publicKey = "public";
    crypto.configKey = "config";
    // Record makes password records without key material, so the value is replaced by one that has
    // some. The key, and with it the id, stays.
    withKeys.value = records->MakePrincipalRecordValue("Dora", crypto, Tuple(), User, "azure");
    Seed(withKeys);
    Seed(Record(2, "alice", User));
    Seed(Record(3, "ALICE", Group, "okta"));
    Load();

    // Joins the matches into one text of "name/provider " pieces. For name and provider, nullopt
    // means no filter, while an empty text is a filter of its own.
    const auto names = [&](std::optional<std::string> name, std::optional<std::string> provider,
                           Auth::PrincipalType type) {
        return Run([&] {
            std::string listed;
            for (const PrincipalCryptoRecord& record :
                 manager.FindAllPrincipals(name, provider, type))
            {
                listed += record.key.name + "/" + record.key.provider + " ";
            }
            return listed;
        });
    };
    EXPECT_EQ(names(std::nullopt, std::nullopt, Auth::AnyPrincipalType),
              "alice/ ALICE/okta Dora/azure ");
    EXPECT_EQ(names("Alice", std::nullopt, Auth::AnyPrincipalType), "alice/ ALICE/okta ");
    // The empty provider is a condition here: ALICE of "okta", found one line above, drops out.
    EXPECT_EQ(names("Alice", "", Auth::AnyPrincipalType), "alice/ ");
    EXPECT_EQ(names(std::nullopt, std::nullopt, Group), "ALICE/okta ");
    EXPECT_EQ(names("nobody", std::nullopt, Auth::AnyPrincipalType), "");

    const auto found = Run([&] { return manager.FindAllPrincipals("dora", "AZURE", User); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, Id(4));
    EXPECT_EQ(found[0].crypto.publicKey, "public");
    EXPECT_EQ(found[0].crypto.configKey, "config");
}

// The provider decides first, then the name, both without regard to case. The kind plays no part.
TEST(CommonPrincipalManagerOrderTest, ProviderThenNameIgnoringCaseAsUnsignedBytes)
{
    struct Case
    {
        PrincipalKey first;
        PrincipalKey second;
        bool less;
    };
    // "zed" comes before "abe" because an empty provider sorts before "azure". Bob the user and
    // bob the group are equal, so neither is less. The byte 0xC3 is 195 and sorts after 'z', which
    // is 122; read as a signed char it would be negative and come first.
    const std::vector<Case> cases = {
        {{"zed", "", User}, {"abe", "azure", User}, true},
        {{"abe", "azure", User}, {"zed", "", User}, false},
        {{"bob", "okta", User}, {"Carol", "OKTA", User}, true},
        {{"Bob", "", User}, {"bob", "", Group}, false},
        {{"bob", "", Group}, {"Bob", "", User}, false},
        {{"bo", "", User}, {"bob", "", User}, true},
        {{"zz", "", User}, {"\xC3\xA9", "", User}, true},
        {{"\xC3\x89", "", User}, {"zz", "", User}, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.first.name + " < " + test.second.name);
        EXPECT_EQ(CommonPrincipalManager::PrincipalKeyLess(test.first, test.second), test.less);
    }
}

// Checks the order of principals, the order of the related ones within each, and what becomes of a
// membership whose group is gone.
TEST_F(CommonPrincipalManagerTest, ListingsSortAndRelate)
{
    Seed(Record(1, "Bob", User, "azure"));
    Seed(Record(2, "carol", User));
    Seed(Record(3, "alice", User));
    Seed(Record(4, "G2", Group));
    Seed(Record(5, "g1", Group));
    Seed(Record(6, "empty", Group));
    PrincipalLoginInfo ssoInfo;
    ssoInfo.secondText = SecureString("claim");
    ssoInfo.passwordChangeRequired = false;
    Seed(Record(7, "sam", User, "sso", ssoInfo));
    // The first number is the user and the second the group, so alice is in G2 and g1, and carol
    // is in g1.
    SeedMembership(3, 4);
    SeedMembership(3, 5);
    SeedMembership(2, 9); // a group that no longer exists
    SeedMembership(2, 5);
    Load();

    // Has to be in place before the listing is made, as the warning about the missing group is
    // written during it.
    LogCapture log("", LogLevel::Warning);
    const PrincipalInfoList users = Run([&] { return manager.ListPrincipalsInfo(User); });
    std::vector<std::string> listed;
    for (const PrincipalDetails& user : users)
    {
        std::string line = user.key.name + ":";
        for (const PrincipalInfo& group : user.related)
        {
            line += " " + group.key.name;
        }
        listed.push_back(line);
    }
    // Bob comes after carol because his provider is not empty. alice's groups appear as g1, G2
    // although G2 was seeded first, and carol's missing group is left out.
    EXPECT_EQ(listed, (std::vector<std::string>{"alice: g1 G2", "carol: g1", "Bob:", "sam:"}));
    const auto records = log.GetRecords();
    // One warning for the one broken membership; the listing goes on without it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Related principal not found: 09000000-0000-0000-0000-000000000077");

    // The single sign-on user's login info comes from its record.
    EXPECT_EQ(users[3].loginInfo.secondText, std::optional<SecureString>(SecureString("claim")));
    // Compared with a set value of false, since an unset flag would be something different.
    EXPECT_EQ(users[3].loginInfo.passwordChangeRequired, std::optional<bool>(false));
    EXPECT_FALSE(users[3].loginInfo.firstText);
    EXPECT_FALSE(users[0].loginInfo.secondText);

    listed.clear();
    for (const PrincipalDetails& group : Run([&] { return manager.ListPrincipalsInfo(Group); }))
    {
        std::string line = group.key.name + ":";
        for (const PrincipalInfo& member : group.related)
        {
            line += " " + member.key.name;
        }
        listed.push_back(line);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"empty:", "g1: alice carol", "G2: alice"}));
    // The listing wants one definite kind. AnyPrincipalType gives an empty list, not users and
    // groups together.
    EXPECT_TRUE(Run([&] { return manager.ListPrincipalsInfo(Auth::AnyPrincipalType); }).empty());
}

TEST_F(CommonPrincipalManagerTest, OnlyTheExactSsoProviderIsReadAsPlainLoginInfo)
{
    // Records always carry their provider lower-cased; one written otherwise is not single
    // sign-on here.
    KeyValue upper = Record(1, "sam", User, "sso");
    // Element 4 of the value holds the provider. It is overwritten after the record was made, as
    // the helper itself would choose another form of record for "SSO".
    upper.value.Set(4, TupleElement::FromString("SSO"));
    const PrincipalInfo info =
        Run([&] { return manager.MakePrincipalInfo(upper.key, upper.value); });
    EXPECT_EQ(info.key.provider, "SSO");
    // Tests that the flag is unset, which shows that the plain login information was not read at
    // all.
    EXPECT_FALSE(info.loginInfo.passwordChangeRequired);
    EXPECT_EQ(info.id, Id(1));
}

// Reads the memberships in both directions. They are taken as stored: user 2 has no principal
// record and still appears in the results.
TEST_F(CommonPrincipalManagerTest, RelationsOfOneUserAndOfAll)
{
    Seed(Record(1, "alice", User));
    Seed(Record(4, "g4", Group));
    Seed(Record(5, "g5", Group));
    SeedMembership(1, 5);
    SeedMembership(1, 4);
    SeedMembership(2, 4);
    Load();
    // Seeded as 5, then 4, and returned in the order of the ids.
    EXPECT_EQ(Run([&] { return manager.GetGroupIds(Id(1)); }),
              (CommonPrincipalManager::PrincipalIds{Id(4), Id(5)}));
    EXPECT_TRUE(Run([&] { return manager.GetGroupIds(Id(9)); }).empty());
    EXPECT_TRUE(Run([&] { return manager.IsUserMemberOfGroup(Id(1), Id(5)); }));
    // Only the user's own memberships count.
    EXPECT_FALSE(Run([&] { return manager.IsUserMemberOfGroup(Id(4), Id(1)); }));

    const auto byGroup = Run([&] { return manager.GetUserIds(); });
    // at throws when the id is missing, so a lost group fails the test instead of being added as
    // an empty entry.
    EXPECT_EQ(byGroup.at(Id(4)), (CommonPrincipalManager::PrincipalIds{Id(1), Id(2)}));
    EXPECT_EQ(byGroup.at(Id(5)), (CommonPrincipalManager::PrincipalIds{Id(1)}));
    const auto byUser = Run([&] { return manager.GetGroupIds(); });
    // Counts the users who have memberships, 1 and 2. Groups are no keys in this direction.
    EXPECT_EQ(byUser.size(), 2u);
    EXPECT_EQ(byUser.at(Id(2)), (CommonPrincipalManager::PrincipalIds{Id(4)}));
}

TEST_F(CommonPrincipalManagerTest, TraceLinesNumberCallsAndEscapeNames)
{
    Seed(Record(1, "alice", User));
    Load();
    {
        // Below trace nothing is written and no call is numbered.
        LogCapture quiet("", LogLevel::Debug);
        // This call must leave its counter alone too: the same method starts with [1] in the list
        // expected further down.
        Run([&] { manager.GetUserIds(); });
        EXPECT_TRUE(quiet.GetRecords().empty());
    }
    LogCapture log("", LogLevel::Trace);
    Run([&] { manager.GetUserIds(); });
    // The line break in the name has to come out as \x0a, so that a name can't split a trace entry
    // into two lines.
    Run([&] { manager.FindPrincipal(PrincipalKey{"al\nice", "", User}); });
    // Leaves the method by an exception, which must still write its closing line, in the wording
    // for that case.
    EXPECT_THROW(Run([&] { manager.DeleteGroup({"nobody", "", Group}); }), UserException);

    std::vector<std::string> texts;
    for (const LogCapture::Record& record : log.GetRecords())
    {
        EXPECT_EQ(record.level, LogLevel::Trace);
        // Drop the elapsed time.
        const auto exited = record.text.find(" exited (");
        // Cuts out the part that changes from run to run: "F[1] exited (5 ms)." becomes "F[1]
        // exited" plus what follows " ms)", which is 4 characters long, and so "F[1] exited.".
        texts.push_back(exited == std::string::npos
                            ? record.text
                            : record.text.substr(0, exited) + " exited" +
                                  record.text.substr(record.text.find(" ms)") + 4));
    }
    const std::string prefix = "V6::CommonPrincipalManager::";
    // A lookup that calls a traced lookup nests its pair of lines.
    const std::vector<std::string> expected = {
        prefix + "GetUserIds[1]() entered",
        prefix + "GetUserIds[1] exited.",
        prefix + "FindPrincipal[1](al\\x0aice) entered",
        prefix + "FindPrincipal[1]() entered",
        prefix + "FindPrincipal[1] exited.",
        prefix + "FindPrincipal[1] exited.",
        prefix + "DeleteGroup[1](nobody) entered",
        prefix + "FindPrincipal[2](nobody) entered",
        prefix + "FindPrincipal[2]() entered",
        prefix + "FindPrincipal[2] exited.",
        prefix + "FindPrincipal[2] exited.",
        prefix + "DeleteGroup[1] exited with an exception.",
    };
    // The order is compared as well, since it shows the nesting. The outer and inner FindPrincipal
    // keep separate counts: both start at 1 and both reach 2 under DeleteGroup.
    EXPECT_EQ(texts, expected);
}

// Takes the refusals first and checks that none of them wrote, then creates a user and a group and
// reads them back.
TEST_F(CommonPrincipalManagerTest, SsoCreationChecksBeforeWriting)
{
    Seed(Record(1, "alice", Group));
    Load();
    // A name held by a principal of another kind and provider.
    try
    {
        Run([&] { manager.CreateSsoUser({{"Alice", "sso", User}, {}}); });
        // Reached when nothing was thrown; without it a missing conflict would pass unnoticed.
        ADD_FAILURE() << "expected a conflict";
    }
    catch (const ConflictingPrincipalException& conflict)
    {
        // The text uses the stored spelling "alice", while GetNewName below keeps "Alice" as it
        // was asked for.
        EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(conflict).GetWhat()),
                  "alice already exists.");
        EXPECT_EQ(conflict.GetNewName(), "Alice");
        EXPECT_EQ(conflict.GetNewKind(), "user");
        EXPECT_EQ(conflict.GetExistingName(), "alice");
        EXPECT_EQ(conflict.GetExistingKind(), "group");
    }
    // Without a key pair only the provider "sso" can keep its login info.
    for (const std::string provider : {"okta", "SSO"})
    {
        // "SSO" is refused like any foreign provider: creation wants the exact lower-case
        // spelling.
        EXPECT_THROW(Run([&] {
                         manager.CreateSsoGroup({"crew", provider, {}});
                     }),
                     InvalidArgumentException);
    }
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  // The provider is unfit here too, as it is not "sso", but the reserved name is
                  // what gets reported. The name is checked before the provider.
                  Run([&] { manager.CreateSsoUser({{"Admin", "", User}, {}}); });
              }),
              "Principal Admin is reserved.");
    // The seeded record is not in this count, so zero means that the manager itself sent nothing.
    EXPECT_EQ(Writes(), 0);

    PrincipalLoginInfo info;
    info.firstText = SecureString("token");
    LogCapture log("", LogLevel::Info);
    const CreatedLogin user = Run([&] {
        // The key says Group on purpose; which method is called decides the kind, as the lookup
        // below shows.
        return manager.CreateSsoUser({{"sam", "sso", Group}, info});
    });
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Created sso user sam"));
    const CreatedLogin group = Run([&] { return manager.CreateSsoGroup({"crew", "sso", {}}); });
    // There is no key pair for a single sign-on principal at creation, so callers must not rely on
    // crypto being set.
    EXPECT_FALSE(user.crypto);
    EXPECT_NE(user.id, group.id);
    EXPECT_EQ(user.id.version(), boost::uuids::uuid::version_random_number_based);

    // The record is a user whatever kind the key named, with its login info in plain.
    const PrincipalInfo sam = Run([&] {
        auto record = manager.FindPrincipalRequired({"sam", "sso", User});
        return manager.MakePrincipalInfo(record->GetKey(), record->GetValue());
    });
    EXPECT_EQ(sam.id, user.id);
    EXPECT_EQ(sam.loginInfo.firstText, std::optional<SecureString>(SecureString("token")));
    // Found without another Load, so a creation has to bring its record into the cache itself.
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipal({"crew", "sso", Group})); }), "crew");

    // The service has them too.
    Load();
    // Counted after a fresh load, so the two records come from the service. The kind 255 lets both
    // the user and the group through.
    EXPECT_EQ(Run([&] { return manager.FindAllPrincipals(std::nullopt, "sso", 255).size(); }), 2u);
}

// The same setup on version 3, for the operations that this version refuses.
class CommonPrincipalManagerV3Test : public CommonPrincipalManagerTest
{
protected:
    CommonPrincipalManagerV3Test()
        : CommonPrincipalManagerTest(FilespaceVersion::V3)
    {}
};

TEST_F(CommonPrincipalManagerV3Test, NoSingleSignOnBeforeVersion4)
{
    Load();
    LogCapture log("", LogLevel::Trace);
    // Refused before the name is looked at: the name would be reserved.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  Run([&] { manager.CreateSsoUser({{"admin", "", User}, {}}); });
              }),
              "The current state is not valid for this operation.");
    // The trace line is written before the version is checked, so a refused call can still be seen
    // in the log.
    EXPECT_TRUE(log.Contains(LogLevel::Trace, "CreateSsoUser[1](admin) entered"));
    EXPECT_THROW(Run([&] { manager.CreateSsoGroup({"crew", "sso", {}}); }), InvalidStateException);
    // The variant that takes ids has the same check. Neither id exists, and the version is still
    // the reason given.
    EXPECT_THROW(Run([&] { manager.DoAddSsoUserToGroup(Id(1), Id(2)); }), InvalidStateException);
    EXPECT_EQ(Writes(), 0);
}

// Adds and removes memberships and checks which of several possible reasons is reported. Removal
// tells a missing principal, a UserException, from a missing membership, an
// InvalidArgumentException.
TEST_F(CommonPrincipalManagerTest, MembershipChanges)
{
    Seed(Record(1, "sam", User, "sso"));
    Seed(Record(2, "crew", Group, "sso"));
    Seed(Record(3, "ann", User, "sso"));
    Load();
    const PrincipalKey sam{"sam", "sso", User};
    const PrincipalKey crew{"crew", "sso", Group};

    // The user is reported missing first, even when the group is missing too.
    EXPECT_EQ(
        ThrownMessage<UserException>([&] {
            Run([&] { manager.AddSsoUserToGroup({"nobody", "sso", User}, {"none", "", Group}); });
        }),
        "nobody [user] does not exist");
    Run([&] { manager.AddSsoUserToGroup(sam, crew); });
    // Seen without another Load, so adding a membership also updates the cache.
    EXPECT_TRUE(Run([&] { return manager.IsUserMemberOfGroup(Id(1), Id(2)); }));

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  // ann and the group both exist, so what is missing is the membership itself.
                  Run([&] { manager.RemoveFromGroup({"ann", "sso", User}, crew); });
              }),
              "The user is not a member of this group!");
    // Swapped keys find no membership either.
    EXPECT_THROW(Run([&] {
                     manager.RemoveFromGroup({"crew", "sso", User}, {"sam", "sso", User});
                 }),
                 UserException);
    // With their true kinds both principals are found, and the call gets as far as the membership,
    // which does not exist in this direction.
    EXPECT_THROW(Run([&] { manager.RemoveFromGroup(crew, sam); }), InvalidArgumentException);
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  Run([&] { manager.RemoveFromGroup(sam, {"staff", "sso", Group}); });
              }),
              "staff [group] does not exist");
    Run([&] { manager.RemoveFromGroup(sam, crew); });
    EXPECT_FALSE(Run([&] { return manager.IsUserMemberOfGroup(Id(1), Id(2)); }));
    // The refused removals above must not have reached the service; the one call is the removal
    // that worked.
    EXPECT_EQ(world.Calls().at("RemoveMembership"), 1);

    // DeleteUser deletes whatever the key finds, a group included, with its memberships.
    Run([&] { manager.AddSsoUserToGroup(sam, crew); });
    Run([&] { manager.DeleteUser(crew); });
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalById(Id(2))); }), "-");
    // sam's membership must go together with the group, or his listing would point to a group that
    // is gone.
    EXPECT_TRUE(Run([&] { return manager.GetGroupIds(Id(1)); }).empty());
}

// A rename is judged by its new name: unchanged, changed in letter case alone, taken, reserved or
// ill-formed. Which names are allowed depends on the provider.
TEST_F(CommonPrincipalManagerTest, RenameRules)
{
    Seed(Record(1, "bob", User));
    Seed(Record(2, "Carol", Group, "okta"));
    Seed(Record(3, "olga", User, "okta"));
    Load();
    // Looks the record up first, since DoRenamePrincipal works on a record that was already found.
    // The lambda keeps ownership and lends the pointer for the call.
    const auto rename = [&](const PrincipalKey& key, const std::string& newName) {
        Run([&] {
            auto record = manager.FindPrincipalRequired(key);
            manager.DoRenamePrincipal(record.get(), key, newName);
        });
    };
    const PrincipalKey bob{"bob", "", User};

    // The same name: nothing validated, nothing written.
    rename(bob, "bob");
    // Uses count, because at would throw while there has been no such call yet.
    EXPECT_EQ(world.Calls().count("UpdatePrincipal"), 0u);

    // Only the letter case: the principal itself is no conflict.
    rename(bob, "Bob");
    EXPECT_EQ(world.Calls().at("UpdatePrincipal"), 1);
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalById(Id(1))); }), "Bob");

    // One refused rename: the principal, the new name and the full text that the exception must
    // carry.
    struct Refusal
    {
        PrincipalKey key;
        std::string newName;
        std::string message;
    };
    // bob is called "Bob" by now, but his key still finds him, as lookups ignore case. Names clash
    // across kinds and providers, and the text repeats the requested spelling: "CAROL", where
    // "Carol" is stored.
    const std::vector<Refusal> refusals = {
        {bob, "CAROL", "CAROL already exists."},
        {bob, "Admin", "Principal Admin is reserved."},
        {bob, "bo b",
         "Username 'bo b' contains invalid characters. Allowed characters: a-z, "
         "A-Z, 0-9, #-_.@"},
        {{"olga", "okta", User}, "bob", "bob already exists."},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.newName);
        try
        {
            rename(refusal.key, refusal.newName);
            ADD_FAILURE() << "expected a refusal";
        }
        catch (const ConflictingPrincipalException&)
        {
            ADD_FAILURE() << "a rename reports a plain UserException";
        }
        catch (const std::runtime_error& error)
        {
            // The handler knows the exception by its standard base, so the text is reached by a
            // cast to the wrapper base. The cast throws if the exception is of another family.
            EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), refusal.message);
        }
    }
    // Another provider: no reserved names, the external name rule.
    rename({"olga", "okta", User}, "Admin strator");
    // The space is allowed for provider "okta", while the same character was refused for bob, who
    // has an empty provider.
    EXPECT_EQ(Run([&] { return NameAt(manager.FindPrincipalById(Id(3))); }), "Admin strator");
    // Two updates in all: the change of letter case and this rename. The four refusals added none.
    EXPECT_EQ(world.Calls().at("UpdatePrincipal"), 2);
}

} // namespace
} // namespace CommonPrincipalManagerTestLocal
