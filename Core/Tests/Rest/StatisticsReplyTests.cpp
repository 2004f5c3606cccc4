#include "Rest/StatisticsReply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StatisticsReplyTestsLocal {
namespace {

std::string Render(const Poco::JSON::Object& document)
{
    std::ostringstream reply;
    WriteStatisticsReply(document, &reply);
    return reply.str();
}

// Set in reverse order on purpose: only the byte order of the names may decide, so capitals sort
// before small letters and a name sorts before its own extensions. A nested object is indented
// one level further, an unsigned 8-bit figure is a bare number, and a signed one keeps its sign.
TEST(StatisticsReplyTest, MembersComeOutInByteOrderWithFourSpacesALevel)
{
    Poco::JSON::Object nested = MakeStatisticsObject();
    nested.set("mapSize", std::uint64_t{4096});
    nested.set("depth", std::uint64_t{1});

    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("totalCompressedBytesRead", std::uint64_t{18446744073709551615ULL});
    document.set("totalCompressedBytes", std::uint64_t{2});
    document.set("percentage", std::uint8_t{42});
    document.set("lmdbStats", nested);
    document.set("enabled", true);
    document.set("cacheSizeInUse", std::int64_t{-3});
    document.set("Zulu", 0);

    EXPECT_EQ(Render(document), "{\n"
                                "    \"Zulu\": 0,\n"
                                "    \"cacheSizeInUse\": -3,\n"
                                "    \"enabled\": true,\n"
                                "    \"lmdbStats\": {\n"
                                "        \"depth\": 1,\n"
                                "        \"mapSize\": 4096\n"
                                "    },\n"
                                "    \"percentage\": 42,\n"
                                "    \"totalCompressedBytes\": 2,\n"
                                "    \"totalCompressedBytesRead\": 18446744073709551615\n"
                                "}");
}

TEST(StatisticsReplyTest, BandedCountsAreTheCountsInBandOrderWithoutTheLimits)
{
    BandedCounter<std::uint64_t> latencies({0, 5, 10});
    latencies.Add(7);
    latencies.Add(7);
    latencies.Add(12000);

    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("getLatencies", BandedCountsArray(latencies));
    EXPECT_EQ(Render(document), "{\n"
                                "    \"getLatencies\": [\n"
                                "        0,\n"
                                "        2,\n"
                                "        1\n"
                                "    ]\n"
                                "}");
}

} // namespace
} // namespace StatisticsReplyTestsLocal
