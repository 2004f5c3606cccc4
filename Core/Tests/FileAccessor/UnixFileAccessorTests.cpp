/*
 * These tests drive the synchronous file accessor on real files and compare its return values,
 * exception texts and resulting bytes, which are read back through a separate standard stream.
 * Most of them share a fixture that supplies a temporary folder and a closed accessor, so a test
 * first creates a file and then opens it. The error translation is also tested alone, from errno
 * values to exception types and messages. Running out of space is provoked in two ways: through
 * /dev/full, and on a tiny tmpfs that a forked child mounts and fills, reporting back by exit
 * status and pipe.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/ThrownMessage.h"
#include "FileAccessor/FileAccessor.h"
#include "FileAccessor/FileAccessorTestSupport.h"
#include "FileAccessor/Unix/IoErrors.h"
#include "FileAccessor/Unix/LinuxFileDescriptor.h"
#include "FileAccessor/Unix/UnixFileAccessor.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// A file that cannot be opened also comes back as an empty string, so a comparison with "" does
// not by itself prove that the file exists.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed before the
// function returns and the accessor then sees the whole content.
void WriteWholeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The range points into the string's own storage, so the string must outlive it and must not be
// resized meanwhile.
MemRange RangeOf(std::string& text)
{
    return MemRange(text.data(), text.size());
}

// The folder is declared before the accessor, so it is destroyed after it and an open file never
// outlives its folder object.
class FileAccessorTest : public ::testing::Test
{
protected:
    // Create has to come first, because Open fails on a file that does not exist.
    void OpenNew(const std::string& name)
    {
        path = folder.File(name);
        accessor->Create(path);
        accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    }

    ScopedTempFolder folder;
    std::unique_ptr<FileAccessor> accessor = CreateFileAccessor();
    std::string path;
};
} // namespace

// The helper returns its exception instead of throwing it, so each row rethrows it and lets the
// handler that catches it check the class. Error 0 means there is no system error, and the message
// then stays without a suffix.
TEST(HandleIoErrorTest, FullDiskIsItsOwnClassAndTheSystemTextIsAppended)
{
    struct Case
    {
        int error;
        bool fullDisk;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, false, "open failed"},
        {ENOENT, false, "open failed: No such file or directory."},
        {EIO, false, "open failed: Input/output error."},
        {ENOSPC, true, "open failed: No space left on device."},
    };
    for (const Case& c : cases)
    {
        try
        {
            std::rethrow_exception(HandleIoError("open failed", c.error));
        }
        catch (const NotEnoughDiskSpaceException& error)
        {
            EXPECT_TRUE(c.fullDisk) << c.error;
            // The cast to a reference throws std::bad_cast when the exception is not a wrapper,
            // which fails the test too.
            EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), c.text);
        }
        catch (const IoException& error)
        {
            EXPECT_FALSE(c.fullDisk) << c.error;
            const auto& wrapper = dynamic_cast<const ExceptionWrapperBase&>(error);
            EXPECT_EQ(wrapper.GetWhat(), c.text);
            // The report names the caller, not the helper.
            EXPECT_NE(std::string(wrapper.GetDetailedReport()).find("UnixFileAccessorTests.cpp"),
                      std::string::npos);
        }
    }
}

// The same accessor is used again after the failed Open, so a failure must not spoil it for the
// later Create and Open.
TEST_F(FileAccessorTest, OpeningAMissingFileFailsAndCreateComesFirst)
{
    path = folder.File("missing");
    EXPECT_EQ(ThrownMessage<IoException>(
                  [&] { accessor->Open(path, FileAccessMode::ReadWrite, true, true); }),
              "open failed: No such file or directory.");
    // Open never creates the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    accessor->Create(path);
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    EXPECT_EQ(accessor->GetSize(), 0u);
}

// Unlike a failing Open, a failing Create names the path and appends no system text.
TEST_F(FileAccessorTest, CreateEmptiesAnExistingFileAndFailsInAMissingFolder)
{
    path = folder.File("existing");
    WriteWholeFile(path, "old content");
    accessor->Create(path);
    EXPECT_EQ(ReadWholeFile(path), "");
    const std::string bad = folder.File("no-such-folder/file");
    EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->Create(bad); }),
              "Could not create file: " + bad);
}

// Bytes 0 to 4 and 10 to 14 are written, so the size is 15 and the gap from 5 to 9 must read as
// zeros.
TEST_F(FileAccessorTest, WritesAndReadsAtOffsets)
{
    OpenNew("data");
    std::string first = "hello";
    std::string second = "world";
    EXPECT_EQ(accessor->Write(0, RangeOf(first)), 5u);
    EXPECT_EQ(accessor->Write(10, RangeOf(second)), 5u);
    EXPECT_EQ(accessor->GetSize(), 15u);
    // The explicit length 15 matters: without it the string would end at the first zero byte,
    // after "hello".
    EXPECT_EQ(ReadWholeFile(path), std::string("hello\0\0\0\0\0world", 15));

    std::string out(5, 'x');
    BasicMutableBuffer buffer(out.data(), out.size());
    EXPECT_EQ(accessor->Read(10, &buffer), 5u);
    EXPECT_EQ(out, "world");
    std::string empty;
    EXPECT_EQ(accessor->Write(3, RangeOf(empty)), 0u);
    EXPECT_EQ(accessor->GetSize(), 15u);
}

// The ranges land back to back, empty ones taking no room, also beyond the number of vectors
// the system takes in one call; nothing to write writes nothing.
TEST_F(FileAccessorTest, AVectorWriteLaysTheRangesBackToBack)
{
    // WriteVector is called on the concrete class here, so the test builds its own accessor and
    // closes it itself.
    UnixFileAccessor vectored(std::make_unique<LinuxFileDescriptor>());
    path = folder.File("vectored");
    vectored.Create(path);
    vectored.Open(path, FileAccessMode::ReadWrite, true, true);
    std::vector<std::string> parts;
    std::string expected;
    for (int i = 0; i < 2500; ++i)
    {
        // Part 3 is empty and part 4 is "eeeee". Of the 2500 parts 357 are empty; the other 2143
        // still exceed twice the 1024 vectors Linux takes per call, so at least three calls are
        // needed even if empty ones are dropped.
        parts.push_back(i % 7 == 3 ? std::string() : std::string(1 + i % 5, 'a' + i % 26));
        expected += parts.back();
    }
    // Ranges are taken only once all parts exist: a growing vector moves its strings, and short
    // strings keep their characters inside the moved object.
    std::vector<MemRange> ranges;
    for (std::string& part : parts)
    {
        ranges.push_back(RangeOf(part));
    }
    EXPECT_EQ(vectored.WriteVector(3, ranges), expected.size());
    EXPECT_EQ(ReadWholeFile(path), std::string(3, '\0') + expected);
    std::string empty;
    // Offset 1 lies inside the file, so a stray byte from either empty write would show in the
    // comparison below.
    EXPECT_EQ(vectored.WriteVector(1, {}), 0u);
    EXPECT_EQ(vectored.WriteVector(1, {RangeOf(empty), RangeOf(empty)}), 0u);
    EXPECT_EQ(ReadWholeFile(path), std::string(3, '\0') + expected);
    vectored.Close();
}

// With 10 bytes in the file and a 4-byte buffer, a read at 10 or beyond returns 0, while a read at
// 8 finds only 2 of its 4 bytes and throws. An empty buffer is a valid request for nothing; a null
// one is an error.
TEST_F(FileAccessorTest, ReadsAtTheEndReturnZeroAndReadsAcrossItFail)
{
    OpenNew("data");
    std::string content = "0123456789";
    accessor->Write(0, RangeOf(content));
    std::string out(4, 'x');
    BasicMutableBuffer buffer(out.data(), out.size());
    EXPECT_EQ(accessor->Read(10, &buffer), 0u);
    EXPECT_EQ(accessor->Read(1000, &buffer), 0u);
    EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->Read(8, &buffer); }), "Short read");
    BasicMutableBuffer empty;
    EXPECT_EQ(accessor->Read(0, &empty), 0u);
    EXPECT_THROW(accessor->Read(0, nullptr), InvalidArgumentException);
}

TEST_F(FileAccessorTest, SetSizeGrowsWithReservedZeroesAndTruncates)
{
    OpenNew("data");
    std::string content = "abc";
    accessor->Write(0, RangeOf(content));
    const std::uint64_t grown = 1024 * 1024;
    accessor->SetSize(grown);
    EXPECT_EQ(accessor->GetSize(), grown);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Reserved, not sparse (512-byte blocks).
    EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, grown);
    // The last 16 bytes of the grown file must be zeros that overwrite the 'x' filling.
    std::string tail(16, 'x');
    BasicMutableBuffer buffer(tail.data(), tail.size());
    EXPECT_EQ(accessor->Read(grown - 16, &buffer), 16u);
    EXPECT_EQ(tail, std::string(16, '\0'));

    // Setting the current size again must change nothing, and the cut to 2 then leaves "ab" of
    // "abc".
    accessor->SetSize(grown);
    EXPECT_EQ(accessor->GetSize(), grown);
    accessor->SetSize(2);
    EXPECT_EQ(accessor->GetSize(), 2u);
    EXPECT_EQ(ReadWholeFile(path), "ab");
    accessor->Flush();
}

TEST_F(FileAccessorTest, ModesAndFlagsAreHonoured)
{
    path = folder.File("data");
    WriteWholeFile(path, "content");
    EXPECT_EQ(ThrownMessage<IoException>(
                  [&] { accessor->Open(path, static_cast<FileAccessMode>(2), true, true); }),
              "File access mode not implemented");
    // A failed open leaves the accessor closed.
    EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->GetSize(); }),
              "getSize failed: Bad file descriptor.");

    // The file opens for reading only, so the system rejects the write with EBADF, the same error
    // a closed accessor gives.
    accessor->Open(path, FileAccessMode::ReadOnly, true, true);
    std::string more = "more";
    EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->Write(0, RangeOf(more)); }),
              "write failed: Bad file descriptor.");
    accessor->Close();
    accessor->Close();

    // Synchronous writes without the system cache still read back.
    accessor->Open(path, FileAccessMode::ReadWrite, false, false);
    // Offset 7 is the end of "content", so the 4 bytes are appended. Neither number is a multiple
    // of a disk block, and the uncached mode must accept them all the same.
    EXPECT_EQ(accessor->Write(7, RangeOf(more)), 4u);
    accessor->Close();
    EXPECT_EQ(ReadWholeFile(path), "contentmore");
    EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->Flush(); }),
              "flush failed: Bad file descriptor.");
}

// Linux answers every write to /dev/full with ENOSPC, so this needs no privileges and no real full
// disk.
TEST_F(FileAccessorTest, WritingToAFullDeviceIsAFullDisk)
{
    accessor->Open("/dev/full", FileAccessMode::ReadWrite, true, true);
    std::string data(4096, 'x');
    EXPECT_EQ(
        ThrownMessage<NotEnoughDiskSpaceException>([&] { accessor->Write(0, RangeOf(data)); }),
        "write failed: No space left on device.");
}

namespace {
// What the child reports through its exit status.
enum FullDiskOutcome
{
    // The values travel as a process exit status, of which waitpid hands back only the low 8 bits.
    FullDiskSeen = 0,
    NoPrivateMount = 10,
    WrongOutcome = 11,
};

// Runs in a forked child: mounts a 1 MiB tmpfs in a private mount namespace (so nothing leaks to
// the rest of the system) and fills it through the accessor.
int FillSmallFileSystem(const std::string& mountPoint, bool vectored, std::string& seen)
{
    // The order matters: the child first gets its own mount namespace, then makes all mounts in it
    // private, and only then mounts the tmpfs, which otherwise could propagate to the parent. If
    // any step is denied, the test is skipped.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    {
        return NoPrivateMount;
    }
    auto accessor = std::make_unique<UnixFileAccessor>(std::make_unique<LinuxFileDescriptor>());
    const std::string path = mountPoint + "/file";
    accessor->Create(path);
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    // Half fits: the first write writes part, the next one meets ENOSPC.
    std::string data(2 * 1024 * 1024, 'x');
    try
    {
        if (vectored)
        {
            // A quarter is 512 KiB, so the first two ranges alone amount to the whole 1 MiB file
            // system and the third cannot fit.
            const std::size_t quarter = data.size() / 4;
            accessor->WriteVector(0, {MemRange(data.data(), quarter),
                                      MemRange(data.data() + quarter, quarter),
                                      MemRange(data.data() + 2 * quarter, 2 * quarter)});
        }
        else
        {
            accessor->Write(0, MemRange(data.data(), data.size()));
        }
        seen = "no exception";
        return WrongOutcome;
    }
    catch (const NotEnoughDiskSpaceException& error)
    {
        seen = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
    }
    catch (const std::exception& error)
    {
        seen = error.what();
        return WrongOutcome;
    }
    if (seen != "write failed: No space left on device.")
    {
        return WrongOutcome;
    }
    // The file system is full by now, so growing the file to 8 MiB must fail while reserving
    // space. Any other exception escapes to the caller, whose outcome is still WrongOutcome.
    try
    {
        accessor->SetSize(8 * 1024 * 1024);
        return WrongOutcome;
    }
    catch (const NotEnoughDiskSpaceException& error)
    {
        seen = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
    }
    return seen == "Preallocate failed: No space left on device." ? FullDiskSeen : WrongOutcome;
}

// Fills a 1 MiB file system through the accessor in a forked child; skips when the system offers
// no private mount.
void ExpectFullDiskInSmallFileSystem(const std::string& mountPoint, bool vectored)
{
    // The pipe carries the message the child saw, since an exit status holds only a number.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        close(pipeEnds[0]);
        std::string seen;
        int outcome = WrongOutcome;
        try
        {
            outcome = FillSmallFileSystem(mountPoint, vectored, seen);
        }
        catch (const std::exception& error)
        {
            seen = error.what();
        }
        [[maybe_unused]] ssize_t ignored = write(pipeEnds[1], seen.data(), seen.size());
        // _exit skips destructors and exit handlers, so the child neither cleans up the parent's
        // fixture nor goes on running the test program.
        _exit(outcome);
    }
    // The parent must close its copy of the write end, or the loop below would never see the end
    // of the pipe.
    close(pipeEnds[1]);
    std::string seen;
    char chunk[512];
    ssize_t count;
    while ((count = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
    {
        seen.append(chunk, static_cast<std::size_t>(count));
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoPrivateMount)
    {
        // The skip returns from this function only; the calling test goes on with its next round.
        GTEST_SKIP() << "no private mount namespace here; /dev/full covers the full disk";
    }
    EXPECT_EQ(WEXITSTATUS(status), FullDiskSeen) << seen;
}
} // namespace

// Each round forks its own child with a new tmpfs, so the vector write starts on an empty file
// system again.
TEST_F(FileAccessorTest, FillingASmallFileSystemIsAFullDiskNotAShortWrite)
{
    for (const bool vectored : {false, true})
    {
        SCOPED_TRACE(vectored ? "vector write" : "write");
        ExpectFullDiskInSmallFileSystem(folder.GetPath().string(), vectored);
    }
}
