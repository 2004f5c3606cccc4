/*
 * Checks the cache's setting definitions against a fixed table of types, defaults, bounds and
 * scopes, then checks how sizes are converted to and from binary units. Both tests find a
 * definition by name through a helper that throws for an unknown name, so a missing setting ends
 * the test with that name in the error. The bounds are tested by creating settings from text at
 * each end and one step beyond.
 */
#include "MetaStore/MetaStoreCache/MetaStoreCacheSettings.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreCacheSettingsTestLocal {

using Config::SettingDefinition;

namespace {

// The result refers to an element of the collection that GetMetaStoreCacheSettings() returns, so
// it may be used only while that collection lives.
const SettingDefinition& CacheSettingNamed(const std::string& name)
{
    for (const SettingDefinition& definition : GetMetaStoreCacheSettings())
    {
        if (definition.name == name)
        {
            return definition;
        }
    }
    throw std::runtime_error("no definition " + name);
}

struct CacheSettingCase
{
    const char* name;
    std::uint8_t type;
    std::uint64_t defaultValue;
    std::uint64_t low;  // the smallest accepted value
    std::uint64_t high; // the largest accepted value
    std::uint8_t scopes;
};

} // namespace

TEST(MetaStoreCacheSettingsTest, DefinitionsHoldTheirDefaultsAndBounds)
{
    const CacheSettingCase cases[] = {
        {"OfflineMode", 3, 0, 0, 1, 1},
        {"CacheSize", 4, 5368709120, 0, 107374182400, 3},
        {"EvictorEnabled", 3, 1, 0, 1, 1},
        {"NonEvictableThreshold", 3, 90, 1, 100, 1},
        {"EvictorBatchKeys", 3, 256, 1, 256, 1},
        {"PrefetcherBatchSize", 4, 2097152, 0, 104857600, 1},
        {"PrefetcherFrontendTimeout", 4, 75000, 1, 1800000, 1},
    };
    // The loop below goes from rows to definitions, so it would not notice a definition that has
    // no row. Comparing the counts does.
    ASSERT_EQ(GetMetaStoreCacheSettings().size(), std::size(cases));
    for (const CacheSettingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SettingDefinition& definition = CacheSettingNamed(c.name);
        EXPECT_EQ(definition.section, "MetaStore");
        EXPECT_EQ(definition.GetValueType(), c.type);
        EXPECT_EQ(definition.GetDefaultSetting().AsUint64(), c.defaultValue);
        EXPECT_EQ(definition.properties.effect, SettingDefinition::Immediate);
        EXPECT_EQ(definition.properties.edit, SettingDefinition::Yes);
        EXPECT_EQ(definition.properties.level, 1);
        EXPECT_EQ(definition.properties.encryption, 4);
        EXPECT_EQ(definition.properties.scopes, c.scopes);
        EXPECT_TRUE(definition.IsValid(definition.GetDefaultSetting()));
        // Both bounds belong to the accepted range. For NonEvictableThreshold 1 and 100 are taken,
        // while 0 and 101 throw.
        EXPECT_NO_THROW(definition.CreateSetting(std::to_string(c.low)));
        EXPECT_NO_THROW(definition.CreateSetting(std::to_string(c.high)));
        // With a low bound of 0 there is nothing beneath to try: the unsigned 0 - 1 would wrap to
        // the largest 64-bit number and test the upper end instead.
        if (c.low > 0)
        {
            EXPECT_ANY_THROW(definition.CreateSetting(std::to_string(c.low - 1)));
        }
        EXPECT_ANY_THROW(definition.CreateSetting(std::to_string(c.high + 1)));
        // A value of the other numeric kind is refused even inside the bounds.
        const std::string fullName = "MetaStore." + std::string(c.name);
        // Type 3 is offered a 64-bit value and type 4 a 32-bit one. Both numbers, the upper bound
        // and 1, lie within the bounds of their rows, so the refusal can only come from the kind.
        const Config::Setting otherKind = c.type == 3
                                              ? Config::Setting(fullName, std::uint64_t{c.high})
                                              : Config::Setting(fullName, std::uint32_t{1});
        EXPECT_FALSE(definition.IsValid(otherKind));
    }
}

TEST(MetaStoreCacheSettingsTest, SizesAreReadAndShownWithBinaryUnits)
{
    const SettingDefinition& cacheSize = CacheSettingNamed("CacheSize");
    EXPECT_EQ(cacheSize.ConvertInput("5G", ""), "5368709120");
    EXPECT_EQ(cacheSize.ConvertInput("100GiB", ""), "107374182400");
    // The way back starts from the plain number as text: 5 x 1024^3 is 5368709120, shown as 5GiB
    // even where 5G was typed.
    EXPECT_EQ(cacheSize.properties.displayConverter("5368709120"), "5GiB");
    EXPECT_ANY_THROW(cacheSize.ConvertInput("1.5G", ""));
    EXPECT_ANY_THROW(cacheSize.CreateSetting(cacheSize.ConvertInput("101G", ""))); // above 100 GiB
    const SettingDefinition& batch = CacheSettingNamed("PrefetcherBatchSize");
    EXPECT_EQ(batch.ConvertInput("2M", ""), "2097152");
    EXPECT_EQ(batch.properties.displayConverter("2097152"), "2MiB");
    // Plain numbers are not sizes.
    EXPECT_FALSE(CacheSettingNamed("EvictorBatchKeys").properties.inputConverter);
}

} // namespace MetaStoreCacheSettingsTestLocal
