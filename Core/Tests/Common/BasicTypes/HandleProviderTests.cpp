/*
 * Checks that HandleProvider always reuses the smallest free handle, and that freeing a handle not
 * in use is refused without disturbing its state.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/HandleProvider.h"

#include <gtest/gtest.h>

namespace {

TEST(HandleProviderTest, HandsOutTheLowestFreeHandle)
{
    HandleProvider provider;
    EXPECT_EQ(provider.Acquire(), 0u);
    EXPECT_EQ(provider.Acquire(), 1u);
    EXPECT_EQ(provider.Acquire(), 2u);
    provider.Invalidate(1);
    EXPECT_FALSE(provider.IsValid(1));
    EXPECT_EQ(provider.Acquire(), 1u);
    EXPECT_EQ(provider.Acquire(), 3u);

    // Freed in the order 3, 0, 2 while 1 stays in use; they come back as 0, 2, 3, so the order of
    // release does not matter. Only then is 4 opened.
    provider.Invalidate(3);
    provider.Invalidate(0);
    provider.Invalidate(2);
    EXPECT_EQ(provider.Acquire(), 0u);
    EXPECT_EQ(provider.Acquire(), 2u);
    EXPECT_EQ(provider.Acquire(), 3u);
    EXPECT_EQ(provider.Acquire(), 4u);
    for (HandleProvider::Handle handle = 0; handle <= 4; ++handle)
    {
        EXPECT_TRUE(provider.IsValid(handle)) << handle;
    }
    EXPECT_FALSE(provider.IsValid(5));
}

TEST(HandleProviderTest, FreeingAHandleNotInUseFails)
{
    HandleProvider provider;
    provider.Acquire();
    provider.Acquire();
    EXPECT_TRUE(provider.TryInvalidate(1));
    EXPECT_FALSE(provider.TryInvalidate(1));
    EXPECT_FALSE(provider.TryInvalidate(7));
    // 1 was handed out and already freed, 7 was never handed out; both must fail alike.
    for (const HandleProvider::Handle handle : {1u, 7u})
    {
        try
        {
            provider.Invalidate(handle);
            // Reached only if Invalidate did not throw.
            ADD_FAILURE() << handle;
        }
        catch (const ExceptionWrapper<InvalidArgumentException>& e)
        {
            EXPECT_EQ(std::string(e.GetWhat()), "Non existing handle: " + std::to_string(handle));
        }
    }
    // A failed free leaves the provider consistent: 1 is handed out once, then 2.
    EXPECT_EQ(provider.Acquire(), 1u);
    // Had a refused free listed 1 a second time, this call would return 1 again.
    EXPECT_EQ(provider.Acquire(), 2u);
}

} // namespace
