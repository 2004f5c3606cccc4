/*
 * Checks that records of held layouts survive the trip through a bookkeeping store, and that
 * unreadable ones are set apart. One test writes, replaces and erases records through
 * HeldLayoutRecords and reads them all back; the other puts malformed values under a valid key
 * directly into the store. ReadAll returns the good records and names the bad ones in a list the
 * caller passes in, so both results have to be looked at.
 */
#include "BlockStore/Cache/HeldLayoutRecords.h"

#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace HeldLayoutRecordsTestLocal {

using BlockStore::HeldLayoutRecords;

// Both files share a node and differ in the second number. First is read back at index 0 although
// Second is written before it, so the result follows the keys and not the order of writing.
const FileId First(NodeId(7u), 100);
const FileId Second(NodeId(7u), 200);

FileMetadataOperation Change(std::uint64_t size, bool truncate)
{
    FileMetadataOperation change(1, 2, size, size, TieringData{});
    change.truncate = truncate;
    return change;
}

// Every kind of change comes back as written, the newest record of a file replaces the older
// one, and an erased file reads as never written; a store without such records (a database
// from before them) reads as empty.
TEST(HeldLayoutRecordsTest, RecordsReadBackAsWrittenAndErasedOnesGo)
{
    BookkeepingStore bookkeeping;
    HeldLayoutRecords records(bookkeeping.store);
    std::vector<std::string> damaged;
    EXPECT_TRUE(records.ReadAll(damaged).empty());

    struct Case
    {
        const char* name;
        std::optional<FileMetadataOperation> change;
    };
    for (const Case& c : {Case{"no change", std::nullopt}, Case{"a change", Change(4096, false)},
                          Case{"a truncation", Change(512, true)}})
    {
        SCOPED_TRACE(c.name);
        // The explicit length keeps the zero byte and what follows it: 5 + 1 + 6 = 12 characters.
        // Made from the literal alone, the string would end after "older".
        records.Write({Second, std::string("older\0layout", 12), std::nullopt, 3});
        records.Write({First, "first layout", Change(8192, false), 5});
        records.Write({Second, std::string("newer\0layout", 12), c.change, 9});
        const std::vector<HeldLayoutRecords::Record> read = records.ReadAll(damaged);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0].file, First);
        EXPECT_EQ(read[0].layout, "first layout");
        EXPECT_EQ(read[0].newestTime, 5u);
        EXPECT_EQ(read[1].file, Second);
        EXPECT_EQ(read[1].layout, std::string("newer\0layout", 12));
        EXPECT_EQ(read[1].newestTime, 9u);
        // An assertion rather than an expectation, because the comparisons below dereference both
        // optionals.
        ASSERT_EQ(read[1].change.has_value(), c.change.has_value());
        if (c.change)
        {
            EXPECT_EQ(read[1].change->fileSize, c.change->fileSize);
            EXPECT_EQ(read[1].change->blockSize, c.change->blockSize);
            EXPECT_EQ(read[1].change->truncate, c.change->truncate);
        }
        records.Erase(Second);
        const std::vector<HeldLayoutRecords::Record> left = records.ReadAll(damaged);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].file, First);
        // The rounds share one store; erasing the last record makes the next round read only what
        // it wrote itself.
        records.Erase(First);
    }
    EXPECT_TRUE(damaged.empty());
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

// A record that is not of the form is named and left in the store, and the good ones still read.
TEST(HeldLayoutRecordsTest, ADamagedRecordIsReportedAndKept)
{
    const Tuple key = MakeTuple(BlockStore::CacheRecords::heldLayoutPrefix, Second);
    const std::string layout = "layout";
    const MemRange bytes(layout.data(), layout.size());
    // The first value starts with 2 where the others start with 1, the second has 3 in third place
    // instead of 0, and the third has an empty layout. The fourth stops after two elements and the
    // last has none.
    for (const Tuple& value :
         {MakeTuple(std::uint8_t{2}, bytes, std::uint8_t{0}, MemRange(), std::uint64_t{1}),
          MakeTuple(std::uint8_t{1}, bytes, std::uint8_t{3}, MemRange(), std::uint64_t{1}),
          MakeTuple(std::uint8_t{1}, MemRange(), std::uint8_t{0}, MemRange(), std::uint64_t{1}),
          MakeTuple(std::uint8_t{1}, bytes), Tuple()})
    {
        SCOPED_TRACE(value.ToString());
        // A new store for each value, so exactly one damaged record is expected per round.
        BookkeepingStore bookkeeping;
        HeldLayoutRecords records(bookkeeping.store);
        records.Write({First, "good", std::nullopt, 1});
        // Goes past HeldLayoutRecords, whose Write takes a whole record and offers no way to store
        // a malformed value.
        bookkeeping.store->Put(key.GetMemRange(), value.GetMemRange());
        std::vector<std::string> damaged;
        const std::vector<HeldLayoutRecords::Record> read = records.ReadAll(damaged);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].file, First);
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0], key.ToString());
        EXPECT_TRUE(bookkeeping.store->Exists(key.GetMemRange())) << "the damaged record went";
    }
}

} // namespace HeldLayoutRecordsTestLocal
