/*
 * Checks that generated UUIDs are distinct, carry the right version and variant and survive a
 * round trip through text, and that the random functions cope with large and empty areas. The fork
 * test draws in both processes and sends the child's values through a pipe to the parent, which
 * makes the comparison.
 */
#include "Common/Utils/RandomUuid.h"
#include "Common/Utils/SecureRandom.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

TEST(RandomUuidTest, UuidsAreVersionFourAndDistinct)
{
    UuidGenerator generator;
    std::set<boost::uuids::uuid> seen;
    for (int i = 0; i < 2000; ++i)
    {
        // Odd rounds use the caller's generator and even rounds the overload without one; both
        // feed one set, so a collision between the two would show as well.
        const boost::uuids::uuid value =
            i % 2 ? GenerateRandomUuid(generator) : GenerateRandomUuid();
        EXPECT_EQ(value.version(), boost::uuids::uuid::version_random_number_based);
        EXPECT_EQ(value.variant(), boost::uuids::uuid::variant_rfc_4122);
        EXPECT_TRUE(seen.insert(value).second);
    }
}

TEST(RandomUuidTest, TextRoundTrips)
{
    const boost::uuids::uuid value = GenerateRandomUuid();
    const std::string text = boost::uuids::to_string(value);
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(boost::uuids::string_generator()(text), value);
    EXPECT_THROW(boost::uuids::string_generator()("not-a-uuid"), std::runtime_error);
}

// A generator seeded once in memory hands a forked child the very same sequence as its parent;
// identifiers drawn on both sides of a fork must still differ.
TEST(RandomUuidTest, ForkedProcessesDrawDifferentIdentifiers)
{
    // Drawing before the fork makes sure that state created on first use already exists and would
    // be copied into the child.
    GenerateRandomUuid();
    RandomUInt64();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child writes 16 bytes of UUID and then 8 bytes of number, and the parent must read
        // them in that same order.
        const boost::uuids::uuid value = GenerateRandomUuid();
        const std::uint64_t number = RandomUInt64();
        const bool written = write(pipeEnds[1], value.data, sizeof(value.data)) == 16 &&
                             write(pipeEnds[1], &number, sizeof(number)) == 8;
        // _exit ends the child without running the exit handlers and buffered output it inherited
        // from the parent.
        _exit(written ? 0 : 1);
    }
    const boost::uuids::uuid parentValue = GenerateRandomUuid();
    const std::uint64_t parentNumber = RandomUInt64();
    boost::uuids::uuid childValue{};
    std::uint64_t childNumber = 0;
    ASSERT_EQ(read(pipeEnds[0], childValue.data, sizeof(childValue.data)), 16);
    ASSERT_EQ(read(pipeEnds[0], &childNumber, sizeof(childNumber)), 8);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_NE(parentValue, childValue);
    EXPECT_NE(parentNumber, childNumber);
}

TEST(SecureRandomTest, FillsLargeAndEmptyAreas)
{
    std::vector<unsigned char> bytes(1 << 16, 0);
    FillRandomBytes(bytes.data(), bytes.size());
    std::size_t zeros = 0;
    for (const unsigned char byte : bytes)
    {
        zeros += byte == 0;
    }
    // About 256 zero bytes are expected in 64 KiB of random data.
    EXPECT_LT(zeros, 1024u);
    // A null pointer is accepted when the size is zero.
    EXPECT_NO_THROW(FillRandomBytes(nullptr, 0));
    // Two 32-bit draws fill the low and high halves of 64 bits, so a zero here has odds of 1 in 2
    // to the power 64.
    EXPECT_NE(RandomUInt32() | (static_cast<std::uint64_t>(RandomUInt32()) << 32), 0u);
}
