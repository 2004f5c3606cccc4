#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "Zelto/Python/zeltorane/LinkedWrapperWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace PythonFileSystemWrapperSmallReadTestLocal {

using ZeltoPythonTest::LinkedWorld;

// The facade calls of that name so far, as the profiler counts them while profiling is on.
std::uint64_t FacadeCalls(const std::string& name)
{
    const ProfilerRegistry::ProfilerMap found =
        ProfilerRegistry::Instance().Find("FileSystemAspects::" + name);
    return found.empty() ? 0 : found.begin()->second->GetCount();
}

// A read of a small count asks the facade for the bytes alone, as does a read to the end once the
// handle has seen where the file ends; the file's size is looked up only when nothing was read (the
// file may be gone) or when the count does not bound the read.
TEST(PythonFileSystemWrapperSmallReadTest, ASmallReadIsOneFacadeCallAndAGoneFileStillFails)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    world.MakeFile("/ten", "0123456789");
    const std::uint64_t handle = fs.Open("/ten", "r", "");
    struct Case
    {
        std::int64_t size;
        std::uint64_t offset;
        std::string expected;
        std::uint64_t sizeLookUps;
    };
    const std::vector<Case> cases = {
        {4, 0, "0123", 0},
        {4, 8, "89", 0},
        {256 * 1024, 3, "3456789", 0},
        {5, 10, "", 1},
        {3, std::numeric_limits<std::uint64_t>::max(), "", 1},
        {-1, 0, "0123456789", 0},
        {-1, 4, "456789", 0},
        {-1, 10, "", 1},
        {256 * 1024 + 1, 9, "9", 1},
        {std::numeric_limits<std::int64_t>::max(), 8, "89", 1},
    };
    SetProfilingEnabled(true);
    for (const Case& c : cases)
    {
        const std::uint64_t lookUps = FacadeCalls("GetEntryById");
        const std::uint64_t reads = FacadeCalls("Read");
        EXPECT_EQ(fs.Read(handle, c.size, c.offset), c.expected) << c.size << " at " << c.offset;
        EXPECT_EQ(FacadeCalls("GetEntryById") - lookUps, c.sizeLookUps)
            << c.size << " at " << c.offset;
        EXPECT_LE(FacadeCalls("Read") - reads, 1u) << c.size << " at " << c.offset;
    }
    SetProfilingEnabled(false);

    // The facade's read of a deleted file gives nothing, which the look-up then tells apart.
    fs.Delete("/ten");
    EXPECT_THROW(fs.Read(handle, 4, 0), InvalidPathException);
    fs.Close(handle);
}

// A large read that ends within the end of the file its handle last saw asks for the bytes alone;
// the end seen is a hint only, so that a file grown or shortened through another handle still
// reads as it is.
TEST(PythonFileSystemWrapperSmallReadTest, LargeReadsWithinTheEndSeenSkipTheLookUpAndSeeChanges)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    constexpr std::uint64_t mib = 1 << 20;
    std::string content(3 * mib + 5, '\0');
    for (std::size_t index = 0; index < content.size(); ++index)
    {
        content[index] = static_cast<char>('a' + index % 23);
    }
    world.MakeFile("/big", content);
    const std::uint64_t handle = fs.Open("/big", "r", "");
    SetProfilingEnabled(true);
    const std::uint64_t lookUps = FacadeCalls("GetEntryById");
    for (std::uint64_t offset = 0; offset < content.size(); offset += mib)
    {
        EXPECT_EQ(fs.Read(handle, mib, offset), content.substr(offset, mib)) << offset;
    }
    // The first read (no end seen yet) and the last (past the end) looked the size up.
    EXPECT_EQ(FacadeCalls("GetEntryById") - lookUps, 2u);

    const std::uint64_t writer = fs.Open("/big", "r+", "");
    fs.Write(writer, "tail", content.size());
    EXPECT_EQ(fs.Read(handle, mib, 3 * mib), content.substr(3 * mib) + "tail");
    fs.SetEndOfFileByHandle(writer, mib + 3);
    EXPECT_EQ(fs.Read(handle, mib, mib), content.substr(mib, 3));
    EXPECT_EQ(fs.Read(handle, mib, 2 * mib), "");
    // To the end, past the end seen: the file grown meanwhile fills the room asked for, and one
    // look-up finds the rest, read behind it; then the end seen holds and no look-up is made.
    fs.Write(writer, "more", mib + 3);
    const std::string now = content.substr(0, mib + 3) + "more";
    const std::uint64_t beforeWhole = FacadeCalls("GetEntryById");
    EXPECT_EQ(fs.Read(handle, -1, 0), now);
    EXPECT_EQ(fs.Read(handle, -1, mib - 5), now.substr(mib - 5));
    EXPECT_EQ(FacadeCalls("GetEntryById") - beforeWhole, 1u);
    fs.SetEndOfFileByHandle(writer, 2);
    EXPECT_EQ(fs.Read(handle, -1, 0), now.substr(0, 2));
    SetProfilingEnabled(false);
    fs.Close(writer);
    fs.Close(handle);
}

} // namespace PythonFileSystemWrapperSmallReadTestLocal
