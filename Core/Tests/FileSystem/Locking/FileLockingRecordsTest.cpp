/*
 * Checks the text that lock and unlock parameters stream out as, and the bit arithmetic of the
 * listing policy. The text tests build a record around one fixed file id and handle number, stream
 * it and compare the whole string, so a changed space or label fails them.
 */
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace FileLockingRecordsTestLocal {

template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// A snapshot id of -1 leaves the snapshot part out of the text, while 2 adds "(snapshot: 2)" after
// the handle number.
FileHandle Handle(std::int32_t snapshotId)
{
    FileHandle handle;
    handle.fileId = FileId(3, 12);
    handle.handleNumber = 41;
    handle.snapshotId = snapshotId;
    return handle;
}

TEST(LockingRecordsTest, LockFileParamsText)
{
    using KeyRangeLocking::LockType;
    using WaitType = LockFileParams::WaitType;
    struct Case
    {
        std::int32_t snapshotId;
        WaitType waitType;
        LockType lockType;
        std::string expected;
    };
    const Case cases[] = {
        {-1, WaitType::Blocking, LockType::Exclusive,
         "File id: 3:12 file handle: 41 Offset: 100 Length: 25 WaitType: Blocking LockType: "
         "Exclusive"},
        {-1, WaitType::NonBlocking, LockType::ConcurrentRead,
         "File id: 3:12 file handle: 41 Offset: 100 Length: 25 WaitType: NonBlocking LockType: "
         "ConcurrentRead"},
        // Any non-zero wait type reads as NonBlocking; a lock type above 5 has no name.
        {-1, static_cast<WaitType>(7), static_cast<LockType>(9),
         "File id: 3:12 file handle: 41 Offset: 100 Length: 25 WaitType: NonBlocking LockType: "},
        {2, WaitType::Blocking, LockType::Nil,
         "File id: 3:12 file handle: 41 (snapshot: 2) Offset: 100 Length: 25 WaitType: Blocking "
         "LockType: Nil"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(LockFileParams{Handle(c.snapshotId), 100, 25, c.waitType, c.lockType}),
                  c.expected);
    }
}

TEST(LockingRecordsTest, UnlockFileParamsText)
{
    // The length is 2^64 - 1, the largest 64-bit unsigned value, and has to print in full rather
    // than as -1. The trailing space belongs to the expected text.
    EXPECT_EQ(
        Text(UnlockFileParams{Handle(-1), UnlockFileParams::ByteRange{0, 18446744073709551615ull}}),
        "File handle: File id: 3:12 file handle: 41 Offset: 0 Length: 18446744073709551615 ");
    // An empty optional stands for the whole file and prints differently from a range that starts
    // at 0 with the largest length.
    EXPECT_EQ(Text(UnlockFileParams{Handle(-1), std::nullopt}),
              "File handle: File id: 3:12 file handle: 41 All byte ranges ");
}

TEST(LockingRecordsTest, ListLocksPolicyFlags)
{
    // The two flags occupy separate bits, so combining them gives 3 and each can still be tested
    // on its own.
    EXPECT_EQ(static_cast<int>(ListLocksPolicy::Extended | ListLocksPolicy::ResolvePaths), 3);
    EXPECT_TRUE(HasPolicy(ListLocksPolicy::Extended | ListLocksPolicy::ResolvePaths,
                          ListLocksPolicy::ResolvePaths));
    EXPECT_FALSE(HasPolicy(ListLocksPolicy::Extended, ListLocksPolicy::ResolvePaths));
    EXPECT_FALSE(HasPolicy(ListLocksPolicy::None, ListLocksPolicy::Extended));
}

} // namespace FileLockingRecordsTestLocal
