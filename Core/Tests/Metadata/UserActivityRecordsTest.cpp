/*
 * Pins the stored form of user activity records. The key test builds the same key under two
 * filespace versions and checks its bytes, its decoded elements and its place in the range, then
 * expects an unknown version to be refused. The value test needs no version of its own.
 */
#include "Metadata/KvHelpers/UserActivityKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace UserActivityRecordsTestLocal {

using namespace MetadataTest;

namespace {

using UserActivityRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(UserActivityRecordsTest, KeyEncodingFollowsTheFilespaceVersion)
{
    const struct
    {
        FilespaceVersion version;
        std::string golden;
    } cases[] = {
        {FilespaceVersion::V3, "02 0F  01 01 00 61 00  01 00 00 00  03 07 00 00 00"},
        {FilespaceVersion::V4, "02 0F  0D 01 61 00  0D 00 00  03 07 00 00 00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.GetValue());
        // MakeUserActivityKey takes no version argument, so the scoped version in force selects
        // the encoding.
        ScopedFilespaceVersion filespaceVersion{c.version};
        const Tuple key = MakeUserActivityKey("a", "", 7);
        EXPECT_EQ(Hex(key), Golden(c.golden));
        EXPECT_EQ(key.Count(), 4u);
        EXPECT_EQ(key.Get(1).TextAsString(), "a");
        EXPECT_EQ(key.Get(2).TextAsString(), "");
        EXPECT_EQ(key.Get(3).GetWord(), 7u);
        EXPECT_TRUE(Covers(MakeUserActivityRange(), key));
    }
    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    EXPECT_THROW(MakeUserActivityKey("a", "b", 1), AssertionFailedException);
}

TEST_F(UserActivityRecordsTest, ValueIsMillisecondsFixedEncoded)
{
    const Tuple value = MakeUserActivityValue(1700000000000);
    // 1700000000000 is 0x018BCFE56800, stored after the leading 04 in eight bytes, low byte first.
    EXPECT_EQ(Hex(value), Golden("04 00 68 E5 CF 8B 01 00 00"));
    EXPECT_EQ(value.Get(0).GetWord(), 1700000000000u);
    // Keys start with 0F, which is 15; 16 must already lie outside.
    EXPECT_FALSE(Covers(MakeUserActivityRange(), MakeTuple(std::uint8_t{16})));
}

} // namespace

} // namespace UserActivityRecordsTestLocal
