/*
 * Checks that HashCombine and HashCombine64 give the same results as boost::hash_combine, and that
 * DefinitelyGreaterThan applies its tolerance. The seeds are chained through the loops, so a
 * difference at one value also carries into the steps after it.
 */
#include "Common/Utils/HashUtils.h"

#include <boost/container_hash/hash.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(HashUtilsTest, HashCombineMatchesBoost)
{
    // Boost works on std::size_t and the functions under test on 64 bits, so the results are
    // comparable only where both have the same width.
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
    std::uint64_t seed = 0;
    std::uint64_t seed64 = 12345;
    std::size_t boostSeed = 0;
    std::size_t boostSeed64 = 12345;
    for (const std::uint32_t value : {0u, 1u, 0x9e3779b9u, 0xffffffffu})
    {
        HashCombine(seed, value);
        boost::hash_combine(boostSeed, value);
        EXPECT_EQ(seed, boostSeed) << value;
    }
    for (const std::uint64_t value :
         {std::uint64_t(0), std::uint64_t(42), std::numeric_limits<std::uint64_t>::max()})
    {
        HashCombine64(seed64, value);
        boost::hash_combine(boostSeed64, value);
        EXPECT_EQ(seed64, boostSeed64) << value;
    }
}

TEST(HashUtilsTest, DefinitelyGreaterThanIgnoresRoundingNoise)
{
    EXPECT_TRUE(DefinitelyGreaterThan(1.1, 1.0, 0.01));
    // The difference of 1e-9 lies below the tolerance of 1e-6, so it counts as noise.
    EXPECT_FALSE(DefinitelyGreaterThan(1.0 + 1e-9, 1.0, 1e-6));
    EXPECT_FALSE(DefinitelyGreaterThan(1.0, 1.1, 0.01));
    EXPECT_TRUE(DefinitelyGreaterThan(-1.0, -2.0, 0.1));
    EXPECT_FALSE(DefinitelyGreaterThan(0.0, 0.0, 0.0));
}

} // namespace
