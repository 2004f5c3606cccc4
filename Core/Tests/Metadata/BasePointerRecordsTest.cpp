#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/V10/BasePointerHelper.h"
#include "Metadata/KvHelpers/V10/BasePointerKvHelper.h"
#include "Metadata/MetadataTestSupport.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BasePointerRecordsTestLocal {

using namespace MetadataTest;
using namespace ObjectLayout;

namespace {

const boost::uuids::uuid KeyId{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};
constexpr std::string_view KeyIdHex = "06 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

const SingleObjectPointer Single{"u", "o", "i", "e", KeyId};
const HttpPointer Http{"abc"};

using BasePointerRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(BasePointerRecordsTest, RecordValuesHaveTheirStoredBytesAndReadBack)
{
    const BasePointerKvHelper helper;
    const struct
    {
        const char* what;
        BasePointer pointer;
        std::string expected;
    } cases[] = {
        {"none", NoBasePointer(), Golden("0C")},
        {"http", Http, Golden("02 02 11 03 61 62 63")},
        {"single object", Single, Join({"02 01 11 01 75 11 01 6F 11 01 69 0D 01 65 00", KeyIdHex})},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const Tuple value = helper.MakeValue(testCase.pointer);
        EXPECT_EQ(Hex(value), testCase.expected);
        EXPECT_EQ(helper.ParseValue(value), testCase.pointer);
    }
    EXPECT_EQ(helper.ParseValue(Tuple()), BasePointer(NoBasePointer()));
    EXPECT_EQ(Hex(helper.MakeBasePointerKey(F)), Join({"02 02", FHex, "02 10"}));
    EXPECT_TRUE(helper.IsBasePointerKey(helper.MakeBasePointerKey(F)));
    EXPECT_FALSE(helper.IsBasePointerKey(MakeAdaptiveTuple(std::uint8_t{2}, F)));
    EXPECT_FALSE(helper.IsBasePointerKey(MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{20})));
}

TEST_F(BasePointerRecordsTest, UnknownTagsAndShortValuesAreRefused)
{
    const BasePointerKvHelper helper;
    for (const std::uint8_t tag : {0, 7})
    {
        EXPECT_EQ(ThrownMessage<UnsupportedLayoutFeatureException>(
                      [&] { helper.ParseValue(MakeAdaptiveTuple(tag, Bytes("x"))); }),
                  "Unknown base pointer type: " + std::to_string(tag));
    }
    EXPECT_THROW(helper.ParseValue(MakeAdaptiveTuple(std::uint8_t{1}, Bytes("u"))),
                 std::out_of_range);
    EXPECT_THROW(V10::BasePointerHelper::ParseBasePointer(
                     TupleElement::FromConstTuple(MakeAdaptiveTuple(std::uint8_t{3}))),
                 UnsupportedLayoutFeatureException);
}

TEST_F(BasePointerRecordsTest, EmbeddedPointersCarryTheSize)
{
    const struct
    {
        const char* what;
        BasePointer pointer;
        std::uint64_t size;
        std::string expected;
    } cases[] = {
        {"http", Http, 5000, Golden("02 02 11 03 61 62 63 04 88 13 00 00 00 00 00 00")},
        {"single object", Single, 7,
         Join({"02 01 11 01 75 11 01 6F 11 01 69 0D 01 65 00 04 07 00 00 00 00 00 00 00",
               KeyIdHex})},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const std::optional<Tuple> embedded =
            V10::BasePointerHelper::Make(testCase.pointer, testCase.size);
        ASSERT_TRUE(embedded.has_value());
        EXPECT_EQ(Hex(*embedded), testCase.expected);
        const TupleElement element = TupleElement::FromConstTuple(*embedded);
        EXPECT_EQ(V10::BasePointerHelper::ParseBasePointer(element), testCase.pointer);
        EXPECT_EQ(V10::BasePointerHelper::GetType(element), testCase.pointer.index());
        EXPECT_EQ(V10::BasePointerHelper::GetSize(element), testCase.size);
    }
    EXPECT_FALSE(V10::BasePointerHelper::Make(NoBasePointer(), 5).has_value());
    for (const TupleElement& none :
         {TupleElement::Empty(), TupleElement::FromConstTuple(ConstTuple())})
    {
        EXPECT_EQ(V10::BasePointerHelper::ParseBasePointer(none), BasePointer(NoBasePointer()));
        EXPECT_EQ(V10::BasePointerHelper::GetType(none), 0u);
        EXPECT_EQ(V10::BasePointerHelper::GetSize(none), 0u);
    }
    // A stored tag 0 is no pointer; text elements stand for byte elements.
    const Tuple tagZero = MakeAdaptiveTuple(std::uint8_t{0});
    EXPECT_EQ(V10::BasePointerHelper::ParseBasePointer(TupleElement::FromConstTuple(tagZero)),
              BasePointer(NoBasePointer()));
    const Tuple texts =
        MakeAdaptiveTuple(std::uint8_t{1}, std::string_view("u"), std::string_view("o"),
                          std::string_view("i"), std::string_view("e"), std::uint64_t{7}, KeyId);
    EXPECT_EQ(V10::BasePointerHelper::ParseBasePointer(TupleElement::FromConstTuple(texts)),
              BasePointer(Single));
}

TEST_F(BasePointerRecordsTest, OnlySingleObjectRecordsGetALinkedFileEntry)
{
    const BasePointerKvHelper helper;
    const Tuple key = helper.MakeBasePointerKey(F);
    const KeyValue entry = helper.MakeLinkedFileIndex(KeyValue(key, helper.MakeValue(Single)));
    EXPECT_EQ(Hex(entry.key), Hex(ExternalFilesKvHelper::LinkedFiles::MakeKey(KeyId, F)));
    EXPECT_TRUE(entry.value.IsEmpty());

    LogCapture capture("Metadata.LinkedFileIndex");
    const struct
    {
        const char* what;
        KeyValue record;
        bool logged;
    } none[] = {
        {"http", KeyValue(key, helper.MakeValue(Http)), false},
        {"no pointer", KeyValue(key, helper.MakeValue(NoBasePointer())), false},
        {"other kind",
         KeyValue(NodeKvHelper::MetaBase::MakeGlobalMetadataKey(F), helper.MakeValue(Single)),
         false},
        {"unknown tag", KeyValue(key, MakeAdaptiveTuple(std::uint8_t{7})), true},
        {"short value", KeyValue(key, MakeAdaptiveTuple(std::uint8_t{1}, Bytes("u"))), true},
    };
    for (const auto& testCase : none)
    {
        SCOPED_TRACE(testCase.what);
        const KeyValue result = helper.MakeLinkedFileIndex(testCase.record);
        EXPECT_TRUE(result.key.IsEmpty());
        EXPECT_TRUE(result.value.IsEmpty());
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "Unreadable base pointer"), testCase.logged);
        capture.Clear();
    }
}

TEST_F(BasePointerRecordsTest, VersionsUpToTenHaveNoBasePointerRecord)
{
    const V10::BasePointerKvHelper helper;
    EXPECT_FALSE(helper.IsBasePointerKey(BasePointerKvHelper().MakeBasePointerKey(F)));
    EXPECT_TRUE(helper.MakeBasePointerKey(F).IsEmpty());
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { helper.ParseValue(MakeAdaptiveTuple(TupleElement::Empty())); }),
              "This operation is not implemented.");
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { helper.MakeValue(Http); }),
              "This operation is not implemented.");
    const KeyValue result = helper.MakeLinkedFileIndex(KeyValue(
        BasePointerKvHelper().MakeBasePointerKey(F), BasePointerKvHelper().MakeValue(Single)));
    EXPECT_TRUE(result.key.IsEmpty());
}

} // namespace

} // namespace BasePointerRecordsTestLocal
