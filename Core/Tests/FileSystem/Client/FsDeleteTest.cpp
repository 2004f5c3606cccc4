#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsMutationTestSupport.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"
#include "Metadata/RawFileSystemManagerBase.h"
#include "Metadata/V3/RawFileSystemManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace FsDeleteTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using path = boost::filesystem::path;

using DeleteRig = FsMutationTest::MutationRig;

std::string DeleteLock(const FileId& id)
{
    return DeleteRig::Acquired(id, "8x100 9x2");
}

class FsDeleteTest : public testing::Test, public DeleteRig
{};

TEST_F(FsDeleteTest, DeleteRemovesTheFileWithItsAttributesAndDataAndAnswersItsId)
{
    w.Dir("d");
    const FsManager::EntryKey f = w.File("d/f.txt");
    SetColour("d/f.txt");
    ASSERT_EQ(AttributeCount(f.fileId), 1u);

    const DeleteOutcome outcome = w.world.Call(&FileSystem::Delete, path("D/F.txt"));

    EXPECT_EQ(outcome.fileId, f.fileId);
    EXPECT_FALSE(Exists("d/f.txt"));
    EXPECT_TRUE(Exists("d"));
    EXPECT_FALSE(HasData(f.fileId));
    EXPECT_EQ(AttributeCount(f.fileId), 0u);
    EXPECT_TRUE(LockCalls().empty());
    EXPECT_THROW(w.world.Call(&FileSystem::Delete, path("d/f.txt")), InvalidPathException);
}

TEST_F(FsDeleteTest, DeleteOfALinkRemovesTheLinkAndOfAFileWithoutDataStillSucceeds)
{
    const FsManager::EntryKey target = w.File("target");
    w.Link("link", "target");
    const FsManager::EntryKey bare = w.Make(FsEntry::Type::File, "bare");

    w.world.Call(&FileSystem::Delete, path("link"));
    EXPECT_FALSE(Exists("link"));
    EXPECT_TRUE(Exists("target"));
    EXPECT_TRUE(HasData(target.fileId));

    EXPECT_EQ(w.world.Call(&FileSystem::Delete, path("bare")).fileId, bare.fileId);
    EXPECT_FALSE(Exists("bare"));
}

TEST_F(FsDeleteTest, ADirectoryIsRefusedAfterThePermissionCheckOnItsParent)
{
    w.Dir("d");
    EXPECT_EQ(ThrownMessage<IsDirException>([&] { w.world.Call(&FileSystem::Delete, path("d")); }),
              "This is a directory.");
    EXPECT_TRUE(Exists("d"));

    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    EXPECT_THROW(w.world.Call(&FileSystem::Delete, path("d")), AuthorizationException);
    EXPECT_TRUE(Exists("d"));
    EXPECT_TRUE(LockCalls().empty());
}

TEST_F(FsDeleteTest, ALockedExtensionIsDeletedUnderTheDeleteLockWhichIsGivenBack)
{
    const FsManager::EntryKey f = w.File("a.INDD");
    w.world.Call(&FileSystem::Delete, path("a.INDD"));
    EXPECT_FALSE(Exists("a.indd"));
    EXPECT_EQ(LockCalls(), (std::vector<std::string>{DeleteLock(f.fileId), Released(f.fileId)}));
}

TEST_F(FsDeleteTest, ValidateDeleteTakesAndGivesBackTheLockOrRefusesAndChangesNothing)
{
    const FsManager::EntryKey f = w.File("a.indd");
    w.world.Call(&FileSystem::ValidateDelete, path("a.indd"), f.fileId);
    EXPECT_EQ(LockCalls(), (std::vector<std::string>{DeleteLock(f.fileId), Released(f.fileId)}));

    w.world.lockingLog->calls.clear();
    w.world.lockingLog->answer = false;
    EXPECT_EQ(ThrownMessage<LockingException>(
                  [&] { w.world.Call(&FileSystem::ValidateDelete, path("a.indd"), f.fileId); }),
              "Locking exception.");
    EXPECT_EQ(LockCalls(), std::vector<std::string>{DeleteLock(f.fileId)});
    EXPECT_TRUE(Exists("a.indd"));
    EXPECT_TRUE(HasData(f.fileId));
}

TEST_F(FsDeleteTest, DeleteOfAShareRootRevokesEveryGrantOfIt)
{
    const FsManager::EntryKey f = w.File("shared.txt");
    Share(f);
    w.world.Call(&FileSystem::Delete, path("shared.txt"));
    const auto revoked = Revoked();
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].first, f.fileId);
    // No list: every principal's grant.
    EXPECT_FALSE(revoked[0].second.has_value());
    EXPECT_FALSE(Exists("shared.txt"));
}

// A failure at each step of a delete of a shared, locked file with data and an attribute: up to
// the unlinking nothing is lost; after it, the entry is gone and what could not be freed is only
// logged. The lock is given back in every case where it was granted.
TEST(FsDeleteFaultTest, AFailureAtEachStepLeavesTheEntryWholeOrGone)
{
    struct Case
    {
        const char* name;
        std::function<void(DeleteRig&)> arrange;
        // Empty: the delete succeeds.
        std::string error;
        bool entryStays;
        bool dataStays;
        bool lockGivenBack;
        // The give-backs that failed and were only logged.
        std::uint64_t failedCleanups = 0;
    };
    const std::vector<Case> cases = {
        {"lock refused", [](DeleteRig& t) { t.w.world.lockingLog->answer = false; },
         "Locking exception.", true, true, false},
        {"no user session",
         [](DeleteRig& t) {
             t.w.Do([](ProbedFileSystemActor& actor) { actor.userSession = nullptr; });
         },
         "ActorStoppedException", true, true, true},
        {"grants not revoked",
         [](DeleteRig& t) { t.w.world.log->failing.insert("UserSession.RevokeAccess"); },
         "UserSession.RevokeAccess refused", true, true, true},
        {"unlinking not committed", [](DeleteRig& t) { t.FailCommits(true); }, "Commit refused",
         true, true, true},
        // A give-back that fails neither fails the delete nor hides the body's own error.
        {"lock not given back",
         [](DeleteRig& t) { t.w.world.lockingLog->failing.insert("ReleaseClientLockExclusive"); },
         "", false, false, true, 1},
        {"grants not revoked, lock not given back",
         [](DeleteRig& t) {
             t.w.world.log->failing.insert("UserSession.RevokeAccess");
             t.w.world.lockingLog->failing.insert("ReleaseClientLockExclusive");
         },
         "UserSession.RevokeAccess refused", true, true, true, 1},
        {"data not deleted",
         [](DeleteRig& t) { t.w.world.log->failing.insert("FileStore.Delete"); }, "", false, true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteRig t;
        const FsManager::EntryKey f = t.w.File("s.indd");
        t.SetColour("s.indd");
        t.Share(f);
        c.arrange(t);
        LogCapture capture;

        EXPECT_EQ(DeleteRig::ErrorOf([&] { t.w.world.Call(&FileSystem::Delete, path("s.indd")); }),
                  c.error);
        EXPECT_EQ(t.Exists("s.indd"), c.entryStays);
        EXPECT_EQ(t.HasData(f.fileId), c.dataStays);
        // Attributes go with the entry, never before it.
        EXPECT_EQ(t.AttributeCount(f.fileId), c.entryStays ? 1u : 0u);
        const std::vector<std::string> calls = t.LockCalls();
        EXPECT_EQ(!calls.empty() && calls.back() == DeleteRig::Released(f.fileId), c.lockGivenBack);
        EXPECT_EQ(t.w.Do([](ProbedFileSystemActor& actor) { return actor.failedCleanups; }),
                  c.failedCleanups);
        if (c.failedCleanups != 0)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Giving back after Delete failed"));
        }
        if (!c.entryStays && c.dataStays)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Warning, "deleting its data failed"));
        }
        if (c.entryStays)
        {
            // The entry can still be deleted once the fault is gone.
            t.w.world.lockingLog->answer = true;
            t.w.world.log->failing.clear();
            t.w.world.lockingLog->failing.clear();
            t.FailCommits(false);
            t.w.Do(
                [&](ProbedFileSystemActor& actor) { actor.userSession = t.w.world.userSession; });
            t.w.world.Call(&FileSystem::Delete, path("s.indd"));
            EXPECT_FALSE(t.Exists("s.indd"));
            EXPECT_FALSE(t.HasData(f.fileId));
        }
    }
}

// A link is made without resolving its target, which is read back unchanged; an empty target
// is refused before the name and the permission are looked at, and a refused link leaves
// nothing behind.
TEST_F(FsDeleteTest, LinksAreMadeUncheckedAndReadBackUnchanged)
{
    const FileHandle handle =
        w.world.Call(&FileSystem::CreateLink, path("../Somewhere/Else.txt"), path("l"));
    EXPECT_EQ(handle.fileId, IdAt("l"));
    EXPECT_EQ(w.world.Call(&FileSystemInternal::GetEntryType, path("l"), false),
              FsEntry::Type::Link);
    EXPECT_EQ(w.world.Call(&FileSystem::ReadLink, path("l")), path("../Somewhere/Else.txt"));
    EXPECT_THROW(w.world.Call(&FileSystem::ReadLink, path("missing")), InvalidPathException);
    EXPECT_THROW(w.world.Call(&FileSystem::CreateLink, path("x"), path("l")), FileSystemException);

    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { w.world.Call(&FileSystem::CreateLink, path(""), path("..")); }),
              "Target path cannot be empty.");
    EXPECT_THROW(w.world.Call(&FileSystem::CreateLink, path("x"), path("..")),
                 InvalidPathException);
    EXPECT_THROW(w.world.Call(&FileSystem::CreateLink, path("x"), path("m")),
                 AuthorizationException);
    EXPECT_FALSE(Exists("m"));
}

// Every record below the root goes, with its attributes, data and grants, without any permission
// check; the path cache is emptied, also when there was nothing to purge.
TEST_F(FsDeleteTest, PurgeRemovesEveryRecordOfTheSubtreeAndClearsThePathCache)
{
    const FsManager::EntryKey top = w.Dir("top");
    const FsManager::EntryKey inner = w.Dir("top/inner");
    const FsManager::EntryKey a = w.File("top/a");
    const FsManager::EntryKey b = w.File("top/inner/b");
    const FsManager::EntryKey keep = w.File("keep");
    SetColour("top/inner/b");
    Share(inner);
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    const auto clears = [&] {
        return w.Do(
            [](ProbedFileSystemActor& actor) { return actor.pathManager->GetCacheStats().clears; });
    };
    const auto before = clears();

    w.world.Call(&FileSystemControl::PurgeSubtree, path("top"));

    for (const char* gone : {"top", "top/inner", "top/a", "top/inner/b"})
    {
        EXPECT_FALSE(Exists(gone)) << gone;
    }
    EXPECT_TRUE(Exists("keep"));
    for (const FileId& id : {top.fileId, inner.fileId, a.fileId, b.fileId})
    {
        EXPECT_FALSE(HasData(id));
    }
    EXPECT_TRUE(HasData(keep.fileId));
    EXPECT_EQ(AttributeCount(b.fileId), 0u);
    const auto revoked = Revoked();
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].first, inner.fileId);
    EXPECT_EQ(clears(), before + 1);

    // A root that its parent does not hold: nothing to purge, the cache is emptied all the same.
    w.world.Call(&FileSystemControl::PurgeSubtreeById, top.fileId, keep.fileId);
    EXPECT_EQ(clears(), before + 2);
    EXPECT_TRUE(Exists("keep"));

    // A failing step stops the purge with its error; the records not reached stay, and no cached
    // directory outlives what was removed.
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Full})});
    w.Dir("next");
    w.File("next/c");
    const auto beforeFailure = clears();
    w.world.log->failing.insert("FileStore.Delete");
    EXPECT_EQ(ErrorOf([&] { w.world.Call(&FileSystemControl::PurgeSubtree, path("next")); }),
              "FileStore.Delete refused");
    EXPECT_TRUE(Exists("next/c"));
    EXPECT_EQ(clears(), beforeFailure + 1);
}

// Version 3 keeps an entry's shares in the principal list of its backward record and leaves the
// walk's value empty: the purge must revoke from that list, or the grants of a purged share root
// outlive it on the server.
TEST_F(FsDeleteTest, PurgeOfVersionThreePathRecordsRevokesTheSharesTheirBackwardRecordsList)
{
    using V3::PathKvHelper;
    const auto principal = [](std::uint8_t fill) {
        boost::uuids::uuid uuid;
        std::fill(uuid.begin(), uuid.end(), fill);
        return uuid;
    };
    // Stand-in ciphertexts: the raw walk reads no key. A name is its own hash, so names sort.
    TupleMemKeyStore records;
    std::uint64_t counter = 100;
    const auto add = [&](const FileId& parent, const std::string& name, FsEntry::Type type,
                         const PathKvHelper::SharedToList& sharedTo) {
        const FileId id(NodeId(1u), ++counter);
        const std::string iv = "iv-" + name + "-iv-iv-iv";
        const std::string sealed = "enc " + name;
        const std::string key = "key " + name;
        auto batch = records.CreateWriteBatch();
        batch->Put(
            PathKvHelper::MakeFwdKey(parent, MemRange(name.data(), name.size())),
            PathKvHelper::MakeFwdValue(iv, MemRange(sealed.data(), sealed.size()), id, type));
        batch->Put(PathKvHelper::MakeBwdKey(id),
                   PathKvHelper::MakeBwdValue(parent, iv, MemRange(sealed.data(), sealed.size()),
                                              MemRange(key.data(), key.size()), sharedTo));
        records.Commit(batch);
        return id;
    };
    const FileId top =
        add(FileId::Root(), "top", FsEntry::Type::Directory, {principal(7), principal(8)});
    add(top, "a", FsEntry::Type::File, {});
    const FileId shared = add(top, "s", FsEntry::Type::File, {principal(9)});
    const FileId kept = add(FileId::Root(), "kept", FsEntry::Type::Directory, {principal(6)});

    std::unique_ptr<RawFileSystemManagerBase> own;
    w.Do([&](ProbedFileSystemActor& actor) {
        own = std::move(actor.rawFileSystemManager);
        actor.rawFileSystemManager = std::make_unique<V3::RawFileSystemManager>(records);
    });
    w.world.Call(&FileSystemControl::PurgeSubtreeById, top, FileId::Root());
    // The key chain keeps a pointer to the actor's own raw manager.
    w.Do([&](ProbedFileSystemActor& actor) { actor.rawFileSystemManager = std::move(own); });

    using Grants = std::vector<boost::uuids::uuid>;
    const auto revoked = Revoked();
    ASSERT_EQ(revoked.size(), 2u);
    EXPECT_EQ(revoked[0].first, shared);
    EXPECT_EQ(revoked[0].second, std::optional<Grants>(Grants{principal(9)}));
    EXPECT_EQ(revoked[1].first, top);
    EXPECT_EQ(revoked[1].second, std::optional<Grants>(Grants{principal(7), principal(8)}));
    // Only the records of the kept directory remain.
    std::set<std::string> left;
    const auto iterator =
        records.GetIterator(KeyRangeQuery::FromRange(PathKvHelper::PathSpaceRange()));
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        left.emplace(iterator->GetKey().GetData(), iterator->GetKey().GetSize());
    }
    const Tuple keptBwd = PathKvHelper::MakeBwdKey(kept);
    const std::string keptName = "kept";
    const Tuple keptFwd =
        PathKvHelper::MakeFwdKey(FileId::Root(), MemRange(keptName.data(), keptName.size()));
    EXPECT_EQ(left, (std::set<std::string>{std::string(keptFwd.GetData(), keptFwd.GetSize()),
                                           std::string(keptBwd.GetData(), keptBwd.GetSize())}));
}

// From filespace version 11 an entry's records are keyed by its link id, its grants by its file
// id: a locked file is deleted, and a share root is recognised and its grants revoked, whichever
// way it goes.
TEST(FsDeleteV11Test, LockedFilesAndShareRootsGoOnDeleteMoveAndPurge)
{
    DeleteRig t(FilespaceVersion::V11);
    const FsManager::EntryKey deleted = t.w.File("deleted.indd");
    const FsManager::EntryKey replaced = t.w.File("replaced");
    const FsManager::EntryKey purged = t.w.Dir("purged");
    t.w.File("mover");
    for (const FsManager::EntryKey& key : {deleted, replaced, purged})
    {
        ASSERT_NE(key.linkId, key.fileId);
        t.Share(key);
    }

    t.w.world.Call(&FileSystem::Delete, path("deleted.indd"));
    t.w.world.Call(&FileSystem::Move, path("mover"), path("replaced"), true);
    t.w.world.Call(&FileSystemControl::PurgeSubtree, path("purged"));

    std::vector<FileId> revoked;
    for (const auto& [id, principals] : t.Revoked())
    {
        revoked.push_back(id);
    }
    EXPECT_EQ(revoked, (std::vector<FileId>{deleted.fileId, replaced.fileId, purged.fileId}));
    EXPECT_FALSE(t.Exists("deleted.indd"));
    EXPECT_FALSE(t.Exists("purged"));
}

} // namespace FsDeleteTestLocal
