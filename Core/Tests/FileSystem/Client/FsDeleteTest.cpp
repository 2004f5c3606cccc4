#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FsDeleteTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using path = boost::filesystem::path;

// A started actor over the real metadata store and the recording in-memory file store, whose
// file-locking stand-in asks a stand-in file system for its pre-lock lists. "lck" files take the
// delete lock.
class DeleteRig
{
public:
    DeleteRig()
    {
        EXPECT_TRUE(w.Start());
        auto fsLog = std::make_shared<LockingTest::FileSystemLog>();
        w.world.lockingLog->fileSystem = w.world.system.CreateActorOf(
            w.world.system.GetDefaultDispatcher(), "LockingFileSystem",
            [fsLog] { return std::make_unique<LockingTest::FakeFileSystem>(fsLog); });
        w.Do([](ProbedFileSystemActor& actor) {
            actor.lockingExtensions.SetExtensions("lck", false);
        });
    }

    bool Exists(const std::string& entryPath)
    {
        return w.Do([&](ProbedFileSystemActor& actor) {
            try
            {
                actor.pathManager->GetEntry(entryPath, QueryPathFlags::Type{0});
                return true;
            }
            catch (const InvalidPathException&)
            {
                return false;
            }
        });
    }

    bool HasData(const FileId& id)
    {
        FileMetadata metadata;
        return ActorsTest::Call(w.world.system, w.world.fileStore,
                                &FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata);
    }

    std::size_t AttributeCount(const FileId& id)
    {
        return w.Do([&](ProbedFileSystemActor& actor) {
            return actor.attributeManager->ListAttributes(id).size();
        });
    }

    void SetColour(const std::string& entryPath)
    {
        SetAttrParams params;
        params.name = "user.colour";
        const std::string value = "blue";
        w.world.Call(&FileSystem::SetAttribute, path(entryPath), params,
                     MemRange(value.data(), value.size()));
    }

    void Share(const FsManager::EntryKey& key)
    {
        w.world.Call(&FileSystemControl::ShareGranted, key.fileId,
                     PathManagerTest::PathWorld::User());
    }

    std::vector<std::pair<FileId, std::optional<std::vector<boost::uuids::uuid>>>> Revoked()
    {
        return ActorsTest::RunInActor<RecordingUserSession>(
            w.world.system, w.world.userSession,
            [](RecordingUserSession& session) { return session.revoked; });
    }

    std::vector<std::string> LockCalls() const { return w.world.lockingLog->calls; }

    static std::string Acquired(const FileId& id)
    {
        return "AcquireClientLockExclusive(" + LockingTest::Text(id) + ", 8x100 9x2)";
    }
    static std::string Released(const FileId& id)
    {
        return "ReleaseClientLockExclusive(" + LockingTest::Text(id) + ")";
    }

    FsEntriesWorld w;
};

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
    const FsManager::EntryKey f = w.File("a.LCK");
    w.world.Call(&FileSystem::Delete, path("a.LCK"));
    EXPECT_FALSE(Exists("a.lck"));
    EXPECT_EQ(LockCalls(), (std::vector<std::string>{Acquired(f.fileId), Released(f.fileId)}));
}

TEST_F(FsDeleteTest, ValidateDeleteTakesAndGivesBackTheLockOrRefusesAndChangesNothing)
{
    const FsManager::EntryKey f = w.File("a.lck");
    w.world.Call(&FileSystem::ValidateDelete, path("a.lck"), f.fileId);
    EXPECT_EQ(LockCalls(), (std::vector<std::string>{Acquired(f.fileId), Released(f.fileId)}));

    w.world.lockingLog->calls.clear();
    w.world.lockingLog->answer = false;
    EXPECT_EQ(ThrownMessage<LockingException>(
                  [&] { w.world.Call(&FileSystem::ValidateDelete, path("a.lck"), f.fileId); }),
              "Locking exception.");
    EXPECT_EQ(LockCalls(), std::vector<std::string>{Acquired(f.fileId)});
    EXPECT_TRUE(Exists("a.lck"));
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
        {"data not deleted",
         [](DeleteRig& t) { t.w.world.log->failing.insert("FileStore.Delete"); }, "", false, true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteRig t;
        const FsManager::EntryKey f = t.w.File("s.lck");
        t.SetColour("s.lck");
        t.Share(f);
        c.arrange(t);
        LogCapture capture;

        std::string error;
        try
        {
            t.w.world.Call(&FileSystem::Delete, path("s.lck"));
        }
        catch (const std::exception& thrown)
        {
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&thrown);
            error = wrapper != nullptr ? wrapper->GetWhat() : thrown.what();
        }

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(t.Exists("s.lck"), c.entryStays);
        EXPECT_EQ(t.HasData(f.fileId), c.dataStays);
        // Attributes go with the entry, never before it.
        EXPECT_EQ(t.AttributeCount(f.fileId), c.entryStays ? 1u : 0u);
        const std::vector<std::string> calls = t.LockCalls();
        EXPECT_EQ(!calls.empty() && calls.back() == DeleteRig::Released(f.fileId), c.lockGivenBack);
        if (!c.entryStays && c.dataStays)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Warning, "deleting its data failed"));
        }
        if (c.entryStays)
        {
            // The entry can still be deleted once the fault is gone.
            t.w.world.lockingLog->answer = true;
            t.w.world.log->failing.clear();
            t.w.Do(
                [&](ProbedFileSystemActor& actor) { actor.userSession = t.w.world.userSession; });
            t.w.world.Call(&FileSystem::Delete, path("s.lck"));
            EXPECT_FALSE(t.Exists("s.lck"));
            EXPECT_FALSE(t.HasData(f.fileId));
        }
    }
}

TEST_F(FsDeleteTest, ReadLinkAnswersTheStoredTargetUnchanged)
{
    w.Link("l", "../Somewhere/Else.txt");
    EXPECT_EQ(w.world.Call(&FileSystem::ReadLink, path("l")), path("../Somewhere/Else.txt"));
    EXPECT_THROW(w.world.Call(&FileSystem::ReadLink, path("missing")), InvalidPathException);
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
}

} // namespace FsDeleteTestLocal
