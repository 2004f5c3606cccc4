#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsMutationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace FsMoveTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using path = boost::filesystem::path;

const char* const FileThere = "There is a file already present.";
const char* const DirThere = "There is a directory already present.";
const char* const NotEmpty = "The directory is not empty.";
const char* const Invalid = "The path is invalid.";

class FsMoveTest : public testing::Test, public FsMutationTest::MutationRig
{
protected:
    std::string MoveError(const std::string& source, const std::string& destination, bool overwrite)
    {
        return ErrorOf([&] {
            const MoveOutcome outcome =
                w.world.Call(&FileSystem::Move, path(source), path(destination), overwrite);
            EXPECT_EQ(outcome.fileId, IdAt(destination));
        });
    }
};

enum class Kind
{
    None,
    File,
    EmptyDir,
    FullDir,
    Link,
};

// Every source kind onto every destination kind, with and without overwrite. A file replaces
// only a file and a directory only an empty directory, and only with overwrite; a link is
// replaced always. A refused move changes neither end; a replaced entry loses its data and its
// attributes, and the moved directory keeps its child.
TEST_F(FsMoveTest, TheReplacementTable)
{
    struct Case
    {
        Kind source;
        Kind destination;
        bool overwrite;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Kind::File, Kind::None, false, ""},
        {Kind::File, Kind::File, false, FileThere},
        {Kind::File, Kind::File, true, ""},
        {Kind::File, Kind::EmptyDir, true, DirThere},
        {Kind::File, Kind::FullDir, true, DirThere},
        {Kind::File, Kind::Link, false, ""},
        {Kind::FullDir, Kind::None, false, ""},
        {Kind::FullDir, Kind::File, true, FileThere},
        {Kind::FullDir, Kind::EmptyDir, false, DirThere},
        {Kind::FullDir, Kind::EmptyDir, true, ""},
        {Kind::FullDir, Kind::FullDir, false, DirThere},
        {Kind::FullDir, Kind::FullDir, true, NotEmpty},
        {Kind::FullDir, Kind::Link, true, ""},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string folder = "c" + std::to_string(index++);
        SCOPED_TRACE(folder);
        w.Dir(folder);
        const std::string src = folder + "/src";
        const std::string dst = folder + "/dst";
        const FsManager::EntryKey moved = c.source == Kind::File ? w.File(src) : w.Dir(src);
        if (c.source == Kind::FullDir)
        {
            w.File(src + "/kid");
        }
        FsManager::EntryKey there;
        switch (c.destination)
        {
        case Kind::None:
            break;
        case Kind::File:
            there = w.File(dst);
            break;
        case Kind::EmptyDir:
            there = w.Dir(dst);
            break;
        case Kind::FullDir:
            there = w.Dir(dst);
            w.File(dst + "/other");
            break;
        case Kind::Link:
            there = w.Link(dst, src);
            break;
        }
        if (c.destination != Kind::None)
        {
            SetColour(dst);
        }

        EXPECT_EQ(MoveError(src, dst, c.overwrite), c.error);

        const bool done = std::string(c.error).empty();
        EXPECT_EQ(IdAt(dst), done ? moved.fileId : there.fileId);
        EXPECT_EQ(IdAt(src), done ? FileId() : moved.fileId);
        if (c.source == Kind::FullDir)
        {
            EXPECT_TRUE(Exists((done ? dst : src) + "/kid"));
        }
        if (c.destination != Kind::None)
        {
            EXPECT_EQ(HasData(there.fileId), !done);
            EXPECT_EQ(AttributeCount(there.fileId), done ? 0u : 1u);
        }
        if (c.destination == Kind::FullDir)
        {
            EXPECT_TRUE(Exists(dst + "/other"));
        }
        EXPECT_TRUE(HasData(moved.fileId));
    }
    // No entry in the way was shared: no grant was touched.
    EXPECT_TRUE(Revoked().empty());
}

TEST_F(FsMoveTest, TheRootAndMovesIntoTheOwnSubtreeAreRefusedUnchanged)
{
    const FsManager::EntryKey d = w.Dir("d");
    w.Dir("d/sub");
    // The root is refused before any permission check.
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Read})});
    EXPECT_EQ(MoveError("", "x", false), Invalid);
    w.Grant({FsEntriesWorld::RootShare(Permissions{Permissions::Full})});
    EXPECT_EQ(MoveError("/", "x", true), Invalid);

    EXPECT_EQ(MoveError("d", "d/sub/d", false), Invalid);
    EXPECT_EQ(MoveError("d", "d/x", true), Invalid);
    EXPECT_EQ(IdAt("d"), d.fileId);
    EXPECT_TRUE(Exists("d/sub"));
    EXPECT_FALSE(Exists("d/sub/d"));
}

TEST_F(FsMoveTest, ADestinationBelowAFileIsNotADirectoryAndNothingMoves)
{
    const FsManager::EntryKey f = w.File("f");
    w.File("g");
    for (const auto& [source, destination] :
         {std::pair<std::string, std::string>{"f", "f/z"}, {"g", "f/z"}})
    {
        EXPECT_EQ(MoveError(source, destination, false), "This is not a directory.")
            << source << " -> " << destination;
    }
    EXPECT_EQ(IdAt("f"), f.fileId);
    EXPECT_TRUE(Exists("g"));
}

TEST_F(FsMoveTest, ARenameOntoItselfOrInOtherLetterCaseKeepsTheEntry)
{
    const FsManager::EntryKey f = w.File("f.txt");
    EXPECT_EQ(MoveError("f.txt", "f.txt", false), "");
    EXPECT_EQ(MoveError("f.txt", "F.TXT", false), "");
    EXPECT_EQ(IdAt("f.txt"), f.fileId);
    EXPECT_EQ(w.Do([](ProbedFileSystemActor& actor) {
        return actor.pathManager->GetEntry("f.txt", QueryPathFlags::Type{0}).name;
    }),
              "F.TXT");
    EXPECT_TRUE(HasData(f.fileId));

    // Paths are taken as the lookups take them: a trailing "/" or "/." changes nothing.
    const FsManager::EntryKey d = w.Dir("d");
    EXPECT_EQ(MoveError("/d/", "e/.", false), "");
    EXPECT_EQ(IdAt("e"), d.fileId);
    EXPECT_FALSE(Exists("d"));
}

// A new name is checked, a kept one (moved to another directory) is not; permissions are checked
// before anything moves.
TEST_F(FsMoveTest, NamesAndPermissionsAreCheckedBeforeAnythingMoves)
{
    w.Dir("d");
    w.Dir("e");
    const FsManager::EntryKey f = w.File("d/a|b");
    w.Do([](ProbedFileSystemActor& actor) {
        actor.fileSystemHelper->SetForbidSpecialCharacters(true);
    });
    EXPECT_EQ(MoveError("d/a|b", "d/c|d", false), Invalid);
    EXPECT_EQ(MoveError("d/a|b", "d/..", false), Invalid);
    EXPECT_EQ(MoveError("d/a|b", "e/a|b", false), "");
    EXPECT_EQ(IdAt("e/a|b"), f.fileId);

    // Read is needed on the source, read and write on its directory.
    for (const std::uint8_t granted : {Permissions::Read, Permissions::Write})
    {
        w.Grant({FsEntriesWorld::RootShare(Permissions{granted})});
        EXPECT_EQ(MoveError("e/a|b", "e/g", false), "Authorization exception.");
        EXPECT_EQ(MoveError("e/a|b", "d/a|b", false), "Authorization exception.");
    }
    EXPECT_EQ(IdAt("e/a|b"), f.fileId);
    EXPECT_FALSE(Exists("e/g"));
    EXPECT_FALSE(Exists("d/a|b"));
}

// A directory reached through a link is the link's target: the moved entry must land in it (and
// leave it), never be filed below the link itself, where no lookup would find it.
TEST_F(FsMoveTest, ADirectoryReachedThroughALinkIsItsTarget)
{
    w.Dir("real");
    w.Link("via", "real");
    const FsManager::EntryKey f = w.File("f");

    EXPECT_EQ(MoveError("f", "via/f", false), "");
    EXPECT_EQ(IdAt("real/f"), f.fileId);
    EXPECT_EQ(MoveError("via/f", "g", false), "");
    EXPECT_EQ(IdAt("g"), f.fileId);
    EXPECT_FALSE(Exists("real/f"));
}

// The destination directory is locked for a name with a locking extension, and given back also
// when the move fails; a refused lock changes nothing.
TEST_F(FsMoveTest, ALockingExtensionLocksTheDestinationDirectory)
{
    const FsManager::EntryKey d = w.Dir("d");
    const FsManager::EntryKey e = w.Dir("e");
    const FsManager::EntryKey f = w.File("d/a.txt");
    w.File("e/taken.indd");

    EXPECT_EQ(MoveError("d/a.txt", "e/a.indd", false), "");
    EXPECT_EQ(LockCalls(),
              (std::vector<std::string>{Acquired(e.fileId, "8x100"), Released(e.fileId)}));

    w.world.lockingLog->calls.clear();
    EXPECT_EQ(MoveError("e/a.indd", "e/taken.indd", false), FileThere);
    EXPECT_EQ(LockCalls(),
              (std::vector<std::string>{Acquired(e.fileId, "8x100"), Released(e.fileId)}));

    w.world.lockingLog->calls.clear();
    w.world.lockingLog->answer = false;
    EXPECT_EQ(MoveError("e/a.indd", "d/b.indd", false), "Locking exception.");
    EXPECT_EQ(LockCalls(), std::vector<std::string>{Acquired(d.fileId, "8x100")});
    EXPECT_EQ(IdAt("e/a.indd"), f.fileId);
    EXPECT_FALSE(Exists("d/b.indd"));

    // A lock that cannot be given back is logged; the move stands.
    w.world.lockingLog->answer = true;
    w.world.lockingLog->failing.insert("ReleaseClientLockExclusive");
    LogCapture capture;
    EXPECT_EQ(MoveError("e/a.indd", "d/b.indd", false), "");
    EXPECT_EQ(IdAt("d/b.indd"), f.fileId);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Giving back after Move failed"));
}

// A failure after the entry to be replaced was accepted (here the metadata commit) leaves both
// ends as they were: the replaced entry keeps its link, data, attributes and grants.
TEST_F(FsMoveTest, AFailedMoveOntoAnEntryLeavesBothEntries)
{
    const FsManager::EntryKey a = w.File("a");
    const FsManager::EntryKey b = w.File("b");
    SetColour("b");
    Share(b);

    FailCommits(true);
    EXPECT_EQ(MoveError("a", "b", true), "Commit refused");
    FailCommits(false);

    EXPECT_EQ(IdAt("a"), a.fileId);
    EXPECT_EQ(IdAt("b"), b.fileId);
    EXPECT_TRUE(HasData(b.fileId));
    EXPECT_EQ(AttributeCount(b.fileId), 1u);
    EXPECT_TRUE(Revoked().empty());

    // Once the fault is gone the same move goes through and frees the replaced entry.
    EXPECT_EQ(MoveError("a", "b", true), "");
    EXPECT_EQ(IdAt("b"), a.fileId);
    EXPECT_FALSE(Exists("a"));
    EXPECT_FALSE(HasData(b.fileId));
    ASSERT_EQ(Revoked().size(), 1u);
    EXPECT_EQ(Revoked()[0].first, b.fileId);
}

// A shared entry in the way cannot be replaced without a user session to revoke its grants:
// refused before anything changes. Once the move is committed, a failure to free the replaced
// entry's data is logged and the move stands.
TEST_F(FsMoveTest, TheReplacedEntryIsCheckedBeforeAndFreedAfterTheCommit)
{
    const FsManager::EntryKey a = w.File("a");
    const FsManager::EntryKey b = w.File("b");
    Share(b);
    w.Do([](ProbedFileSystemActor& actor) { actor.userSession = nullptr; });
    EXPECT_EQ(MoveError("a", "b", true), "ActorStoppedException");
    EXPECT_EQ(IdAt("b"), b.fileId);
    EXPECT_EQ(IdAt("a"), a.fileId);
    w.Do([&](ProbedFileSystemActor& actor) { actor.userSession = w.world.userSession; });

    w.world.log->failing.insert("FileStore.Delete");
    LogCapture capture;
    EXPECT_EQ(MoveError("a", "b", true), "");
    EXPECT_EQ(IdAt("b"), a.fileId);
    EXPECT_TRUE(HasData(b.fileId));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "deleting its data failed"));
    EXPECT_EQ(Revoked().size(), 1u);
}

} // namespace FsMoveTestLocal
