/*
 * Checks how a key stack version record is read from a tuple that holds a nested program version
 * (three integers) followed by the key stack version. Integer widths may vary and extra elements
 * are ignored, but a missing element or one of the wrong kind throws.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyStackVersionRecordTestsLocal {

namespace {

using ExecutableVersion::SemVer;

TEST(KeyStackVersionRecordTest, DefaultsToUnknownVersions)
{
    const KeyStackVersionRecord record;
    EXPECT_EQ(record.keyStackVersion, KeyStackVersion::V0);
    EXPECT_EQ(record.programVersion, SemVer(0, 0, 0));
    EXPECT_EQ(record, (KeyStackVersionRecord{KeyStackVersion::V0, SemVer()}));
    // Each of these two records differs from the default in one field, so equality has to look at
    // both.
    EXPECT_NE(record, (KeyStackVersionRecord{KeyStackVersion::V3, SemVer()}));
    EXPECT_NE(record, (KeyStackVersionRecord{KeyStackVersion::V0, SemVer(0, 0, 1)}));
}

TEST(KeyStackVersionRecordTest, ReadsProgramAndKeyStackVersions)
{
    const Tuple fixed = MakeTuple(
        MakeTuple(std::uint32_t{3}, std::uint32_t{7}, std::uint64_t{8299}), std::uint32_t{3});
    EXPECT_EQ(ParseKeyStackVersionRecord(fixed),
              (KeyStackVersionRecord{KeyStackVersion::V3, SemVer(3, 7, 8299)}));

    // The adaptive form with narrower integers reads the same way, and the third element is
    // skipped.
    const Tuple adaptive =
        MakeAdaptiveTuple(MakeAdaptiveTuple(std::uint8_t{1}, std::uint8_t{25}, std::uint32_t{0}),
                          std::uint8_t{2}, std::string("ignored"));
    EXPECT_EQ(ParseKeyStackVersionRecord(adaptive),
              (KeyStackVersionRecord{KeyStackVersion::V2, SemVer(1, 25, 0)}));
}

TEST(KeyStackVersionRecordTest, KeepsTheLowBitsOfWiderIntegers)
{
    // Oversized integers are cut, not refused: 0x1FF becomes 0xFF and 0x203 becomes 3, as eight
    // bits remain; 0x100000005 becomes 5 and 0x10003 becomes 3.
    const Tuple value =
        MakeTuple(MakeTuple(std::uint64_t{0x1FF}, std::uint64_t{0x203}, std::uint64_t{0x100000005}),
                  std::uint64_t{0x10003});
    EXPECT_EQ(ParseKeyStackVersionRecord(value),
              (KeyStackVersionRecord{KeyStackVersion::V3, SemVer(0xFF, 3, 5)}));
}

TEST(KeyStackVersionRecordTest, RefusesIncompleteRecords)
{
    // Complete in itself, so the failures of the records that use it come from the key stack
    // version.
    const Tuple program = MakeTuple(std::uint32_t{3}, std::uint32_t{7}, std::uint64_t{8299});
    EXPECT_THROW(ParseKeyStackVersionRecord(Tuple()), std::out_of_range);
    EXPECT_THROW(ParseKeyStackVersionRecord(MakeTuple(program)), std::out_of_range);
    // The nested tuple lacks its third integer, which counts as missing just like an element of
    // the outer one.
    EXPECT_THROW(ParseKeyStackVersionRecord(
                     MakeTuple(MakeTuple(std::uint32_t{3}, std::uint32_t{7}), std::uint32_t{3})),
                 std::out_of_range);
    // Here the count is right but the first element is an integer instead of a tuple, hence
    // another exception type.
    EXPECT_THROW(ParseKeyStackVersionRecord(MakeTuple(std::uint32_t{3}, std::uint32_t{3})),
                 SerializationException);
    // Text is not converted, even when it spells a number.
    EXPECT_THROW(ParseKeyStackVersionRecord(MakeTuple(program, std::string("3"))),
                 std::runtime_error);
}

} // namespace

} // namespace KeyStackVersionRecordTestsLocal
