// Kills a forked creator that makes empty files one after the other on a filespace kept on disk,
// each created, flushed and closed before it is reported, then starts the filespace again over
// the same files: every reported file is there and reads as empty, the file under way at the kill
// is there whole or not at all, and no entry is left that cannot be read. The files are made by a
// create, or by an open for writing that creates them under their folder's lock (as the Python
// layer opens).

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/KilledChild.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace CreateKillTestLocal {

// The suite's short loop; ZELTORANE_CREATE_KILL_CYCLES=100 runs the long one by hand.
int Cycles()
{
    const char* configured = std::getenv("ZELTORANE_CREATE_KILL_CYCLES");
    return configured == nullptr ? 4 : std::max(1, std::atoi(configured));
}

std::string PathOf(int cycle, int file)
{
    return "/c-" + std::to_string(cycle) + "-" + std::to_string(file);
}

// How the creator makes a file.
enum class Making
{
    Create,
    OpenUnderTheFolderLock,
};

FileHandle Make(FileSystem& fs, Making making, const std::string& path)
{
    if (making == Making::Create)
    {
        return fs.Create(path, FileSystem::LockingOptions());
    }
    FileSystem::LockingOptions locking;
    locking.lockOnOpen = true;
    return fs.Open(path, DesiredAccess::Read | DesiredAccess::Write, locking, true);
}

class CreateKillTest : public ::testing::TestWithParam<Making>
{
protected:
    CreateKillTest()
    {
        // The filespace is made once; every later start is the same filespace again.
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
    }

    // Creates files of the cycle until killed, reporting the number of each after its close.
    [[noreturn]] void RunCreator(int cycle, int fd)
    {
        ::alarm(120);
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        FileSystem& fs = node.Fs();
        for (std::int32_t file = 0;; ++file)
        {
            const FileHandle handle = Make(fs, GetParam(), PathOf(cycle, file));
            fs.Flush(handle);
            fs.Close(handle);
            if (::write(fd, &file, sizeof(file)) != static_cast<ssize_t>(sizeof(file)))
            {
                ::_exit(2);
            }
        }
    }

    DiskChainFilespace disk{"create-kill"};
};

// A file counts as there when its entry resolves and its data reads as empty: an entry without
// its data record fails the read.
TEST_P(CreateKillTest, AcknowledgedCreatesOutliveTheKillAndNoneIsHalfMade)
{
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    const int cycles = Cycles();
    for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const int wanted = std::uniform_int_distribution<int>(1, 12)(random);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
        std::int32_t acknowledged = -1;
        {
            KilledChild creator([&](int fd) {
                try
                {
                    RunCreator(cycle, fd);
                }
                catch (const std::exception& error)
                {
                    std::cerr << "the creator failed: " << error.what() << std::endl;
                }
                ::_exit(5);
            });
            std::int32_t file = 0;
            for (int count = 0; count < wanted && creator.Read(file); ++count)
            {
                acknowledged = file;
            }
            std::this_thread::sleep_for(delay);
            const int status = creator.Kill();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the creator ended on its own: " << status;
            while (creator.Read(file))
            {
                acknowledged = file;
            }
        }
        ASSERT_GE(acknowledged, 0) << "the creator acknowledged nothing";

        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        FileSystem& fs = node.Fs();
        for (std::int32_t file = 0; file <= acknowledged + 1; ++file)
        {
            const std::string path = PathOf(cycle, file);
            SCOPED_TRACE(path);
            if (file > acknowledged && !fs.FileExists(path))
            {
                continue;
            }
            ASSERT_TRUE(fs.FileExists(path));
            EXPECT_EQ(fs.GetEntry(path, 0).size, 0u);
            const FileHandle handle = fs.Open(path, DesiredAccess::Read, {}, false);
            std::string data(16, '\0');
            BasicMutableBuffer buffer(data.data(), data.size());
            EXPECT_EQ(fs.Read(FileContext(handle), &buffer, 0), 0u);
            fs.Close(handle);
        }
        EXPECT_FALSE(fs.FileExists(PathOf(cycle, acknowledged + 2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CreateKillTest,
                         ::testing::Values(Making::Create, Making::OpenUnderTheFolderLock),
                         [](const ::testing::TestParamInfo<Making>& info) {
                             return info.param == Making::Create ? "Create"
                                                                 : "OpenUnderTheFolderLock";
                         });

} // namespace CreateKillTestLocal
