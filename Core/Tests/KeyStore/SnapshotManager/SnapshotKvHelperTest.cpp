#include "KeyStore/SnapshotManager/SnapshotKvHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

boost::uuids::uuid MakeHelperTestUuid()
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return id;
}

SnapshotInfo MakeHelperTestInfo(VersionVector version)
{
    SnapshotInfo info;
    info.id = 3;
    info.state = SnapshotState::Valid;
    info.name = "nightly";
    info.version = std::move(version);
    info.creationTime = 0x0102030405060708;
    info.scheduleId = MakeHelperTestUuid();
    return info;
}

TEST(SnapshotKvHelperTest, ValueHasItsExactBytes)
{
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const SnapshotKvHelper helper;
    const Tuple value = helper.MakeSnapshotInfoValue(
        MakeHelperTestInfo(VersionVector{Version(0, 17), Version(5, 9)}));
    EXPECT_EQ(TupleTest::ToHex(TupleTest::BytesOf(value)),
              "02 01 "                                               // state
              "08 07 00 6E 69 67 68 74 6C 79 "                       // name bytes
              "05 11 00 00 00 00 00 00 00 00 00 00 00 "              // node 0, counter 17
              "04 08 07 06 05 04 03 02 01 "                          // creation time
              "06 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"); // schedule id
}

struct HelperRoundTripCase
{
    const char* what;
    SnapshotInfo stored;
    std::vector<Version> readVersions;
};

TEST(SnapshotKvHelperTest, RecordsReadBackWithNodeZeroAlone)
{
    SnapshotInfo odd = MakeHelperTestInfo(VersionVector{Version(0, 4)});
    odd.id = 0xFFFFFFFF;
    odd.state = static_cast<SnapshotState>(7);
    odd.name = "";
    odd.scheduleId = {};
    const std::vector<HelperRoundTripCase> cases = {
        {"other nodes dropped",
         MakeHelperTestInfo(VersionVector{Version(0, 17), Version(5, 9)}),
         {Version(0, 17)}},
        {"no node 0", MakeHelperTestInfo(VersionVector{Version(5, 9)}), {Version(0, 0)}},
        {"empty vector", MakeHelperTestInfo(VersionVector{}), {Version(0, 0)}},
        {"unknown state, empty name, nil schedule", odd, {Version(0, 4)}},
    };
    const SnapshotKvHelper helper;
    for (const HelperRoundTripCase& c : cases)
    {
        const SnapshotInfo read = helper.ParseSnapshotInfo(MakeSnapshotKey(c.stored.id),
                                                           helper.MakeSnapshotInfoValue(c.stored));
        SnapshotInfo expected = c.stored;
        expected.version = VersionVector{};
        for (const Version& v : c.readVersions)
        {
            expected.version.Merge(v);
        }
        EXPECT_EQ(read, expected) << c.what;
        EXPECT_EQ(read.version.GetVersions(), c.readVersions) << c.what;
    }
}

TEST(SnapshotKvHelperTest, ShortAndEmptyScheduleForms)
{
    const SnapshotKvHelper helper;
    const Tuple key = MakeSnapshotKey(8);
    const std::vector<std::pair<const char*, Tuple>> values = {
        {"four elements",
         MakeTuple(std::uint8_t{1}, MemRange("old", 3), Version(0, 6), std::uint64_t{99})},
        {"__empty__ element 4", MakeTuple(std::uint8_t{1}, MemRange("old", 3), Version(0, 6),
                                          std::uint64_t{99}, TupleElement::Empty())},
        {"name as text", MakeTuple(std::uint8_t{1}, std::string("old"), Version(0, 6),
                                   std::uint64_t{99}, TupleElement::Empty())},
    };
    for (const auto& [what, value] : values)
    {
        const SnapshotInfo read = helper.ParseSnapshotInfo(key, value);
        EXPECT_EQ(read.id, 8u) << what;
        EXPECT_EQ(read.state, SnapshotState::Valid) << what;
        EXPECT_EQ(read.name, "old") << what;
        EXPECT_EQ(read.version.GetVersions(), std::vector<Version>{Version(0, 6)}) << what;
        EXPECT_EQ(read.creationTime, 99u) << what;
        EXPECT_EQ(read.scheduleId, boost::uuids::uuid{}) << what;
    }
}

TEST(SnapshotKvHelperTest, MalformedRecordsAreRefused)
{
    const SnapshotKvHelper helper;
    const Tuple good =
        helper.MakeSnapshotInfoValue(MakeHelperTestInfo(VersionVector{Version(0, 1)}));
    EXPECT_THROW(helper.ParseSnapshotInfo(MakeTuple(std::uint8_t{5}, std::uint8_t{1}), good),
                 std::out_of_range);
    EXPECT_THROW(helper.ParseSnapshotInfo(MakeSnapshotKey(1), good.SubTuple(0, 3)),
                 std::out_of_range);
    // A version vector in the older whole-vector form, and a schedule id of the wrong kind.
    EXPECT_THROW(
        helper.ParseSnapshotInfo(MakeSnapshotKey(1),
                                 MakeTuple(std::uint8_t{1}, MemRange("n", 1),
                                           MemRange("\0\0\0\0\0\0\0\0", 8), std::uint64_t{1})),
        SerializationException);
    EXPECT_THROW(helper.ParseSnapshotInfo(
                     MakeSnapshotKey(1), MakeTuple(std::uint8_t{1}, MemRange("n", 1), Version(0, 1),
                                                   std::uint64_t{1}, std::string("not a uuid"))),
                 SerializationException);
}

} // namespace
