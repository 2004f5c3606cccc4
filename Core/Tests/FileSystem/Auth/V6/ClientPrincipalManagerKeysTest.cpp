/*
 * Drives the client principal manager inside PrincipalKeysWorld and checks which key opens which
 * stored piece of key material: the password copy, the master key escrow, the single sign-on copy
 * and the group keys that members receive. A test bootstraps the world, makes its calls through
 * keys.Run, then reads the stored records back and opens them with keys of its own choosing.
 * Refusals are paired with a write count taken before the call, so a half-done change would show.
 * What the manager may open depends on the login in keys.session, so tests switch user with
 * LoginAs, or set the session fields by hand, before they look at the result.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/ConflictingPrincipalException.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/SyncStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientPrincipalManagerKeysTestLocal {
namespace {

using namespace Auth::V6;
using Auth::PrincipalKey;
using AuthV6Test::PrincipalKeysWorld;
using State = ClientPrincipalCache::State;

constexpr Auth::PrincipalType User = Auth::UserPrincipalType;
constexpr Auth::PrincipalType Group = Auth::GroupPrincipalType;

// Copies a secret into an ordinary string, so that it can be compared with the strings that
// DecryptBlob and Decrypt return.
std::string Plain(const SecureString& text)
{
    return std::string(text.begin(), text.end());
}

// The private key PEM of a key pair, unprotected.
std::string PrivatePem(const RSACryptoHelper& keyPair)
{
    // The exported pair holds the private half second. The tests take two key pairs to be the same
    // when these texts are equal.
    return keyPair.ExportKeys().second;
}

// googletest builds a new fixture for each test, so records, write counts and the login never
// carry over from one test to the next.
class ClientPrincipalManagerKeysTest : public ::testing::Test
{
protected:
    // Has to run before any test body: the tests rely on root being stored and logged in, and
    // RefusedCreationsWriteNothing expects root to be the one record there.
    ClientPrincipalManagerKeysTest() { keys.Bootstrap(); }

    // Returns the id and the key pair of the new user, which tests keep as the reference to
    // compare stored copies with. Tests that need login information fill in UserParams themselves
    // instead.
    CreatedLogin CreateUser(const std::string& name, const std::string& password,
                            const std::string& provider = "")
    {
        return keys.Run([&] {
            return keys.manager->CreateUser(keys.masterKey, keys.NewUser(name, password, provider));
        });
    }

    CreatedLogin CreateGroup(const std::string& name, const std::string& provider = "")
    {
        return keys.Run([&] {
            return keys.manager->CreateGroup(keys.masterKey, GroupParams{name, provider, {}});
        });
    }

    // The state that the helpers and the test bodies share: the manager under test, the session it
    // reads, the record decoder and the call counts.
    PrincipalKeysWorld keys;
};

// The private key of the returned pair is the reference value here: the password copy and the
// escrow in the stored record must both open to exactly that text.
TEST_F(ClientPrincipalManagerKeysTest, CreatedUserKeyMaterialOpensWithEachKey)
{
    PrincipalLoginInfo info;
    // An unset text would compare equal to a lost one, so a real value is needed for the check of
    // the login information below.
    info.firstText = PrincipalKeysWorld::Secret("first");
    UserParams params = keys.NewUser("alice", "Alice-pa55");
    params.loginInfo = info;
    const CreatedLogin created =
        keys.Run([&] { return keys.manager->CreateUser(keys.masterKey, params); });
    // An assertion that ends the test, because the lines below dereference the key pair.
    ASSERT_TRUE(created.crypto);
    EXPECT_EQ(keys.configKey, created.crypto->GetConfigKey());

    const KeyValue record = keys.StoredRecord("alice");
    // The id is kept in the record's key, not in its value, so the returned id is compared with
    // the one read from the key.
    EXPECT_EQ(created.id, keys.records->GetPrincipalRecordId(record.key));
    const PrincipalCryptoData crypto = keys.records->GetPrincipalRecordCrypto(record.value);
    const std::string privatePem = PrivatePem(created.crypto->GetUserKey());
    // The password opens the protected copy, and only the password.
    EXPECT_EQ(privatePem, PrivatePem(*MakeRsaCryptoHelperFromKeys(
                              crypto.passwordPrivateKey, PrincipalKeysWorld::Secret("Alice-pa55"),
                              FilespaceVersion::V6)));
    // The password differs in the case of its first letter alone. Names ignore letter case,
    // passwords do not.
    EXPECT_THROW(MakeRsaCryptoHelperFromKeys(crypto.passwordPrivateKey,
                                             PrincipalKeysWorld::Secret("alice-pa55"),
                                             FilespaceVersion::V6),
                 WrongCredentialsException);
    // The master key opens the escrow under its own fresh IV.
    EXPECT_EQ(12u, crypto.escrowIv.size());
    EXPECT_EQ(privatePem, keys.aes.DecryptBlob(crypto.escrowCipherText.GetMemRange(),
                                               AESCryptoKey{keys.masterKey, crypto.escrowIv}));
    // Both escrows are made with the one master key, so they must not share an IV; root's record
    // serves as the second sample.
    EXPECT_NE(keys.records->GetPrincipalRecordCrypto(keys.StoredRecord("root").value).escrowIv,
              crypto.escrowIv);
    // The config key and the login information open with the user's own key.
    EXPECT_EQ(Plain(keys.configKey), created.crypto->GetUserKey().Decrypt(crypto.configKey));
    // Two steps: the user's key opens the stored tuple into a plain tuple, and DecodeLoginInfo
    // then turns that into named fields.
    const Tuple loginInfo = RSACryptoBase::DecryptFromTuple(
        created.crypto->GetUserKey(), keys.records->GetPrincipalRecordLoginInfo(record.value));
    EXPECT_EQ(info.firstText, keys.records->DecodeLoginInfo(loginInfo).firstText);
    // Not an administrator: on version 6 the admin field stays empty.
    EXPECT_EQ("", crypto.adminField);
    // Its SCRAM record came with it.
    const ScramRecordData scram = keys.records->DecodeScramValue(keys.StoredScram("alice").value);
    // The record carries its own round count and salt, which is what lets a verifier repeat the
    // derivation from the password.
    EXPECT_EQ(210000u, scram.iterations);
    EXPECT_EQ(16u, scram.salt.size());
}

// The cases share one world. Since each must leave the write count at its starting value, no case
// can disturb the next one.
TEST_F(ClientPrincipalManagerKeysTest, RefusedCreationsWriteNothing)
{
    // Bootstrapping has already written, so the count is compared with this baseline and not with
    // zero.
    const int before = keys.Writes();
    const SecureString wrongMaster = keys.aes.GenerateKey();
    // Gives back a callable instead of making the call, because ThrownMessage has to make it in
    // order to catch the exception. The callable owns a copy of params, while masterKey is held by
    // reference and must outlive it.
    auto createUser = [&](const UserParams& params, const SecureString& masterKey) {
        return [&, params] { keys.Run([&] { keys.manager->CreateUser(masterKey, params); }); };
    };
    // One row of the table: message makes the refused call and gives back the text of its
    // exception, what names the row in a failure. An empty expected text means that the text is
    // not compared.
    struct Case
    {
        std::string what;
        std::function<std::string()> message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty password, before the invalid name",
         [&] {
             return ThrownMessage<CryptoException>(
                 createUser(keys.NewUser("bad name!", ""), keys.masterKey));
         },
         "Cryptographic exception."},
        {"reserved name",
         [&] {
             return ThrownMessage<UserException>(
                 createUser(keys.NewUser("Admin", "Pa55word"), keys.masterKey));
         },
         "Principal Admin is reserved."},
        {"taken name in another letter case",
         [&] {
             // Bootstrapping stored root, so "ROOT" must be reported as a conflict and not become
             // a second principal.
             return ThrownMessage<ConflictingPrincipalException>(
                 createUser(keys.NewUser("ROOT", "Pa55word"), keys.masterKey));
         },
         ""},
        {"wrong master key",
         [&] {
             // The name is valid and free and the password is not empty, which leaves the master
             // key as the one reason to refuse.
             return ThrownMessage<UserException>(
                 createUser(keys.NewUser("carol", "Pa55word"), wrongMaster));
         },
         "The user doesn't have access to this operation!"},
        {"wrong master key for a group",
         [&] {
             return ThrownMessage<UserException>([&] {
                 keys.Run([&] {
                     keys.manager->CreateGroup(wrongMaster, GroupParams{"staff", "", {}});
                 });
             });
         },
         "The user doesn't have access to this operation!"},
    };
    for (const Case& item : cases)
    {
        const std::string message = item.message();
        // The conflict row leaves the text out; for it the exception type named in its message
        // function is what counts.
        if (!item.expected.empty())
        {
            EXPECT_EQ(item.expected, message) << item.what;
        }
        // Compared after every case and not once at the end, so that a stray write is tied to the
        // row that caused it.
        EXPECT_EQ(before, keys.Writes()) << item.what;
    }
    // Looks at the stored records themselves, as a second check beside the number of calls.
    EXPECT_EQ(1u, keys.StoredRecords().size()) << "only root is stored";
}

// Uses the cache state to tell when a check is made: a refusal that leaves the cache NotLoaded was
// decided from the key alone, while one that leaves it Loaded had to look at the principals.
TEST_F(ClientPrincipalManagerKeysTest, SetAdminRefusesInOrder)
{
    CreateUser("alice", "Alice-pa55");
    // No single sign-on keys exist at this point, so sam is a principal without a key pair.
    keys.Run([&] { keys.manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, {}}); });
    // Empties the cache after the two creations, so that its state from here on tells about
    // SetAdmin alone.
    keys.Run([&] { keys.manager->ResetPrincipalCache(); });
    const int before = keys.Writes();
    // The key is captured by value, so the callable does not depend on the temporary that each
    // call passes in.
    auto setAdmin = [&](const PrincipalKey& key) {
        return [&, key] { keys.Run([&] { keys.manager->SetAdmin(key, keys.masterKey, true); }); };
    };

    EXPECT_EQ("It is not allowed to change the admin role of the root user.",
              ThrownMessage<InvalidArgumentException>(setAdmin({"ROOT", "", User})));
    // The root check compares the name without regard to case and needs no principals to be
    // loaded.
    EXPECT_EQ(State::NotLoaded, keys.manager->GetPrincipalCache().GetState());
    // "SSO" is recognised as the provider "sso", again from the key alone, as the unchanged cache
    // state below shows.
    EXPECT_EQ(ClientPrincipalManagerImpl::SynchronizingUsers,
              ThrownMessage<InvalidStateException>(setAdmin({"sam", "SSO", User})));
    EXPECT_EQ(State::NotLoaded, keys.manager->GetPrincipalCache().GetState());
    // The logged-in root user, named in another letter case and with another provider spelling.
    keys.session.current.key = {"Root", "", User};
    // With the kind Group this key is not caught by the root check above, and so it reaches the
    // check against the logged-in user. That one does load the principals.
    EXPECT_EQ("It is not allowed to change the admin role of the current user.",
              ThrownMessage<InvalidArgumentException>(setAdmin({"rOOT", "", Group})));
    EXPECT_EQ(State::Loaded, keys.manager->GetPrincipalCache().GetState());
    // Puts the session's name back to its stored spelling before the last step, which must fail
    // for the master key and nothing else.
    keys.session.current.key = {"root", "", User};
    // A wrong master key: the escrow opens to text that is no key.
    EXPECT_THROW(keys.Run([&] {
        keys.manager->SetAdmin({"alice", "", User}, keys.aes.GenerateKey(), true);
    }),
                 CryptoException);
    // One baseline covers all four refusals: none of them may have written.
    EXPECT_EQ(before, keys.Writes());
}

// Looks at the role from alice's side: while she is an administrator her session can load the
// master key, and after the role is taken away it can't.
TEST_F(ClientPrincipalManagerKeysTest, AdministratorRoleComesAndGoesWithTheMasterKey)
{
    CreateUser("alice", "Alice-pa55");
    const PrincipalKey alice{"alice", "", User};
    keys.Run([&] { keys.manager->SetAdmin(alice, keys.masterKey, true); });
    // LoadMasterKey works for whoever is logged in, so the effect of the grant shows once alice
    // herself has logged in.
    keys.LoginAs(alice, PrincipalKeysWorld::Secret("Alice-pa55"));
    EXPECT_EQ(keys.masterKey, keys.Run([&] { return keys.manager->LoadMasterKey(); }));

    // Root has to be back before the role is revoked, since SetAdmin refuses to change the role of
    // the current user.
    keys.LoginAs({"root", "", User}, PrincipalKeysWorld::Secret("Root-pa55"));
    keys.Run([&] { keys.manager->SetAdmin(alice, keys.masterKey, false); });
    EXPECT_EQ("", keys.records->GetPrincipalRecordAdminField(keys.StoredRecord("alice").value));
    keys.LoginAs(alice, PrincipalKeysWorld::Secret("Alice-pa55"));
    // A user without the role gets an empty secret, not an exception, so callers have to test for
    // the empty value.
    EXPECT_EQ(SecureString(), keys.Run([&] { return keys.manager->LoadMasterKey(); }));
}

// On version 4 the admin field is filled even for a user who has no role, so an empty field can't
// serve as the sign of an ordinary user there. The world is built by hand because the fixture uses
// the default version.
TEST(ClientPrincipalManagerKeysV4Test, RevokedAdministratorKeepsAnEncryptedEmptyAdminField)
{
    PrincipalKeysWorld keys(FilespaceVersion::V4);
    keys.Bootstrap();
    const PrincipalKey alice{"alice", "", User};
    keys.Run(
        [&] { keys.manager->CreateUser(keys.masterKey, keys.NewUser("alice", "Alice-pa55")); });
    const std::string created =
        keys.records->GetPrincipalRecordAdminField(keys.StoredRecord("alice").value);
    // Already filled at creation, before any role was granted.
    EXPECT_NE("", created);
    keys.Run([&] { keys.manager->SetAdmin(alice, keys.masterKey, true); });
    keys.Run([&] { keys.manager->SetAdmin(alice, keys.masterKey, false); });
    EXPECT_NE("", keys.records->GetPrincipalRecordAdminField(keys.StoredRecord("alice").value));
    keys.LoginAs(alice, PrincipalKeysWorld::Secret("Alice-pa55"));
    // The field is not empty, and yet what it gives the user is an empty master key.
    EXPECT_EQ(SecureString(), keys.Run([&] { return keys.manager->LoadMasterKey(); }));
}

// Adds alice to two groups, then reads the group keys in her own session and compares them with
// the key pairs returned when the groups were created.
TEST_F(ClientPrincipalManagerKeysTest, MembershipsCarryTheGroupKeyForTheMember)
{
    CreateUser("alice", "Alice-pa55");
    // alice has an empty provider and may still join this group, so "ZELTO" counts as her own
    // provider in any letter case, while "okta" below does not.
    const CreatedLogin staff = CreateGroup("staff", "ZELTO");
    const CreatedLogin admins = CreateGroup("ops");
    CreateGroup("partners", "okta");
    const PrincipalKey aliceKey{"alice", "", User};
    keys.Run([&] {
        keys.manager->AddUserToGroup(keys.masterKey, aliceKey, {"staff", "zelto", Group});
        keys.manager->AddUserToGroup(keys.masterKey, aliceKey, {"ops", "", Group});
    });
    EXPECT_EQ(
        "Principal alice cannot be part of a group with a different provider",
        ThrownMessage<UserException>([&] {
            keys.Run([&] {
                keys.manager->AddUserToGroup(keys.masterKey, aliceKey, {"partners", "okta", Group});
            });
        }));
    const int before = keys.Writes();
    // Provider and master key are both wrong here, and a UserException comes out: the provider
    // rule is checked before the master key is used.
    EXPECT_THROW(keys.Run([&] {
        keys.manager->AddUserToGroup(keys.aes.GenerateKey(), aliceKey, {"partners", "okta", Group});
    }),
                 UserException);
    // The provider fits this time, so the call gets as far as the master key. It fails there
    // although alice is already a member of the group.
    EXPECT_THROW(keys.Run([&] {
        keys.manager->AddUserToGroup(keys.aes.GenerateKey(), aliceKey, {"ops", "", Group});
    }),
                 CryptoException);
    EXPECT_EQ(before, keys.Writes());

    // LoadGroupKeys answers for the logged-in user, so root's session would not show what alice
    // receives.
    keys.LoginAs(aliceKey, PrincipalKeysWorld::Secret("Alice-pa55"));
    // The in-process service lists no memberships among the login items; from a full load the
    // cache holds them.
    std::vector<GroupCryptoKey> groupKeys = keys.Run([&] {
        keys.manager->GetPrincipalCache().CheckLoaded();
        return keys.manager->LoadGroupKeys();
    });
    // Two and not three, because the addition to "partners" was refused. The test must stop on
    // another size, as both elements are indexed below.
    ASSERT_EQ(2u, groupKeys.size());
    // Key order of the membership records: by group id.
    if (groupKeys[0].id != staff.id)
    {
        // Ids are made at random, so either group can come first. The swap puts staff in front and
        // keeps the checks below independent of that.
        std::swap(groupKeys[0], groupKeys[1]);
    }
    EXPECT_EQ(staff.id, groupKeys[0].id);
    EXPECT_EQ(PrivatePem(staff.crypto->GetUserKey()), Plain(groupKeys[0].privateKey));
    EXPECT_EQ(admins.id, groupKeys[1].id);
    EXPECT_EQ(PrivatePem(admins.crypto->GetUserKey()), Plain(groupKeys[1].privateKey));
}

// Opens the same key pair by name, by id and by the lookup that may have to load the principals
// first. Each way must give the private key that creation returned.
TEST_F(ClientPrincipalManagerKeysTest, PrincipalKeysOpenOnlyForTheMasterKey)
{
    const CreatedLogin alice = CreateUser("alice", "Alice-pa55");
    const std::string pem = PrivatePem(alice.crypto->GetUserKey());
    EXPECT_EQ(pem, PrivatePem(*keys.Run([&] {
                  return keys.manager->GetPrincipalCrypto(keys.masterKey, {"ALICE", "", User});
              })));
    EXPECT_EQ(pem, PrivatePem(*keys.Run([&] {
                  return keys.manager->GetPrincipalCryptoById(keys.masterKey, alice.id);
              })));
    // Not among root's login items: loads everything, then finds it.
    keys.Run([&] { keys.manager->ResetPrincipalCache(); });
    EXPECT_EQ(pem, PrivatePem(*keys.Run([&] {
                  return keys.manager->FindPrincipalCryptoById(keys.masterKey, alice.id);
              })));
    // The reset left the cache empty, so Loaded shows that the lookup went on to a full load.
    EXPECT_EQ(State::Loaded, keys.manager->GetPrincipalCache().GetState());
    // The principal itself is found; it is the opening of its escrow with a foreign key that
    // fails.
    EXPECT_THROW(keys.Run([&] {
        keys.manager->GetPrincipalCrypto(keys.aes.GenerateKey(), {"alice", "", User});
    }),
                 CryptoException);
}

// Takes the same listing twice, first as root and then as alice, so that the difference comes from
// the reader and not from the records.
TEST_F(ClientPrincipalManagerKeysTest, ListingShowsAdminFlagsAndLoginInfoOnlyToAnAdministrator)
{
    PrincipalLoginInfo info;
    // flags looks at secondText, so this is the text that has to be set.
    info.secondText = PrincipalKeysWorld::Secret("second");
    UserParams params = keys.NewUser("alice", "Alice-pa55");
    params.loginInfo = info;
    keys.Run([&] { keys.manager->CreateUser(keys.masterKey, params); });
    keys.Run([&] { keys.manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, info}); });

    // Writes each user as one short text, such as "alice info" or "root admin", in the order in
    // which ListUsers gives them.
    auto flags = [&] {
        std::vector<std::string> seen;
        for (const PrincipalDetails& user : keys.Run([&] { return keys.manager->ListUsers(); }))
        {
            seen.push_back(user.key.name + (user.admin ? " admin" : "") +
                           (user.loginInfo.secondText ? " info" : ""));
        }
        return seen;
    };
    // sam comes last because his provider is "sso" and the others have an empty one.
    EXPECT_EQ((std::vector<std::string>{"alice info", "root admin", "sam info"}), flags());
    keys.LoginAs({"alice", "", User}, PrincipalKeysWorld::Secret("Alice-pa55"));
    // root still has the role, but alice can't see it, and her own login information is missing
    // from the listing too. What remains is sam's, which is stored in plain.
    EXPECT_EQ((std::vector<std::string>{"alice", "root", "sam info"}), flags());
}

// Follows the single sign-on key from the refusals before it exists, through its one creation and
// its use for sam, to the copy that is stored under a separate secret.
TEST_F(ClientPrincipalManagerKeysTest, SingleSignOnKeysAreMadeOnceAndGiveSsoPrincipalsKeys)
{
    keys.Run([&] {
        keys.manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, {}});
        keys.manager->CreateSsoGroup(GroupParams{"crew", "sso", {}});
        keys.manager->AddSsoUserToGroup({"sam", "sso", User}, {"crew", "sso", Group});
    });
    const PrincipalKey sam{"sam", "sso", User};
    // Without the single sign-on key nothing can be encrypted for an SSO principal.
    EXPECT_EQ(ClientPrincipalManagerImpl::SynchronizingUsers,
              ThrownMessage<InvalidStateException>(
                  [&] { keys.Run([&] { keys.manager->EnsurePrincipalKeys(sam); }); }));
    EXPECT_EQ(ClientPrincipalManagerImpl::SynchronizingUsers,
              ThrownMessage<InvalidStateException>([&] {
                  keys.Run([&] { keys.manager->StoreSsoFilespaceKey(keys.aes.GenerateKey()); });
              }));
    // The refused StoreSsoFilespaceKey must have stopped before it asked the service to run any
    // procedure.
    EXPECT_EQ(0u, keys.hub.Control().procCalls);

    keys.Run([&] { keys.manager->CreateSsoKeys(keys.configKey, keys.masterKey); });
    // The manager owns this object. The pointer is used again further down, after the second
    // CreateSsoKeys, so that call has to leave the object in place.
    const RSACryptoHelper* ssoKey = keys.manager->GetSsoCrypto();
    ASSERT_NE(nullptr, ssoKey);
    const std::string ssoPem = PrivatePem(*ssoKey);
    EXPECT_EQ(ssoPem, Plain(keys.manager->GetSsoPrivateKey()));
    EncryptedData escrow;
    // The result tells whether there is a record, and the escrow is filled in through the
    // argument. Without a record there would be nothing to open below.
    ASSERT_TRUE(keys.Run([&] { return keys.manager->ReadSsoKeyRecord(escrow); }));
    EXPECT_EQ(ssoPem, keys.aes.DecryptBlob(escrow.ciphertext.GetMemRange(),
                                           AESCryptoKey{keys.masterKey, escrow.iv}));
    // A second call changes nothing.
    keys.Run([&] { keys.manager->CreateSsoKeys(keys.configKey, keys.masterKey); });
    EXPECT_EQ(ssoPem, PrivatePem(*keys.manager->GetSsoCrypto()));
    EncryptedData again;
    keys.Run([&] { keys.manager->ReadSsoKeyRecord(again); });
    // Writing the escrow again would bring a fresh IV, so an equal IV shows that the record was
    // left alone.
    EXPECT_EQ(escrow.iv, again.iv);

    const int before = keys.Count("UpdatePrincipal");
    keys.Run([&] {
        keys.manager->EnsurePrincipalKeys(sam);
        keys.manager->EnsurePrincipalKeys({"root", "", User});
    });
    // Two calls but one update: sam had no key pair and gets one, while root has had his since
    // bootstrapping and is skipped.
    EXPECT_EQ(before + 1, keys.Count("UpdatePrincipal"));
    keys.Run([&] { keys.manager->EnsurePrincipalKeys(sam); });
    EXPECT_EQ(before + 1, keys.Count("UpdatePrincipal")) << "keys are given once";
    // The new key pair opens with the master key and with the single sign-on key.
    const PrincipalCryptoData crypto =
        keys.records->GetPrincipalRecordCrypto(keys.StoredRecord("sam").value);
    // The escrow is opened first and gives the reference text, since EnsurePrincipalKeys hands
    // back no key pair to compare with.
    const std::string samPem = keys.aes.DecryptBlob(crypto.escrowCipherText.GetMemRange(),
                                                    AESCryptoKey{keys.masterKey, crypto.escrowIv});
    const Tuple opened = RSACryptoBase::DecryptFromTuple(*ssoKey, crypto.ssoPrivateKey);
    EXPECT_EQ(samPem, Plain(keys.records->GetSsoProtectedKeyFromTuple(opened)));
    // A single sign-on principal has no password, so there is nothing to protect such a copy with.
    EXPECT_EQ("", crypto.passwordPrivateKey);

    // The filespace key entry: the single sign-on private key under the single sign-on key.
    const SecureString ssoSecret = keys.aes.GenerateKey();
    keys.Run([&] { keys.manager->StoreSsoFilespaceKey(ssoSecret); });
    // Asks the service actor directly for the stored entries, so the check sees what was stored
    // and not what the manager remembers.
    const MetaStoreProcResult listed = MetaStoreCommon::ToMetaStoreProcResult(
        ActorsTest::Call(keys.world.system, keys.hub.GetActor(), &SyncStore::InvokeStageProc,
                         ProcParams("ListFilespaceKeys", Tuple(), Tuple())));
    ASSERT_EQ(1u, listed.data.size());
    TupleIterator& entries = *listed.data[0].data;
    // The iterator has to be placed on the first entry before it is asked whether it stands on
    // one.
    entries.MoveFirst();
    ASSERT_TRUE(entries.IsValid());
    const FilespaceKeyEntry entry =
        keys.records->DecodeFilespaceKeyEntry(entries.GetKey(), entries.GetValue());
    EXPECT_EQ(1u, entry.number);
    EXPECT_EQ(ssoPem, keys.aes.DecryptBlob(entry.key.ciphertext.GetMemRange(),
                                           AESCryptoKey{ssoSecret, entry.key.iv}));
}

// A single sign-on user reads a group's key when two things come together: the session holds the
// single sign-on key, and the group has been given a key pair.
TEST_F(ClientPrincipalManagerKeysTest, SsoGroupKeysNeedTheSingleSignOnKey)
{
    keys.Run([&] {
        keys.manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, {}});
        keys.manager->CreateSsoGroup(GroupParams{"crew", "sso", {}});
        keys.manager->CreateSsoGroup(GroupParams{"keyless", "sso", {}});
        keys.manager->AddSsoUserToGroup({"sam", "sso", User}, {"crew", "sso", Group});
        keys.manager->AddSsoUserToGroup({"sam", "sso", User}, {"keyless", "sso", Group});
    });
    keys.Run([&] { keys.manager->CreateSsoKeys(keys.configKey, keys.masterKey); });
    // crew gets a key pair and "keyless" deliberately none, so sam has one membership that can be
    // opened and one that can't.
    keys.Run([&] { keys.manager->EnsurePrincipalKeys({"crew", "sso", Group}); });
    const std::string ssoPem = Plain(keys.manager->GetSsoPrivateKey());
    const PrincipalCryptoData crew =
        keys.records->GetPrincipalRecordCrypto(keys.StoredRecord("crew").value);
    const std::string crewPem = keys.aes.DecryptBlob(crew.escrowCipherText.GetMemRange(),
                                                     AESCryptoKey{keys.masterKey, crew.escrowIv});

    // sam is logged in: first without the single sign-on key, then with it.
    keys.session.current = {{"sam", "sso", User},
                            keys.records->GetPrincipalRecordId(keys.StoredRecord("sam").key)};
    // sam has no password to log in with, so the session is put together by hand. It starts with a
    // user key but without the single sign-on key.
    keys.session.crypto = UserCryptoConfig::WithNewUserKey(keys.configKey, keys.version);
    // A missing single sign-on key gives an empty list, not an exception.
    EXPECT_TRUE(keys.Run([&] { return keys.manager->LoadSsoGroupKeys(); }).empty());
    // The single sign-on key goes into the session as its filespace key, which is where
    // LoadSsoGroupKeys finds it.
    keys.session.crypto->SetFilespaceKey(RSACryptoHelper::Create(ssoPem, FilespaceVersion::V6));
    const std::vector<GroupCryptoKey> groupKeys =
        keys.Run([&] { return keys.manager->LoadSsoGroupKeys(); });
    ASSERT_EQ(1u, groupKeys.size()) << "the group without keys is left out";
    EXPECT_EQ(crewPem, Plain(groupKeys[0].privateKey));
}

// On version 3 the escrow record is written, but the manager offers no single sign-on key
// afterwards: the pointer is null and the private key empty. Callers have to test for both.
TEST(ClientPrincipalManagerKeysV3Test, SingleSignOnKeysOfVersion3StayOutOfTheSession)
{
    PrincipalKeysWorld keys(FilespaceVersion::V3);
    keys.Bootstrap();
    keys.Run([&] { keys.manager->CreateSsoKeys(keys.configKey, keys.masterKey); });
    EncryptedData escrow;
    EXPECT_TRUE(keys.Run([&] { return keys.manager->ReadSsoKeyRecord(escrow); }));
    EXPECT_EQ(nullptr, keys.manager->GetSsoCrypto());
    EXPECT_EQ(SecureString(), keys.manager->GetSsoPrivateKey());
    // The keys exist by now, and still the empty config key is refused: the argument is checked
    // even when there is nothing left to create.
    EXPECT_THROW(keys.Run([&] { keys.manager->CreateSsoKeys(SecureString(), keys.masterKey); }),
                 InvalidArgumentException);
}

} // namespace
} // namespace ClientPrincipalManagerKeysTestLocal
