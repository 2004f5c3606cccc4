/*
 * Pins down the stored form of a file metadata change, how older and damaged forms are read, and
 * how a change alters a metadata record. Stored forms are mostly put together by hand from Marker,
 * Range and RangeOf, then turned into a string by Bytes, so that Deserialize is tested apart from
 * Serialize. Damaged input has to end in one parse error, while missing trailing elements are
 * filled with defaults. The remaining tests apply changes to global and local records and fix the
 * printed text.
 */
#include "Metadata/FileMetadataOperation.h"

#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/MetadataTestSupport.h"

#include <limits>
#include <sstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileMetadataOperationTestLocal {

using namespace MetadataTest;

namespace {

// The first element that Serialize writes. Deserialize accepts another value or even another type
// in its place, as the case with the text "x" shows.
constexpr std::uint64_t Marker = std::numeric_limits<std::uint64_t>::max();

std::string Bytes(const Tuple& tuple)
{
    // The size is passed along because the bytes contain zeros, at which a plain C string would
    // end.
    return std::string(tuple.GetData(), tuple.GetSize());
}

// The 24-byte range of a stored change: block size, creation time, update time.
std::string Range(std::uint64_t blockSize, std::uint64_t createTime, std::uint64_t updateTime)
{
    // Block size comes first here, although the constructor of FileMetadataOperation takes the two
    // times before it.
    std::string range;
    for (std::uint64_t field : {blockSize, createTime, updateTime})
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            // Lowest byte first, whatever the byte order of the machine: 700 is 0x2BC and becomes
            // BC 02 followed by six zero bytes.
            range.push_back(static_cast<char>((field >> (8 * byte)) & 0xFF));
        }
    }
    return range;
}

// The range is made from a pointer and a length, so the string has to live until the tuple is
// built. A temporary such as range.substr(0, 23) lasts to the end of the full expression, which is
// long enough. Passing the string itself would make a text element, which Deserialize refuses.
MemRange RangeOf(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

TEST(FileMetadataOperationTest, SerialisedFormIsFixed)
{
    const FileMetadataOperation operation(0x22, 0x33, 0x11, 0x44, TieringData{0x55});
    const std::string serialized = operation.Serialize();
    EXPECT_EQ(TupleTest::ToHex(serialized),
              Golden("04 FF FF FF FF FF FF FF FF"
                     " 08 18 00 11 00 00 00 00 00 00 00 22 00 00 00 00 00 00 00"
                     "          33 00 00 00 00 00 00 00"
                     " 04 44 00 00 00 00 00 00 00"
                     " 07 09 00 04 55 00 00 00 00 00 00 00"));

    // The stored form has no place for the truncate flag, so Serialize asserts instead of losing
    // it silently.
    FileMetadataOperation truncated = operation;
    truncated.truncate = true;
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { truncated.Serialize(); }),
              "Assertion failed.");

    const FileMetadataOperation back = FileMetadataOperation::Deserialize(serialized);
    EXPECT_EQ(back.createTime, 0x22u);
    EXPECT_EQ(back.updateTime, 0x33u);
    EXPECT_EQ(back.blockSize, 0x11u);
    EXPECT_EQ(back.fileSize, 0x44u);
    EXPECT_EQ(back.tieringData.lastAccessDay, 0x55u);
    EXPECT_FALSE(back.truncate);

    // A default change stamps creation and update with the same time, which is not zero.
    const FileMetadataOperation now;
    EXPECT_NE(now.createTime, 0u);
    EXPECT_EQ(now.createTime, now.updateTime);
    // The length does not depend on the values: marker 9, range 27, file size 9 and tiering data
    // 12 bytes make 57.
    EXPECT_EQ(now.Serialize().size(), 57u);
}

TEST(FileMetadataOperationTest, OlderFormsAndAnyMarkerAreRead)
{
    const std::string range = Range(700, 1, 2);
    // Without a third element the file size falls back to the block size, 700; with one it is the
    // stored 900.
    const struct
    {
        const char* name;
        std::string stored;
        std::uint64_t fileSize;
    } cases[] = {
        {"two elements", Bytes(MakeTuple(Marker, RangeOf(range))), 700},
        {"three elements", Bytes(MakeTuple(Marker, RangeOf(range), std::uint64_t{900})), 900},
        {"another marker", Bytes(MakeTuple(std::string("x"), RangeOf(range), std::uint64_t{900})),
         900},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        const FileMetadataOperation operation = FileMetadataOperation::Deserialize(testCase.stored);
        EXPECT_EQ(operation.blockSize, 700u);
        EXPECT_EQ(operation.createTime, 1u);
        EXPECT_EQ(operation.updateTime, 2u);
        EXPECT_EQ(operation.fileSize, testCase.fileSize);
        // None of these forms has tiering data, and its absence reads as day 0.
        EXPECT_EQ(operation.tieringData.lastAccessDay, 0u);
        EXPECT_FALSE(operation.truncate);
    }
}

// The bytes come from the block cache's page file: damage is refused with a parse error, never
// read past or turned into sizes.
TEST(FileMetadataOperationTest, MalformedBytesAreRefusedWithAParseError)
{
    const std::string range = Range(700, 1, 2);
    // In these 57 bytes the range takes bytes 9 to 35 and the tiering data starts at byte 45. The
    // cut at 20 therefore falls inside the range and the cut at 50 inside the tiering data.
    const std::string good = FileMetadataOperation(1, 2, 700, 900, TieringData{3}).Serialize();
    // Types are matched exactly: a uint32 file size is refused although 9 would fit. Tiering data
    // may be absent, but once present it must hold its day.
    const struct
    {
        const char* name;
        std::string stored;
    } cases[] = {
        {"empty", ""},
        {"marker only", Bytes(MakeTuple(Marker))},
        {"range as text", Bytes(MakeTuple(Marker, range))},
        {"23-byte range", Bytes(MakeTuple(Marker, RangeOf(range.substr(0, 23))))},
        {"25-byte range", Bytes(MakeTuple(Marker, RangeOf(range + "x")))},
        {"file size as uint32", Bytes(MakeTuple(Marker, RangeOf(range), std::uint32_t{9}))},
        {"tiering data as uint64",
         Bytes(MakeTuple(Marker, RangeOf(range), std::uint64_t{9}, std::uint64_t{3}))},
        {"empty tiering data",
         Bytes(MakeTuple(Marker, RangeOf(range), std::uint64_t{9}, MakeTuple()))},
        {"tiering day as text",
         Bytes(MakeTuple(Marker, RangeOf(range), std::uint64_t{9}, MakeTuple(std::string("d"))))},
        {"cut short", good.substr(0, 50)},
        {"range cut short", good.substr(0, 20)},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ThrownMessage<KeyValueParseException>(
                      [&] { FileMetadataOperation::Deserialize(testCase.stored); }),
                  "Error parsing expected key or value structure.");
    }
}

TEST(FileMetadataOperationTest, ChangesApplyToGlobalAndLocalRecordsByTheirRules)
{
    // A global record takes the larger of its size and the block size: 100 and 150 give 150, and
    // the file size 300 is ignored. A truncation sets the size even if it is smaller. A local
    // record takes the larger of its size and the file size, so 50 leaves it at 100.
    const struct
    {
        const char* name;
        bool global;
        std::uint64_t before;
        std::uint64_t blockSize;
        std::uint64_t fileSize;
        bool truncate;
        std::uint64_t after;
    } cases[] = {
        {"global grows with the block size", true, 100, 150, 300, false, 150},
        {"global keeps a larger size", true, 100, 50, 300, false, 100},
        {"global takes an equal size", true, 100, 100, 300, false, 100},
        {"a truncation shrinks the global record", true, 100, 40, 40, true, 40},
        {"a truncation to zero", true, 100, 0, 0, true, 0},
        {"local grows with the file size", false, 100, 10, 300, false, 300},
        {"local never shrinks", false, 100, 10, 50, false, 100},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        FileMetadata record{testCase.before, 1, 2, TieringData{3}};
        FileMetadataOperation operation(10, 20, testCase.blockSize, testCase.fileSize,
                                        TieringData{30});
        operation.truncate = testCase.truncate;
        if (testCase.global)
        {
            operation.ApplyToGlobal(record);
        }
        else
        {
            operation.ApplyToLocal(record);
        }
        // Times and access day are taken from the change in each case, also where the old size is
        // kept.
        EXPECT_EQ(record, (FileMetadata{testCase.after, 10, 20, TieringData{30}}));
    }
    // Shows that equality includes the access day; otherwise the comparisons in the loop could not
    // notice a wrong one.
    EXPECT_NE((FileMetadata{1, 2, 3, TieringData{4}}), (FileMetadata{1, 2, 3, TieringData{5}}));
}

TEST(FileMetadataOperationTest, PrintedForms)
{
    FileMetadataOperation operation(1, 2, 3, 4, TieringData{5});
    operation.truncate = true;
    std::ostringstream text;
    // The change prints its update time before its creation time, the reverse of the constructor's
    // order, so the arguments 1, 2 appear as updateTime=2, createTime=1.
    text << operation << ' ' << FileMetadata{10, 1, 2, TieringData{0}};
    EXPECT_EQ(text.str(), "FileMetadataOperation(updateTime=2, createTime=1, blockSize=3, "
                          "fileSize=4, truncate=1, TieringData(lastAccessDay=5)) "
                          "FileMetadata(size=10, creationTime=1, updateTime=2, "
                          "TieringData(lastAccessDay=0))");
}

} // namespace

} // namespace FileMetadataOperationTestLocal
