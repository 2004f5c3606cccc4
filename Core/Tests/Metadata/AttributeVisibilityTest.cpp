#include "Metadata/AttributeVisibility.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AttributeVisibilityTestLocal {
namespace {

TEST(AttributeVisibilityTest, NameGivesVisibilityOnlyForWholePrefixes)
{
    const struct
    {
        const char* name;
        AttributeVisibility expected;
    } cases[] = {
        {"com.apple.", -5}, {"com.apple.quarantine", -5},
        {"com.apple", -1},  {"COM.APPLE.x", -1},
        {"user.", -2},      {"user.mime", -2},
        {"user", -1},       {"", -1},
        {"$zr.g", -1},      {"xcom.apple.", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisibilityFromName(c.name), c.expected);
    }
}

TEST(AttributeVisibilityTest, DefaultProviderReportsKindFive)
{
    EXPECT_EQ(DefaultSystemVisibilityProvider().GetSystemVisibility(), -5);
}

TEST(AttributeVisibilityTest, RecordVisibilityByKindAndNode)
{
    const NodeId node(7u);
    const struct
    {
        AttributeVisibility record;
        AttributeVisibility kind;
        bool visible;
    } cases[] = {
        {-1, -5, true}, {-2, -5, true},  {-3, -5, false}, {-4, -5, false}, {-5, -5, true},
        {-1, -4, true}, {-2, -4, true},  {-3, -4, false}, {-4, -4, true},  {-5, -4, false},
        {-1, -3, true}, {-2, -3, false}, {-3, -3, true},  {-4, -3, false}, {-5, -3, false},
        {7, -5, true},  {8, -5, false},  {7, -3, true},   {0, -5, false},  {1, -5, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "record " << c.record << " kind " << c.kind);
        EXPECT_EQ(IsAttributeVisible(c.record, node, c.kind), c.visible);
    }
    // A node id above the signed range is stored as a negative visibility and still matches.
    EXPECT_TRUE(
        IsAttributeVisible(static_cast<AttributeVisibility>(0x90000000u), NodeId(0x90000000u), -5));
}

} // namespace
} // namespace AttributeVisibilityTestLocal
