/*
 * Checks how SnapshotKvHelper turns a SnapshotInfo into a stored tuple and back: against fixed
 * bytes, by round trips at the limits, with optional parts left out, and with malformed records.
 * The id travels in the record's key and the other fields in its value, so parsing needs both.
 * Each test sets the key stack version before it builds a tuple, because the encoding is checked
 * under a given version. Infos are compared through one descriptive string that covers every
 * field.
 */
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Built from a range and not from a C string, so zero bytes are kept.
std::string KvBytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Copies by size, so zeros inside the tuple do not cut the comparison short.
std::string TupleBytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

ConstTuple TupleOver(const std::string& bytes)
{
    return ConstTuple(bytes.data(), bytes.size());
}

// Fills the id with 0 to 15, all different, so a swapped or shifted byte would show.
boost::uuids::uuid CountingScheduleId()
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(i);
    }
    return id;
}

// The state is printed as a number, so a value without an enumerator, such as 200, can still be
// compared.
std::string Describe(const SnapshotInfo& info)
{
    return std::to_string(info.id) + " " + std::to_string(static_cast<unsigned>(info.state)) +
           " '" + info.name + "' " + info.version.ToString() + " " +
           std::to_string(info.creationTime) + " " + boost::uuids::to_string(info.scheduleId);
}

// The snapshot record (5, 1, 7) as stored under key stack 3: every byte of key and value.
const std::string GoldenKey = KvBytes({2, 5, 2, 1, 3, 7, 0, 0, 0});
const std::string GoldenValue = KvBytes({
    2, 1,                                                                           // state Valid
    8, 2,  0, 'a', 'b',                                                             // name
    8, 20, 0, 1,   0,   0, 0, 0, 0, 0, 0, 5,  0,  0,  0,  0,  0,  0, 0, 1, 0, 0, 0, // version {1:5}
    4, 8,  7, 6,   5,   4, 3, 2, 1,                                                 // creation time
    6, 0,  1, 2,   3,   4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,                   // schedule id
});

TEST(SnapshotKvHelperTest, StoredRecordMatchesItsBytes)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    SnapshotInfo info;
    info.id = 7;
    info.state = SnapshotState::Valid;
    info.name = "ab";
    info.version = VersionVector{Version(1, 5)};
    // Eight different bytes, so a wrong byte order would change the result.
    info.creationTime = 0x0102030405060708u;
    info.scheduleId = CountingScheduleId();

    const V3::SnapshotKvHelper helper;
    // Writing and reading are each checked against the fixed bytes. A round trip alone would miss
    // a change of format made on both sides.
    EXPECT_EQ(TupleBytes(helper.MakeSnapshotInfoValue(info)), GoldenValue);
    EXPECT_EQ(Describe(helper.ParseSnapshotInfo(TupleOver(GoldenKey), TupleOver(GoldenValue))),
              Describe(info));
}

TEST(SnapshotKvHelperTest, ValuesRoundTrip)
{
    const V3::SnapshotKvHelper helper;
    SnapshotInfo wide;
    // The largest 32-bit id; the counters and creation time below likewise use the largest 64-bit
    // value.
    wide.id = 4294967295u;
    wide.state = SnapshotState::Deleting;
    // The explicit length 9 (4 + 1 + 4) keeps the text after the zero byte, which a plain literal
    // would lose.
    wide.name = std::string("with\0zero", 9);
    // Node 0 and a counter of 0 are real entries and must not be dropped as empty.
    wide.version = VersionVector{Version(0, 9), Version(3, 0), Version(4294967000u, UINT64_MAX)};
    wide.creationTime = UINT64_MAX;
    wide.scheduleId = CountingScheduleId();
    SnapshotInfo unknownState;
    unknownState.id = 2;
    // A state the enum does not name must come back unchanged, not be refused or mapped to
    // another.
    unknownState.state = static_cast<SnapshotState>(200);
    SnapshotInfo narrow;
    narrow.id = 3;
    narrow.state = SnapshotState::Deleted;
    narrow.name = "narrow";
    // Kept small for the V2 case: 65000 fits in 16 bits, and 2^48 - 1 is the largest 48-bit
    // counter.
    narrow.version = VersionVector{Version(1, 1), Version(65000, (std::uint64_t{1} << 48) - 1)};

    struct RoundTripCase
    {
        KeyStackVersion keyStack;
        SnapshotInfo info;
    };
    for (const RoundTripCase& roundTrip :
         std::vector<RoundTripCase>{{KeyStackVersion::V3, wide},
                                    {KeyStackVersion::V3, unknownState},
                                    {KeyStackVersion::V2, narrow}})
    {
        SCOPED_TRACE(Describe(roundTrip.info));
        // Set before the key and value are built, so that writing and reading happen under the
        // same version.
        ScopedKeyStackVersion keyStack(roundTrip.keyStack);
        const Tuple key = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, roundTrip.info.id);
        const Tuple value = helper.MakeSnapshotInfoValue(roundTrip.info);
        EXPECT_EQ(Describe(helper.ParseSnapshotInfo(key, value)), Describe(roundTrip.info));
    }
}

TEST(SnapshotKvHelperTest, RecordsWithoutScheduleIdReadAsNil)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const V3::SnapshotKvHelper helper;
    const Tuple key = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, std::uint32_t{9});
    const std::string emptyVersion(8, '\0');
    // Ends after the creation time, with no fifth element at all.
    const Tuple fourElements =
        MakeTuple(std::uint8_t{1}, MemRange("old", 3),
                  MemRange(emptyVersion.data(), emptyVersion.size()), std::uint64_t{42});
    // A copy, so the four-element tuple stays as it is for the loop below.
    Tuple emptyMarker = fourElements;
    emptyMarker.Append(TupleElement::Empty());
    // Here the name is a text element instead of a byte range; both forms must parse to the same
    // name.
    const Tuple textName = MakeTuple(std::uint8_t{1}, std::string("old"),
                                     MemRange(emptyVersion.data(), emptyVersion.size()),
                                     std::uint64_t{42}, TupleElement::Empty());
    for (const Tuple& value : {fourElements, emptyMarker, textName})
    {
        SCOPED_TRACE(value.ToString());
        EXPECT_EQ(Describe(helper.ParseSnapshotInfo(key, value)),
                  "9 1 'old' {} 42 00000000-0000-0000-0000-000000000000");
    }

    // An empty vector is written as its 8-byte zero count.
    SnapshotInfo info;
    const Tuple written = helper.MakeSnapshotInfoValue(info);
    EXPECT_EQ(ConstTuple(written).Get(2).AsMemRange().ToStringView(), emptyVersion);
}

TEST(SnapshotKvHelperTest, RefusesMalformedRecords)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const V3::SnapshotKvHelper helper;
    const Tuple key = MakeTuple(std::uint8_t{5}, std::uint8_t{1}, std::uint32_t{9});
    const Tuple shortKey = MakeTuple(std::uint8_t{5}, std::uint8_t{1});
    const std::string emptyVersion(8, '\0');
    const MemRange version(emptyVersion.data(), emptyVersion.size());
    // Well formed, so in the first check only the short key can be at fault.
    const Tuple valid = MakeTuple(std::uint8_t{1}, MemRange("n", 1), version, std::uint64_t{1});

    // The key ends before the id, its third element.
    EXPECT_THROW(helper.ParseSnapshotInfo(shortKey, valid), std::out_of_range);
    // The value ends before the creation time, its fourth element; unlike the schedule id, that
    // one is required.
    EXPECT_THROW(
        helper.ParseSnapshotInfo(key, MakeTuple(std::uint8_t{1}, MemRange("n", 1), version)),
        std::out_of_range);
    // Five bytes cannot even hold the 8-byte count that starts a version vector.
    EXPECT_THROW(helper.ParseSnapshotInfo(key, MakeTuple(std::uint8_t{1}, MemRange("n", 1),
                                                         MemRange("short", 5), std::uint64_t{1})),
                 std::bad_cast);

    // These have enough elements but one of the wrong type, which gives a SerializationException
    // naming the field instead of a standard exception.
    struct WrongTypeCase
    {
        std::string what;
        Tuple value;
        std::string message;
    };
    const std::vector<WrongTypeCase> cases = {
        {"version as a Version element",
         MakeTuple(std::uint8_t{1}, MemRange("n", 1), Version(1, 5), std::uint64_t{1}),
         "Snapshot record: the version vector is not a byte range"},
        {"schedule id as text",
         MakeTuple(std::uint8_t{1}, MemRange("n", 1), version, std::uint64_t{1}, "id"),
         "Snapshot record: the schedule id is not a uuid"},
    };
    for (const WrongTypeCase& wrong : cases)
    {
        SCOPED_TRACE(wrong.what);
        EXPECT_EQ(ThrownMessage<SerializationException>(
                      [&] { helper.ParseSnapshotInfo(key, wrong.value); }),
                  wrong.message);
    }
}

TEST(SnapshotKvHelperTest, RefusesAVersionVectorTooLongForItsElement)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    SnapshotInfo info;
    for (std::uint32_t node = 0; node < 6000; ++node)
    {
        // Each node is different, so no entries merge. At 12 bytes for a 32-bit node and a 64-bit
        // counter, 6000 entries come to 72000 bytes.
        info.version.Add(Version(node, 1));
    }
    // The refusal comes while writing, so an oversized vector never becomes a shortened record.
    EXPECT_EQ(ThrownMessage<SerializationException>(
                  [&] { V3::SnapshotKvHelper().MakeSnapshotInfoValue(info); }),
              "Snapshot record: the version vector is too long to store");
}

} // namespace
