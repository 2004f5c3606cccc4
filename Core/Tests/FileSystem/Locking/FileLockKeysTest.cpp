/*
 * Checks how file locks are turned into sortable keys and records, and how these are read back.
 * Interval keys describe what is locked and are compared when locks may overlap; record keys add
 * the owner and the type, so that one key describes a whole lock. The tests cover the sort order,
 * the arithmetic of closed byte ranges, the exact bytes, round trips through the parsers and the
 * ranges that select one node's records. Stored keys depend on the element order and on the number
 * that starts each kind, so a change to either breaks several tests at once.
 */
#include "FileSystem/Locking/FileLockKeys.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace FileLockKeysTestLocal {

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

constexpr std::uint64_t MaxOffset = std::numeric_limits<std::uint64_t>::max();

std::string Hex(const ConstTuple& tuple)
{
    return ToHexString(std::string_view(tuple.GetData(), tuple.GetSize()));
}

// Both ends belong to the range, as they do in the locked intervals.
bool Within(const ConstTuple& key, const TupleRange& range)
{
    return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
}

// The keys are stored with the wide ids of key stack 3.
class FileLockKeysTest : public ::testing::Test
{
protected:
    // Has to be alive before a test builds its first key, because the version decides how ids are
    // encoded.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    // Its second number is larger than fileB's on purpose: an order that compared that number
    // first would put the two files the wrong way round.
    const FileId fileA{7, 100};
    // Sorts after fileA: node ids come first in the FileId order.
    const FileId fileB{8, 1};
};

// The kind is the first element, so it outranks the file: the whole-file key of FileId(0, 1) sorts
// after the byte ranges of fileB, although its id is the smallest. This keeps a whole-file key out
// of the span between two byte-range keys.
TEST_F(FileLockKeysTest, KeysSortByteRangesOfEveryFileFirstThenByFileAndOffset)
{
    const TupleRange rangeA = FileByteRangeKeysRange(fileA);
    // Ascending, each strictly before the next.
    const std::vector<Tuple> ascending = {
        rangeA.begin,
        MakeByteRangeKey(fileA, 0),
        MakeByteRangeKey(fileA, 1),
        MakeByteRangeKey(fileA, 4096),
        MakeByteRangeKey(fileA, MaxOffset),
        rangeA.end,
        MakeByteRangeKey(fileB, 0),
        MakeByteRangeKey(fileB, MaxOffset),
        MakeWholeFileKey(FileId(0, 1)),
        MakeWholeFileKey(fileA),
        MakeWholeFileKey(fileB),
    };
    // Comparing neighbors is enough, as the order is transitive. The condition is written as i + 1
    // < size so that the last step does not read past the end.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    {
        EXPECT_LT(ascending[i].Compare(ascending[i + 1]), 0)
            << ascending[i] << " before " << ascending[i + 1];
    }
    // The range of one file must end before the first offset of the next, or a scan for fileA
    // would also return locks of fileB.
    EXPECT_FALSE(Within(MakeByteRangeKey(fileB, 0), rangeA));
    EXPECT_FALSE(Within(MakeWholeFileKey(fileA), rangeA));
}

TEST_F(FileLockKeysTest, ByteRangeIntervalsAreClosedAndRefuseEmptyOrOverflowingRanges)
{
    const LockOwner owner{7, 3};
    struct Case
    {
        std::uint64_t offset;
        std::uint64_t length;
        std::uint64_t last;
    };
    // The last byte is offset + length - 1: 4096 + 4096 - 1 = 8191. The rows with MaxOffset sit on
    // the limit: offset 1 with length MaxOffset ends exactly at MaxOffset and is valid, although
    // offset + length on its own would already wrap to 0.
    for (const Case& c : std::vector<Case>{{5, 1, 5},
                                           {4096, 4096, 8191},
                                           {0, MaxOffset, MaxOffset - 1},
                                           {1, MaxOffset, MaxOffset},
                                           {MaxOffset, 1, MaxOffset}})
    {
        const LockedInterval interval = MakeByteRangeInterval(owner, fileA, c.offset, c.length);
        EXPECT_EQ(interval.owner, owner);
        EXPECT_EQ(interval.ordinal, 0u);
        EXPECT_EQ(interval.range.begin.Compare(MakeByteRangeKey(fileA, c.offset)), 0);
        EXPECT_EQ(interval.range.end.Compare(MakeByteRangeKey(fileA, c.last)), 0) << c.offset;
    }
    // Length 0 at offset 0 would otherwise end at the largest offset and cover the whole file.
    for (const auto& [offset, length] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 0}, {10, 0}, {2, MaxOffset}, {MaxOffset, 2}})
    {
        // Each pair is empty or ends beyond the largest offset. For offset 2 with length MaxOffset
        // the last byte would wrap to 0, before the start of the range.
        EXPECT_THROW(MakeByteRangeInterval(owner, fileA, offset, length), InvalidArgumentException)
            << offset << " " << length;
    }
    // A whole-file lock is a single point, with equal begin and end. Two of them meet exactly when
    // they name the same file.
    const LockedInterval whole = MakeWholeFileInterval(owner, fileA);
    EXPECT_EQ(whole.range.begin.Compare(MakeWholeFileKey(fileA)), 0);
    EXPECT_EQ(whole.range.end.Compare(MakeWholeFileKey(fileA)), 0);
}

TEST_F(FileLockKeysTest, IntervalKeysReadBack)
{
    const Tuple byteRange = MakeByteRangeKey(fileA, 4096);
    const Tuple wholeFile = MakeWholeFileKey(fileB);
    EXPECT_EQ(GetIntervalKind(byteRange), IntervalKind::ByteRange);
    EXPECT_EQ(GetIntervalKind(wholeFile), IntervalKind::WholeFile);
    // Record keys and anything else count as whole-file keys.
    EXPECT_EQ(GetIntervalKind(MakeTuple(std::uint8_t{10})), IntervalKind::WholeFile);
    // Unlike GetIntervalKind, which falls back to WholeFile, this returns the number stored in the
    // key.
    EXPECT_EQ(GetIntervalKeyKind(byteRange), 1);
    EXPECT_EQ(GetIntervalKeyKind(wholeFile), 2);
    EXPECT_EQ(GetIntervalKeyFileId(byteRange), fileA);
    EXPECT_EQ(GetIntervalKeyFileId(wholeFile), fileB);

    FileId fileId;
    std::uint64_t offset = 0;
    ParseByteRangeKey(byteRange, &fileId, offset);
    EXPECT_EQ(fileId, fileA);
    EXPECT_EQ(offset, 4096u);
    // The file id is an optional output; a caller that needs the offset alone passes null.
    ParseByteRangeKey(MakeByteRangeKey(fileB, 9), nullptr, offset);
    EXPECT_EQ(offset, 9u);
    // A whole-file key has no offset.
    EXPECT_THROW(ParseByteRangeKey(wholeFile, nullptr, offset), std::out_of_range);
}

TEST_F(FileLockKeysTest, GoldenBytes)
{
    const FileId file(7, 0x1234);
    EXPECT_EQ(Hex(MakeByteRangeKey(file, 0x10)), "0201"
                                                 "05341200000000000007000000"
                                                 "041000000000000000");
    EXPECT_EQ(Hex(MakeWholeFileKey(file)), "0202"
                                           "05341200000000000007000000");
    // Offset 0x10 with length 0x10 ends at 0x1F, the second offset in the expected record.
    const LockedInterval byteRange = MakeByteRangeInterval({9, 3}, file, 0x10, 0x10);
    const KeyValue byteRangeRecord = MakeLockRecord(byteRange, LockType::ProtectedRead);
    EXPECT_EQ(Hex(byteRangeRecord.key), "020A"
                                        "070E00"
                                        "0309000000"
                                        "040300000000000000"
                                        "05341200000000000007000000"
                                        "041000000000000000"
                                        "041F00000000000000"
                                        "0203");
    const KeyValue wholeFileRecord =
        MakeLockRecord(MakeWholeFileInterval({9, 3}, file), LockType::Exclusive);
    // Starts with 11 instead of 10 and has no offsets, so the type follows the file directly. The
    // owner is a sub-tuple of 5 + 9 = 14 bytes, hence 0x0E.
    EXPECT_EQ(Hex(wholeFileRecord.key), "020B"
                                        "070E00"
                                        "0309000000"
                                        "040300000000000000"
                                        "05341200000000000007000000"
                                        "0205");
    // The key carries the whole lock, so the value stays empty and a reader needs nothing but the
    // key.
    EXPECT_EQ(byteRangeRecord.value.GetSize(), 0u);
    EXPECT_EQ(wholeFileRecord.value.GetSize(), 0u);
}

TEST_F(FileLockKeysTest, RecordsRoundTrip)
{
    // The largest lock id checks that all 64 bits survive the trip through the key.
    const LockOwner owner{7, std::numeric_limits<std::uint64_t>::max()};
    const LockedInterval byteRange = MakeByteRangeInterval(owner, fileA, 4096, 4096);
    const KeyValue byteRangeRecord = MakeLockRecord(byteRange, LockType::ConcurrentWrite);
    const ByteRangeRecordKey parsedRange = ParseByteRangeRecordKey(byteRangeRecord.key);
    EXPECT_EQ(parsedRange.owner, owner);
    EXPECT_EQ(parsedRange.fileId, fileA);
    EXPECT_EQ(parsedRange.start, 4096u);
    EXPECT_EQ(parsedRange.end, 8191u);
    EXPECT_EQ(parsedRange.type, LockType::ConcurrentWrite);

    const LockedInterval wholeFile = MakeWholeFileInterval(owner, fileB);
    const KeyValue wholeFileRecord = MakeLockRecord(wholeFile, LockType::Exclusive);
    // The key is also built by hand here. A round trip alone would still pass if writer and parser
    // swapped the same two elements.
    EXPECT_EQ(wholeFileRecord.key.Compare(MakeTuple(std::uint8_t{11},
                                                    MakeLockOwnerTuple(owner.nodeId, owner.lockId),
                                                    fileB, std::uint8_t{5})),
              0);
    const WholeFileRecordKey parsedWhole = ParseWholeFileRecordKey(wholeFileRecord.key);
    EXPECT_EQ(parsedWhole.owner, owner);
    EXPECT_EQ(parsedWhole.fileId, fileB);
    EXPECT_EQ(parsedWhole.type, LockType::Exclusive);

    // The general parser takes either kind of record and rebuilds the interval keys from it, so a
    // stored record can be turned back into the interval that was locked.
    for (const auto& [interval, type] : std::vector<std::pair<LockedInterval, LockType>>{
             {byteRange, LockType::ConcurrentWrite}, {wholeFile, LockType::Exclusive}})
    {
        const LockRecordKey parsed = ParseLockRecordKey(MakeLockRecord(interval, type).key);
        EXPECT_EQ(parsed.owner, interval.owner);
        EXPECT_EQ(parsed.type, type);
        EXPECT_EQ(parsed.startKey.Compare(interval.range.begin), 0);
        EXPECT_EQ(parsed.endKey.Compare(interval.range.end), 0);
    }
}

// Lock ids 0 and the largest one are the first and last possible records of a node. If both lie
// inside the range, so do the ids between them, and the same ids on nodes 6 and 8 include the
// nearest neighbors on each side.
TEST_F(FileLockKeysTest, NodeRecordRangesHoldEveryLockIdOfTheNodeAndNoOtherNode)
{
    // The type differs between the two kinds, as it comes after the node and lock id and must not
    // affect whether a record falls into the range.
    const auto record = [this](std::uint32_t node, std::uint64_t lockId, bool byteRange) {
        const LockOwner owner{node, lockId};
        return byteRange
                   ? MakeLockRecord(MakeByteRangeInterval(owner, fileA, 0, 1), LockType::Exclusive)
                         .key
                   : MakeLockRecord(MakeWholeFileInterval(owner, fileA), LockType::ConcurrentRead)
                         .key;
    };
    for (const bool byteRange : {true, false})
    {
        const TupleRange node7 =
            byteRange ? NodeByteRangeRecordsRange(7) : NodeWholeFileRecordsRange(7);
        const TupleRange all = byteRange ? ByteRangeRecordsRange() : WholeFileRecordsRange();
        const TupleRange other = byteRange ? WholeFileRecordsRange() : ByteRangeRecordsRange();
        for (const std::uint64_t lockId : {std::uint64_t{0}, MaxOffset})
        {
            EXPECT_TRUE(Within(record(7, lockId, byteRange), node7)) << byteRange << lockId;
            EXPECT_FALSE(Within(record(6, lockId, byteRange), node7)) << byteRange << lockId;
            EXPECT_FALSE(Within(record(8, lockId, byteRange), node7)) << byteRange << lockId;
            // The same owner and file in the other kind of record must stay out, since each kind
            // has its own leading number and is scanned separately.
            EXPECT_FALSE(Within(record(7, lockId, !byteRange), node7)) << byteRange << lockId;
            for (const std::uint32_t node : {6u, 7u, 8u})
            {
                EXPECT_TRUE(Within(record(node, lockId, byteRange), all));
                EXPECT_FALSE(Within(record(node, lockId, byteRange), other));
            }
        }
    }
}

TEST_F(FileLockKeysTest, AMalformedRecordThrowsInsteadOfReadingOutOfBounds)
{
    // An owner that is no sub-tuple reads as the empty tuple rather than as a pointer.
    const Tuple scalarOwner =
        MakeTuple(std::uint8_t{11}, std::uint64_t{4096}, fileA, std::uint8_t{5});
    EXPECT_THROW(ParseLockRecordKey(scalarOwner), std::out_of_range);
    // Kind 10 promises two offsets and a type after the file. The record ends before them, and the
    // parser has to notice this instead of reading on.
    const Tuple shortRecord = MakeTuple(std::uint8_t{10}, MakeLockOwnerTuple(7, 1), fileA);
    EXPECT_THROW(ParseLockRecordKey(shortRecord), std::out_of_range);
}

} // namespace FileLockKeysTestLocal
