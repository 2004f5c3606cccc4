/*
 * Runs the access manager against an in-memory metadata store with the auth index, once at
 * filespace version V6 and once at V7. The fixture gives three principals an RSA key each and
 * hands calls on the manager and the store to the store's owner through OnOwner. Tests write
 * entries with grants, read them back through lookups, listings or CollectShareAccessList, and
 * count raw keys to see what a call really left in the store. One helper writes an entry past the
 * manager, to show how reads and rewrites treat a value that the principal's key cannot open.
 */
#include "FileSystem/Auth/AccessManager.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AccessManagerTestLocal {

using namespace Auth;
using namespace AccessTest;

// The ids differ only in their last byte, so in byte order Alice (1) comes before Team (2) and Bob
// (3). The listing and merge tests expect that order in their results.
const boost::uuids::uuid Alice = MakeId(1);
const boost::uuids::uuid Team = MakeId(2);
const boost::uuids::uuid Bob = MakeId(3);
// The fixture gives this id no key. One test lends it a key just long enough to store an entry,
// another grants to it with no key at all.
const boost::uuids::uuid Keyless = MakeId(4);
// Doc and Pics share a node and differ in the second number. With 7 before 9, results that hold
// both are expected to put Doc first.
const FileId Doc(NodeId(3u), 7);
const FileId Pics(NodeId(3u), 9);

// Copies by length, so the bytes can be compared and printed as a string even if they hold a zero.
std::string Text(const SecureString& bytes)
{
    return std::string(bytes.data(), bytes.size());
}

class AccessManagerTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    AccessManagerTest()
        : world(GetParam())
    {
        // The slot numbers matter beyond this constructor: the collecting tests pass TestKey(0)
        // for Alice and TestKey(1) for Team and must open what was encrypted here.
        keys.Add(Alice, TestKey(0));
        keys.Add(Team, TestKey(1));
        keys.Add(Bob, TestKey(2));
        // The manager receives the bare addresses of the key provider and the store, so both have
        // to outlive it.
        manager = world.OnOwner(
            [this] { return std::make_unique<AccessManager>(&keys, &world.Store()); });
    }

    ~AccessManagerTest() override
    {
        // Destroys the manager on the owner, where it was made. Left to the member destructors, it
        // would be destroyed on the test's own thread.
        world.OnOwner([this] { manager.reset(); });
    }

    void Grant(const boost::uuids::uuid& principal, const ShareAccess& share)
    {
        // With a null batch the manager commits by itself, so the entry can be read as soon as
        // this returns.
        world.OnOwner([&] { manager->GrantAccess(principal, share, nullptr); });
    }

    PrincipalShare Find(const boost::uuids::uuid& principal, const FileId& id)
    {
        // A missing entry is no error here: the result is then an empty share whose fileId equals
        // FileId(), which the tests use as the sign of absence.
        return world.OnOwner([&] { return manager->FindShare(principal, id); });
    }

    // Counts stored keys of all principals without opening a value, so entries that cannot be
    // decrypted count too.
    std::size_t EntryCount() { return world.Keys(GetAccessEntriesRange(world.keySpace)).size(); }

    // Stores an entry of `principal` that its own key cannot open.
    void PutUndecryptable(const boost::uuids::uuid& principal, const FileId& id)
    {
        // The value is well formed and lies under the normal entry key, but it is encrypted with
        // TestKey(5), which no principal here holds. Reading it therefore fails at decryption, not
        // at parsing.
        world.OnOwner([&] {
            const std::string key = "k";
            const Tuple plain = MakeAccessEntryValue("bad", MemRange(key.data(), key.size()),
                                                     Permissions{Permissions::Read}, std::nullopt);
            auto batch = world.Store().CreateWriteBatch();
            batch->Put(MakeAccessEntryKey(world.keySpace, principal, id),
                       RSACryptoBase::EncryptToTuple(*TestKey(5), plain));
            world.Store().Commit(batch);
        });
    }

    // Members are destroyed in reverse order, so the store and the provider, declared before the
    // manager, are still there when it goes.
    AuthStore world;
    FakeCryptoProvider keys;
    std::unique_ptr<AccessManager> manager;
};

TEST_P(AccessManagerTest, GrantReadsBackFaithfullyWithAndWithoutACallersBatch)
{
    // Each case pairs a share with the choice of who commits it.
    struct Case
    {
        const char* what;
        ShareAccess share;
        bool callersBatch;
    };
    // The second case adds a second share key, which makes the stored value one element longer,
    // and also leaves out the name, so a missing name has to come back as missing and not as empty
    // text.
    const std::vector<Case> cases = {
        {"four elements, own batch", MakeShare(Doc, "docs", "key-1", {Permissions::Read}), false},
        {"five elements, caller's batch",
         MakeShare(Pics, std::nullopt, "key-2", {Permissions::Full}, std::string("second")), true},
    };
    for (const Case& c : cases)
    {
        world.OnOwner([&] {
            // A null batch tells GrantAccess to commit by itself; otherwise the entry waits for
            // the commit below.
            auto batch = c.callersBatch ? world.Store().CreateWriteBatch() : nullptr;
            manager->GrantAccess(Alice, c.share, batch);
            if (batch)
            {
                // Nothing is visible until the caller commits.
                EXPECT_FALSE(manager->FindShare(Alice, c.share.id).fileId == c.share.id) << c.what;
                world.Store().Commit(batch);
            }
        });
        const PrincipalShare found = Find(Alice, c.share.id);
        EXPECT_EQ(found.fileId, c.share.id) << c.what;
        EXPECT_EQ(found.principalId, Alice) << c.what;
        EXPECT_EQ(found.name, c.share.name) << c.what;
        EXPECT_EQ(Text(found.shareKey), Text(c.share.access.key)) << c.what;
        // Presence is compared before content, so a lost or invented second key is reported
        // without reading an empty optional.
        EXPECT_EQ(found.secondShareKey.has_value(), c.share.access.bwdKey.has_value()) << c.what;
        if (found.secondShareKey)
        {
            EXPECT_EQ(Text(*found.secondShareKey), Text(*c.share.access.bwdKey)) << c.what;
        }
        EXPECT_EQ(found.permissions, c.share.access.permissions) << c.what;
    }
    // The stored value is no plain text: the plain value of an entry never reaches the store.
    world.OnOwner([&] {
        // The prefix is the complete key of Alice's Doc entry, so the iterator starts at that
        // entry and gives its raw, still encrypted value.
        auto it = world.Store().GetIterator(
            MakePrefixRangeQuery(MakeAccessEntryKey(world.keySpace, Alice, Doc)));
        ASSERT_TRUE(it->IsValid());
        const std::string stored(it->GetValue().GetData(), it->GetValue().GetSize());
        EXPECT_EQ(stored.find("key-1"), std::string::npos);
    });
}

// The second grant differs in name, key and permissions and carries no second key. Only the
// permissions are taken, and they replace the old ones: Read followed by Write gives Write, not
// both.
TEST_P(AccessManagerTest, ReGrantChangesOnlyThePermissions)
{
    Grant(Alice, MakeShare(Doc, "docs", "key-1", {Permissions::Read}, std::string("bwd")));
    Grant(Alice, MakeShare(Doc, "other name", "other key", {Permissions::Write}));
    EXPECT_EQ(EntryCount(), 1u);
    const PrincipalShare found = Find(Alice, Doc);
    EXPECT_EQ(found.name, "docs");
    EXPECT_EQ(Text(found.shareKey), "key-1");
    ASSERT_TRUE(found.secondShareKey);
    EXPECT_EQ(Text(*found.secondShareKey), "bwd");
    EXPECT_EQ(found.permissions, Permissions{Permissions::Write});
}

TEST_P(AccessManagerTest, RevokeAndRenameRoundTrips)
{
    Grant(Alice, MakeShare(Doc, "docs", "key-1", {Permissions::Read}));
    Grant(Alice, MakeShare(Pics, std::nullopt, "key-2", {Permissions::Read}));

    world.OnOwner([&] { manager->RenameShare(Alice, Doc, "renamed"); });
    EXPECT_EQ(Find(Alice, Doc).name, "renamed");
    // A rename has to rewrite the encrypted value, so the share key is checked to have survived
    // it.
    EXPECT_EQ(Text(Find(Alice, Doc).shareKey), "key-1");

    world.OnOwner([&] {
        auto batch = world.Store().CreateWriteBatch();
        manager->RevokeAccess(Alice, Doc, batch);
        // One revocation adds one operation to the caller's batch, and the caller has to commit
        // it.
        EXPECT_EQ(batch->GetSize(), 1u);
        world.Store().Commit(batch);
    });
    EXPECT_EQ(Find(Alice, Doc).fileId, FileId());
    EXPECT_EQ(Find(Alice, Pics).fileId, Pics);

    // Revoking or renaming what does not exist fails with the exact text and writes nothing,
    // not even into the caller's batch.
    world.OnOwner([&] {
        auto batch = world.Store().CreateWriteBatch();
        try
        {
            manager->RevokeAccess(Alice, Doc, batch);
            ADD_FAILURE() << "revoked a missing entry";
        }
        catch (const InvalidArgumentException& error)
        {
            EXPECT_NE(
                std::string(error.what()).find("The principal doesn't have this kind of access!"),
                std::string::npos);
        }
        EXPECT_EQ(batch->GetSize(), 0u);
        // Alice still has an entry for Pics, but Bob does not: an entry counts only for the
        // principal it was granted to.
        EXPECT_THROW(manager->RenameShare(Bob, Pics, "x"), InvalidArgumentException);
    });
    // What remains is Alice's entry for Pics, untouched by the failed calls.
    EXPECT_EQ(EntryCount(), 1u);

    // Doc is granted again after Pics, yet is expected first in the list of revoked files, so that
    // list does not follow the order of the grants.
    Grant(Alice, MakeShare(Doc, "docs", "key-1", {Permissions::Read}));
    const std::vector<FileId> revoked =
        world.OnOwner([&] { return manager->RevokeAllAccess(Alice, nullptr); });
    EXPECT_EQ(revoked, (std::vector<FileId>{Doc, Pics}));
    EXPECT_EQ(EntryCount(), 0u);
}

TEST_P(AccessManagerTest, RevocationFromEveryPrincipalGoesThroughTheAuthIndex)
{
    Grant(Alice, MakeShare(Doc, "docs", "k", {Permissions::Read}));
    Grant(Bob, MakeShare(Doc, "docs", "k", {Permissions::Read}));
    Grant(Alice, MakeShare(Pics, "pics", "k", {Permissions::Read}));
    ASSERT_EQ(world.Keys(GetAuthIndexRange(Doc)).size(), 2u);

    // A null list of principals means everyone the index names for this file, here Alice and Bob.
    world.OnOwner([&] { manager->RevokeFileAccess(Doc, nullptr); });
    EXPECT_TRUE(world.Keys(GetAuthIndexRange(Doc)).empty());
    EXPECT_EQ(Find(Alice, Doc).fileId, FileId());
    EXPECT_EQ(Find(Bob, Doc).fileId, FileId());
    EXPECT_EQ(Find(Alice, Pics).fileId, Pics);
    EXPECT_EQ(world.Keys(GetAuthIndexRange(Pics)).size(), 1u);

    // A listed principal without access is logged and the others are still revoked.
    LogCapture log("AccessManager");
    world.OnOwner([&] {
        // Bob, who has no entry for Pics, stands first on purpose: Alice is revoked only if the
        // loop goes on after his failure.
        manager->RevokeFileAccess(Pics, std::make_unique<std::vector<boost::uuids::uuid>>(
                                            std::vector<boost::uuids::uuid>{Bob, Alice}));
    });
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "The principal doesn't have this kind of access!"));
    EXPECT_EQ(EntryCount(), 0u);
    // Nobody left: nothing to do.
    EXPECT_NO_THROW(world.OnOwner([&] { manager->RevokeFileAccess(Pics, nullptr); }));
}

TEST_P(AccessManagerTest, ListingsCombineEntriesAndLeaveOutKeylessPrincipals)
{
    Grant(Alice, MakeShare(Doc, "docs", "k", {Permissions::Read}));
    Grant(Bob, MakeShare(Doc, std::nullopt, "k", {Permissions::Write}));
    Grant(Bob, MakeShare(Pics, "pics", "k", {Permissions::Full}));
    // Granting needs the principal's key, so Keyless gets one for the grant and loses it again
    // before the listings. Its entry stays in the store but can no longer be opened.
    keys.Add(Keyless, TestKey(3));
    Grant(Keyless, MakeShare(Doc, "hidden", "k", {Permissions::Read}));
    keys.keys.erase(Keyless);

    // In the fake provider GetRootUserCrypto also goes through GetCryptoStores, so storeCalls
    // counts both ways of asking. A rise of one for three entries shows that the keys are fetched
    // together and not per grantee.
    const int callsBefore = keys.storeCalls;
    const ShareInfo info = world.OnOwner([&] { return manager->GetShareInfo(Doc); });
    EXPECT_EQ(keys.storeCalls, callsBefore + 1);
    EXPECT_EQ(info.id, Doc);
    ASSERT_EQ(info.grantees.size(), 2u);
    EXPECT_EQ(info.grantees[0].principalId, Alice);
    EXPECT_EQ(info.grantees[0].name, "docs");
    EXPECT_EQ(info.grantees[1].principalId, Bob);
    EXPECT_EQ(info.grantees[1].name, std::nullopt);
    EXPECT_EQ(info.grantees[1].permissions, Permissions{Permissions::Write});

    const std::vector<ShareInfo> all = world.OnOwner([&] { return manager->ListShareInfo(); });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, Doc);
    EXPECT_EQ(all[1].id, Pics);
    EXPECT_EQ(all[1].grantees.size(), 1u);

    const auto bobs = world.OnOwner([&] { return manager->GetPrincipalShares(Bob); });
    ASSERT_EQ(bobs.size(), 2u);
    EXPECT_EQ(bobs[1].name, "pics");
    EXPECT_TRUE(bobs[1].path.empty());

    // Alice is asked for twice and Team has no entries. The map still has two items: Alice's
    // single permission is not doubled, and Team is present with an empty list.
    const PrincipalPermissionsMap permissions = world.OnOwner([&] {
        return manager->GetPermissions({Team, Alice, Alice});
    });
    ASSERT_EQ(permissions.size(), 2u);
    EXPECT_TRUE(permissions.at(Team).empty());
    ASSERT_EQ(permissions.at(Alice).size(), 1u);
    EXPECT_EQ(permissions.at(Alice)[0].fileId, Doc);
}

// The entry is looked up before the key is requested, so a miss costs no call to the provider.
TEST_P(AccessManagerTest, FindShareOfAMissingEntryAsksNoKey)
{
    const PrincipalShare none = Find(Alice, Doc);
    EXPECT_EQ(keys.rootCalls, 0);
    EXPECT_EQ(none.fileId, FileId());
    EXPECT_TRUE(none.shareKey.empty());
    EXPECT_FALSE(none.name);
}

TEST_P(AccessManagerTest, AGrantWithoutThePrincipalsKeyWritesNothing)
{
    try
    {
        world.OnOwner([&] {
            auto batch = world.Store().CreateWriteBatch();
            // The batch exists only inside this lambda, so its size is checked here, and the
            // rethrow lets the outer handler check the type and text of the error.
            try
            {
                manager->GrantAccess(Keyless, MakeShare(Doc, "docs", "k", {Permissions::Read}),
                                     batch);
            }
            catch (...)
            {
                EXPECT_EQ(batch->GetSize(), 0u);
                throw;
            }
        });
        FAIL() << "granted without a key";
    }
    catch (const UserException& error)
    {
        EXPECT_NE(std::string(error.what())
                      .find("Could not get crypto keys for principal with ID " +
                            boost::uuids::to_string(Keyless)),
                  std::string::npos);
    }
    EXPECT_EQ(EntryCount(), 0u);
}

// Doc reaches the list through both principals and becomes one item: permissions are united, Read
// and Write, while name and key come from Alice, who is first in the list. Pics comes through Team
// alone and keeps its second key.
TEST_P(AccessManagerTest, CollectMergesAUserAndItsGroupOnOneEntry)
{
    Grant(Alice, MakeShare(Doc, "alice's", "alice-key", {Permissions::Read}));
    Grant(Team, MakeShare(Doc, "team's", "team-key", {Permissions::Write}));
    Grant(Team, MakeShare(Pics, "pics", "pics-key", {Permissions::Read}, std::string("bwd")));

    const ShareAccessList shares = world.OnOwner([&] {
        return CollectShareAccessList({{Alice, TestKey(0).get()}, {Team, TestKey(1).get()}},
                                      *manager);
    });
    ASSERT_EQ(shares.size(), 2u);
    const ShareAccess& doc = shares[0];
    EXPECT_EQ(doc.id, Doc);
    ASSERT_EQ(doc.principals.size(), 2u);
    EXPECT_EQ(doc.principals[0].principalId, Alice);
    EXPECT_EQ(doc.principals[0].permissions, Permissions{Permissions::Read});
    EXPECT_EQ(doc.principals[1].principalId, Team);
    EXPECT_EQ(doc.principals[1].permissions, Permissions{Permissions::Write});
    EXPECT_EQ(doc.access.permissions, (Permissions{Permissions::Read, Permissions::Write}));
    EXPECT_EQ(doc.name, "alice's");
    EXPECT_EQ(Text(doc.access.key), "alice-key");
    EXPECT_FALSE(doc.access.bwdKey);
    EXPECT_EQ(shares[1].id, Pics);
    ASSERT_TRUE(shares[1].access.bwdKey);
    EXPECT_EQ(Text(*shares[1].access.bwdKey), "bwd");
}

TEST_P(AccessManagerTest, AnUndecryptableEntryIsLoggedByKeyAndSkipped)
{
    Grant(Alice, MakeShare(Pics, "pics", "pics-key", {Permissions::Read}));
    PutUndecryptable(Alice, Doc);

    LogCapture log("AccessManager");
    const ShareAccessList shares = world.OnOwner([&] {
        return CollectShareAccessList({{Alice, TestKey(0).get()}}, *manager);
    });
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].id, Pics);
    // The warning names the entry by its key, which can be read without decrypting anything.
    const std::string keyText = MakeAccessEntryKey(world.keySpace, Alice, Doc).ToString();
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Failed to decrypt share with key: " + keyText));

    const ShareInfo info = world.OnOwner([&] { return manager->GetShareInfo(Doc); });
    EXPECT_TRUE(info.grantees.empty());
    // ListShareInfo leaves out a file with no readable grantee, so only Pics is counted, whereas
    // GetShareInfo above answers for Doc with an empty list.
    EXPECT_EQ(world.OnOwner([&] { return manager->ListShareInfo(); }).size(), 1u);
    // Rewriting that one entry cannot go on without its old value.
    EXPECT_THROW(world.OnOwner([&] { manager->RenameShare(Alice, Doc, "x"); }), CryptoException);
}

// The generator turns the version into a test name suffix. GoogleTest needs these to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Versions, AccessManagerTest,
                         ::testing::Values(FilespaceVersion::V6, FilespaceVersion::V7),
                         [](const auto& info) { return "V" + info.param.ToString(); });

} // namespace AccessManagerTestLocal
