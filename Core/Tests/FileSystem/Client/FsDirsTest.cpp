/*
 * Checks paged and whole directory listings, the emptiness query, and the making and removal of
 * directories, by calling a running file system actor. The fixture starts that actor with full
 * rights on the root; tests then build a small tree through the world helper, call the public
 * routes and compare results, exception types and log lines. Some tests also run code inside the
 * actor to change its options or read its tree directly. Grants replace one another, so a test
 * that narrows them has to restore them before it needs wider rights again.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace FsDirsTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using Names = std::vector<std::string>;
using path = boost::filesystem::path;

const Permissions Full{Permissions::Full};
const Permissions Write{Permissions::Write};

// Sorting makes the comparison independent of listing order. Duplicates are kept, so an entry
// returned twice makes the result differ from the expected names, just as a missing one does.
Names SortedNames(const std::vector<FsEntry>& entries)
{
    Names names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The actor with the helper that makes metadata records opened to the tests.
class DirsActor : public ProbedFileSystemActor
{
public:
    using FileSystemActor::nodeKvHelper;
    using ProbedFileSystemActor::ProbedFileSystemActor;
};

// The test framework builds a new fixture for each test, so grants, mount options, locking
// extensions and logged calls changed in one test do not reach the next.
class FsDirsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The share has to be in the options before the start below, so that the actor begins with
        // full rights on the root.
        w.world.options.shares = {FsEntriesWorld::RootShare(Full)};
        // The actor must be started as DirsActor, because Listed casts to that type and the
        // reference cast would throw for another one. A failed assertion here keeps the test body
        // from running.
        ASSERT_TRUE(w.world.Start<DirsActor>());
    }

    // The entry's file metadata record in the metadata store, as the file store of a filespace
    // writes it, so that the listing reads size and times from the store rather than asking the
    // file store.
    FsManager::EntryKey Listed(const FsManager::EntryKey& key)
    {
        // The write runs inside the actor, where its batch and metadata helper are at hand. The
        // record is keyed by the file id, not by the path, so the entry must already exist.
        w.Do([&](ProbedFileSystemActor& actor) {
            auto& self = dynamic_cast<DirsActor&>(actor);
            const std::shared_ptr<TupleWriteBatch> batch = self.CreateWriteBatch();
            batch->Put(NodeKvHelper::MetaBase::MakeGlobalMetadataKey(key.fileId),
                       self.nodeKvHelper->GetMetaHelper().MakeMetadataValue(
                           FsEntriesWorld::SomeMetadata()));
            self.Commit(batch);
        });
        // Handing the key back lets a call wrap the creation of an entry, as in
        // Listed(w.File("d/f")).
        return key;
    }

    // An empty cursor starts at the beginning; to continue, pass the cursor of the previous page
    // with the same directory.
    ReadDirResult Page(const path& dirPath, const Tuple& cursor, std::uint64_t maxKeys)
    {
        return w.world.Call(&FileSystem::ReadDirPartial, dirPath, cursor, maxKeys);
    }

    FsEntriesWorld w;
};

TEST_F(FsDirsTest, PagesFollowTheCursorUntilTheListingIsComplete)
{
    w.Dir("d");
    const Names expected = {"a", "b", "c", "d", "e"};
    for (const std::string& name : expected)
    {
        Listed(w.File("d/" + name));
    }
    Listed(w.Dir("d/sub"));

    // Pages of two: each page at most two, the cursor empty only after the last, every entry
    // exactly once.
    std::vector<FsEntry> seen;
    Tuple cursor;
    // Six entries in pages of two fill three pages. The bound in the loop lets nine pages pass and
    // fails on the tenth, so a cursor that never becomes empty ends the test instead of hanging
    // it.
    int pages = 0;
    do
    {
        ReadDirResult page = Page("d", cursor, 2);
        EXPECT_LE(page.entries.size(), 2u);
        seen.insert(seen.end(), page.entries.begin(), page.entries.end());
        cursor = page.cursor;
        ASSERT_LT(++pages, 10);
    } while (!cursor.IsEmpty());
    // Appending keeps the list sorted, since "sub" comes after "e"; the comparisons with
    // SortedNames depend on that.
    Names all = expected;
    all.push_back("sub");
    EXPECT_EQ(SortedNames(seen), all);

    // The whole directory in one call, and a page as large as the directory needs no second.
    EXPECT_EQ(SortedNames(w.world.Call(&FileSystem::ReadDir, path("d"))), all);
    // The other case and the extra slashes must lead to the same directory as "d". The limit of
    // 100 is well above its six entries.
    const ReadDirResult whole = Page("/D/", Tuple(), 100);
    EXPECT_EQ(SortedNames(whole.entries), all);
    EXPECT_TRUE(whole.cursor.IsEmpty());
}

TEST_F(FsDirsTest, ListingsRefuseWhatTheyCannotReadAndLogTheirBounds)
{
    w.Dir("d");
    Listed(w.File("d/f"));
    Listed(w.File("d/g"));
    {
        // Debug level is needed because the listing logs its bounds there. The inner block ends
        // the capture before the refusals below.
        LogCapture capture("", LogLevel::Debug);
        const ReadDirResult first = Page("d", Tuple(), 1);
        Page("d", first.cursor, 1);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, "Enter ReadDir dirPath=\"d\" cursor=0 maxKeys=1"));
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Exit ReadDir dirPath=\"d\" entries=1"));
        // With an empty cursor the second call would have been a fresh start, logged as cursor=0,
        // so the line with cursor=1 is expected only when the first page returned one.
        if (!first.cursor.IsEmpty())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                         "Enter ReadDir dirPath=\"d\" cursor=1 maxKeys=1"));
        }
    }

    // A missing directory, a file, and a page of nothing are refused.
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] { Page("gone", Tuple(), 5); }),
              "The path is invalid.");
    // The directory exists and is readable at this point, so the refusal comes from the page size
    // of zero alone.
    EXPECT_THROW(Page("d", Tuple(), 0), InvalidArgumentException);

    // Without the read permission nothing is listed.
    w.Grant({FsEntriesWorld::RootShare(Write)});
    // The new grant holds write without read. The path still resolves, so the error must be about
    // authorization and not about the path.
    EXPECT_EQ(ThrownMessage<AuthorizationException>([&] { Page("d", Tuple(), 5); }),
              "Authorization exception.");
    EXPECT_THROW(w.world.Call(&FileSystem::ReadDir, path("d")), AuthorizationException);
    EXPECT_THROW(w.world.Call(&FileSystem::IsDirEmpty, path("d")), AuthorizationException);
}

// The parent "projects" exists and "Gone" does not, so the root point fails to resolve at its last
// component. Listing exactly that path gives an empty, finished page instead of an error.
TEST_F(FsDirsTest, TheRootPointListsAsEmptyWhileItDoesNotResolve)
{
    w.Dir("projects");
    w.Do([](ProbedFileSystemActor& actor) { actor.mountOptions.rootPoint = "Projects/Gone"; });
    // These spellings differ from the configured root point in case, outer slashes or a trailing
    // dot, and all have to be recognised as the same path.
    for (const std::string dirPath :
         {"Projects/Gone", "/projects/gone/.", "PROJECTS/GONE/", "/Projects/Gone"})
    {
        const ReadDirResult page = Page(dirPath, Tuple(), 5);
        EXPECT_TRUE(page.entries.empty()) << dirPath;
        EXPECT_TRUE(page.cursor.IsEmpty()) << dirPath;
    }
    // A path below the root point, a sibling and a shortened name still fail. "Projects/Gon" shows
    // that a mere string prefix does not count as a match.
    for (const std::string dirPath : {"Projects/Gone/x", "Projects/Other", "Projects/Gon"})
    {
        EXPECT_THROW(Page(dirPath, Tuple(), 5), InvalidPathException) << dirPath;
    }
    // Without a root point every unresolved path fails.
    w.Do([](ProbedFileSystemActor& actor) { actor.mountOptions.rootPoint.clear(); });
    EXPECT_THROW(Page("Projects/Gone", Tuple(), 5), InvalidPathException);
}

TEST_F(FsDirsTest, ARestrictedViewIsListedInOnePageWithItsMetadata)
{
    const FsManager::EntryKey s1 = w.Dir("s1");
    const FsManager::EntryKey s2 = w.Dir("s2");
    // A share whose directory the file store does not know cannot be completed: left out.
    const FsManager::EntryKey bare = w.Make(FsEntry::Type::Directory, "bare");
    Listed(w.File("s1/inside"));
    w.Grant({w.ShareOf(s1, Full), w.ShareOf(s2, Full), w.ShareOf(bare, Full)});

    // The grants cover three directories but not the root, so the root shows just the shares. Two
    // entries come back although the limit is one, and the cursor is empty: this view is not cut
    // into pages.
    const ReadDirResult page = Page("", Tuple(), 1);
    EXPECT_EQ(SortedNames(page.entries), (Names{"s1", "s2"}));
    EXPECT_TRUE(page.cursor.IsEmpty());
    for (const FsEntry& entry : page.entries)
    {
        EXPECT_EQ(entry.size, FsEntriesWorld::SomeMetadata().size);
        EXPECT_EQ(entry.updateTime, FsEntriesWorld::SomeMetadata().updateTime);
        EXPECT_NE(entry.unixMode, 0u);
    }
    // A shared folder itself is an ordinary directory: paged by the manager.
    const ReadDirResult inside = Page("s1", Tuple(), 1);
    EXPECT_EQ(SortedNames(inside.entries), (Names{"inside"}));
}

TEST_F(FsDirsTest, IsDirEmptyAnswersForDirectoriesOnly)
{
    w.Dir("empty");
    w.Dir("full");
    w.File("full/f");
    w.Link("link", "full");
    EXPECT_TRUE(w.world.Call(&FileSystem::IsDirEmpty, path("empty")));
    EXPECT_FALSE(w.world.Call(&FileSystem::IsDirEmpty, path("FULL")));
    // The link points to a directory and is refused all the same, so the query looks at the link
    // itself and does not follow it.
    for (const std::string entryPath : {"full/f", "link"})
    {
        EXPECT_EQ(ThrownMessage<NotDirException>(
                      [&] { w.world.Call(&FileSystem::IsDirEmpty, path(entryPath)); }),
                  "This is not a directory.")
            << entryPath;
    }
    EXPECT_THROW(w.world.Call(&FileSystem::IsDirEmpty, path("gone")), InvalidPathException);
}

TEST_F(FsDirsTest, WalkListingsOfAnEmptyDirectoryAndOfLockableSiblings)
{
    // The empty directory is listed by three routes here, which must happen before lone.indd is
    // put into it further down.
    const FsManager::EntryKey empty = w.Dir("empty");
    EXPECT_TRUE(w.world
                    .Call(&FileSystemInternal::ReadDirForPrefetch, empty.fileId, std::uint32_t{0},
                          std::uint32_t{0})
                    .empty());
    EXPECT_TRUE(w.Do([](ProbedFileSystemActor& actor) { return actor.ListDir("empty"); }).empty());
    EXPECT_TRUE(w.world.Call(&FileSystem::ReadDir, path("empty")).empty());
    // A path that does not resolve walks nothing and raises nothing.
    EXPECT_TRUE(w.Do([](ProbedFileSystemActor& actor) { return actor.ListDir("gone"); }).empty());

    w.Dir("d");
    const FsManager::EntryKey self = w.File("d/self.indd");
    const FsManager::EntryKey report = w.File("d/Report.INDD");
    w.File("d/README");
    w.File("d/indd");
    w.Do(
        [](ProbedFileSystemActor& actor) { actor.lockingExtensions.SetExtensions("indd", false); });
    // Report.INDD matches whatever its case. The file asked about is left out, README has no
    // extension, and a file named just "indd" has that as its name, not as its extension.
    EXPECT_EQ(w.world.Call(&FileSystemInternal::ListLockableSiblings, self.fileId),
              (std::vector<FileId>{report.fileId}));
    // The directory d holds lockable files, but siblings are looked for in the file's own
    // directory, where this one is alone.
    const FsManager::EntryKey lone = w.File("empty/lone.indd");
    EXPECT_TRUE(w.world.Call(&FileSystemInternal::ListLockableSiblings, lone.fileId).empty());
}

TEST_F(FsDirsTest, CreateDirMakesADirectoryOrRefusesWithoutChangingTheTree)
{
    const FileHandle made = w.world.Call(&FileSystem::CreateDir, path("made"));
    EXPECT_EQ(made.type, FsEntry::Type::Directory);
    EXPECT_EQ(made.snapshotId, -1);
    const FsEntry entry = w.world.Call(&FileSystem::GetEntry, path("MADE"), GetFlags::Type{0});
    EXPECT_EQ(entry.fileId, made.fileId);
    EXPECT_EQ(entry.type, FsEntry::Type::Directory);
    EXPECT_TRUE(w.world.Call(&FileSystem::IsDirEmpty, path("made")));
    EXPECT_EQ(w.world.Call(&FileSystem::CreateDir, path("made/inner")).type,
              FsEntry::Type::Directory);

    w.File("file");
    const auto names = [&] {
        return w.Do([](ProbedFileSystemActor& actor) {
            Names listed = actor.ListDir("");
            std::sort(listed.begin(), listed.end());
            return listed;
        });
    };
    // Taken once "made" and "file" exist, so the final comparison shows that neither the refusals
    // nor the unauthorized attempt added or removed a name in the root.
    const Names before = names();
    // Turns the exception type into a word so the cases fit in a table. An exception of an
    // unrelated type is not caught and fails the test; "made" means the call unexpectedly
    // succeeded.
    const auto refusal = [&](const std::string& dirPath) -> std::string {
        try
        {
            w.world.Call(&FileSystem::CreateDir, path(dirPath));
        }
        catch (const DirExistsException&)
        {
            return "dir exists";
        }
        catch (const FileExistsException&)
        {
            return "file exists";
        }
        catch (const NotDirException&)
        {
            return "not a dir";
        }
        catch (const InvalidPathException&)
        {
            return "invalid";
        }
        return "made";
    };
    // Existing names collide regardless of case. A parent that is a file is told apart from a
    // parent that is missing, and a path ending in a dot component is invalid even where its
    // directory exists.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Made", "dir exists"},  {"FILE", "file exists"}, {"file/sub", "not a dir"},
        {"gone/sub", "invalid"}, {"..", "invalid"},       {"made/.", "invalid"},
    };
    for (const auto& [dirPath, expected] : cases)
    {
        EXPECT_EQ(refusal(dirPath), expected) << dirPath;
    }
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    EXPECT_EQ(ThrownMessage<AuthorizationException>(
                  [&] { w.world.Call(&FileSystem::CreateDir, path("new")); }),
              "Authorization exception.");
    w.Grant({FsEntriesWorld::RootShare(Full)});
    EXPECT_EQ(names(), before);
}

TEST_F(FsDirsTest, DeleteDirRemovesOnlyAnEmptyDirectory)
{
    const FsManager::EntryKey empty = w.Dir("empty");
    w.Dir("full");
    w.File("full/f");
    w.File("file");
    w.Link("link", "empty");

    // Not a directory: refused before the parent's write permission is even looked at.
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    for (const std::string entryPath : {"file", "link"})
    {
        EXPECT_EQ(ThrownMessage<NotDirException>(
                      [&] { w.world.Call(&FileSystem::DeleteDir, path(entryPath)); }),
                  "This is not a directory.")
            << entryPath;
    }
    // Under the same read-only grant a real directory gets past the type check and fails on
    // permission, which together with the loop above proves the order of the two checks.
    EXPECT_THROW(w.world.Call(&FileSystem::DeleteDir, path("empty")), AuthorizationException);
    w.Grant({FsEntriesWorld::RootShare(Full)});

    EXPECT_THROW(w.world.Call(&FileSystem::DeleteDir, path("full")), DirNotEmptyException);
    EXPECT_THROW(w.world.Call(&FileSystem::DeleteDir, path("gone")), InvalidPathException);
    // The refused removal must leave the directory and its file in place.
    EXPECT_FALSE(w.world.Call(&FileSystem::IsDirEmpty, path("full")));
    EXPECT_EQ(w.world.Call(&FileSystem::GetEntry, path("full/f"), GetFlags::Type{0}).name, "f");

    // Cleared so that the check at the end sees just the lock calls made from here on.
    w.world.lockingLog->calls.clear();
    EXPECT_EQ(w.world.Call(&FileSystem::DeleteDir, path("EMPTY")).fileId, empty.fileId);
    EXPECT_THROW(w.world.Call(&FileSystem::GetEntry, path("empty"), GetFlags::Type{0}),
                 InvalidPathException);
    // The link to the removed directory stays in the listing: removing a target does not touch
    // links that point to it.
    EXPECT_EQ(w.Do([](ProbedFileSystemActor& actor) {
        Names listed = actor.ListDir("");
        std::sort(listed.begin(), listed.end());
        return listed;
    }),
              (Names{"file", "full", "link"}));
    // No file lock is taken or given back for a directory.
    EXPECT_TRUE(w.world.lockingLog->calls.empty());
}

} // namespace FsDirsTestLocal
