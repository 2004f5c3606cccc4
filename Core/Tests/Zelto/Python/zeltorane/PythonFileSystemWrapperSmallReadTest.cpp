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

// A read of a count up to 64 MiB asks the facade for the bytes alone; the file's size is looked up
// only when nothing was read (the file may be gone) or when the count does not bound the read.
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
        {-1, 0, "0123456789", 1},
        {256 * 1024 + 1, 9, "9", 0},
        {64 << 20, 7, "789", 0},
        {(64 << 20) + 1, 9, "9", 1},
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

} // namespace PythonFileSystemWrapperSmallReadTestLocal
