/*
 * Drives the file system actor's lookups, existence tests, share marks and access data against a
 * small tree of entries, and checks what each call returns or throws. The tests build entries
 * through the world's helpers, send requests to the actor with w.world.Call, and use w.Do to reach
 * the actor's own members where no request sets up the state they need. Where a user with fewer
 * rights is needed, w.Grant comes after the entries are made, and the lookups that follow are
 * judged by those grants. Fixture tests get a started world from SetUp, while the version 11 test
 * builds and starts its own.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/UnixFsPlatformHelper.h"
#include "Metadata/FileAttributeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace FsLookupTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;

const Permissions Full{Permissions::Full};
const Permissions Write{Permissions::Write};

// A platform helper whose reads of owner and mode fail with the given error.
template <typename Error>
class FailingPlatformHelper : public UnixFsPlatformHelper
{
public:
    using UnixFsPlatformHelper::UnixFsPlatformHelper;
    // Throws before touching the entry, so the owner and mode a test sees afterwards come from the
    // lookup's error handling alone.
    void GetUnixPermissions(FsEntry&, const NamedAttributeRecords*) const override
    {
        THROW_EXCEPTION(Error("damaged owner record"));
    }
};

class FsLookupTest : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a world
    // that did not start.
    void SetUp() override { ASSERT_TRUE(w.Start()); }

    // With flags left at 0 the lookup completes the entry and stops at a link instead of following
    // it. What the actor throws reaches the caller, which the tests for failing lookups depend on.
    FsEntry GetEntry(const std::string& path, GetFlags::Type flags = 0)
    {
        return w.world.Call(&FileSystem::GetEntry, boost::filesystem::path(path), flags);
    }

    // Replaces the actor's helper for all later lookups in the test. The new helper gets a bare
    // pointer to the actor's own attributeManager, so that manager has to stay alive for as long
    // as the helper is used.
    template <typename Helper>
    void UsePlatformHelper()
    {
        w.Do([](ProbedFileSystemActor& actor) {
            actor.platformHelper = std::make_unique<Helper>(actor.attributeManager.get());
        });
    }

    FsEntriesWorld w;
};

TEST_F(FsLookupTest, AnEntryIsCompletedWithItsFileMetadataAndDefaultOwnerAndMode)
{
    w.Dir("d");
    const FsManager::EntryKey f = w.File("d/f.txt", FsEntriesWorld::SomeMetadata());
    // The path differs in case from the one created. The lookup still finds the file, and the name
    // comes back as it was stored, not as it was asked for.
    const FsEntry entry = GetEntry("D/F.TXT");
    EXPECT_EQ(entry.fileId, f.fileId);
    EXPECT_EQ(entry.name, "f.txt");
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.creationTime, 11u);
    EXPECT_EQ(entry.updateTime, 22u);
    // The mode carries the file type as well as the permissions: 0100000 marks a regular file and
    // 0644 is rw-r--r--. The root below has 040000 for a directory plus 0755.
    EXPECT_EQ(entry.unixMode, 0100644u);
    EXPECT_EQ(entry.unixUserId, UnixFsPlatformHelper::DefaultOwner().userId);
    EXPECT_EQ(entry.unixGroupId, UnixFsPlatformHelper::DefaultOwner().groupId);

    const FsEntry root = GetEntry("/");
    EXPECT_TRUE(root.isRoot);
    EXPECT_EQ(root.size, 0u);
    EXPECT_EQ(root.updateTime, 0u);
    EXPECT_EQ(root.unixMode, 040755u);

    // The id lookup completes the same way.
    const FsEntry byId =
        w.world.Call(&FileSystem::GetEntryById, FileContext(f.linkId, f.fileId, -1));
    EXPECT_EQ(byId.size, 5u);
    EXPECT_EQ(byId.name, "f.txt");
}

TEST_F(FsLookupTest, AVirtualRootHasTheDefaultsAndALinkIsFollowedOnlyWhenAsked)
{
    const FsManager::EntryKey d = w.Dir("d");
    const FsManager::EntryKey link = w.Link("l", "d");
    // The same path gives two ids: without the flag the link's own, with FollowLink that of the
    // directory it names.
    EXPECT_EQ(GetEntry("l").fileId, link.fileId);
    EXPECT_EQ(GetEntry("l", GetFlags::FollowLink).fileId, d.fileId);

    // A user who holds only a share of d sees a root that no record stores.
    w.Grant({w.ShareOf(d, Full)});
    // The lookup gives the same default mode as for the recorded root in the test above, so a
    // caller does not have to treat the two kinds of root differently.
    const FsEntry root = GetEntry("");
    EXPECT_TRUE(root.isRoot);
    EXPECT_EQ(root.size, 0u);
    EXPECT_EQ(root.unixMode, 040755u);
    EXPECT_EQ(root.unixUserId, UnixFsPlatformHelper::DefaultOwner().userId);
    EXPECT_EQ(root.unixGroupId, UnixFsPlatformHelper::DefaultOwner().groupId);
}

TEST_F(FsLookupTest, AFollowedLinkGivesTheOwnerAndModeOfWhereItLeadsNotItsOwn)
{
    // The mode passed in includes the file type bits, and the path is not followed: setting it on
    // a link changes the link's own record.
    const auto setMode = [&](const std::string& entry, std::uint32_t mode) {
        w.world.Call(&FileSystem::SetUnixMode, boost::filesystem::path(entry), mode);
    };
    w.Dir("d");
    w.Link("to-d", "d");
    w.Link("to-root", "/");
    setMode("d", 040700);
    setMode("/", 040750);
    const struct
    {
        const char* link;
        std::uint32_t target;
    } cases[] = {{"to-d", 040700}, {"to-root", 040750}};
    for (const auto& [link, target] : cases)
    {
        // Runs after the targets got their modes. If setting a mode followed the link, the target
        // would now hold 0120700 and the FollowLink check below would fail for 040700 or 040750.
        setMode(link, 0120700);
        EXPECT_EQ(GetEntry(link).unixMode, 0120700u) << link;
        EXPECT_EQ(GetEntry(link, GetFlags::FollowLink).unixMode, target) << link;
    }
    EXPECT_TRUE(GetEntry("to-root", GetFlags::FollowLink).isRoot);
}

// Another node's entry may arrive before the records of its node: it stays unreadable, and
// nothing is recorded for it here.
TEST_F(FsLookupTest, AnEntryOfAnotherNodeWithoutFileMetadataIsAnInvalidPath)
{
    const FileId foreign(NodeId(77u), 5);
    // Creating through fileSystemManager directly makes the entry record only. The explicit id
    // puts the entry on node 77, so the lookup cannot take it for an unfinished creation of this
    // node.
    const FsManager::EntryKey f = w.Do([&](ProbedFileSystemActor& actor) {
        CreateEntryParams request;
        request.type = FsEntry::Type::File;
        request.name = "bare";
        request.parentId = LinkId(FileId::Root());
        request.explicitId = foreign;
        return actor.fileSystemManager->Create(request);
    });
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] { GetEntry("bare"); }),
              "The path is invalid.");
    EXPECT_THROW(w.world.Call(&FileSystem::GetEntryById, FileContext(f.linkId, f.fileId, -1)),
                 InvalidPathException);
    // Resolving only needs no metadata.
    EXPECT_EQ(GetEntry("bare", GetFlags::ResolvedOnly).fileId, f.fileId);
    // Comes last on purpose: it shows that none of the lookups above recorded metadata for the
    // foreign node. Only the returned flag matters, so no place for the metadata is given.
    EXPECT_FALSE(ActorsTest::Call(w.world.system, w.world.fileStore,
                                  &FileStore::FileNodeManagerBase::GetFileMetadata,
                                  INodeId(foreign), static_cast<FileMetadata*>(nullptr)));
}

// A creation commits the entry, then the file store's record of the new node: a process killed
// in between leaves an entry of this node without data.
TEST_F(FsLookupTest, AnEntryOfThisNodeWhoseCreationWasCutShortIsRecordedAgainAsEmpty)
{
    const FsManager::EntryKey file = w.Make(FsEntry::Type::File, "cut.bin");
    const FsManager::EntryKey dir = w.Make(FsEntry::Type::Directory, "cut");
    // Capturing has to start before the first lookup, because it is the lookup that records the
    // node again and logs the warning.
    const LogCapture log;
    EXPECT_EQ(GetEntry("cut.bin").size, 0u);
    EXPECT_EQ(GetEntry("cut").type, FsEntry::Type::Directory);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "was cut short"));

    // Opening and writing show that the renewed record is usable, not just readable. The text is
    // 25 bytes written at offset 0, so the size goes from 0 to 25, while the ids checked at the
    // end show that the entries were kept and not replaced.
    const FileHandle handle = w.world.Call(&FileSystem::Open, boost::filesystem::path("cut.bin"),
                                           DesiredAccess::Read | DesiredAccess::Write,
                                           FileSystem::LockingOptions{}, false);
    const std::string bytes = "written after the restart";
    w.world.Call(&FileSystem::Write, FileContext(handle), MemRange(bytes.data(), bytes.size()),
                 std::uint64_t{0});
    w.world.Call(&FileSystem::Close, handle);
    EXPECT_EQ(GetEntry("cut.bin").size, bytes.size());
    EXPECT_EQ(GetEntry("cut.bin").fileId, file.fileId);
    EXPECT_EQ(GetEntry("cut").fileId, dir.fileId);
}

TEST_F(FsLookupTest, TheRootPointNamedAnyWayFallsBackToTheRoot)
{
    w.Dir("projects");
    // Only "projects" exists, so this root point does not resolve, which is the condition for the
    // fallback.
    w.Do([](ProbedFileSystemActor& actor) { actor.mountOptions.rootPoint = "Projects/Gone"; });
    // The spellings differ in case, in the leading slash and in a trailing "/." or "//", and each
    // still counts as the root point.
    for (const std::string path :
         {"Projects/Gone", "/projects/gone/.", "PROJECTS/GONE//", "/Projects/Gone"})
    {
        EXPECT_TRUE(GetEntry(path).isRoot) << path;
    }
    // A child of the root point, a sibling and a name that is merely its beginning get no
    // fallback, so the whole path has to match.
    for (const std::string path : {"Projects/Gone/x", "Projects/Other", "Projects/Gon"})
    {
        EXPECT_THROW(GetEntry(path), InvalidPathException) << path;
    }
    // A root point that resolves is the folder itself.
    w.Do([](ProbedFileSystemActor& actor) { actor.mountOptions.rootPoint = "Projects"; });
    EXPECT_FALSE(GetEntry("projects").isRoot);
}

TEST_F(FsLookupTest, ResolvingOnlySkipsTheReadCheckThatCompletionMakes)
{
    const FsManager::EntryKey f = w.File("f");
    // The share covers the whole tree but grants writing only, so a check for reading fails on
    // every entry below it.
    w.Grant({FsEntriesWorld::RootShare(Write)});

    EXPECT_EQ(ThrownMessage<AuthorizationException>([&] { GetEntry("f"); }),
              "Authorization exception.");
    const FsEntry resolved = GetEntry("f", GetFlags::ResolvedOnly);
    EXPECT_EQ(resolved.fileId, f.fileId);
    // The file holds 5 bytes, so a size of 0 and the missing owner show that completion was
    // skipped, not that the file is empty.
    EXPECT_EQ(resolved.size, 0u);
    EXPECT_EQ(resolved.unixUserId, FsEntry::NoUnixId);

    // The internal lookups check nothing either.
    EXPECT_EQ(w.world.Call(&FileSystemInternal::GetEntryId, boost::filesystem::path("F"), false),
              f.fileId);
    EXPECT_EQ(w.world.Call(&FileSystemInternal::GetEntryType, boost::filesystem::path("f"), false),
              FsEntry::Type::File);
}

TEST_F(FsLookupTest, AnUnreadableEntryIsGivenUndecryptedWithItsTypeSizeAndTimes)
{
    const FsManager::EntryKey f = w.File("f");
    w.Grant({FsEntriesWorld::RootShare(Write)});
    const FsEntry entry = w.world.Call(&FileSystemExtended::GetEntryByIdOptionallyDecrypted,
                                       FileContext(f.linkId, f.fileId, -1));
    // With the same rights GetEntry throws an authorization error. This call returns the entry
    // instead and leaves the name empty.
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.type, FsEntry::Type::File);
    EXPECT_EQ(entry.fileId, f.fileId);
    EXPECT_EQ(entry.linkId, f.linkId);
    EXPECT_EQ(entry.snapshotId, -1);
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.creationTime, 11u);
    // Owner and group stay unset here, unlike those of a readable entry, which gets the default
    // owner when none is stored.
    EXPECT_EQ(entry.unixUserId, FsEntry::NoUnixId);
    EXPECT_EQ(entry.unixGroupId, FsEntry::NoUnixId);

    // Other errors are not hidden.
    EXPECT_THROW(w.world.Call(&FileSystemExtended::GetEntryByIdOptionallyDecrypted,
                              FileContext(FileId(NodeId(9u), 99), FileId(NodeId(9u), 99), -1)),
                 InvalidPathException);
}

TEST_F(FsLookupTest, DamagedOwnerAndModeGiveTheDefaultsAndAnUnreadableKeyIsAnInvalidPath)
{
    w.File("f");
    w.Dir("d");
    UsePlatformHelper<FailingPlatformHelper<DataCorruptedException>>();
    // Corrupt owner data costs only the owner and mode: the lookup logs an error, fills in the
    // defaults for the entry's type and succeeds.
    LogCapture log;
    const FsEntry file = GetEntry("f");
    EXPECT_EQ(file.unixMode, 0100644u);
    EXPECT_EQ(file.unixUserId, UnixFsPlatformHelper::DefaultOwner().userId);
    EXPECT_EQ(GetEntry("d").unixMode, 040755u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to read attributes for entry "));

    // The same read now fails with another exception type, and that alone decides the outcome: the
    // whole lookup fails instead of falling back to defaults.
    UsePlatformHelper<FailingPlatformHelper<InvalidKeyException>>();
    EXPECT_THROW(GetEntry("f"), InvalidPathException);
}

TEST_F(FsLookupTest, ExistenceTestsKnowOnlyTheirOwnTypeAndNeverALink)
{
    w.Dir("d");
    w.File("d/f");
    w.Link("link-to-dir", "d");
    w.Link("link-to-file", "d/f");
    // Both expectations are false for a link whatever it leads to, since neither test follows it.
    // A missing path also gives false rather than an exception.
    const struct
    {
        std::string path;
        bool file;
        bool dir;
    } cases[] = {
        {"d/f", true, false},           {"d", false, true},        {"link-to-dir", false, false},
        {"link-to-file", false, false}, {"missing", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(w.world.Call(&FileSystem::FileExists, boost::filesystem::path(c.path)), c.file)
            << c.path;
        EXPECT_EQ(w.world.Call(&FileSystem::DirExists, boost::filesystem::path(c.path)), c.dir)
            << c.path;
    }
}

TEST_F(FsLookupTest, NewEntryRecordsRefuseTakenNamesAndReachedLimits)
{
    w.Dir("d");
    w.File("f");
    // Names clash regardless of case, and the entry already present picks the exception: asking
    // for a file "D" reports the directory "d".
    EXPECT_EQ(ThrownMessage<DirExistsException>([&] { w.Make(FsEntry::Type::File, "D"); }),
              "There is a directory already present.");
    EXPECT_EQ(ThrownMessage<FileExistsException>([&] { w.Make(FsEntry::Type::Directory, "f"); }),
              "There is a file already present.");

    // Sets count and limit to the same number, so the limit counts as reached with 3 of 3 entries
    // and the next creation has to fail.
    w.Do([](ProbedFileSystemActor& actor) {
        actor.fileSystemHelper->SetEntriesCount(3);
        actor.fileSystemHelper->SetMaxFsEntries(3);
    });
    EXPECT_EQ(ThrownMessage<NotEnoughDiskSpaceException>([&] { w.Make(FsEntry::Type::File, "g"); }),
              "The entries limit of the filespace is reached!");
    // The refused creation left no entry behind.
    EXPECT_THROW(GetEntry("g"), InvalidPathException);
}

TEST_F(FsLookupTest, ShareGrantsAndAccessDataReachTheMetadata)
{
    const FsManager::EntryKey d = w.Dir("d");
    const boost::uuids::uuid user = PathManagerTest::PathWorld::User();
    // Asks the metadata itself by link id and uses only the returned flag. The list of principals
    // is dropped after each call.
    const auto sharedTo = [&] {
        return w.Do([&](ProbedFileSystemActor& actor) {
            std::vector<boost::uuids::uuid> principals;
            return actor.pathManager->GetSharedTo(d.linkId, &principals);
        });
    };
    EXPECT_FALSE(sharedTo());
    w.world.Call(&FileSystemControl::ShareGranted, d.fileId, user);
    EXPECT_TRUE(sharedTo());
    // The last argument decides whether the mark goes: with false the entry still counts as shared
    // although its only user was revoked, with true the mark is cleared.
    w.world.Call(&FileSystemControl::ShareRevoked, d.fileId, user, false);
    EXPECT_TRUE(sharedTo());
    w.world.Call(&FileSystemControl::ShareRevoked, d.fileId, user, true);
    EXPECT_FALSE(sharedTo());

    EXPECT_EQ(w.world.Call(&FileSystemControl::GetAccessData, FileId::Root()).key,
              MetadataTest::RootFwdKey());
    EXPECT_EQ(w.world.Call(&FileSystemControl::GetAccessData, d.fileId).key, d.fwdKey);
}

// From version 11 an entry's link id differs from its node's file id, and shares name the node.
TEST(FsShareHintV11Test, SharesAndAccessDataNamingTheNodeReachTheEntryRecord)
{
    // The version is fixed when the world is constructed, so this test cannot use the fixture's
    // world and has to start its own.
    FsEntriesWorld w(FilespaceVersion::V11);
    ASSERT_TRUE(w.Start());
    const FsManager::EntryKey d = w.Dir("d");
    // A precondition of the whole test: with equal ids the checks below would pass even if nobody
    // translated the node's id into the entry's.
    ASSERT_NE(d.linkId, d.fileId);
    const boost::uuids::uuid user = PathManagerTest::PathWorld::User();
    const auto sharedTo = [&] {
        return w.Do([&](ProbedFileSystemActor& actor) {
            std::vector<boost::uuids::uuid> principals;
            return actor.pathManager->GetSharedTo(d.linkId, &principals);
        });
    };
    // The grant names the file id while sharedTo asks by link id, so the mark shows up only if the
    // actor finds the entry that belongs to the node.
    w.world.Call(&FileSystemControl::ShareGranted, d.fileId, user);
    EXPECT_TRUE(sharedTo());
    w.world.Call(&FileSystemControl::ShareRevoked, d.fileId, user, false);
    EXPECT_TRUE(sharedTo());
    w.world.Call(&FileSystemControl::ShareRevoked, d.fileId, user, true);
    EXPECT_FALSE(sharedTo());
    // The root has no record of its own to mark.
    EXPECT_NO_THROW(w.world.Call(&FileSystemControl::ShareGranted, FileId::Root(), user));

    // Access data of the node is the access data of its entry.
    EXPECT_EQ(w.world.Call(&FileSystemControl::GetAccessData, d.fileId).key, d.fwdKey);
    EXPECT_EQ(w.world.Call(&FileSystemControl::GetAccessData, FileId::Root()).key,
              MetadataTest::RootFwdKey());
}

TEST_F(FsLookupTest, ADirectLinkHintFindsTheEntryByIdOrElseByNameUnderItsParent)
{
    const FsManager::EntryKey d = w.Dir("d");
    const FsManager::EntryKey f = w.File("d/f");
    GetEntryHintParams hint;
    hint.parentId = d.fileId;
    hint.entryId = f.fileId;
    hint.entryName = "f";
    EXPECT_EQ(w.world.Call(&FileSystemExtended::GetEntryWithParentIdHint, hint).fileId, f.fileId);

    // The linked entry was replaced by another of the same name.
    hint.entryId = FileId(NodeId(9u), 99);
    // The id now belongs to no entry, so the lookup falls back to "f" under the parent. The result
    // is a completed entry with its size of 5, like one found by path.
    const FsEntry found = w.world.Call(&FileSystemExtended::GetEntryWithParentIdHint, hint);
    EXPECT_EQ(found.fileId, f.fileId);
    EXPECT_EQ(found.size, 5u);
    // Neither the id nor the name finds anything now, and the lookup fails like one for a missing
    // path.
    hint.entryName = "gone";
    EXPECT_THROW(w.world.Call(&FileSystemExtended::GetEntryWithParentIdHint, hint),
                 InvalidPathException);
}

} // namespace FsLookupTestLocal
