#include "ConfigManager/FormatDataSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FormatDataSizeTestLocal {
namespace {

struct SizeCase
{
    std::uint64_t bytes;
    bool decimal;
    const char* text;
};

constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();

// Exact sizes stay exact: the largest unit that divides the count, never a rounded fraction, up
// to the exa units, the last a 64-bit count reaches.
TEST(FormatDataSizeTableTest, TheLargestUnitThatDividesTheCount)
{
    const SizeCase cases[] = {
        {0, false, "0B"},
        {1023, false, "1023B"},
        {1024, false, "1KiB"},
        {1536, false, "1536B"},
        {3072, false, "3KiB"},
        {1048576, false, "1MiB"},
        {262144, false, "256KiB"},
        {std::uint64_t{1} << 49, false, "512TiB"},
        {std::uint64_t{1} << 60, false, "1EiB"},
        // Past the last unit the count stays a multiple of it.
        {std::uint64_t{1} << 63, false, "8EiB"},
        {Largest, false, "18446744073709551615B"},
        {0, true, "0B"},
        {1000, true, "1KB"},
        {1024, true, "1024B"},
        {1500, true, "1500B"},
        {5000000, true, "5MB"},
        {1000000000000000000ull, true, "1EB"},
        {18000000000000000000ull, true, "18EB"},
        {Largest, true, "18446744073709551615B"},
    };
    for (const SizeCase& row : cases)
    {
        EXPECT_EQ(FormatDataSize(row.bytes, row.decimal), row.text)
            << row.bytes << (row.decimal ? " in base 1000" : " in base 1024");
    }
}

} // namespace
} // namespace FormatDataSizeTestLocal
