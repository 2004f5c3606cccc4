#include "FileSystem/Client/PendingConflictedCopies.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PendingConflictedCopiesTestLocal {
namespace {

using Copy = PendingConflictedCopies::Copy;

Copy Pending(std::uint64_t first)
{
    return {FileId(NodeId(9), first), FileId(NodeId(9), first + 1), FileId(NodeId(9), first + 2)};
}

class PendingConflictedCopiesTest : public ::testing::Test
{
protected:
    ScratchFolder folder;
    const std::filesystem::path file = folder.Path() / PendingConflictedCopies::FileName;
};

// Every change is on the disk before the call returns, as the next start finds it; the file goes
// once nothing is pending.
TEST_F(PendingConflictedCopiesTest, WhatIsPendingIsWhatTheNextStartFinds)
{
    EXPECT_TRUE(PendingConflictedCopies(file).All().empty());
    {
        PendingConflictedCopies copies(file);
        copies.Add(Pending(10));
        copies.Add(Pending(20));
    }
    {
        PendingConflictedCopies copies(file);
        EXPECT_EQ(copies.All(), (std::vector<Copy>{Pending(10), Pending(20)}));
        copies.Remove(Pending(10).source);
        copies.Remove(Pending(99).source);
    }
    EXPECT_EQ(PendingConflictedCopies(file).All(), (std::vector<Copy>{Pending(20)}));
    PendingConflictedCopies(file).Remove(Pending(20).source);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A line that is no copy is named and written back with every change: the source it meant may
// hold objects nothing else keeps. A file that cannot be read is an error naming it; one that
// cannot be written leaves the copy out, as the resolution that asked then marks its loser.
TEST_F(PendingConflictedCopiesTest, BadLinesAndFilesAreSaidAndLoseNothing)
{
    std::ofstream(file) << "9:1 9:2 9:3\ngarbage\n9:4 9:5\n9:6 9:7 9:8 9:9\n9:x 9:2 9:3\n";
    {
        PendingConflictedCopies copies(file);
        EXPECT_EQ(copies.All(), (std::vector<Copy>{Pending(1)}));
        EXPECT_EQ(copies.Unreadable(),
                  (std::vector<std::string>{"line 2: garbage", "line 3: 9:4 9:5",
                                            "line 4: 9:6 9:7 9:8 9:9", "line 5: 9:x 9:2 9:3"}));
        copies.Remove(Pending(1).source);
    }
    EXPECT_EQ(ReadTextFile(file), "garbage\n9:4 9:5\n9:6 9:7 9:8 9:9\n9:x 9:2 9:3\n");

    PendingConflictedCopies unwritable(folder.Path() / "gone" / PendingConflictedCopies::FileName);
    EXPECT_THROW(unwritable.Add(Pending(1)), IoException);
    EXPECT_TRUE(unwritable.All().empty());

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    try
    {
        PendingConflictedCopies unreadable(file);
        ADD_FAILURE() << "a folder read as the file";
    }
    catch (const IoException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Cannot read"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace PendingConflictedCopiesTestLocal
