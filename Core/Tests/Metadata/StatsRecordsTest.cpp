#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/KvHelpers/StatsKvHelperV3.h"
#include "Metadata/MetadataTestSupport.h"

#include <functional>
#include <typeinfo>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StatsRecordsTestLocal {

using namespace MetadataTest;

namespace {

using StatsRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(StatsRecordsTest, IOStatsKeysOfEachKeyStack)
{
    const StatsKvHelper v2(KeyStackVersion::V2);
    const StatsKvHelper v3(KeyStackVersion::V3);
    const StatsKvHelperV3 v1;
    const struct
    {
        const StatsKvHelperBase& helper;
        std::uint32_t node;
        std::optional<std::uint8_t> subType;
        std::string golden;
    } cases[] = {
        {v3, 7, std::nullopt, "02 04 02 01 03 07 00 00 00 02 05"},
        {v3, 7, 0, "02 04 02 01 03 07 00 00 00 02 05 02 00"},
        {v3, 74565, std::nullopt, "02 04 02 01 03 45 23 01 00 02 05"},
        {v2, 74565, std::nullopt, "02 04 02 01 03 45 23 00 00 02 05"}, // 9029
        {v2, 7, 3, "02 04 02 01 03 07 00 00 00 02 05 02 03"},
        {v1, 7, std::nullopt, "02 04 02 01 02 05 03 07 00 00 00"},
        {v1, 74565, std::nullopt, "02 04 02 01 02 05 03 45 23 00 00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.golden);
        const Tuple key = c.helper.CreateIOStatsKey(NodeId(c.node), 5, c.subType);
        EXPECT_EQ(Hex(key), Golden(c.golden));
        EXPECT_EQ(c.helper.GetIOStatsType(key), 5);
        EXPECT_EQ(c.helper.GetIOStatsSubType(key), c.subType);
        EXPECT_TRUE(Covers(StatsKvHelper::MakeIOStatsRange(), key));
        EXPECT_FALSE(Covers(StatsKvHelper::MakeCountersRange(), key));
    }
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { v1.CreateIOStatsKey(NodeId(7u), 5, std::uint8_t{0}); }),
              "IO stats subtypes are not implemented for V3 filespaces");
}

TEST_F(StatsRecordsTest, ValuesOfEachKeyStack)
{
    const StatsKvHelper v3(KeyStackVersion::V3);
    const StatsKvHelperV3 v1;
    EXPECT_EQ(Hex(v3.CreateStatsValue(1)), Golden("04 01 00 00 00 00 00 00 00"));
    EXPECT_EQ(Hex(v1.CreateStatsValue(1)), Golden("01 00 00 00 00 00 00 00"));
    EXPECT_EQ(v3.GetStatsValue(v3.CreateStatsValue(77)), 77u);
    EXPECT_EQ(v1.GetStatsValue(v1.CreateStatsValue(77)), 77u);
    EXPECT_THROW(v1.GetStatsValue(TupleFromHex("01 02 03")), std::bad_cast);

    EXPECT_EQ(v3.GetAccessSize(v3.CreateAccessSizeByDateValue(300)), 300u);
    EXPECT_EQ(v3.GetAccessDate(MakeTuple(std::uint8_t{4}, std::uint8_t{3}, std::uint64_t{19000})),
              19000u);
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { v1.CreateAccessSizeByDateValue(1); }, [&] { v1.GetAccessDate(Tuple()); },
             [&] { v1.GetAccessSize(Tuple()); }})
    {
        EXPECT_EQ(ThrownMessage<NotImplementedException>(call),
                  "AccessSizeByDate is not implemented for V3");
    }
}

TEST_F(StatsRecordsTest, CounterKeysAndTheirTests)
{
    using S = StatsKvHelper;
    EXPECT_EQ(Hex(S::MakeDataSizeKey()), Golden("02 04 02 02 03 01 00 00 00"));
    EXPECT_EQ(Hex(S::MakeExternalFilesSizeKey(std::uint8_t{1})),
              Golden("02 04 02 02 03 05 00 00 00 02 01"));

    using Test = bool (*)(const ConstTuple&);
    const Test tests[] = {S::IsDataSizeKey, S::IsEntriesNumberKey, S::IsUsedStorageKey,
                          S::IsExternalFilesCountKey, S::IsExternalFilesSizeKey};
    const struct
    {
        Tuple key;
        int holds; // index into tests, -1 for none
    } cases[] = {
        {S::MakeDataSizeKey(), 0},
        {S::MakeEntriesNumberKey(), 1},
        {S::MakeUsedStorageKey(), 2},
        {S::MakeExternalFilesCountKey(), 3},
        {S::MakeExternalFilesSizeKey(), 4},
        {S::MakeExternalFilesCountKey(std::uint8_t{1}), -1},
        {S::MakeExternalFilesSizeKey(std::uint8_t{1}), -1},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{2}, std::uint32_t{1}, std::uint8_t{9}), 0},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{2}, std::uint32_t{6}), -1},
        {StatsKvHelper(KeyStackVersion::V3).CreateIOStatsKey(NodeId(1u), 2, std::nullopt), -1},
        {MakeTuple(std::uint8_t{5}, std::uint8_t{2}, std::uint32_t{1}), -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Hex(c.key));
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(tests[i](c.key), i == c.holds) << "test " << i;
        }
        EXPECT_EQ(Covers(S::MakeCountersRange(), c.key),
                  c.key.Get(0).GetWord() == 4 && c.key.Get(1).GetWord() == 2);
    }
}

TEST_F(StatsRecordsTest, FactoryAndConstructorFollowTheKeyStack)
{
    const auto v3Helper = CreateStatsKvHelper(FilespaceVersion::V3);
    const auto v4Helper = CreateStatsKvHelper(FilespaceVersion::V4);
    const auto& v3Made = *v3Helper;
    const auto& v4Made = *v4Helper;
    EXPECT_EQ(typeid(v3Made), typeid(StatsKvHelperV3));
    EXPECT_EQ(typeid(v4Made), typeid(StatsKvHelper));
    // Above the supported range no key stack, so no helper.
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                  [] { CreateStatsKvHelper(FilespaceVersion::V12); }),
              "Unable to construct keystack from filespace version");
    {
        ScopedFilespaceVersion v3{FilespaceVersion::V3};
        const auto unknownHelper = CreateStatsKvHelper(FilespaceVersion::Unknown);
        const auto& unknownMade = *unknownHelper;
        EXPECT_EQ(typeid(unknownMade), typeid(StatsKvHelperV3));
    }
    // The unset version resolves to the context's version 11: whole node ids.
    EXPECT_EQ(Hex(CreateStatsKvHelper(FilespaceVersion::Unknown)
                      ->CreateIOStatsKey(NodeId(74565u), 5, std::nullopt)),
              Golden("02 04 02 01 03 45 23 01 00 02 05"));
    EXPECT_EQ(
        ThrownMessage<AssertionFailedException>([] { StatsKvHelper helper(KeyStackVersion::V1); }),
        "Provided KeyStackVersion: [1] must be >= KeyStackV2");
}

} // namespace

} // namespace StatsRecordsTestLocal
