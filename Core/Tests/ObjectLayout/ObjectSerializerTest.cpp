/*
 * Pins down the byte format of layout objects: a 32-byte header, the descriptors it counts, then
 * the block records. Tests build descriptors with the support helpers, write them to memory,
 * compare bytes and sizes with values worked out by hand, and parse the result back through Read.
 * Error tests edit a valid object or pass unwritable descriptors and compare the exception text,
 * which also fixes the order of the parser's checks. Where id widths matter, a
 * ScopedKeyStackVersion has to be in force before a size is computed or an object written, because
 * descriptor sizes depend on it.
 */
#include "ObjectLayout/ObjectSerializer.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/UuidHelpers.h"
#include "ObjectLayout/DescriptorSerializer.h"
#include "ObjectLayout/ObjectFormatTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ObjectSerializerTestLocal {

using namespace ObjectLayout;
using namespace ObjectFormatTest;

// Takes the half-open range from `from` to `to`, so neighbouring fields can be checked with shared
// bounds, such as 0 to 12 and 12 to 28. Both bounds must lie within `bytes`, with `from` not above
// `to`.
std::string Hex(const std::string& bytes, std::size_t from, std::size_t to)
{
    return BytesToHex(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(to), true, ' ');
}

// Lets the parser's exceptions through, so the error tests can wrap a call and compare the
// message. `offset` is where the object starts within `bytes`.
ObjectSerializer::LayoutDescriptors Read(const SerializationContext& context,
                                         const std::string& bytes, std::size_t offset = 0)
{
    ObjectSerializer::LayoutDescriptors descriptors;
    ObjectSerializer::Deserialize(context, MemRange(bytes.data(), bytes.size()), descriptors,
                                  offset);
    return descriptors;
}

TEST(ObjectSerializerTest, OneBlockObjectIsByteExact)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    const std::string record = BlockRecord(100);
    // The pointer's offset is part of the written bytes, so the header area's size must be known
    // beforehand: 32 header bytes + 57 descriptor bytes = 89.
    const std::string object =
        WriteObject(context, {OwnBlockDescriptor(89, record.size())}, {record});

    ASSERT_EQ(object.size(), 89 + record.size());
    // Fields are little-endian: the signature, data offset 0x59 = 89 and version 3. The digest at
    // 12 to 28 is compared separately below.
    EXPECT_EQ(Hex(object, 0, 12), "C0 DE BA 5E 59 00 00 00 03 00 00 00");
    EXPECT_EQ(Hex(object, 28, 32), "01 00 00 00");
    // file id 5:9, level 1, start 0, count 1, then the data pointer: id, offset 89, length
    // 1124, version 2:7.
    EXPECT_EQ(Hex(object, 32, 89), "09 00 00 00 00 00 00 00 05 00 00 00 "
                                   "01 00 00 00 00 01 00 00 00 "
                                   "10 32 54 76 98 BA DC FE 01 02 03 04 05 06 07 08 "
                                   "59 00 00 00 64 04 00 00 "
                                   "07 00 00 00 00 00 00 00 02 00 00 00");
    // StoreMd5 overwrites only bytes 12 to 28 of the copy, with a digest over bytes 32 to 89. The
    // header itself and the block record are outside the digest.
    std::string expectedDigest = object;
    StoreMd5(expectedDigest);
    EXPECT_EQ(Hex(object, 12, 28), Hex(expectedDigest, 12, 28));
    EXPECT_EQ(object.substr(89), record);
    // 21 bytes for file id (12), level (1), start (4) and count (4), plus 36 for the pointer:
    // object id (16), offset (4), length (4) and version (12).
    EXPECT_EQ(OwnBlockDescriptor(89, record.size()).SerializedSize(), 57u);

    ObjectSerializer::LayoutDescriptors read = Read(context, object);
    ASSERT_EQ(read.size(), 1u);
    // The reader sets this flag even for a single descriptor. The freshly built expected one
    // doesn't carry it, so it is cleared before the comparison.
    EXPECT_EQ(read[0].GetFlags(), Descriptor::SameFileFlag);
    read[0].SetFlags(Descriptor::SameFileFlag, false);
    EXPECT_EQ(read[0], OwnBlockDescriptor(89, record.size()));

    // The header area alone is enough for the reader, at any offset of a larger range.
    EXPECT_EQ(Read(context, object.substr(0, 89)).size(), 1u);
    // The data offset in the header counts from the start of the object, so it stays 89 here
    // although the record begins at byte 95 of the range.
    EXPECT_EQ(Read(context, "prefix" + object, 6).size(), 1u);
}

TEST(ObjectSerializerTest, UpperDescriptorWithEmptySlotIsByteExactAndAppendsPastTheEnd)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    Descriptor upper(2, File, 0);
    // Slot 1 is never set but still counts, because slot 2 is used: 21 + 24 + 16 + 24 = 85 bytes.
    // A descriptor pointer takes 24 bytes as it has no version, an empty slot 16.
    upper.SetPointer(0, Pointer::MakeDescriptor(ObjectId, 1, 0x77, Version()));
    upper.SetPointer(2, Pointer::MakeDescriptor(ObjectId, 2, 0x1099, Version()));
    ASSERT_EQ(upper.SerializedSize(), 85u);

    // Written two bytes past the end of a short buffer: the gap reads as zeros.
    MutableBuffer out;
    out.Copy(MemRange("abc", 3), 0, 3);
    ASSERT_EQ(DescriptorSerializer::Serialize(context, upper, out, 5), 90u);
    const std::string bytes(out.GetBegin(), out.GetSize());
    ASSERT_EQ(bytes.size(), 90u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("abc\0\0", 5));
    const std::string id = "10 32 54 76 98 BA DC FE 01 02 03 04 05 06 07 08 ";
    // File id 5:9, level 2, start 0, count 3; descriptor pointers carry index and header size
    // and no version; the empty slot is a zero id alone.
    EXPECT_EQ(Hex(bytes, 5, 90), "09 00 00 00 00 00 00 00 05 00 00 00 "
                                 "02 00 00 00 00 03 00 00 00 " +
                                     id + "01 00 00 00 77 00 00 00 " +
                                     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " + id +
                                     "02 00 00 00 99 10 00 00");

    Descriptor read;
    // A lone descriptor has no object header to tell its format version, so the caller passes it,
    // here 3.
    DescriptorSerializer::Deserialize(context, 3, MemRange(bytes.data(), bytes.size()), read, 5);
    EXPECT_EQ(read.GetPointers(), upper.GetPointers());
}

TEST(ObjectSerializerTest, SerializeObjectReportsHeaderSizeAndAppendsEveryRecord)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    Descriptor root(2, File, 0);
    root.Append(Pointer::MakeDescriptor(ObjectId, 1, 500, Version()));
    // The offsets 500 and 0 don't match the object being written, whose header area is 134 bytes.
    // The serializer writes pointers as given and doesn't derive them from the records.
    const ObjectSerializer::LayoutDescriptors descriptors = {root, OwnBlockDescriptor(0, 1024)};
    const std::string first = BlockRecord(0);
    const std::string second = BlockRecord(3000);
    const std::vector<MemRange> blocks = {MemRange(first.data(), first.size()),
                                          MemRange(second.data(), second.size())};
    // The object starts after four existing bytes, which must survive. The returned end counts
    // from the start of the buffer, while headerSize counts from the start of the object.
    MutableBuffer buffer(MemRange("keep", 4));
    std::uint32_t headerSize = 0;
    const std::size_t end =
        ObjectSerializer::SerializeObject(context, descriptors, blocks, buffer, 4, &headerSize);

    // 32 + 45 + 57 = 134. With records of 1024 and 4024 bytes the end is 4 + 134 + 1024 + 4024 =
    // 5186.
    EXPECT_EQ(headerSize, 32 + root.SerializedSize() + descriptors[1].SerializedSize());
    EXPECT_EQ(end, 4 + headerSize + first.size() + second.size());
    EXPECT_EQ(buffer.GetSize(), end);
    const std::string bytes(buffer.GetBegin(), buffer.GetSize());
    EXPECT_EQ(bytes.substr(0, 4), "keep");
    EXPECT_EQ(bytes.substr(4 + headerSize), first + second);
    const ObjectSerializer::LayoutDescriptors read = Read(context, bytes, 4);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].GetPointer(0), root.GetPointer(0));
    EXPECT_EQ(read[1].GetPointer(0), descriptors[1].GetPointer(0));
}

// Two settings act on a write: the key stack version decides how wide the ids in a descriptor are,
// and the filespace version decides the version number in the header. The cases show which pairs a
// reader can take back.
TEST(ObjectSerializerTest, VersionWidthsOfWritersAndReaders)
{
    struct Case
    {
        KeyStackVersion writer;
        FilespaceVersion writtenUnder;
        FilespaceVersion readUnder;
        std::uint32_t headerVersion;
        std::size_t descriptorSize;
        bool readsBack;
    };
    // Filespace V8 and V11 give header version 3, which reads back in wide form even under V6. V7
    // and below give version 2, whose widths the reader takes from its own filespace version: wide
    // at V7, narrow at V6 and V3. Narrow ids save eight bytes, 57 against 49.
    for (const Case& c : {
             Case{KeyStackVersion::V3, FilespaceVersion::V11, FilespaceVersion::V11, 3, 57, true},
             Case{KeyStackVersion::V3, FilespaceVersion::V8, FilespaceVersion::V6, 3, 57, true},
             Case{KeyStackVersion::V3, FilespaceVersion::V7, FilespaceVersion::V7, 2, 57, true},
             Case{KeyStackVersion::V2, FilespaceVersion::V6, FilespaceVersion::V6, 2, 49, true},
             Case{KeyStackVersion::V1, FilespaceVersion::V3, FilespaceVersion::V3, 2, 49, true},
             // A version-2 object read under another filespace version is read in the other
             // widths and refused.
             Case{KeyStackVersion::V3, FilespaceVersion::V7, FilespaceVersion::V6, 2, 57, false},
             Case{KeyStackVersion::V2, FilespaceVersion::V6, FilespaceVersion::V7, 2, 49, false},
         })
    {
        SCOPED_TRACE(testing::Message() << "key stack " << c.writer << ", filespace "
                                        << c.writtenUnder << " read under " << c.readUnder);
        std::string object;
        const std::string record = BlockRecord(10);
        {
            // The inner block ends the writer's setting before the reader's begins. Sizes have to
            // be computed inside it, since SerializedSize follows the key stack version in force.
            const ScopedKeyStackVersion writer(c.writer);
            // 89 for wide ids and 81 for narrow ones, so the data pointer matches the place where
            // the record really starts.
            const std::uint32_t dataOffset = static_cast<std::uint32_t>(32 + c.descriptorSize);
            EXPECT_EQ(OwnBlockDescriptor(dataOffset, record.size()).SerializedSize(),
                      c.descriptorSize);
            object = WriteObject(SerializationContext(c.writtenUnder),
                                 {OwnBlockDescriptor(dataOffset, record.size())}, {record});
        }
        std::uint32_t version = 0;
        std::memcpy(&version, object.data() + 8, 4);
        EXPECT_EQ(version, c.headerVersion);
        // Each read runs under V3, whatever the writer had, so the outcome depends on the header
        // version and the filespace version of the reading context alone.
        const ScopedKeyStackVersion reader(KeyStackVersion::V3);
        if (c.readsBack)
        {
            ObjectSerializer::LayoutDescriptors read =
                Read(SerializationContext(c.readUnder), object);
            ASSERT_EQ(read.size(), 1u);
            read[0].SetFlags(Descriptor::SameFileFlag, false);
            EXPECT_EQ(read[0], OwnBlockDescriptor(static_cast<std::uint32_t>(32 + c.descriptorSize),
                                                  record.size()));
        }
        else
        {
            EXPECT_THROW(Read(SerializationContext(c.readUnder), object), SerializationException);
        }
    }
}

// Data offset 32 and count 0 make a valid object without descriptors in versions 1 to 3. The
// serializer refuses to write one, so the header is put together by hand.
TEST(ObjectSerializerTest, EmptyAndVersionOneHeaders)
{
    const SerializationContext context(FilespaceVersion::V11);
    for (const std::uint32_t version : {1u, 2u, 3u})
    {
        SCOPED_TRACE(version);
        std::string header(32, '\0');
        PutUint32(header, 0, ObjectHeader::Signature);
        PutUint32(header, 4, 32);
        PutUint32(header, 8, version);
        // With data offset 32 the digested range is empty, but the digest field must still hold
        // the MD5 of zero bytes.
        StoreMd5(header);
        // Starts with two descriptors to show that parsing replaces what the output held, even
        // when there is nothing to read.
        ObjectSerializer::LayoutDescriptors descriptors(2);
        ObjectSerializer::Deserialize(context, MemRange(header.data(), header.size()), descriptors,
                                      0);
        EXPECT_TRUE(descriptors.empty());

        // The count at byte 28 is outside the digested range, so the stored digest still holds and
        // parsing gets past it. Versions 2 and 3 then fail on reading a descriptor from no bytes,
        // while version 1 is refused by a length check.
        PutUint32(header, 28, 1);
        EXPECT_EQ(ThrownMessage<SerializationException>([&] { Read(context, header); }),
                  version == 1 ? "Invalid header length" : "Unable to deserialize Version");
    }
}

// The same-file flag isn't taken from the input descriptors: it is set on every descriptor read
// when they all belong to one file, and on none otherwise. A nil file id doesn't count as a second
// file, so nil plus 6:1 gives the flag.
TEST(ObjectSerializerTest, DescriptorsOfTwoFilesAreNotMarkedSameFile)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    Descriptor other(1, FileId(NodeId(6u), 1), 0);
    other.Append(Pointer::MakeData(ObjectId, 1, 2, BlockVersion));
    Descriptor nilFile(1, FileId(), 0);
    nilFile.Append(Pointer::MakeData(ObjectId, 1, 2, BlockVersion));
    struct Case
    {
        std::string name;
        ObjectSerializer::LayoutDescriptors descriptors;
        bool sameFile;
    };
    for (const Case& c :
         {Case{"two files", {OwnBlockDescriptor(1, 2), other}, false},
          Case{"one file twice", {OwnBlockDescriptor(1, 2), OwnBlockDescriptor(1, 3)}, true},
          Case{"nil reference replaced", {nilFile, other}, true}})
    {
        SCOPED_TRACE(c.name);
        // No block records are passed and the pointers hold made-up offsets. Neither matters here,
        // as the reader checks only the header area.
        const ObjectSerializer::LayoutDescriptors read =
            Read(context, WriteObject(context, c.descriptors, {}));
        ASSERT_EQ(read.size(), c.descriptors.size());
        for (const Descriptor& descriptor : read)
        {
            EXPECT_EQ(descriptor.GetFlags(), c.sameFile ? Descriptor::SameFileFlag : 0u);
        }
    }
}

// Each case breaks the valid object so that one particular check reports it. Where an edit breaks
// two things, the expected message shows which check runs first.
TEST(ObjectSerializerTest, EveryParseCheckInOrder)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    const std::string record = BlockRecord(50);
    const std::string valid =
        WriteObject(context, {OwnBlockDescriptor(89, record.size())}, {record});
    // Descriptor fields: level at 44, start block at 45, pointer count at 49.
    struct Case
    {
        std::string name;
        std::function<void(std::string&)> edit;
        // Recomputes the digest after the edit, so a changed descriptor gets past the MD5 check
        // and reaches the later ones. Left false where an earlier check or the digest itself
        // should fail.
        bool fixMd5;
        std::string message; // empty: read without error
    };
    // The returned edit captures position and value by copy, because it is run later from the case
    // table, after this call has ended.
    const auto put = [](std::size_t position, std::uint32_t value) {
        return [=](std::string& bytes) { PutUint32(bytes, position, value); };
    };
    const auto putByte = [](std::size_t position, char value) {
        return [=](std::string& bytes) { bytes[position] = value; };
    };
    // Order shown: minimum size, signature, version, data offset against 32 and the range's end,
    // digest, descriptor count, each descriptor, and finally that the descriptors end exactly at
    // the data offset. With pointer count 2 the second pointer is read from the record, ending at
    // 89 + 36 = 125 instead of 89. With data offset 90 they end one byte early. Byte 200 lies in
    // the record, which the digest doesn't cover.
    const std::vector<Case> cases = {
        {"shorter than a header", [](std::string& b) { b.resize(31); }, false,
         "Deserializing buffer too small"},
        {"signature, then version", [&](std::string& b) { put(0, 0x5EBADEC1)(b), put(8, 9)(b); },
         false, "Invalid signature"},
        {"version 4", put(8, 4), false, "Invalid version"},
        {"version 0", put(8, 0), false, "Invalid version"},
        {"data offset 0, before any digest", [&](std::string& b) { put(4, 0)(b), b[40] ^= 1; },
         false, "Invalid header length"},
        {"data offset 31", put(4, 31), true, "Invalid header length"},
        {"object cut short inside the descriptors", [](std::string& b) { b.resize(88); }, false,
         "Deserializing buffer too small"},
        {"data offset past the end, before the digest", put(4, 100000), false,
         "Deserializing buffer too small"},
        {"descriptor byte flipped", [](std::string& b) { b[40] ^= 0x40; }, false, "Invalid MD5"},
        {"digest byte flipped", [](std::string& b) { b[20] ^= 1; }, false, "Invalid MD5"},
        {"count 5000 with a correct digest", put(28, 5000), true, "Invalid count of descriptors"},
        {"count 2, the second past the header area",
         [&](std::string& b) { put(28, 2)(b), b.resize(89); }, true,
         "Unable to deserialize Version"},
        {"count 0", put(28, 0), true, "Invalid header length"},
        {"level 0", putByte(44, 0), true, "Invalid layout level"},
        {"pointer count 0", put(49, 0), true, "Layout pointer count cannot be zero"},
        {"pointer count 129", put(49, 129), true, "Max number of layout pointers exceeded"},
        {"pointer count 2, running into the records", put(49, 2), true, "Invalid header length"},
        {"data offset one longer", put(4, 90), true, "Invalid header length"},
        {"block record byte changed", [](std::string& b) { b[200] ^= 1; }, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes = valid;
        c.edit(bytes);
        if (c.fixMd5)
        {
            StoreMd5(bytes);
        }
        if (c.message.empty())
        {
            EXPECT_EQ(Read(context, bytes).size(), 1u);
        }
        else
        {
            EXPECT_EQ(ThrownMessage<SerializationException>([&] { Read(context, bytes); }),
                      c.message);
        }
    }

    // Failures of the descriptor's own checks pass unchanged.
    std::string badLevel = valid;
    // Level 0 is a SerializationException in the table above, but level 6 surfaces as another
    // exception type, so callers that catch parse errors must expect both.
    badLevel[44] = 6;
    StoreMd5(badLevel);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Read(context, badLevel); }),
              "Invalid descriptor level");
    std::string misaligned = valid;
    // A level-1 descriptor can't start at block 1. This check raises a third exception type.
    PutUint32(misaligned, 45, 1);
    StoreMd5(misaligned);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { Read(context, misaligned); }),
              "StartBlockId doesn't correspond to descriptor's level");
}

// The input is checked as a whole before writing starts. That is why the descriptor without
// pointers stands second: were each checked just before being written, the first would already be
// in the buffer.
TEST(ObjectSerializerTest, WritesThatCouldNotBeReadAreRefusedBeforeAnyByte)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    Descriptor withoutPointers(1, File, 0);
    Descriptor pointerWithoutObject(1, File, 0);
    pointerWithoutObject.Append(Pointer::MakeData(boost::uuids::uuid{}, 89, 1024, BlockVersion));
    struct Case
    {
        std::string name;
        ObjectSerializer::LayoutDescriptors descriptors;
        std::string message;
    };
    for (const Case& c :
         {Case{"no descriptors", {}, "Cannot serialize physical layout without any descriptors"},
          Case{"a descriptor without pointers",
               {OwnBlockDescriptor(89, 1024), withoutPointers},
               "Cannot serialize empty layout descriptor"},
          Case{"4097 descriptors",
               ObjectSerializer::LayoutDescriptors(4097, OwnBlockDescriptor(89, 1024)),
               "Invalid count of descriptors"}})
    {
        SCOPED_TRACE(c.name);
        MutableBuffer buffer;
        const std::string record = BlockRecord(1);
        const std::vector<MemRange> blocks = {MemRange(record.data(), record.size())};
        EXPECT_EQ(ThrownMessage<SerializationException>([&] {
                      ObjectSerializer::SerializeObject(context, c.descriptors, blocks, buffer, 0);
                  }),
                  c.message);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
    MutableBuffer buffer;
    // A zero object id alone is how an empty slot is written, so a data pointer with such an id
    // couldn't be told from one when read back.
    EXPECT_THROW(DescriptorSerializer::Serialize(context, pointerWithoutObject, buffer, 0),
                 SerializationException);
}

// Builds the largest header area from wide ids, full descriptors and data pointers, the longest
// kind. One descriptor takes 21 + 128 * 36 = 4629 bytes; 4096 of them and the header make
// 18960416. A change to the field widths or limits must change MaxHeaderSize too.
TEST(ObjectSerializerTest, LargestHeaderAreaIsTheConstant)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    Descriptor full(1, FileId(NodeId(0xFFFFFFFFu), UINT64_MAX), 0);
    for (std::uint32_t i = 0; i < Descriptor::MaxPointers; ++i)
    {
        // The object id must not be nil, or the slot would shrink to 16 bytes. Zero offset and
        // length, as for i = 0, are accepted.
        full.Append(Pointer::MakeData(ObjectId, i, i, Version(NodeId(1u), i)));
    }
    const ObjectSerializer::LayoutDescriptors descriptors(ObjectSerializer::MaxDescriptorCount,
                                                          full);
    MutableBuffer buffer;
    const std::size_t end = ObjectSerializer::SerializeLayout(context, descriptors, buffer, 0);
    EXPECT_EQ(end, ObjectSerializer::MaxHeaderSize);
    EXPECT_LT(ObjectSerializer::MaxHeaderSize, 20u * 1000 * 1000);
    ObjectSerializer::LayoutDescriptors read;
    // Deserialize returns the position after the last descriptor, the same end that
    // SerializeLayout reported.
    EXPECT_EQ(ObjectSerializer::Deserialize(context, buffer.GetMemRange(), read, 0), end);
    EXPECT_EQ(read.size(), ObjectSerializer::MaxDescriptorCount);
}

} // namespace ObjectSerializerTestLocal
