/*
 * Pins the definition of the FileLockingGC.RetentionTime setting: its metadata and default, the
 * values it takes or refuses, and its presence in the client settings builder. Two tests read the
 * definition through one shared helper; the last asks the builder instead, first bare and then per
 * filespace version.
 */
#include "FileSystem/Locking/FileLockingGCSettings.h"

#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace FileLockingGCSettingsTestLocal {

using Config::SettingDefinition;

// Returns a reference into the settings list, which stays usable because the accessor hands out
// the same list on each call; the address comparison checks that. The size check does not stop the
// test, but at(0) throws on an empty list.
const SettingDefinition& RetentionTime()
{
    const Config::SettingDefinitionList& definitions = Config::GetFileLockingGCSettings();
    EXPECT_EQ(definitions.size(), 1u);
    EXPECT_EQ(&definitions, &Config::GetFileLockingGCSettings());
    return definitions.at(0);
}

TEST(FileLockingGCSettingsTest, RetentionTimeIsAnImmediateAdminNumberOfSixtySeconds)
{
    const SettingDefinition& definition = RetentionTime();
    EXPECT_EQ(definition.section, "FileLockingGC");
    EXPECT_EQ(definition.name, "RetentionTime");
    EXPECT_EQ(definition.GetValueType(), static_cast<std::uint8_t>(TupleElementType::UInt64));
    EXPECT_EQ(definition.GetDefaultSetting().AsUint64(), 60u);
    // Immediate: the client takes a change for its next parent lock without a restart.
    EXPECT_EQ(definition.properties.effect, SettingDefinition::Immediate);
    EXPECT_EQ(definition.properties.edit, SettingDefinition::Admin);
    EXPECT_EQ(definition.properties.level, 0);
    EXPECT_EQ(definition.properties.encryption, 2);
    EXPECT_EQ(definition.properties.scopes, 3);
    EXPECT_EQ(definition.properties.description,
              "The amount of time zelto service will wait disconnected clients, before "
              "collecting their file locks");
    EXPECT_EQ(definition.properties.typeDescription,
              "A numeric value which will represent the duration in seconds");
    EXPECT_FALSE(definition.properties.inputConverter);
    EXPECT_FALSE(definition.properties.displayConverter);
}

TEST(FileLockingGCSettingsTest, EveryNumberIsAcceptedAndTextIsRefused)
{
    const SettingDefinition& definition = RetentionTime();
    // Both ends of the unsigned 64-bit range are covered: ~0ULL is 18446744073709551615, and it
    // must survive as a number and as decimal text.
    for (const unsigned long long seconds : {0ULL, 1ULL, 60ULL, ~0ULL})
    {
        EXPECT_EQ(definition.CreateSetting(seconds).AsUint64(), seconds);
        EXPECT_EQ(definition.CreateSetting(std::to_string(seconds)).AsUint64(), seconds);
    }
    EXPECT_THROW(definition.CreateSetting(std::string("sixty")), SettingNonNumericValueException);
    // A sign gets an exception of its own; wrapped to unsigned, -1 would become the ~0 value
    // accepted above.
    EXPECT_THROW(definition.CreateSetting(std::string("-1")), SettingNegativeValueException);
    // A text value arriving already typed, as from another node's store, fails the validator.
    EXPECT_FALSE(definition.IsValid(Config::Setting("FileLockingGC.RetentionTime",
                                                    std::string("60"))));
    // The stored type must match exactly: 60 as a 32-bit number is refused although its value
    // would fit.
    EXPECT_FALSE(definition.IsValid(
        Config::Setting("FileLockingGC.RetentionTime", std::uint32_t{60})));
    EXPECT_TRUE(
        definition.IsValid(Config::Setting("FileLockingGC.RetentionTime", std::uint64_t{0})));
}

TEST(FileLockingGCSettingsTest, EveryFilespaceVersionKnowsTheSetting)
{
    EXPECT_TRUE(Config::ClientSettingsBuilder().HasDefinition("FileLockingGC.RetentionTime"));
    for (const std::uint16_t version : {3, 4, 6, 7, 9, 11})
    {
        // A fresh builder per version keeps one version's registrations from hiding a gap in the
        // next.
        Config::ClientSettingsBuilder builder;
        builder.RegisterDefinitionsForVersion(FilespaceVersion(version));
        EXPECT_EQ(builder.GetDefinition("FileLockingGC.RetentionTime")
                      .GetDefaultSetting()
                      .AsUint64(),
                  60u)
            << version;
    }
}

} // namespace FileLockingGCSettingsTestLocal
