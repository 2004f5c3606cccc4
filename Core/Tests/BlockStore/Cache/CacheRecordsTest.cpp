/*
 * Checks the records the block cache keeps in its key-value store: the exact bytes of keys, the
 * decoding of keys and values, and the key ranges used for scans. The first tests compare
 * encodings with fixed hex, or with pages decoded back, and leave the store alone. The later ones
 * write to a store that each test gets afresh, then read back counters, versions and ids, or walk
 * a range with an iterator. The scans depend on keys sorting by prefix first and then element by
 * element, so a changed encoding can break both the golden bytes and the ranges.
 */
#include "BlockStore/Cache/CacheRecords.h"

#include "BlockStore/Cache/AllocatorRecords.h"
#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/EvictionRecords.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/TupleInternal.h"
#include "Common/Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace CacheRecordsTestLocal {

using namespace BlockStore;

std::string Hex(const ConstTuple& tuple)
{
    return ToHexString(std::string_view(tuple.GetData(), tuple.GetSize()));
}

std::string Hex(const MemRange& bytes)
{
    return ToHexString(bytes.ToStringView());
}

// Element 1 of every key of a range, in the store's order.
std::vector<std::uint64_t> NumbersIn(KeyStore& store, const KeyRange& range)
{
    std::vector<std::uint64_t> numbers;
    for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
    {
        // Reads the element as a uint64, so this helper suits keys whose second element is a page,
        // sequence or similar number, not keys that carry an object there.
        numbers.push_back(ConstTuple(iterator->GetKey()).Get(1).ScalarAsUint64());
    }
    return numbers;
}

// Stores a key with a zero-length value. That is enough for the range tests, which look at keys
// alone, and it also produces the empty version record in the allocator test.
void PutEmpty(KeyStore& store, const ConstTuple& key)
{
    store.Put(key.GetMemRange(), MemRange());
}

// Gives the fields recognisable values, so a field that is dropped or swapped during encoding
// shows up as a difference after decoding. The snapshot id is left to the caller because it
// decides which form the logical key takes.
PageDescriptor SamplePage(std::uint32_t snapshotId)
{
    PageDescriptor page;
    page.objectId = FileId(3, 77);
    page.snapshotId = snapshotId;
    page.pageId = 12;
    page.blockId = 5;
    page.storedBytes = 4096;
    // The explicit length of 4 is needed because the third byte is zero; without it the string
    // would end after two bytes and the test would no longer cover a checksum with an embedded
    // zero.
    page.checksum = std::string("\x01\xAB\x00\x7F", 4);
    page.version = Version(3, 9);
    page.pinned = true;
    return page;
}

class CacheRecordsTest : public ::testing::Test
{
protected:
    BookkeepingStore bookkeeping;
    // Initialised from `bookkeeping`, so it has to stay declared after it: members are initialised
    // in the order of their declaration.
    KeyStore& store = *bookkeeping.store;
};

// Compares keys made only of a prefix and plain numbers with literal hex. The expected strings are
// written out by hand and not computed, so a change to the encoding on both the writing and the
// reading side still fails here.
TEST_F(CacheRecordsTest, KeysWithoutIdsHaveTheirGoldenBytes)
{
    struct Case
    {
        Tuple key;
        std::string bytes;
    };
    // Numbers appear as one type byte, 04, followed by eight bytes with the lowest first. Physical
    // page 0x0102 therefore ends in 0201000000000000, which a one-byte value such as 5 would show
    // less clearly. The time-dirty key has two such numbers, time 0x10 before page 2, and that
    // order makes its scans run by time.
    const std::vector<Case> cases = {
        {CacheRecords::FixedKey(CacheRecords::cacheIdPrefix, 0), "0101004D000200"},
        {AllocatorRecords::VersionKey(), "0102004D41000200"},
        {AllocatorRecords::FreePageKey(5), "0101004600"
                                           "04"
                                           "0500000000000000"},
        {EvictionRecords::CounterKey(EvictionRecords::evictableCountIndex), "0102004D45000202"},
        {EvictionRecords::PageSequenceKey(7), "0101005300"
                                              "04"
                                              "0700000000000000"},
        {EvictionRecords::SequencePageKey(1), "0101005000"
                                              "04"
                                              "0100000000000000"},
        {PageMapRecords::MapKey(PageMapRecords::pinnedPagesIndex), "0102004D4D000203"},
        {PageMapRecords::PhysicalKey(0x0102), "0101004800"
                                              "04"
                                              "0201000000000000"},
        {PageMapRecords::DirtyKey(9), "0101004400"
                                      "04"
                                      "0900000000000000"},
        {PageMapRecords::TimeDirtyKey(0x10, 2), "0101005400"
                                                "04"
                                                "1000000000000000"
                                                "04"
                                                "0200000000000000"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Hex(c.key), c.bytes) << c.key.ToString();
    }
}

TEST_F(CacheRecordsTest, KeysWithIdsPutThePrefixAndElementsInTheirOrder)
{
    // The same object is used for all the keys below, so its encoded bytes can be computed once
    // and spliced into each expected string.
    const FileId object(3, 77);
    const std::string objectBytes =
        Hex(MakeTuple(object)); // the Version element as the tuple encoding writes it
    // One type byte plus the payload, at two hex digits per byte. The check is fatal because every
    // expectation below embeds these bytes and would fail confusingly if they were wrong.
    ASSERT_EQ(objectBytes.size(), 2 * (1 + TupleInternal::VersionPayloadSize()));

    // The live form of the key holds no snapshot number: after the prefix come just the object and
    // the block, here 3 in four bytes.
    EXPECT_EQ(Hex(PageMapRecords::LogicalKey(object, PageDescriptor::liveSnapshot, 3)),
              "0101004100" + objectBytes + "0303000000");

    // A snapshot key wraps a complete live key for the same object and block, so the expected
    // inner part repeats the live key's bytes.
    const std::string inner = "0101004100" + objectBytes + "0303000000";
    // Two hex digits stand for one byte, so half the string's length is the length of the nested
    // tuple.
    const std::size_t innerSize = inner.size() / 2;
    // Takes the first two bytes of the integer in memory, which are its low ones on a
    // little-endian machine. The nested tuple is far shorter than 65536 bytes, so they hold its
    // whole length.
    const std::string innerLength = Hex(MemRange(reinterpret_cast<const char*>(&innerSize), 2));
    // The snapshot number precedes the nested key, so the pages of one snapshot lie together and
    // are sorted inside it by object and block. The nested tuple is written as a type byte, 07,
    // its two-byte length and then its bytes.
    EXPECT_EQ(Hex(PageMapRecords::LogicalKey(object, 7, 3)), "01020053"
                                                             "4E00"
                                                             "0307000000"
                                                             "07" +
                                                                 innerLength + inner);

    // The object comes before time 0x10 and page 2, so one object's dirty pages form one run of
    // keys, ordered by time.
    EXPECT_EQ(Hex(PageMapRecords::ObjectDirtyKey(object, 0x10, 2)), "0101004F00" + objectBytes +
                                                                        "041000000000000000"
                                                                        "040200000000000000");
}

TEST_F(CacheRecordsTest, LogicalAndPhysicalRecordsParseBackForLiveAndSnapshotPages)
{
    // One live page and one page of snapshot 7 cover both forms of the logical key.
    for (const std::uint32_t snapshotId : {PageDescriptor::liveSnapshot, 7u})
    {
        const PageDescriptor page = SamplePage(snapshotId);
        const Tuple key = PageMapRecords::LogicalKey(page);
        EXPECT_EQ(key.Get(0).TextAsString(), snapshotId == 7 ? "SN" : "A");

        // The object, the snapshot and the block are recovered from the key, the rest from the
        // value. Neither half describes the page without the other.
        const PageDescriptor logical =
            PageMapRecords::DecodeLogical(key, PageMapRecords::LogicalValue(page));
        EXPECT_EQ(logical.objectId, page.objectId);
        EXPECT_EQ(logical.snapshotId, snapshotId);
        EXPECT_EQ(logical.blockId, page.blockId);
        EXPECT_EQ(logical.pageId, page.pageId);
        EXPECT_EQ(logical.storedBytes, page.storedBytes);
        EXPECT_EQ(logical.version, page.version);
        EXPECT_TRUE(logical.pinned);
        // The logical record has no checksum, so the sample's four bytes must not reappear here.
        // The physical record below is the one that carries them.
        EXPECT_TRUE(logical.checksum.empty());

        // Here the key supplies only the page id, and the value holds everything else, including
        // the object and block needed to find the way back to the logical record.
        const PageDescriptor physical = PageMapRecords::DecodePhysical(
            PageMapRecords::PhysicalKey(page.pageId), PageMapRecords::PhysicalValue(page));
        // Compares the printed forms, which covers the fields that ToString writes in one step and
        // shows both pages in full when they differ.
        EXPECT_EQ(ToString(physical), ToString(page));
    }
}

TEST_F(CacheRecordsTest, OlderValuesWithoutTrailingElementsReadAsLiveAndNotPinned)
{
    const FileId object(3, 77);
    const Tuple physicalKey = PageMapRecords::PhysicalKey(4);
    struct Case
    {
        const char* what;
        Tuple value;
        std::uint32_t snapshotId;
        bool pinned;
    };
    // The elements are object, block, stored size, checksum and version, then optionally snapshot
    // and pinned flag. A missing snapshot and a stored 0 both read as live, while 7 is kept. The
    // flag counts as set for exactly 1: the last row stores 2 and must read as not pinned.
    const std::vector<Case> physicalCases = {
        {"five elements", MakeTuple(object, 1u, 10u, MemRange(), Version(1, 1)),
         PageDescriptor::liveSnapshot, false},
        {"snapshot 0", MakeTuple(object, 1u, 10u, MemRange(), Version(1, 1), 0u),
         PageDescriptor::liveSnapshot, false},
        {"snapshot 7, pinned",
         MakeTuple(object, 1u, 10u, MemRange(), Version(1, 1), 7u, std::uint8_t{1}), 7, true},
        {"pinned other than 1",
         MakeTuple(object, 1u, 10u, MemRange(), Version(1, 1), 7u, std::uint8_t{2}), 7, false},
    };
    for (const Case& c : physicalCases)
    {
        const PageDescriptor page = PageMapRecords::DecodePhysical(physicalKey, c.value);
        EXPECT_EQ(page.snapshotId, c.snapshotId) << c.what;
        EXPECT_EQ(page.pinned, c.pinned) << c.what;
        EXPECT_EQ(page.storedBytes, 10u) << c.what;
    }

    // A logical value holds page id, stored size and version, with the pinned flag as an optional
    // fourth element. Without the flag the page reads as not pinned, and the page id 4 still comes
    // through.
    const Tuple threeElements = MakeTuple(std::uint64_t{4}, 10u, Version(1, 1));
    const PageDescriptor logical = PageMapRecords::DecodeLogical(
        PageMapRecords::LogicalKey(object, PageDescriptor::liveSnapshot, 1), threeElements);
    EXPECT_FALSE(logical.pinned);
    EXPECT_EQ(logical.pageId, 4u);
}

TEST_F(CacheRecordsTest, DamagedRecordsFailToDecodeWithAClearError)
{
    const PageDescriptor page = SamplePage(7);
    const Tuple logicalValue = PageMapRecords::LogicalValue(page);
    const Tuple physicalValue = PageMapRecords::PhysicalValue(page);
    // A well-formed key, so that the rows using it can fail only because of their value.
    const Tuple liveKey =
        PageMapRecords::LogicalKey(page.objectId, PageDescriptor::liveSnapshot, 5);
    // Builds a tuple from the same bytes with the last `bytes` of them left off. The count must
    // not exceed the tuple's size, because the unsigned subtraction would wrap.
    const auto cut = [](const Tuple& tuple, std::uint64_t bytes) {
        return ConstTuple(tuple.GetData(), tuple.GetSize() - bytes);
    };
    struct Case
    {
        const char* what;
        std::function<void()> decode;
    };
    // Each row wraps its decode in a lambda, so nothing is decoded while the table is built and
    // the exception arises inside the check below. The lambdas capture by reference and must run
    // before this test's locals go away.
    const std::vector<Case> cases = {
        {"empty logical value", [&] { PageMapRecords::DecodeLogical(liveKey, ConstTuple()); }},
        {"logical value cut inside its version",
         [&] { PageMapRecords::DecodeLogical(liveKey, cut(logicalValue, 4)); }},
        {"logical value with a text for its version",
         [&] {
             PageMapRecords::DecodeLogical(liveKey,
                                           MakeTuple(std::uint64_t{1}, 2u, std::string("v")));
         }},
        {"logical key without a block",
         [&] {
             // The key ends after the object while the value is intact, so the failure has to come
             // from reading the block out of the key.
             PageMapRecords::DecodeLogical(MakeTuple(std::string("A"), page.objectId),
                                           logicalValue);
         }},
        {"snapshot key with a short inner tuple",
         [&] {
             // The outer key has all three of its elements, but the nested tuple holds just a
             // prefix, so its object and block cannot be read.
             PageMapRecords::DecodeLogical(
                 MakeTuple(std::string("SN"), 7u,
                           static_cast<ConstTuple>(MakeTuple(std::string("A")))),
                 logicalValue);
         }},
        {"physical value of four elements",
         [&] {
             // Five elements are the shortest physical value that decodes; this one stops before
             // the version.
             PageMapRecords::DecodePhysical(PageMapRecords::PhysicalKey(12),
                                            MakeTuple(page.objectId, 5u, 4096u, MemRange()));
         }},
        {"physical value with a text for its object",
         [&] {
             PageMapRecords::DecodePhysical(
                 PageMapRecords::PhysicalKey(12),
                 MakeTuple(std::string("x"), 5u, 4096u, MemRange(), page.version));
         }},
        {"physical value cut inside its checksum",
         [&] {
             // The argument is the number of bytes to drop, so size minus 30 keeps the first 30
             // bytes.
             PageMapRecords::DecodePhysical(PageMapRecords::PhysicalKey(12),
                                            cut(physicalValue, physicalValue.GetSize() - 30));
         }},
        {"dirty value without a time", [&] { PageMapRecords::DirtyTimeOf(ConstTuple()); }},
    };
    for (const Case& c : cases)
    {
        // Accepts whatever derives from std::exception, since the rows fail in different ways.
        // What matters is that damage raises an error and does not yield a half-filled page.
        EXPECT_THROW(c.decode(), std::exception) << c.what;
    }
}

TEST_F(CacheRecordsTest, CountersAreEightRawBytesAndShortOrMissingOnesFail)
{
    const Tuple key = PageMapRecords::MapKey(PageMapRecords::dirtyBytesIndex);
    // Eight different bytes make the order visible: the stored form starts with 08, the lowest
    // byte, and has no type byte in front, unlike a number inside a tuple.
    CacheRecords::WriteCounter(store, key, 0x0102030405060708ull);
    MutableBuffer raw;
    EXPECT_EQ(Hex(store.Get(key.GetMemRange(), &raw)), "0807060504030201");
    EXPECT_EQ(CacheRecords::ReadCounter(store, key), 0x0102030405060708ull);

    // Overwrites the same key with a negative value to show that the sign survives the raw
    // eight-byte form.
    CacheRecords::WriteSignedCounter(store, key, -5);
    EXPECT_EQ(CacheRecords::ReadSignedCounter(store, key), -5);

    // Only the first eight bytes count.
    store.Put(key.GetMemRange(), MemRange("\x01\0\0\0\0\0\0\0\xFF", 9));
    EXPECT_EQ(CacheRecords::ReadCounter(store, key), 1u);

    // Seven bytes are one too few. The read must fail instead of filling in the missing byte, and
    // the explicit length keeps the zero bytes in the value.
    store.Put(key.GetMemRange(), MemRange("\x01\0\0\0\0\0\0", 7));
    EXPECT_THROW(CacheRecords::ReadCounter(store, key), std::bad_cast);
    store.Delete(key.GetMemRange());
    // A missing counter raises a different exception from a short one, so a caller can tell an
    // absent record from a damaged one.
    EXPECT_THROW(CacheRecords::ReadCounter(store, key), std::out_of_range);
}

TEST_F(CacheRecordsTest, AllocatorVersionIsReadOrCreated)
{
    // The argument works in both directions: with no record in the store its value, 4, is written
    // and the call returns true.
    CacheVersion version = 4;
    EXPECT_TRUE(AllocatorRecords::ReadOrCreateVersion(store, version));
    EXPECT_EQ(
        CacheRecords::ReadValue(store, AllocatorRecords::VersionKey()).Get(0).ScalarAsUint64(), 4u);

    // With a record present the caller's 9 is replaced by the stored 4, and the result is false
    // because nothing was created.
    version = 9;
    EXPECT_FALSE(AllocatorRecords::ReadOrCreateVersion(store, version));
    EXPECT_EQ(version, 4u);

    // A record that exists but is empty counts as version 1. It is not treated as missing, so the
    // call still returns false.
    PutEmpty(store, AllocatorRecords::VersionKey());
    EXPECT_FALSE(AllocatorRecords::ReadOrCreateVersion(store, version));
    EXPECT_EQ(version, 1u);
    // The very first call met a missing key, yet no termination was recorded, so looking for an
    // absent version is an ordinary outcome.
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(CacheRecordsTest, CacheIdMissesAreEmptyWithoutPassingTheTerminationGuard)
{
    CacheIdStore ids(bookkeeping.store);
    EXPECT_EQ(ids.ReadCacheIdIfPresent(), "");
    EXPECT_TRUE(bookkeeping.terminations.empty());

    // The plain read of a missing id is a real failure of the guarded store.
    EXPECT_THROW(ids.ReadCacheId(), std::out_of_range);
    // Exactly one entry, which belongs to the plain read just above; the conditional read before
    // it added none.
    EXPECT_EQ(bookkeeping.terminations, std::vector<int>{129});

    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    ids.WriteCacheId(id);
    EXPECT_EQ(ids.ReadCacheId(), id);
    EXPECT_EQ(ids.ReadCacheIdIfPresent(), id);
}

TEST_F(CacheRecordsTest, RangesKeepToTheirPrefixAndIncludeBothBounds)
{
    // Neighbours in the tuple order that no range may pick up.
    PutEmpty(store, MakeTuple(std::string_view("E"), std::uint64_t{1}));
    // Shares its first letter with the free-page prefix, so a range that compared only the start
    // of the prefix would wrongly include it.
    PutEmpty(store, MakeTuple(std::string_view("FF"), std::uint64_t{1}));
    PutEmpty(store, AllocatorRecords::VersionKey());

    // Page 0 tests the lowest bound, and 1 << 40 does not fit in 32 bits, so a truncated page
    // number would show up in the results.
    for (const std::uint64_t page : {0ull, 1ull, 7ull, 1ull << 40})
    {
        // The three kinds of key use the same page numbers, so a range that ran over into another
        // prefix would return repeated numbers.
        PutEmpty(store, AllocatorRecords::FreePageKey(page));
        PutEmpty(store, PageMapRecords::DirtyKey(page));
        PutEmpty(store, PageMapRecords::PhysicalKey(page));
    }
    // The uint32 0 that starts the free-page ranges sorts before every uint64 page.
    EXPECT_EQ(NumbersIn(store, AllocatorRecords::AllFreePages()),
              (std::vector<std::uint64_t>{0, 1, 7, 1ull << 40}));
    // The bound is part of this range: page 7 is returned and 1 << 40 is not.
    EXPECT_EQ(NumbersIn(store, AllocatorRecords::FreePagesUpTo(7)),
              (std::vector<std::uint64_t>{0, 1, 7}));
    // The second argument is exclusive here, unlike in FreePagesUpTo: 7 is left out with an end of
    // 7 and appears with an end of 8.
    EXPECT_EQ(NumbersIn(store, PageMapRecords::DirtyPages(1, 7)), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(NumbersIn(store, PageMapRecords::DirtyPages(1, 8)),
              (std::vector<std::uint64_t>{1, 7}));
    EXPECT_EQ(NumbersIn(store, PageMapRecords::PhysicalFrom(1)),
              (std::vector<std::uint64_t>{1, 7, 1ull << 40}));
    EXPECT_EQ(NumbersIn(store, PageMapRecords::AllDirty()).size(), 4u);

    for (const std::uint64_t sequence : {0ull, 1ull, 2ull})
    {
        CacheRecords::WriteCounter(store, EvictionRecords::SequencePageKey(sequence), 10);
        CacheRecords::WriteCounter(store, EvictionRecords::PageSequenceKey(sequence), sequence);
    }
    // The eviction order starts at sequence 1, so the entry written under 0 is skipped. The
    // page-to-sequence range below has no such gap and returns its key 0.
    EXPECT_EQ(NumbersIn(store, EvictionRecords::EvictionOrder()),
              (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(NumbersIn(store, EvictionRecords::AllPageSequences()),
              (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(CacheRecordsTest, BlockAndTimeRangesCoverHalfOpenIntervals)
{
    const FileId object(3, 77);
    const FileId other(3, 78);
    // The blocks sit on both sides of each edge of the interval from 10 to 20: 9 and 20 must be
    // left out, 10 and 19 kept.
    for (const std::uint32_t block : {9u, 10u, 19u, 20u})
    {
        for (const std::uint32_t snapshotId : {PageDescriptor::liveSnapshot, 7u})
        {
            PutEmpty(store, PageMapRecords::LogicalKey(object, snapshotId, block));
        }
    }
    // Block 0 of a later object. It sorts after all blocks of the first one, because the object is
    // compared before the block.
    PutEmpty(store, PageMapRecords::LogicalKey(other, PageDescriptor::liveSnapshot, 0));

    const auto blocks = [&](const KeyRange& range) {
        std::vector<std::uint32_t> found;
        for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
        {
            // The stored values are empty and would not decode, so a minimal value of three
            // elements is passed instead; the block comes from the key anyway.
            found.push_back(
                PageMapRecords::DecodeLogical(ConstTuple(iterator->GetKey()),
                                              MakeTuple(std::uint64_t{0}, 0u, Version()))
                    .blockId);
        }
        return found;
    };
    for (const std::uint32_t snapshotId : {PageDescriptor::liveSnapshot, 7u})
    {
        EXPECT_EQ(blocks(PageMapRecords::ObjectBlocks(object, snapshotId, {10, 20})),
                  (std::vector<std::uint32_t>{10, 19}));
    }
    // The final 0 belongs to the other object, which shows the order by object first. The snapshot
    // scan below lacks it, since that object has only a live page.
    EXPECT_EQ(blocks(PageMapRecords::AllLive()), (std::vector<std::uint32_t>{9, 10, 19, 20, 0}));
    EXPECT_EQ(blocks(PageMapRecords::AllSnapshots()), (std::vector<std::uint32_t>{9, 10, 19, 20}));
    // The start is a position and not a filter on the object: the scan begins at block 19 and runs
    // on into the next object.
    EXPECT_EQ(blocks(PageMapRecords::LiveFrom(object, 19)),
              (std::vector<std::uint32_t>{19, 20, 0}));

    // Every time gets two entries in the index by time and one in the index by object, which gives
    // the totals of 6 and, with the other object's entry, 4 checked below.
    for (const std::uint64_t time : {5ull, 6ull, 8ull})
    {
        PutEmpty(store, PageMapRecords::TimeDirtyKey(time, 1));
        PutEmpty(store, PageMapRecords::TimeDirtyKey(time, 2));
        PutEmpty(store, PageMapRecords::ObjectDirtyKey(object, time, 1));
    }
    PutEmpty(store, PageMapRecords::ObjectDirtyKey(other, 1, 1));
    // Collects pairs of time and page. The two indexes lay out their keys differently, so the flag
    // has to match the range that is passed.
    const auto times = [&](const KeyRange& range, bool byObject) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple key(iterator->GetKey());
            if (byObject)
            {
                const auto entry = PageMapRecords::DecodeObjectDirtyKey(key);
                found.emplace_back(entry.modTime, entry.pageId);
            }
            else
            {
                const auto entry = PageMapRecords::DecodeTimeDirtyKey(key);
                found.emplace_back(entry.modTime, entry.pageId);
            }
        }
        return found;
    };
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The start is the pair of time 5 and page 2, so page 1 of time 5 is skipped. The end time 8
    // is exclusive.
    EXPECT_EQ(times(PageMapRecords::TimeDirtyFrom(5, 2, 8), false),
              (Pairs{{5, 2}, {6, 1}, {6, 2}}));
    // A time bound of 0 is no bound.
    EXPECT_EQ(times(PageMapRecords::TimeDirtyFrom(6, 2, 0), false),
              (Pairs{{6, 2}, {8, 1}, {8, 2}}));
    EXPECT_EQ(times(PageMapRecords::AllTimeDirty(), false).size(), 6u);
    EXPECT_EQ(times(PageMapRecords::ObjectDirty(object), true), (Pairs{{5, 1}, {6, 1}, {8, 1}}));
    // Starts at time 6, page 1, which is included, and stops before time 8, so a single entry is
    // left of the object's three.
    EXPECT_EQ(times(PageMapRecords::ObjectDirtyFrom(object, 6, 1, 8), true), (Pairs{{6, 1}}));
    EXPECT_EQ(times(PageMapRecords::AllObjectDirty(), true).size(), 4u);
}

} // namespace CacheRecordsTestLocal
