/*
 * Fixes the stored bytes of layout records and how they are read back, across the filespace
 * versions. Layout() asks one factory for the helper of a version, and the tests drive that helper
 * through keys, values, ranges and predicates, comparing tuples as hex text; a format change thus
 * fails even where writing and reading still agree with each other. V3 records are written with
 * the key stack set to V1 by a scope guard, because version numbers take another width there.
 */
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/FileMetadataEncoding.h"
#include "Metadata/KvHelpers/LayoutKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"
#include "Metadata/KvHelpers/V10/BasePointerHelper.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <typeindex>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LayoutRecordsTestLocal {

using namespace MetadataTest;
using namespace ObjectLayout;

namespace {

const boost::uuids::uuid PhysId{{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr std::string_view PhysIdHex = "06 AA 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// Physical id and version are the same for all pointers made here, so differences in the expected
// bytes come from the type, the two data words and the flag.
Pointer MakePointer(Pointer::Type type, std::uint32_t first, std::uint32_t second, bool noData)
{
    Pointer pointer;
    pointer.physId = PhysId;
    pointer.type = type;
    pointer.data = {first, second};
    pointer.ver = Version(NodeId(3u), 9);
    pointer.noData = noData;
    return pointer;
}

// Has to stay below PhysId: namespace-scope objects in one file are initialised in order, and this
// one copies PhysId.
const Pointer Data = MakePointer(Pointer::Type::Data, 4096, 100, false);

std::unique_ptr<LayoutKvHelperBase> Layout(FilespaceVersion version)
{
    return CreateLayoutKvHelper(version);
}

using LayoutRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(LayoutRecordsTest, EachKeyStackGetsItsHelper)
{
    const std::type_index v3 = typeid(ObjectLayout::V3::LayoutKvHelper);
    const std::type_index later = typeid(LayoutKvHelper);
    for (const auto& [version, expected] : {std::pair{FilespaceVersion::V3, v3},
                                            {FilespaceVersion::V4, later},
                                            {FilespaceVersion::V6, later},
                                            {FilespaceVersion::V8, later},
                                            {FilespaceVersion::V10, later},
                                            {FilespaceVersion::V11, later}})
    {
        SCOPED_TRACE(version.ToString());
        const auto helper = Layout(version);
        // typeid on a reference to a polymorphic object gives the type it was created as, so this
        // sees the concrete helper and not the base class.
        const auto& made = *helper;
        EXPECT_EQ(std::type_index(typeid(made)), expected);
    }
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([] { Layout(FilespaceVersion::V12); }),
              "Unable to construct keystack from filespace version");
    {
        // For an Unknown version the factory falls back on the one set by the guard, here V3. The
        // braces end this guard before the next one sets Unknown, where no fallback is left and an
        // assertion fires.
        ScopedFilespaceVersion known(FilespaceVersion::V3);
        const auto helper = Layout(FilespaceVersion::Unknown);
        const auto& made = *helper;
        EXPECT_EQ(std::type_index(typeid(made)), v3);
    }
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    EXPECT_THROW(Layout(FilespaceVersion::Unknown), AssertionFailedException);
}

TEST_F(LayoutRecordsTest, PointersHaveTheirStoredBytesInBothKeyStacks)
{
    // An uninitialised pointer stores its type alone, while the other types add both data words.
    // In the data case 4096 becomes 00 10 00 00 and 100 becomes 64 00 00 00, low byte first.
    const struct
    {
        const char* what;
        Pointer pointer;
        const char* fields;
    } cases[] = {
        {"uninitialised", MakePointer(Pointer::Type::Uninitialized, 0, 0, true), "02 00"},
        {"data", Data, "02 01 03 00 10 00 00 03 64 00 00 00"},
        {"descriptor", MakePointer(Pointer::Type::Descriptor, 2, 48, false),
         "02 02 03 02 00 00 00 03 30 00 00 00"},
        {"nil", MakePointer(Pointer::Type::Nil, 0, 0, false),
         "02 03 03 00 00 00 00 03 00 00 00 00"},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const std::string noData = testCase.pointer.noData ? "02 01" : "02 00";
        {
            ScopedKeyStackVersion keyStack1(KeyStackVersion::V1);
            const auto v3 = Layout(FilespaceVersion::V3);
            const Tuple value = v3->MakeRootPointerValue(testCase.pointer);
            // The version, node 3 and number 9, takes eight bytes under key stack V1: six for the
            // 9 and two for the 3. The V11 form below has twelve, split eight and four.
            EXPECT_EQ(Hex(value),
                      Join({PhysIdHex, testCase.fields, "05 09 00 00 00 00 00 03 00", noData}));
            EXPECT_EQ(v3->ParseRootPointerValue(value), testCase.pointer);
            EXPECT_EQ(v3->ParseLayoutValue(value).rootPointer, testCase.pointer);
        }
        const auto v11 = Layout(FilespaceVersion::V11);
        const Tuple value = v11->MakeRootPointerValue(testCase.pointer);
        const std::string p =
            Join({PhysIdHex, testCase.fields, "05 09 00 00 00 00 00 00 00 03 00 00 00", noData});
        // The V11 value wraps the pointer and gives its length in bytes. The id takes 17, the
        // fields 12, the version 13 and the flag 2, which makes 44 or 2C; an uninitialised pointer
        // has 2 bytes of fields, so 34 or 22.
        const std::string length =
            testCase.pointer.type == Pointer::Type::Uninitialized ? "22" : "2C";
        EXPECT_EQ(Hex(value), Join({"0F", length, p, "FF"}));
        EXPECT_EQ(v11->ParseRootPointerValue(value), testCase.pointer);
    }
    const auto v11 = Layout(FilespaceVersion::V11);
    EXPECT_FALSE(v11->ParseRootPointerValue(Tuple()).has_value());
    EXPECT_FALSE(
        v11->ParseRootPointerValue(MakeAdaptiveTuple(TupleElement::Empty(), std::uint8_t{1}))
            .has_value());
    // A flat value too short for its type.
    ScopedKeyStackVersion keyStack1(KeyStackVersion::V1);
    // Type 1 is the data type, which needs two data words; after it comes a single 5, so reading
    // on runs past the end of the tuple.
    EXPECT_THROW(Layout(FilespaceVersion::V3)
                     ->ParseRootPointerValue(MakeTuple(PhysId, std::uint8_t{1}, std::uint32_t{5})),
                 std::out_of_range);
}

TEST_F(LayoutRecordsTest, ObjectRecordsOfKeyStackTwoAndLater)
{
    const auto layout = Layout(FilespaceVersion::V11);
    // The key holds file id, version, physical id and a last flag, and the value just the two data
    // words, so parsing needs both.
    const Tuple dataKey = layout->MakeObjectRecordKey(F, Data);
    EXPECT_EQ(Hex(dataKey),
              Join({"02 01", FHex, "05 09 00 00 00 00 00 00 00 03 00 00 00", PhysIdHex, "02 00"}));
    const Tuple dataValue = layout->MakeObjectRecordValue(Data);
    EXPECT_EQ(Hex(dataValue), Golden("03 00 10 00 00 03 64 00 00 00"));
    LayoutObjectRecord record = layout->ParseObjectRecord(dataKey, dataValue);
    EXPECT_EQ(record.fileId, F);
    EXPECT_EQ(record.version, Version(NodeId(3u), 9));
    EXPECT_EQ(record.physId, PhysId);
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.first, 4096u);
    EXPECT_EQ(record.second, 100u);

    const Pointer descriptor = MakePointer(Pointer::Type::Descriptor, 2, 48, false);
    // For a descriptor the value starts with its second word, 48, followed by zero; the first
    // word, 2, is not written.
    EXPECT_EQ(Hex(layout->MakeObjectRecordValue(descriptor)),
              Golden("03 30 00 00 00 03 00 00 00 00"));

    const Pointer nil = MakePointer(Pointer::Type::Nil, 0, 0, false);
    const Tuple nilKey = layout->MakeObjectRecordKey(F, nil);
    EXPECT_EQ(Hex(nilKey).substr(Hex(nilKey).size() - 5), "02 01");
    EXPECT_TRUE(layout->MakeObjectRecordValue(nil).IsEmpty());
    record = layout->ParseObjectRecord(nilKey, Tuple());
    // Not the number used inside pointers, where nil is written as 03. The type comes from the key
    // alone, as the value is empty.
    EXPECT_EQ(record.type, 2);
    EXPECT_FALSE(record.first.has_value());
    EXPECT_FALSE(record.second.has_value());

    EXPECT_TRUE(layout->MakeObjectIdKey(PhysId).IsEmpty());
    EXPECT_TRUE(layout->IsObjectRecordKey(dataKey));
    EXPECT_FALSE(layout->IsObjectRecordKey(MakeAdaptiveTuple(std::uint32_t{1})));
    EXPECT_FALSE(layout->IsObjectRecordKey(Tuple()));
    EXPECT_EQ(layout->GetFileId(dataKey), F);

    // An empty start tuple scans the whole prefix 02 01, with which the object keys begin. A
    // resume key replaces the beginning and leaves the end as it is.
    const TupleRange all = layout->MakeScanRange(Tuple());
    EXPECT_EQ(Hex(all.begin), Golden("02 01 0A"));
    EXPECT_EQ(Hex(all.end), Golden("02 01 0B"));
    const TupleRange resumed = layout->MakeScanRange(dataKey);
    EXPECT_EQ(Hex(resumed.begin), Hex(dataKey));
    EXPECT_EQ(Hex(resumed.end), Golden("02 01 0B"));
}

TEST_F(LayoutRecordsTest, RecordsOfKeyStackOne)
{
    ScopedKeyStackVersion keyStack1(KeyStackVersion::V1);
    const auto layout = Layout(FilespaceVersion::V3);
    const std::string fileId = "05 02 01 00 00 00 00 07 00";
    const Tuple rootKey = layout->MakeRootPointerKey(F);
    EXPECT_EQ(Hex(rootKey), Join({"02 02 02 01", fileId}));
    EXPECT_EQ(layout->GetFileId(rootKey), F);
    // The layout of a file is a single record in V3, so the range begins and ends on the same key.
    EXPECT_EQ(Hex(layout->MakeLayoutRange(F).begin), Hex(rootKey));
    EXPECT_EQ(Hex(layout->MakeLayoutRange(F).end), Hex(rootKey));

    const Pointer descriptor = MakePointer(Pointer::Type::Descriptor, 2, 48, false);
    const Tuple objectKey = layout->MakeObjectRecordKey(F, descriptor);
    EXPECT_EQ(Hex(objectKey), Join({"02 02 02 02", PhysIdHex}));
    // Here the value carries the type: a descriptor writes 2 and its second word 48, and data
    // writes 1 and nothing else. The key has the physical id without a file id, which is why the
    // parsed record has no file id.
    const Tuple objectValue = layout->MakeObjectRecordValue(descriptor);
    EXPECT_EQ(Hex(objectValue), Golden("02 02 03 30 00 00 00"));
    EXPECT_EQ(Hex(layout->MakeObjectRecordValue(Data)), Golden("02 01"));
    const LayoutObjectRecord record = layout->ParseObjectRecord(objectKey, objectValue);
    EXPECT_EQ(record.physId, PhysId);
    EXPECT_EQ(record.type, 2);
    EXPECT_EQ(record.first, 48u);
    EXPECT_FALSE(record.second.has_value());
    EXPECT_FALSE(record.fileId.has_value());

    // In this table a key is notified exactly when it is a root or an object key. The pair (2, 1)
    // has no file id and still counts as a root key, so the predicate looks at the leading
    // elements and does not check that the key is complete.
    const struct
    {
        const char* what;
        Tuple key;
        bool root, object, notified;
    } keys[] = {
        {"root", rootKey, true, false, true},
        {"object", objectKey, false, true, true},
        // The filter range holds the extensions of (2), not (2) itself.
        {"(2)", MakeTuple(std::uint8_t{2}), false, false, false},
        {"(2, 1)", MakeTuple(std::uint8_t{2}, std::uint8_t{1}), true, false, true},
        // Integers compare by value whatever their width.
        {"(2, uint32 1)", MakeTuple(std::uint8_t{2}, std::uint32_t{1}), true, false, true},
        {"(3, 1)", MakeTuple(std::uint8_t{3}, std::uint8_t{1}), false, false, false},
    };
    const auto filter = layout->GetLayoutNotificationFilter();
    for (const auto& testCase : keys)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(layout->IsRootPointerKey(testCase.key), testCase.root);
        EXPECT_EQ(layout->IsObjectRecordKey(testCase.key), testCase.object);
        EXPECT_EQ(filter(testCase.key), testCase.notified);
    }
    EXPECT_EQ(Hex(layout->MakeScanRange(Tuple()).begin), Golden("02 02 02 02 0A"));
    EXPECT_EQ(Hex(layout->MakeScanRange(objectKey).end), Golden("02 02 02 02 0B"));

    // V3 has no place for a base pointer, so these three calls must throw instead of returning an
    // empty tuple.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { layout->MakeBasePointerKey(F); },
             [&] { layout->MakeBasePointerValue(NoBasePointer()); },
             [&] { layout->MakeExternalMetadataValue(NoBasePointer(), {}); }})
    {
        EXPECT_EQ(ThrownMessage<NotImplementedException>(call),
                  "Base root pointer is not supported in filespace versions V3");
    }
}

TEST_F(LayoutRecordsTest, LayoutRecordsMergeIntoOneLayoutInfo)
{
    const HttpPointer http{"url"};
    const Tuple metadata = EncodeFileMetadata(FileMetadata{5, 1, 2, {3}});
    PointerEncoding::Buffer buffer;
    const ConstTuple pointer = PointerEncoding::Encode(Data, buffer);

    // Version 11: the base pointer record and the metadata record, in either order.
    const auto v11 = Layout(FilespaceVersion::V11);
    const Tuple baseKey = v11->MakeBasePointerKey(F);
    const Tuple baseValue = v11->MakeBasePointerValue(http);
    const Tuple rootKey = v11->MakeRootPointerKey(F);
    const Tuple rootValue =
        MakeAdaptiveTuple(pointer, MakeAdaptiveTuple(std::uint8_t{2}, std::uint64_t{5}), metadata);
    for (const bool baseFirst : {true, false})
    {
        SCOPED_TRACE(baseFirst ? "base pointer first" : "metadata first");
        LayoutInfo info;
        if (baseFirst)
        {
            // Parsing fills in the fields its record holds and leaves the others alone, so one
            // LayoutInfo can collect both records. After the base pointer record the root pointer
            // is still unset.
            v11->ParseLayoutRecord(baseKey, baseValue, info);
            EXPECT_EQ(info.basePointer, BasePointer(http));
            EXPECT_FALSE(info.rootPointer.has_value());
        }
        v11->ParseLayoutRecord(rootKey, rootValue, info);
        if (!baseFirst)
        {
            v11->ParseLayoutRecord(baseKey, baseValue, info);
        }
        EXPECT_EQ(info.basePointer, BasePointer(http));
        EXPECT_EQ(info.rootPointer, Data);
        EXPECT_EQ(info.externalMetadata, (ExternalFileMetadata{2, 5}));
        // Records of other kinds change nothing.
        v11->ParseLayoutRecord(NodeKvHelper::FwdBase::MakeKey(F, Bytes("12345678")), Tuple(), info);
        EXPECT_EQ(info.basePointer, BasePointer(http));
    }
    // The base pointer key comes before the root key, so one range from the first to the second
    // takes in both records.
    EXPECT_EQ(Hex(v11->MakeLayoutRange(F).begin), Hex(baseKey));
    EXPECT_EQ(Hex(v11->MakeLayoutRange(F).end), Hex(rootKey));

    // Version 10: the metadata record carries the base pointer itself.
    const auto v10 = Layout(FilespaceVersion::V10);
    LayoutInfo info;
    // One call is enough here, as the middle element holds the base pointer together with the 5.
    // The root key made by the V11 helper fits, since V10 uses the same key, as the range below
    // shows.
    v10->ParseLayoutRecord(
        rootKey, MakeAdaptiveTuple(pointer, *V10::BasePointerHelper::Make(http, 5), metadata),
        info);
    EXPECT_EQ(info.basePointer, BasePointer(http));
    EXPECT_EQ(info.externalMetadata, (ExternalFileMetadata{2, 5}));
    EXPECT_EQ(Hex(v10->MakeLayoutRange(F).begin), Hex(rootKey));
    EXPECT_EQ(Hex(v10->MakeLayoutRange(F).end), Hex(rootKey));
    EXPECT_TRUE(v10->MakeBasePointerKey(F).IsEmpty());

    // The notification predicate outlives its helper.
    auto helper = Layout(FilespaceVersion::V11);
    const auto filter = helper->GetLayoutNotificationFilter();
    helper.reset();
    EXPECT_TRUE(filter(rootKey));
    // In V11 the root record alone among these three notifies; the base pointer record and local
    // metadata do not.
    EXPECT_FALSE(filter(baseKey));
    EXPECT_FALSE(filter(NodeKvHelper::MetaBase::MakeLocalMetadataKey(F, NodeId(1u))));
}

TEST_F(LayoutRecordsTest, ObjectNamesAreThePrefixAndTheUuidText)
{
    // The 16 id bytes follow the prefix and a slash in their stored order, as lower-case hex in
    // groups of 8, 4, 4, 4 and 12 digits.
    EXPECT_EQ(MakeObjectName(PhysId, "objects"), "objects/aa010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(MakeObjectName(PhysId, ""), "aa010203-0405-0607-0809-0a0b0c0d0e0f");
}

} // namespace

} // namespace LayoutRecordsTestLocal
