/*
 * Checks Version, a pair of node id and counter, in its text form, order, arithmetic and stored
 * bytes. In memory the id has 32 bits and the counter 64, but the stored widths follow the current
 * key stack version: 2 and 6 bytes up to V2, 4 and 8 bytes from V3 on. ScopedKeyStackVersion sets
 * that shared value for a scope, so tests that depend on the widths create one before they
 * serialise or ask for limits. ThrownMessage yields the text of the expected exception, which lets
 * a check cover type and message together.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MutableBuffer.h"
#include "ScopedKeyStackVersion.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The largest counter that fits six stored bytes, 281474976710655; one more is the first value the
// narrow form refuses.
constexpr std::uint64_t NarrowMaxCounter = (std::uint64_t{1} << 48) - 1;

// Taking unsigned char allows values such as 0xFF, and building from a range keeps zero bytes that
// would end a C string.
std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Serialize returns the position after the last byte written and not the number of bytes, hence
// the offset in the expected value. The result leaves out whatever precedes the offset.
std::string Serialized(const Version& version, std::size_t offset = 0)
{
    MutableBuffer buffer;
    EXPECT_EQ(version.Serialize(buffer, offset), offset + Version::SerializedSize());
    return std::string(buffer.GetBegin() + offset, buffer.GetSize() - offset);
}

// The limits expected under one key stack. In each row the largest regular node id lies 100 below
// the largest id, as 65435 does below 65535.
struct WidthCase
{
    KeyStackVersion keyStack;
    std::uint32_t maxNodeId;
    std::uint32_t maxRegularNodeId;
    std::size_t nodeIdSize;
    std::uint64_t maxCounter;
    std::size_t counterSize;
};

TEST(VersionWidthsTest, FollowTheCurrentKeyStack)
{
    // The last row shows that a key stack after V3 keeps the wide form, so the widths must not
    // depend on V3 exactly.
    const std::vector<WidthCase> cases = {
        {KeyStackVersion::V0, 65535, 65435, 2, NarrowMaxCounter, 6},
        {KeyStackVersion::V1, 65535, 65435, 2, NarrowMaxCounter, 6},
        {KeyStackVersion::V2, 65535, 65435, 2, NarrowMaxCounter, 6},
        {KeyStackVersion::V3, 4294967295u, 4294967195u, 4, UINT64_MAX, 8},
        {KeyStackVersion(4), 4294967295u, 4294967195u, 4, UINT64_MAX, 8},
    };
    for (const WidthCase& widths : cases)
    {
        SCOPED_TRACE("key stack " + widths.keyStack.ToString());
        // The limits are static functions that read the current key stack when called, so it must
        // be set before them.
        ScopedKeyStackVersion keyStack(widths.keyStack);
        EXPECT_EQ(NodeId::MaxValue(), widths.maxNodeId);
        EXPECT_EQ(NodeId::MaxRegularValue(), widths.maxRegularNodeId);
        EXPECT_EQ(NodeId::SerializedSize(), widths.nodeIdSize);
        EXPECT_EQ(Version::MaxCounter(), widths.maxCounter);
        EXPECT_EQ(Version::CounterSize(), widths.counterSize);
        EXPECT_EQ(Version::SerializedSize(), widths.counterSize + widths.nodeIdSize);
        // The highest Version of a node depends on the key stack too: for node 9 the counter is
        // 281474976710655 in the narrow form and UINT64_MAX in the wide one.
        EXPECT_EQ(Version::MaxOfNode(9), Version(9, widths.maxCounter));
        EXPECT_EQ(Version::MinOfNode(9), Version(9, 0));
    }
}

TEST(VersionWidthsTest, ScopedKeyStackRestoresThePreviousValue)
{
    ScopedKeyStackVersion outer(KeyStackVersion::V2);
    {
        // When the inner scope ends, the value returns to the V2 of the outer one and not to a
        // default, so scopes can be nested.
        ScopedKeyStackVersion inner(KeyStackVersion::V3);
        EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    }
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V2);
}

TEST(VersionTextTest, ParsesNodeAndCounter)
{
    struct Case
    {
        std::string text;
        std::uint32_t nodeId;
        std::uint64_t counter;
    };
    // Blanks and tabs around either number are skipped, and leading zeros do not mean octal:
    // "007:08" is 7:8.
    const std::vector<Case> cases = {
        {"12:34", 12, 34},
        {" 12 :\t34 ", 12, 34},
        {"0:0", 0, 0},
        {"007:08", 7, 8},
        // Ids wider than the narrow form are read whatever the key stack: the text may be read
        // before the key stack is known.
        {"65536:281474976710656", 65536, NarrowMaxCounter + 1},
        {"4294967295:18446744073709551615", 4294967295u, UINT64_MAX},
    };
    for (const Case& parsed : cases)
    {
        SCOPED_TRACE(parsed.text);
        const Version version = Version::FromString(parsed.text);
        EXPECT_EQ(version.GetNodeId(), parsed.nodeId);
        EXPECT_EQ(version.GetCounter(), parsed.counter);
    }
}

TEST(VersionTextTest, RefusesMalformedTexts)
{
    // Signs, hex, a missing part and blanks inside a number are refused. 4294967296 and
    // 18446744073709551616 are one past the 32-bit and 64-bit limits, so an overflow is an error
    // and does not wrap.
    const std::vector<std::string> texts = {
        "12:",  ":34",          "12:34:5",
        "1a:2", "-1:2",         "+1:2",
        "1:-2", "4294967296:1", "1:18446744073709551616",
        "",     "12",           ":",
        " : ",  "1 2:3",        "1:0x10",
        "1::2",
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        // The message quotes the text unchanged, so for the empty text it ends after the blank.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Version::FromString(text); }),
                  "Invalid Version: " + text);
    }
}

TEST(VersionTextTest, PrintsNodeColonCounter)
{
    EXPECT_EQ(Version().ToString(), "0:0");
    EXPECT_EQ(Version::FromNodeAndCounter(7, 1234).ToString(), "7:1234");
    std::ostringstream stream;
    // The stream operator writes the form that FromString reads, so even the widest values survive
    // the round trip.
    stream << Version(4294967295u, UINT64_MAX);
    EXPECT_EQ(stream.str(), "4294967295:18446744073709551615");
    EXPECT_EQ(Version::FromString(stream.str()), Version(4294967295u, UINT64_MAX));
}

TEST(VersionOrderTest, ComparesNodeIdBeforeCounter)
{
    // The node id decides first: counter 100 of node 1 comes before counter 0 of node 2. The
    // counter matters only between equal ids.
    EXPECT_LT(Version(1, 100), Version(2, 0));
    EXPECT_LT(Version(2, 1), Version(2, 2));
    EXPECT_LT(Version(65535, UINT64_MAX), Version(65536, 0));
    EXPECT_EQ(Version(3, 4), Version(3, 4));
    EXPECT_NE(Version(3, 4), Version(4, 3));
    EXPECT_NE(Version(3, 4), Version(3, 5));
}

TEST(VersionArithmeticTest, StaysWithinTheCountersRange)
{
    for (KeyStackVersion version : {KeyStackVersion::V2, KeyStackVersion::V3})
    {
        SCOPED_TRACE("key stack " + version.ToString());
        ScopedKeyStackVersion keyStack(version);
        // Starting one below the maximum, adding 1 just reaches it and adding 2 is refused,
        // whichever width is current.
        const Version nearMax(6, Version::MaxCounter() - 1);
        EXPECT_EQ(nearMax + 1, Version(6, Version::MaxCounter()));
        EXPECT_EQ(ThrownMessage<VersionError>([&] { nearMax + 2; }),
                  "The new value would exceed the maximum allowed");
        // In 64-bit arithmetic 1 plus UINT64_MAX wraps to 0, so a check that merely compared the
        // sum with the maximum would let it pass.
        EXPECT_EQ(ThrownMessage<VersionError>([&] { Version(6, 1) + UINT64_MAX; }),
                  "The new value would exceed the maximum allowed");
        EXPECT_EQ(nearMax, Version(6, Version::MaxCounter() - 1));
    }
    EXPECT_EQ(Version(6, 10) + 5, Version(6, 15));
    EXPECT_EQ(Version(6, 10) - 10, Version(6, 0));
    EXPECT_EQ(ThrownMessage<VersionError>([] { Version(6, 0) - 1; }),
              "The value cannot be negative.");
    // Counters are unsigned, so 10 minus 11 would wrap to a huge value if it were not refused.
    EXPECT_EQ(ThrownMessage<VersionError>([] { Version(6, 10) - 11; }),
              "The value cannot be negative.");
}

TEST(VersionSerializeTest, WritesCounterThenNodeIdLittleEndian)
{
    {
        ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
        // The wide form has 12 bytes: eight of counter, lowest first, then four of node id.
        EXPECT_EQ(Serialized(Version(1, 5)), Bytes({5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(Serialized(Version(0x01020304u, 0x1112131415161718u)),
                  Bytes({0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 4, 3, 2, 1}));
    }
    for (KeyStackVersion version : {KeyStackVersion::V0, KeyStackVersion::V2})
    {
        ScopedKeyStackVersion keyStack(version);
        // The narrow form has six counter bytes and then two id bytes. With both at their maximum,
        // as in the next check, the eight bytes are all 0xFF.
        EXPECT_EQ(Serialized(Version(1, 5)), Bytes({5, 0, 0, 0, 0, 0, 1, 0}));
        EXPECT_EQ(Serialized(Version(65535, NarrowMaxCounter)),
                  Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
}

TEST(VersionSerializeTest, WritesAtTheOffsetAndGrowsTheBuffer)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
    MutableBuffer buffer;
    EXPECT_EQ(Version(2, 3).Serialize(buffer, 0), 8u);
    // The offset equals the size of the buffer, so the second Version is appended; the returned 16
    // is the offset for the next one.
    EXPECT_EQ(Version(4, 5).Serialize(buffer, 8), 16u);
    ASSERT_EQ(buffer.GetSize(), 16u);
    EXPECT_EQ(Version::Deserialize(MemRange(buffer.GetBegin(), 8)), Version(2, 3));
    EXPECT_EQ(Version::Deserialize(MemRange(buffer.GetBegin() + 8, 8)), Version(4, 5));
}

TEST(VersionSerializeTest, NarrowFormRefusesWhatItCannotHold)
{
    // Node 65536 needs 17 bits and the counter after NarrowMaxCounter needs 49, so the rows exceed
    // the id width, the counter width and both.
    const std::vector<Version> tooWide = {
        Version(65536, 0),
        Version(0, NarrowMaxCounter + 1),
        Version(4294967295u, UINT64_MAX),
    };
    for (KeyStackVersion version : {KeyStackVersion::V0, KeyStackVersion::V1, KeyStackVersion::V2})
    {
        ScopedKeyStackVersion keyStack(version);
        for (const Version& wide : tooWide)
        {
            SCOPED_TRACE(wide.ToString() + " under key stack " + version.ToString());
            MutableBuffer buffer;
            // The buffer starts with one valid Version. A refused write at offset 8 must not grow
            // it, and one at offset 0 must not overwrite it.
            Version(1, 1).Serialize(buffer, 0);
            EXPECT_THROW(wide.Serialize(buffer, 8), SerializationException);
            EXPECT_THROW(wide.Serialize(buffer, 0), SerializationException);
            EXPECT_THROW(wide.ToPackedUint64(), SerializationException);
            // Nothing was written: the buffer keeps its size and its first Version.
            ASSERT_EQ(buffer.GetSize(), 8u);
            EXPECT_EQ(Version::Deserialize(buffer.GetMemRange()), Version(1, 1));
        }
    }
    // The same values fit the wide form and are read back unchanged.
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    for (const Version& wide : tooWide)
    {
        MutableBuffer buffer;
        wide.Serialize(buffer, 0);
        EXPECT_EQ(Version::Deserialize(buffer.GetMemRange()), wide);
    }
}

TEST(VersionDeserializeTest, ReadsTheWidthsOfTheKeyStack)
{
    // The wide bytes are 12 plus one extra, 0xEE, which Deserialize ignores.
    const std::string wide = Bytes({5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xEE});
    const std::string narrow = Bytes({5, 0, 0, 0, 0, 0, 1, 0});
    {
        ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
        EXPECT_EQ(Version::Deserialize(MemRange(wide.data(), wide.size())), Version(1, 5));
        // A key stack passed as an argument takes precedence over the current one, so narrow bytes
        // can be read while V3 is current.
        EXPECT_EQ(Version::Deserialize(MemRange(narrow.data(), narrow.size()), KeyStackVersion::V2),
                  Version(1, 5));
        // 11 bytes are one short of a wide Version.
        EXPECT_EQ(ThrownMessage<SerializationException>(
                      [&] { Version::Deserialize(MemRange(wide.data(), 11)); }),
                  "Unable to deserialize Version");
    }
    ScopedKeyStackVersion keyStack(KeyStackVersion::V1);
    EXPECT_EQ(Version::Deserialize(MemRange(narrow.data(), narrow.size())), Version(1, 5));
    EXPECT_EQ(Version::Deserialize(MemRange(wide.data(), wide.size()), KeyStackVersion::V3),
              Version(1, 5));
    // Seven bytes are one short of the narrow form, and an empty range is refused in the same way.
    EXPECT_THROW(Version::Deserialize(MemRange(narrow.data(), 7)), SerializationException);
    EXPECT_THROW(Version::Deserialize(MemRange()), SerializationException);
}

TEST(VersionDeserializeTest, ExplicitWidthsFillTheMissingHighBytesWithZero)
{
    const std::string bytes = Bytes({0x01, 0x02, 0x03, 0x04, 0x05});
    const MemRange range(bytes.data(), bytes.size());
    // With widths 3 and 2 the counter takes 01 02 03, giving 0x030201, and the id takes 04 05,
    // giving 0x0504. Widths of zero read nothing and give 0:0.
    EXPECT_EQ(Version::DeserializeInternal(range, 3, 2), Version(0x0504, 0x030201));
    EXPECT_EQ(Version::DeserializeInternal(range, 4, 1), Version(0x05, 0x04030201));
    EXPECT_EQ(Version::DeserializeInternal(range, 0, 0), Version());
    // Widths 4 and 2 need six bytes where five exist, which is an error in the data. Widths beyond
    // 8 for the counter or 4 for the id are errors of the caller, and a width of 9 is reported as
    // such although the bytes would not suffice either.
    EXPECT_THROW(Version::DeserializeInternal(range, 4, 2), SerializationException);
    EXPECT_THROW(Version::DeserializeInternal(range, 9, 0), InvalidArgumentException);
    EXPECT_THROW(Version::DeserializeInternal(range, 0, 5), InvalidArgumentException);
}

TEST(VersionPackedTest, HoldsTheFirstEightStoredBytes)
{
    {
        ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
        // In the narrow form the eight bytes hold the whole Version, with the node id above bit 47
        // and the counter below it.
        EXPECT_EQ(Version(1, 5).ToPackedUint64(), (std::uint64_t{1} << 48) | 5);
        EXPECT_EQ(Version(65535, NarrowMaxCounter).ToPackedUint64(), UINT64_MAX);
    }
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    // In the wide form the first eight bytes are the counter alone. The node id is lost, so
    // versions of different nodes with equal counters pack to the same number.
    EXPECT_EQ(Version(1, 5).ToPackedUint64(), 5u);
    EXPECT_EQ(Version(4294967295u, UINT64_MAX).ToPackedUint64(), UINT64_MAX);
}

} // namespace
