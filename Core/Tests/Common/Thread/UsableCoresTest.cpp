#include "Common/Thread/UsableCores.h"

#include "Common/OneCoreScope.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace UsableCoresTestLocal {
namespace {

TEST(UsableCoresTest, CountsTheAffinityMaskNotTheMachine)
{
    EXPECT_EQ(UsableCores(), static_cast<std::uint32_t>(CoresScope::Available()));
    for (const int count : {1, 2})
    {
        if (CoresScope::Available() < count)
        {
            GTEST_SKIP() << "this process may run on fewer than " << count << " cores";
        }
        // On a thread of its own, so that the test thread's mask stays as it was even when an
        // expectation fails midway.
        std::uint32_t seen = 0;
        std::uint32_t seenByChild = 0;
        std::vector<int> ids;
        int running = -1;
        std::thread confined([&] {
            const CoresScope scope(count);
            seen = UsableCores();
            ids = UsableCoreIds();
            running = sched_getcpu();
            // A thread started meanwhile inherits the mask, as a pool thread does.
            std::thread child([&] { seenByChild = UsableCores(); });
            child.join();
        });
        confined.join();
        EXPECT_EQ(seen, static_cast<std::uint32_t>(count));
        EXPECT_EQ(seenByChild, static_cast<std::uint32_t>(count));
        // The ids are the mask's, in order: the core the scope kept first is among them.
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_NE(std::find(ids.begin(), ids.end(), running), ids.end());
    }
    const std::vector<int> all = UsableCoreIds();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(CoresScope::Available()));
    EXPECT_EQ(UsableCores(), static_cast<std::uint32_t>(CoresScope::Available()));
}

} // namespace
} // namespace UsableCoresTestLocal
