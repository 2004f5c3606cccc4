#include "FileSystem/Locking/LostWriteLocks.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LostWriteLocksTestLocal {
namespace {

FileId File(std::uint64_t counter)
{
    return FileId(NodeId(9), counter);
}

class LostWriteLocksTest : public ::testing::Test
{
protected:
    ScratchFolder folder;
    const std::filesystem::path file = folder.Path() / LostWriteLocks::FileName;
};

// Every change is on the disk before the call returns, as the next reader finds it; the file
// goes once it holds nothing, so the folder reads as one that never lost a lock.
TEST_F(LostWriteLocksTest, WhatIsKeptIsWhatTheNextReaderFinds)
{
    EXPECT_FALSE(LostWriteLocks(file).Contains(File(1)));
    {
        LostWriteLocks locks(file);
        locks.Add({File(1), File(2)});
        locks.Add({File(2)});
    }
    {
        LostWriteLocks locks(file);
        EXPECT_TRUE(locks.Contains(File(1)));
        EXPECT_TRUE(locks.Contains(File(2)));
        EXPECT_FALSE(locks.Contains(File(3)));
        EXPECT_TRUE(locks.Unreadable().empty());
        locks.Remove(File(1));
        locks.Remove(File(3));
    }
    {
        LostWriteLocks locks(file);
        EXPECT_FALSE(locks.Contains(File(1)));
        EXPECT_TRUE(locks.Contains(File(2)));
        locks.Remove(File(2));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A line that is no file id is named, and written back with every change: the file it meant
// keeps its mark, even once every readable id is gone.
TEST_F(LostWriteLocksTest, ADamagedLineIsNamedAndKept)
{
    std::ofstream(file) << File(1).ToString() << "\ngarbage\n\n9:x\n";
    LostWriteLocks locks(file);
    EXPECT_TRUE(locks.Contains(File(1)));
    EXPECT_EQ(locks.Unreadable(), (std::vector<std::string>{"line 2: garbage", "line 4: 9:x"}));
    locks.Add({File(2)});
    locks.Remove(File(1));
    locks.Remove(File(2));
    EXPECT_EQ(ReadTextFile(file), "garbage\n9:x\n");
    EXPECT_EQ(LostWriteLocks(file).Unreadable().size(), 2U);
}

// A file that cannot be written keeps the ids in memory, and the next change writes them all; a
// file that cannot be read is an error that names it, and nothing writes over it.
TEST_F(LostWriteLocksTest, WhatCannotBeWrittenOrReadIsSaid)
{
    const std::filesystem::path missing = folder.Path() / "gone" / LostWriteLocks::FileName;
    LostWriteLocks locks(missing);
    EXPECT_THROW(locks.Add({File(1)}), IoException);
    EXPECT_TRUE(locks.Contains(File(1)));
    std::filesystem::create_directory(missing.parent_path());
    locks.Add({File(1)});
    EXPECT_TRUE(LostWriteLocks(missing).Contains(File(1)));

    std::filesystem::create_directory(file);
    try
    {
        LostWriteLocks unreadable(file);
        ADD_FAILURE() << "a folder read as the file";
    }
    catch (const IoException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Cannot read"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

} // namespace
} // namespace LostWriteLocksTestLocal
