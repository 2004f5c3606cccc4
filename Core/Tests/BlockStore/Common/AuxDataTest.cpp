/*
 * Checks how a map of named byte strings is encoded into a block's 1024-byte aux area and read
 * back, both through Block and through AuxDataHelper on bare ranges. One hand-written encoding,
 * golden, is the base from which most damaged areas are cut and spliced, so its field offsets
 * matter throughout. Writing goes from the map through Serialize into the area; reading goes
 * through Parse, Find or FindViews, which must agree on values and on errors. The later tests put
 * a file metadata operation among the other entries and check that refused or needless changes
 * leave the block's bytes, or its loan, as they were.
 */
#include "BlockStore/Common/AuxDataHelper.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectLayout/ObjectSerializerParseException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace AuxDataTestLocal {

using BlockStore::AuxDataHelper;
using BlockStore::Block;
using BlockStore::BlockBuffer;
using BlockTestSupport::ScopedBlockDataSize;
using BlockTestSupport::ThrownMessage;

// Takes the length from the range, so zero bytes inside it are kept; comparisons of whole areas,
// padding included, depend on that.
std::string Bytes(const MemRange& range)
{
    return std::string(range.GetBegin(), range.GetSize());
}

// The encoding of {"a": "b"} written with raw size 1024.
const std::string golden("\xC0\xDE\xBA\x5E"
                         "\x03\x1E\x00\x00\x00"
                         "\x03\x01\x00\x00\x00"
                         "\x03\x00\x04\x00\x00"
                         "\x03\x01\x00\x00\x00"
                         "\x01\x01\x00\x61\x00"
                         "\x01\x01\x00\x62\x00",
                         34);

// The operation must not be a truncation, because SetMetadataOperation refuses one; the truncation
// case sets that flag on a copy.
FileMetadataOperation SomeOperation()
{
    FileMetadataOperation operation(11, 22, 4096, 5000, TieringData());
    return operation;
}

// As a member, the block data size is in force before a test body starts and until it ends.
// Buffers holding data can be made only while such a size is set.
class AuxDataTest : public ::testing::Test
{
protected:
    ScopedBlockDataSize blockSize{4096};
};

TEST_F(AuxDataTest, EncodesTheGoldenExampleAndReadsItBack)
{
    // The block starts without memory, so SetAuxData has to allocate the aux area itself; the data
    // size still stays 0.
    Block block(0, BlockBuffer());
    block.SetAuxData({{"a", "b"}});
    EXPECT_EQ(block.buffer.GetSize(), 0u);
    const std::string area = Bytes(block.buffer.GetAuxBuffer().GetMemRange());
    EXPECT_EQ(area.substr(0, 34), golden);
    // The encoding takes 34 bytes and the other 990 of the area must be zero, even if the memory
    // came from a pool and was used before.
    EXPECT_EQ(area.substr(34), std::string(1024 - 34, '\0'));

    std::uint32_t rawSize = 0;
    EXPECT_EQ(AuxDataHelper::Parse(MemRange(golden.data(), golden.size()), &rawSize),
              (AuxData{{"a", "b"}}));
    // The raw size counts the aux area and the data together: 1024 + 0 here.
    EXPECT_EQ(rawSize, 1024u);
    EXPECT_EQ(Bytes(AuxDataHelper::Serialize({{"a", "b"}}, 1024).GetMemRange()), golden);
}

TEST_F(AuxDataTest, EntriesComeBackInKeyOrderAndAnEmptyMapIsNothing)
{
    Block block(3, BlockBuffer(100));
    AuxData entries;
    // The explicit length 2 matters: the value begins with a zero byte, and a plain C string would
    // come out empty.
    entries["tag"] = std::string("\x00\x01", 2);
    entries["compr_scheme"] = "lz4";
    entries["iv"] = "0123456789ab";
    block.SetAuxData(entries);
    const AuxData read = block.GetAuxData();
    EXPECT_EQ(read, entries);
    // "tag" was put in first, yet "compr_scheme" leads, since the entries are ordered by key and
    // not by insertion.
    EXPECT_EQ(read.begin()->first, "compr_scheme");
    std::uint32_t rawSize = 0;
    AuxDataHelper::Parse(block.buffer.GetAuxBuffer().GetMemRange(), &rawSize);
    // 1024 bytes of aux area plus the block's 100 data bytes.
    EXPECT_EQ(rawSize, 1124u);

    // An empty map writes no header with a count of zero; it wipes the area instead. Without a
    // signature the area then reads as having no entries, so the old ones are gone.
    block.SetAuxData({});
    EXPECT_EQ(Bytes(block.buffer.GetAuxBuffer().GetMemRange()), std::string(1024, '\0'));
    EXPECT_TRUE(block.GetAuxData().empty());
    EXPECT_TRUE(AuxDataHelper::Serialize({}, 1024).IsEmpty());
    // A default block has no memory at all, and asking it for entries must give an empty map and
    // not fail.
    EXPECT_TRUE(Block().GetAuxData().empty());

    // An area that does not start with the signature holds no entries.
    const std::string other = "not an aux area";
    EXPECT_TRUE(AuxDataHelper::Parse(MemRange(other.data(), other.size())).empty());
}

TEST_F(AuxDataTest, DamagedAreasFailClearly)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // Text that the exception's brief report must contain, which ties each failure to the
        // field that was damaged and not merely to some parse error.
        std::string argument;
    };
    std::string claimsTwo = golden;
    // The entry count item starts at offset 19 and its number one byte later, so this changes the
    // lowest byte of the count from 1 to 2.
    claimsTwo[19 + 1] = 2; // two entries, one stored
    // Each case damages one field of golden. The first zeroes bytes 5 to 8 and resumes at 9, the
    // second replaces byte 10 alone, and the third drops the five count bytes at 19 to 23, so that
    // the first key slides into the place of the count.
    const std::vector<Case> parseErrors = {
        {"HeaderLen 0", golden.substr(0, 5) + std::string(4, '\0') + golden.substr(9), "HeaderLen"},
        {"version 2", golden.substr(0, 10) + '\x02' + golden.substr(11),
         "Unknown version for deserialization"},
        {"text where a count belongs", golden.substr(0, 19) + golden.substr(24), "EntryCount"},
    };
    for (const Case& test : parseErrors)
    {
        SCOPED_TRACE(test.name);
        try
        {
            AuxDataHelper::Parse(MemRange(test.bytes.data(), test.bytes.size()));
            ADD_FAILURE() << "no exception";
        }
        catch (const ExceptionWrapper<ObjectLayout::ObjectSerializerParseException>& error)
        {
            EXPECT_NE(std::string(error.GetBriefReport()).find(test.argument), std::string::npos)
                << error.GetBriefReport();
        }
    }
    // Cut short inside the entries, or claiming an entry more than it holds.
    EXPECT_THROW(AuxDataHelper::Parse(MemRange(golden.data(), 30)), std::out_of_range);
    // Every item present is well formed here, so the error comes from reading past the end for the
    // second entry. That is std::out_of_range and not the parse exception of the cases above.
    EXPECT_THROW(AuxDataHelper::Parse(MemRange(claimsTwo.data(), claimsTwo.size())),
                 std::out_of_range);
    // Three bytes cannot hold the four-byte signature, and that is an error of its own kind. A
    // longer area with a different start is no error and just has no entries.
    EXPECT_THROW(AuxDataHelper::Parse(MemRange(golden.data(), 3)), SerializationException);
}

TEST_F(AuxDataTest, TheFirstValueOfARepeatedKeyStays)
{
    // Keeps golden's first 19 bytes, puts in a count of 2, then golden's own entry a = b, and
    // appends a second entry a = c. A reader that overwrote on a repeated key would return "c".
    std::string repeated = golden.substr(0, 19) + std::string("\x03\x02\x00\x00\x00", 5) +
                           golden.substr(24) + std::string("\x01\x01\x00\x61\x00", 5) +
                           std::string("\x01\x01\x00\x63\x00", 5);
    EXPECT_EQ(AuxDataHelper::Parse(MemRange(repeated.data(), repeated.size())),
              (AuxData{{"a", "b"}}));
}

// Find answers every key of every area as Parse does: the same value or none, and the same
// error for a damaged area even when the key it asks for comes before the damage.
TEST_F(AuxDataTest, FindAnswersAsParseDoes)
{
    // Bytes copies the encoding into a string, so the result does not depend on the temporary
    // buffer that Serialize returns.
    const auto encoded = [](const AuxData& entries) {
        return Bytes(AuxDataHelper::Serialize(entries, 1024).GetMemRange());
    };
    std::string claimsTwo = golden;
    claimsTwo[19 + 1] = 2;
    const std::string repeated = golden.substr(0, 19) + std::string("\x03\x02\x00\x00\x00", 5) +
                                 golden.substr(24) + std::string("\x01\x01\x00\x61\x00", 5) +
                                 std::string("\x01\x01\x00\x63\x00", 5);
    // The table has no expected results: whatever Parse does with an area is the expectation for
    // Find. A new row therefore needs only a name and its bytes.
    const std::vector<std::pair<const char*, std::string>> areas = {
        {"golden", golden},
        {"several", encoded({{"compr_scheme", "lz4"},
                             {"metadata", std::string(60, 'm')},
                             {"tag", std::string("\x00\x01", 2)}})},
        {"repeated key", repeated},
        {"empty", ""},
        {"no signature", "not an aux area"},
        {"three bytes", golden.substr(0, 3)},
        {"cut inside the entries", golden.substr(0, 30)},
        {"an entry more than stored", claimsTwo},
        {"version 2", golden.substr(0, 10) + '\x02' + golden.substr(11)},
        {"HeaderLen 0", golden.substr(0, 5) + std::string(4, '\0') + golden.substr(9)},
        {"text where a count belongs", golden.substr(0, 19) + golden.substr(24)},
        {"a count where a key belongs", golden.substr(0, 24) + golden.substr(19, 5) +
                                            golden.substr(29)},
        {"a count where a value belongs", golden.substr(0, 29) + golden.substr(19, 5)},
        {"empty key and value", encoded({{"", ""}, {"a", "b"}})},
        {"no signature but entries", "\xC0\xDE\xBA\x5F" + golden.substr(4)},
    };
    // "ta" and "tags" surround the stored key "tag", so a lookup that compared only a prefix would
    // be caught. "b" is a value in golden and a key in none of the areas, and the empty key is
    // stored in one of them.
    const std::vector<std::string> keys = {"a",  "b",    "",         "tag",
                                           "ta", "tags", "metadata", "compr_scheme"};
    // The value, "none", or the kind of the exception.
    const auto outcome = [](const std::function<std::optional<std::string>()>& read) {
        // Turns a result or a failure into one string, so that two readers can be compared with a
        // single equality. An exception of any other type is not caught and fails the test.
        try
        {
            const std::optional<std::string> value = read();
            // The "value " prefix keeps a stored value whose text is "none", or an empty one,
            // apart from a missing key.
            return value ? "value " + *value : std::string("none");
        }
        catch (const ExceptionWrapper<ObjectLayout::ObjectSerializerParseException>&)
        {
            return std::string("parse error");
        }
        catch (const SerializationException&)
        {
            return std::string("serialization error");
        }
        catch (const std::out_of_range&)
        {
            return std::string("out of range");
        }
    };
    for (const auto& [name, bytes] : areas)
    {
        // The range only points into the table's string, which outlives all the reads and views
        // made from it below.
        const MemRange area(bytes.data(), bytes.size());
        for (const std::string& key : keys)
        {
            // Parse decodes the whole area before the key is looked up, so damage anywhere shows
            // up for every key. Find has to report it too, even if it met its key earlier.
            const std::string parsed = outcome([&]() -> std::optional<std::string> {
                const AuxData entries = AuxDataHelper::Parse(area);
                const auto found = entries.find(key);
                return found == entries.end() ? std::nullopt : std::optional(found->second);
            });
            EXPECT_EQ(outcome([&] { return AuxDataHelper::Find(area, key); }), parsed)
                << name << ", key '" << key << "'";
        }
        // All the keys in one walk, a key asked twice among them: each answer is Find's, and a
        // damaged area fails the whole walk as it fails Find.
        std::vector<std::string_view> asked(keys.begin(), keys.end());
        // The repeated "a" must be answered in both of its slots; a walk that stopped at the first
        // matching slot would leave the last one wrong.
        asked.push_back("a");
        std::vector<std::string> expected;
        std::string failure;
        for (const std::string_view key : asked)
        {
            expected.push_back(outcome([&] { return AuxDataHelper::Find(area, key); }));
            // Keeps the last outcome that is an error. Which key it came from does not matter,
            // because a damaged area gives the same error for every key.
            failure = expected.back().starts_with("value") || expected.back() == "none"
                          ? failure
                          : expected.back();
        }
        // The slots start out filled, so FindViews has to reset the slot of an absent key; one it
        // left alone would read as "value stale" and not "none".
        std::vector<std::optional<std::string_view>> views(asked.size(), "stale");
        // A walk that succeeds yields "none" here, whatever it found; this string is compared only
        // for damaged areas, and the views are checked one by one otherwise.
        const std::string walked = outcome([&]() -> std::optional<std::string> {
            AuxDataHelper::FindViews(area, asked, views);
            return std::nullopt;
        });
        if (!failure.empty())
        {
            EXPECT_EQ(walked, failure) << name;
            continue;
        }
        for (std::size_t i = 0; i < asked.size(); ++i)
        {
            EXPECT_EQ(views[i] ? "value " + std::string(*views[i]) : std::string("none"),
                      expected[i])
                << name << ", key '" << asked[i] << "'";
            // Only views with bytes are checked for their address; for an empty value just the
            // value itself is compared.
            if (views[i] && !views[i]->empty())
            {
                // A view of the stored bytes, not of a copy.
                EXPECT_GE(views[i]->data(), bytes.data()) << name;
                EXPECT_LE(views[i]->data() + views[i]->size(), bytes.data() + bytes.size());
            }
        }
    }
    // The fixed-size form gives the same answers.
    const std::string several = encoded({{"compr_scheme", "lz4"}, {"raw_size", "4096"}});
    // The number of answers follows from the number of keys, in the order asked. The answers are
    // views into the string above, which therefore has to stay alive while they are used.
    const auto [scheme, raw, absent] = AuxDataHelper::FindViews(
        MemRange(several.data(), several.size()), {"compr_scheme", "raw_size", "iv"});
    EXPECT_EQ(scheme, "lz4");
    EXPECT_EQ(raw, "4096");
    EXPECT_FALSE(absent.has_value());
}

TEST_F(AuxDataTest, AnEncodingOverTheAuxAreaIsRefusedAndLosesNothing)
{
    Block block(0, BlockBuffer(10));
    const AuxData kept{{"iv", "0123"}, {"tag", "abcd"}};
    block.SetAuxData(kept);
    // A copy of the whole raw buffer, aux area and data, so that a partly written area would show
    // even if its entries still parsed.
    const std::string before = Bytes(block.buffer.GetRawBuffer().GetMemRange());

    AuxData tooLarge = kept;
    tooLarge["big"] = std::string(1000, 'x');
    EXPECT_EQ(ThrownMessage<std::out_of_range>([&] { block.SetAuxData(tooLarge); }),
              "This buffer cannot be expanded!");
    EXPECT_EQ(Bytes(block.buffer.GetRawBuffer().GetMemRange()), before);
    EXPECT_EQ(block.GetAuxData(), kept);

    // One byte less fits exactly.
    const std::size_t overflow = AuxDataHelper::Serialize(tooLarge, 1034).GetSize() - 1024;
    // Serialize was given 1034, this block's raw size (1024 + 10), and overflow is what its result
    // has beyond 1024 bytes. Shortening the value by exactly that fills the area to its last byte,
    // which must still be accepted.
    tooLarge["big"] = std::string(1000 - overflow, 'x');
    block.SetAuxData(tooLarge);
    EXPECT_EQ(block.GetAuxData(), tooLarge);
}

TEST_F(AuxDataTest, MetadataOperationsRideInTheAuxArea)
{
    const FileMetadataOperation operation = SomeOperation();

    Block metadataBlock = BlockStore::MetadataOperationUtils::MakeMetadataBlock(operation);
    EXPECT_EQ(metadataBlock.index, -2);
    EXPECT_EQ(metadataBlock.buffer.GetSize(), 0u);
    EXPECT_TRUE(metadataBlock.HasMetadataOperation());
    FileMetadataOperation read;
    ASSERT_TRUE(metadataBlock.GetMetadataOperation(read));
    EXPECT_EQ(read.Serialize(), operation.Serialize());
    EXPECT_EQ(metadataBlock.GetAuxData(),
              BlockStore::MetadataOperationUtils::MakeMetadataAuxData(operation));
    // Starts at 1 so that the 0 expected below can only come from Parse writing it.
    std::uint32_t rawSize = 1;
    AuxDataHelper::Parse(metadataBlock.buffer.GetAuxBuffer().GetMemRange(), &rawSize);
    // A block made for a metadata operation alone records a raw size of 0, unlike the data-less
    // block in the golden test, which records 1024.
    EXPECT_EQ(rawSize, 0u);

    // A data block: the change joins the other entries and leaves again without them.
    Block block(0, BlockBuffer(MemRange("data", 4), MemRange()));
    EXPECT_FALSE(block.HasMetadataOperation());
    // False means there was nothing to remove; the area must stay all zero, with no empty header
    // written.
    EXPECT_FALSE(block.RemoveMetadataOperation());
    EXPECT_EQ(Bytes(block.buffer.GetAuxBuffer().GetMemRange()), std::string(1024, '\0'));
    block.SetAuxData({{"tag", "t"}});
    block.SetMetadataOperation(operation);
    EXPECT_TRUE(block.HasMetadataOperation());
    EXPECT_EQ(block.GetAuxData().at("tag"), "t");
    EXPECT_TRUE(block.RemoveMetadataOperation());
    EXPECT_EQ(block.GetAuxData(), (AuxData{{"tag", "t"}}));
    // After a failed read nothing here looks at read, only at the returned false.
    EXPECT_FALSE(block.GetMetadataOperation(read));
    EXPECT_EQ(Bytes(block.buffer.GetMemRange()), "data");

    // A truncation never travels in a block; the block stays as it was.
    FileMetadataOperation truncation = operation;
    truncation.truncate = true;
    // The refusal must come before any entry is touched: the block already lost its earlier
    // operation, and only "tag" may be found afterwards.
    EXPECT_THROW(block.SetMetadataOperation(truncation), AssertionFailedException);
    EXPECT_EQ(block.GetAuxData(), (AuxData{{"tag", "t"}}));

    Block unallocated;
    EXPECT_FALSE(unallocated.HasMetadataOperation());
    EXPECT_FALSE(unallocated.GetMetadataOperation(read));
    EXPECT_FALSE(unallocated.RemoveMetadataOperation());
}

// Clearing an entry that a block lacks reads the area in place, so a block borrowed from the
// store it was read from keeps borrowing instead of copying its bytes; one that has the entry
// takes a copy to change and leaves the lent bytes alone.
TEST_F(AuxDataTest, RemovingAnAbsentEntryLeavesABorrowedBlockBorrowing)
{
    // Builds a stored image to lend: the raw bytes of a real block, copied into a string that is
    // held by a shared pointer and so can be lent out.
    Block source(0, BlockBuffer(MemRange("data", 4), MemRange()));
    source.SetAuxData({{"tag", "t"}});
    const auto lent =
        std::make_shared<const std::string>(Bytes(source.buffer.GetRawBuffer().GetMemRange()));
    Block block(0, BlockBuffer::Borrow(lent, MemRange(lent->data(), lent->size())));

    // Both calls return false as the entry is missing. They have to find that out by reading,
    // since write access would make the block take its own copy and end the loan.
    EXPECT_FALSE(block.UnmarkExternalData());
    EXPECT_FALSE(block.RemoveMetadataOperation());
    EXPECT_TRUE(block.buffer.IsBorrowed());
    EXPECT_EQ(block.GetAuxData(), (AuxData{{"tag", "t"}}));

    const std::string before = *lent;
    // Adding the mark is a real change, so the block moves to its own memory here; the removal
    // that follows works on that copy, and the lent string must equal the one saved before.
    block.MarkExternalData();
    EXPECT_TRUE(block.UnmarkExternalData());
    EXPECT_EQ(block.GetAuxData(), (AuxData{{"tag", "t"}}));
    EXPECT_EQ(Bytes(block.buffer.GetMemRange()), "data");
    EXPECT_EQ(*lent, before);
}

} // namespace AuxDataTestLocal
