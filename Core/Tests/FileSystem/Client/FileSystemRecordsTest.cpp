/*
 * Checks the small value types and free functions that the file system client builds on: how a
 * file handle prints and turns into a context, how handle numbers are handed out, how lookup flags
 * and permissions are judged, and how a state number becomes an access mode. The tests stand alone
 * except for the handle number counter, which lives as long as the process. One test therefore
 * measures from the first number it happens to get, while the absolute start value is checked by a
 * disabled test that another test launches separately.
 */
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FreshProcess.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/FileSystemNotificationsControl.h"
#include "FileSystem/Client/FileSystemSelf.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace FileSystemRecordsTestLocal {

template <typename T>
std::string Print(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Set in the environment of the fresh process that checks the first handle numbers.
constexpr const char* FreshProcessVariable = "ZT_FILE_HANDLE_FRESH_PROCESS";

} // namespace FileSystemRecordsTestLocal

TEST(FileSystemRecordsHandleTest, PrintsTheSnapshotOnlyWhenItIsNotTheLiveOne)
{
    FileHandle handle;
    handle.linkId = FileId(7, 3);
    handle.fileId = FileId(8, 3);
    handle.handleNumber = 42;
    // linkId and fileId differ, so printing the wrong one would fail here. With snapshotId left at
    // its default no suffix appears, which makes the default the live snapshot.
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(handle),
              "File id: " + FileSystemRecordsTestLocal::Print(handle.fileId) + " file handle: 42");

    handle.snapshotId = 5;
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(handle),
              "File id: " + FileSystemRecordsTestLocal::Print(handle.fileId) +
                  " file handle: 42 (snapshot: 5)");

    handle.fileId = FileId();
    handle.snapshotId = 0;
    // Zero is printed like any other snapshot, so the live one cannot be recognised by testing
    // snapshotId for zero.
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(handle),
              "File id: <nil> file handle: 42 (snapshot: 0)");

    // Ids past the signed range are written unsigned, never as negative numbers.
    handle.snapshotId = std::numeric_limits<std::int32_t>::min();
    // The lowest 32-bit value, -2147483648, has only its top bit set; the same bits read as
    // unsigned give 2147483648.
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(handle),
              "File id: <nil> file handle: 42 (snapshot: 2147483648)");
}

TEST(FileSystemRecordsHandleTest, AContextTakesTheHandlesIdsAndSnapshot)
{
    FileHandle handle;
    handle.linkId = FileId(1, 2);
    handle.fileId = FileId(3, 4);
    handle.snapshotId = 9;
    handle.handleNumber = 11;
    const FileContext context(handle);
    EXPECT_EQ(context.linkId, handle.linkId);
    EXPECT_EQ(context.fileId, handle.fileId);
    EXPECT_EQ(context.snapshotId, 9);
}

TEST(FileSystemRecordsHandleTest, NumbersGrowByOneAndNeverRepeatAcrossThreads)
{
    const std::uint64_t first = NextFileHandleNumber();
    // Counting from the number just taken keeps the test independent of how many tests used the
    // counter before it.
    EXPECT_EQ(NextFileHandleNumber(), first + 1);

    constexpr int threadCount = 4;
    constexpr int perThread = 2000;
    std::vector<std::vector<std::uint64_t>> taken(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index)
    {
        // index is captured by value because the loop changes it while the threads run. Each
        // thread appends only to its own inner vector and the outer one is not resized, so no lock
        // is needed.
        threads.emplace_back([&taken, index] {
            for (int count = 0; count < perThread; ++count)
            {
                taken[index].push_back(NextFileHandleNumber());
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& numbers : taken)
    {
        all.insert(numbers.begin(), numbers.end());
    }
    // Four threads taking 2000 numbers give 8000, and a set of that size means no number came
    // twice. The main thread already holds first and first + 1, so the rest must run from first +
    // 2 to first + 8001. Both ends together with the size also rule out gaps.
    ASSERT_EQ(all.size(), std::size_t{threadCount * perThread});
    EXPECT_EQ(*all.begin(), first + 2);
    EXPECT_EQ(*all.rbegin(), first + 1 + threadCount * perThread);
}

// The counter is one per process and the tests of this binary share it, so the first numbers are
// checked in a process of their own.
TEST(FileSystemRecordsHandleTest, AFreshProcessHandsOutOneFirst)
{
    // The filter text must match the suite and test name below, DISABLED_ prefix included;
    // renaming one means renaming the other.
    EXPECT_EQ(RunInFreshProcess("FileSystemRecordsFreshProcessTest.DISABLED_FirstHandleNumbers",
                                FileSystemRecordsTestLocal::FreshProcessVariable),
              0);
}

// Disabled in ordinary runs: only the fresh process runs it.
TEST(FileSystemRecordsFreshProcessTest, DISABLED_FirstHandleNumbers)
{
    // Someone may run the disabled tests in an ordinary process, where the counter may have moved
    // past 1. Skipping avoids a false failure there.
    if (std::getenv(FileSystemRecordsTestLocal::FreshProcessVariable) == nullptr)
    {
        GTEST_SKIP() << "numbers were taken before; runs in the process that "
                        "AFreshProcessHandsOutOneFirst starts";
    }
    EXPECT_EQ(NextFileHandleNumber(), 1u);
    EXPECT_EQ(NextFileHandleNumber(), 2u);
}

TEST(FileSystemRecordsFlagsTest, AnEntryLookupPassesOnlyLinkFollowingToThePathManager)
{
    struct Case
    {
        GetFlags::Type flags;
        QueryPathFlags::Type expected;
    };
    // The last two rows differ only in the lowest bit: 0xFE must give no flag and 0xFF must give
    // FollowLink, so unrelated bits are dropped instead of being passed through.
    const Case cases[] = {
        {0, 0},
        {GetFlags::FollowLink, QueryPathFlags::FollowLink},
        {GetFlags::ResolvedOnly, 0},
        {GetFlags::FollowLink | GetFlags::ResolvedOnly, QueryPathFlags::FollowLink},
        {0xFE, 0},
        {0xFF, QueryPathFlags::FollowLink},
    };
    for (const Case& item : cases)
    {
        EXPECT_EQ(QueryPathFlags::FromGetFlags(item.flags), item.expected)
            << "flags " << int(item.flags);
    }
}

TEST(FileSystemRecordsPermissionsTest, FullAccessOrEveryRequiredKindGrants)
{
    struct Case
    {
        Permissions held;
        Permissions required;
        bool granted;
    };
    // Full stands in for any kind asked for; otherwise each required kind must be held, so Write
    // alone does not satisfy Read plus Write. Requiring nothing is granted even to an empty set,
    // and the unknown kind 5 grants nothing.
    const Case cases[] = {
        {{Permissions::Full}, {Permissions::Write}, true},
        {{Permissions::Full}, {Permissions::Read, Permissions::Write}, true},
        {{Permissions::Read}, {Permissions::Write}, false},
        {{Permissions::Read}, {Permissions::Read}, true},
        {{Permissions::Read, Permissions::Write}, {Permissions::Read, Permissions::Write}, true},
        {{Permissions::Write}, {Permissions::Read, Permissions::Write}, false},
        {{}, {Permissions::Read}, false},
        {{}, {}, true},
        {{5}, {Permissions::Write}, false},
    };
    for (const Case& item : cases)
    {
        EXPECT_EQ(item.held.Grants(item.required), item.granted)
            << "held {" << item.held << "} required {" << item.required << "}";
    }
}

TEST(FileSystemRecordsPermissionsTest, PrintsTheKindsInOrder)
{
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(
                  Permissions{Permissions::Write, Permissions::Full, Permissions::Read}),
              "full, read, write");
    // The unknown kind 6 is left out with no placeholder and no stray comma.
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(Permissions{Permissions::Write, 6}), "write");
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(Permissions{Permissions::Read}), "read");
    EXPECT_EQ(FileSystemRecordsTestLocal::Print(Permissions{}), "");
}

TEST(FileSystemRecordsMountTest, AccessModeOfEachStateAndAnUnknownState)
{
    EXPECT_EQ(AccessModeFromState(0), FileSystemAccessMode::ReadWrite);
    EXPECT_EQ(AccessModeFromState(1), FileSystemAccessMode::ReadOnly);
    EXPECT_EQ(AccessModeFromState(2), FileSystemAccessMode::ReadWrite);
    EXPECT_EQ(AccessModeFromState(3), FileSystemAccessMode::ReadOnly);
    // EXPECT_THROW could not check the text, hence the explicit try. An exception of another type
    // escapes and fails the test.
    try
    {
        AccessModeFromState(4);
        ADD_FAILURE() << "state 4 was accepted";
    }
    catch (const ExceptionWrapper<InvalidStateException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Unknown FileSystemAccessMode");
    }
}
