#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperV3.h"
#include "Metadata/MetadataTestSupport.h"

#include <typeinfo>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace BasicTypesRecordsTestLocal {

using namespace MetadataTest;

namespace {

using BasicTypesRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(BasicTypesRecordsTest, ValuesOfBothKeyStacks)
{
    const BasicTypesKvHelper current;
    const BasicTypesKvHelperV3 v3;
    const struct
    {
        const BasicTypesKvHelperBase& helper;
        std::string one;
        std::string text;
    } cases[] = {
        {current, Golden("04 01 00 00 00 00 00 00 00"), Golden("01 03 00 61 62 63 00")},
        {v3, Golden("01 00 00 00 00 00 00 00"), Golden("61 62 63")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(typeid(c.helper).name());
        const Tuple one = c.helper.MakeUint64Value(1);
        EXPECT_EQ(Hex(one), c.one);
        const Tuple text = c.helper.MakeStringValue("abc");
        EXPECT_EQ(Hex(text), c.text);

        std::uint64_t number = 0;
        c.helper.ParseUint64Value(c.helper.MakeUint64Value(0x0102030405060708), number);
        EXPECT_EQ(number, 0x0102030405060708u);
        std::string parsed = "old";
        c.helper.ParseStringValue(text, parsed);
        EXPECT_EQ(parsed, "abc");
        c.helper.ParseStringValue(c.helper.MakeStringValue(""), parsed);
        EXPECT_EQ(parsed, "");
    }
    EXPECT_TRUE(v3.MakeStringValue("").IsEmpty());
}

TEST_F(BasicTypesRecordsTest, RawValuesShortAndLong)
{
    const BasicTypesKvHelperV3 v3;
    std::uint64_t number = 5;
    v3.ParseUint64Value(TupleFromHex("02 01 00 00 00 00 00 00 FF"), number);
    EXPECT_EQ(number, 0x0102u);
    number = 5;
    EXPECT_THROW(v3.ParseUint64Value(TupleFromHex("01 02 03 04 05 06 07"), number), std::bad_cast);
    EXPECT_EQ(number, 5u);

    const BasicTypesKvHelper current;
    EXPECT_THROW(current.ParseUint64Value(Tuple(), number), std::out_of_range);
    std::string text = "kept";
    EXPECT_THROW(current.ParseStringValue(Tuple(), text), std::out_of_range);
    EXPECT_EQ(text, "kept");
}

TEST_F(BasicTypesRecordsTest, LongTextIsRefusedNotCut)
{
    const std::string longest(BasicTypesKvHelper::MaxStringSize, 'x');
    const std::string tooLong = longest + "y";
    const BasicTypesKvHelper current;
    std::string parsed;
    current.ParseStringValue(current.MakeStringValue(longest), parsed);
    EXPECT_EQ(parsed, longest);
    EXPECT_THROW(current.MakeStringValue(tooLong), InvalidArgumentException);

    const BasicTypesKvHelperV3 v3;
    v3.ParseStringValue(v3.MakeStringValue(tooLong), parsed);
    EXPECT_EQ(parsed, tooLong);
}

TEST_F(BasicTypesRecordsTest, UnsetKeyStackIsResolvedAndWrittenBack)
{
    {
        ScopedFilespaceVersion v3{FilespaceVersion::V3};
        KeyStackVersion keyStack = KeyStackVersion::V0;
        const auto helper = CreateBasicTypesKvHelper(keyStack);
        const auto& made = *helper;
        EXPECT_EQ(typeid(made), typeid(BasicTypesKvHelperV3));
        EXPECT_EQ(keyStack, KeyStackVersion::V1);
    }
    KeyStackVersion keyStack = KeyStackVersion::V0;
    const auto fromV0 = CreateBasicTypesKvHelper(keyStack);
    const auto& fromV0Made = *fromV0;
    EXPECT_EQ(typeid(fromV0Made), typeid(BasicTypesKvHelper));
    EXPECT_EQ(keyStack, KeyStackVersion::V3);
    keyStack = KeyStackVersion::V2;
    const auto fromV2 = CreateBasicTypesKvHelper(keyStack);
    const auto& fromV2Made = *fromV2;
    EXPECT_EQ(typeid(fromV2Made), typeid(BasicTypesKvHelper));

    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    keyStack = KeyStackVersion::V0;
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { CreateBasicTypesKvHelper(keyStack); }),
              "Querying the filespace version before it is known.");
    EXPECT_EQ(keyStack, KeyStackVersion::V0);
}

} // namespace

} // namespace BasicTypesRecordsTestLocal
