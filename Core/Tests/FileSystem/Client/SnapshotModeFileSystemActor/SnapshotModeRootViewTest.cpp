// The root-only view that a single-snapshot mount shows while its snapshot is not synchronised:
// an empty root directory under every spelling of the root, and nothing below it.

#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeWorld.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SnapshotModeRootViewTestLocal {

using path = boost::filesystem::path;

// Each test gets its own world, so no test sees the child log or the notifications of another.
class SnapshotModeRootViewTest : public testing::Test
{
protected:
    // Only synced is overridden and listed keeps its default of true: the store does report
    // snapshot 7, but as not yet synchronised. That keeps the actor in the root-only view until a
    // test calls Notify with a synced entry.
    SnapshotModeWorld world{SnapshotMode::singleSnapshot, {.synced = false}};
};

} // namespace SnapshotModeRootViewTestLocal

using namespace SnapshotModeRootViewTestLocal;

TEST_F(SnapshotModeRootViewTest, EverySpellingOfTheRootIsAnEmptyDirectory)
{
    for (const char* spelling : {"", "/", "//", "/."})
    {
        // The quotes make the empty spelling visible in a failure message, where it would
        // otherwise print as nothing.
        SCOPED_TRACE(std::string("'") + spelling + "'");
        const path root(spelling);
        EXPECT_TRUE(world.Call(0, &FileSystem::DirExists, root));
        EXPECT_FALSE(world.Call(0, &FileSystem::FileExists, root));
        EXPECT_TRUE(world.Call(0, &FileSystem::ReadDir, root).empty());
        EXPECT_TRUE(world.Call(0, &FileSystem::IsDirEmpty, root));
        EXPECT_EQ(world.Call(0, &FileSystemInternal::GetEntryType, root, false),
                  FsEntry::Type::Directory);
        // An empty Tuple starts from the beginning and 10 leaves room for entries, so an empty
        // page means there are none. The empty cursor says that no further page follows.
        const ReadDirResult page =
            world.Call(0, &FileSystem::ReadDirPartial, root, Tuple(), std::uint64_t{10});
        EXPECT_TRUE(page.entries.empty());
        EXPECT_TRUE(page.cursor.IsEmpty());
        EXPECT_TRUE(world.Call(0, &FileSystem::GetEntry, root, GetFlags::Type{}).fileId.IsRoot());
    }
    // These resemble the root spellings, with a trailing dot, doubled slashes or no leading slash,
    // but still name an entry. Existence checks answer false for them, while calls that need the
    // entry throw.
    for (const char* below : {"/a", "a", "/a/.", "//a//"})
    {
        SCOPED_TRACE(below);
        EXPECT_FALSE(world.Call(0, &FileSystem::DirExists, path(below)));
        EXPECT_THROW(world.Call(0, &FileSystem::ReadDir, path(below)), InvalidPathException);
        EXPECT_THROW(world.Call(0, &FileSystem::GetEntry, path(below), GetFlags::Type{}),
                     InvalidPathException);
    }
    EXPECT_TRUE(world.childLog->entries.empty());
}

TEST_F(SnapshotModeRootViewTest, TheRootEntryIsADirectoryOfTheProcessOwner)
{
    const FsEntry byPath = world.Call(0, &FileSystem::GetEntry, path("/"), GetFlags::Type{});
    const FsEntry byId =
        world.Call(0, &FileSystem::GetEntryById, FileContext(FileId::Root(), FileId::Root(), 7));
    for (const FsEntry& entry : {byPath, byId})
    {
        EXPECT_EQ(entry.fileId, FileId::Root());
        EXPECT_EQ(entry.linkId, FileId::Root());
        EXPECT_EQ(entry.type, FsEntry::Type::Directory);
        // The root's entry carries -1 even when it is looked up with snapshot 7 in the context;
        // the opened root handle, in contrast, carries 7.
        EXPECT_EQ(entry.snapshotId, -1);
        // In octal this is 40755: the directory type bit (16384) plus permissions 0755 (493).
        EXPECT_EQ(entry.unixMode, 16877u);
        // The actor runs inside the test process, so the expectation holds for whichever user runs
        // the test.
        EXPECT_EQ(entry.unixUserId, static_cast<std::uint32_t>(getuid()));
        EXPECT_EQ(entry.unixGroupId, static_cast<std::uint32_t>(getgid()));
        EXPECT_EQ(entry.size, 0u);
        EXPECT_TRUE(entry.name.empty());
    }
}

TEST_F(SnapshotModeRootViewTest, TheRootHandleTakesTheNextHandleNumberAndTheServedSnapshot)
{
    // Asking for a number uses it up, so the Open that follows must get the next one: if this
    // yields 41, the handle has 42. No other handle number may be drawn between the two lines.
    const std::uint64_t previous = NextFileHandleNumber();
    const FileHandle handle = world.Call(0, &FileSystem::Open, path("/"), DesiredAccess::Read,
                                         FileSystem::LockingOptions(), false);
    EXPECT_EQ(handle.handleNumber, previous + 1);
    EXPECT_EQ(handle.snapshotId, 7);
    EXPECT_EQ(handle.fileId, FileId::Root());
    EXPECT_EQ(handle.linkId, FileId::Root());
    EXPECT_EQ(handle.type, FsEntry::Type::Directory);
    EXPECT_THROW(world.Call(0, &FileSystem::Open, path("/a"), DesiredAccess::Read,
                            FileSystem::LockingOptions(), false),
                 InvalidPathException);
    EXPECT_TRUE(world.childLog->entries.empty());
}

TEST_F(SnapshotModeRootViewTest, AttributesAreAbsentAndTheRootPathNeedsNoChild)
{
    MutableBuffer value;
    const GetAttrOutcome outcome =
        world.Call(0, &FileSystem::GetAttribute, path("/"), GetAttrParams(), &value);
    EXPECT_FALSE(outcome.found);
    // An absent attribute leaves the default id in the outcome, not the root's id.
    EXPECT_EQ(outcome.fileId, FileId());
    EXPECT_TRUE(world.Call(0, &FileSystem::ListAttributes, path("/")).empty());
    EXPECT_TRUE(world.Call(0, &FileSystemExtended::GetEntryPath, FileId::Root(), 7u).empty());
    EXPECT_TRUE(world.childLog->entries.empty());

    // Available, the root's path is still answered without the child.
    world.Notify(SnapshotModeWorld::Entry(7, true));
    EXPECT_TRUE(world.Call(0, &FileSystemExtended::GetEntryPath, FileId::Root(), 7u).empty());
    EXPECT_TRUE(world.childLog->entries.empty());
}
