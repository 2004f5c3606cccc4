#include "Audit/AuditSettings.h"

#include "Common/LogCapture.h"
#include "ConfigManager/SettingName.h"

#include <gtest/gtest.h>

#include <string>

namespace AuditSettingsTestLocal {

using Status = AuditDirCreationStatus;

Config::Setting Flag(const std::string& fullName, bool on)
{
    return Config::Setting(fullName, std::uint32_t{on ? 1u : 0u});
}

// A state whose directory status the test sets, counting how often it is asked.
class AuditSettingsTest : public ::testing::Test
{
protected:
    AuditSettingsState state{[this] {
        ++asked;
        return directory;
    }};
    Status directory = Status::Present;
    int asked = 0;
};

TEST_F(AuditSettingsTest, ApplyTakesTheLastValueAndKeepsItWithoutOne)
{
    EXPECT_FALSE(state.IsEnabled());
    state.Apply({Flag("Audit.FsEvents", true), Flag("Audit.FsEvents", false)});
    EXPECT_FALSE(state.IsEnabled());
    state.Apply({Flag("Audit.FsEvents", false), Flag("Audit.FsEvents", true)});
    EXPECT_TRUE(state.IsEnabled());
    state.Apply({Flag("Audit.Other", false)});
    EXPECT_TRUE(state.IsEnabled());
    EXPECT_EQ(asked, 0);
}

TEST_F(AuditSettingsTest, ReportsFollowTheDirectory)
{
    state.Apply({Flag("Audit.FsEvents", true)});
    const struct
    {
        Status status;
        bool effectivelyOff;
        std::string message;
        std::string identifier;
        std::string debugLine;
    } cases[] = {
        {Status::Present, false, "", "", "Audit directory is valid"},
        {Status::Missing, true, "Audit directory is being prepared", "Audit.Directory.Preparing",
         "Audit directory has not been created."},
        {Status::InvalidId, true,
         "Audit directory was already present before enabling the audit feature. Please contact "
         "support.",
         "Audit.Directory.AlreadyPresent", "Audit directory has invalid Id"},
    };
    for (const auto& entry : cases)
    {
        directory = entry.status;
        LogCapture capture("", LogLevel::Debug);
        const Config::EffectiveConfigMap effective = state.GetEffectiveConfig();
        const Config::ConfigApplyStatusList applied = state.GetApplyStatus();
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, entry.debugLine)) << entry.debugLine;
        if (!entry.effectivelyOff)
        {
            EXPECT_TRUE(effective.empty());
            EXPECT_TRUE(applied.empty());
            continue;
        }
        ASSERT_EQ(effective.size(), 1u);
        const auto& [name, config] = *effective.begin();
        EXPECT_EQ(name, "Audit.FsEvents");
        ASSERT_TRUE(config.setting.has_value());
        EXPECT_FALSE(config.setting->AsBool());
        EXPECT_FALSE(config.text.has_value());
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].first, "Audit.FsEvents");
        EXPECT_EQ(applied[0].second.state, 1);
        EXPECT_EQ(applied[0].second.message, entry.message);
        EXPECT_EQ(applied[0].second.identifier, entry.identifier);
        EXPECT_EQ(applied[0].second.code, 0u);
    }
    EXPECT_EQ(asked, 6);
}

TEST_F(AuditSettingsTest, OffReportsNothingAndDoesNotAsk)
{
    directory = Status::Missing;
    EXPECT_TRUE(state.GetEffectiveConfig().empty());
    EXPECT_TRUE(state.GetApplyStatus().empty());
    state.Apply({Flag("Audit.FsEvents", true)});
    state.Apply({Flag("Audit.FsEvents", false)});
    EXPECT_TRUE(state.GetEffectiveConfig().empty());
    EXPECT_TRUE(state.GetApplyStatus().empty());
    EXPECT_EQ(asked, 0);
}

TEST(AuditSettingsFunctionsTest, ParseAndEnabledTests)
{
    EXPECT_FALSE(ParseAuditSettings({}).has_value());
    EXPECT_EQ(ParseAuditSettings({Flag("Audit.FsEvents", true)}), true);
    // The list is the audit section's: the parser does not look at the section.
    EXPECT_EQ(ParseAuditSettings({Flag("Other.FsEvents", true)}), true);
    EXPECT_FALSE(IsAuditFsEventsEnabled({Flag("Other.FsEvents", true)}));
    EXPECT_FALSE(IsAuditFsEventsEnabled({Flag("Audit.FsEvents", false)}));
    EXPECT_TRUE(
        IsAuditFsEventsEnabled({Flag("Audit.FsEvents", false), Flag("Audit.FsEvents", true)}));
}

TEST(AuditSettingsFunctionsTest, TheDefinition)
{
    const Config::SettingDefinitionList& definitions = Config::GetAuditSettings();
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(&definitions, &Config::GetAuditSettings());
    const Config::SettingDefinition& definition = definitions[0];
    EXPECT_EQ(definition.section, "Audit");
    EXPECT_EQ(definition.name, "FsEvents");
    EXPECT_EQ(definition.properties.effect, 0);
    EXPECT_EQ(definition.properties.edit, 2);
    EXPECT_EQ(definition.properties.level, 0);
    EXPECT_EQ(definition.properties.encryption, 4);
    EXPECT_EQ(definition.properties.scopes, 2);
    EXPECT_EQ(definition.properties.typeDescription, "Boolean flag, 0 - False (default), 1 - True");
    EXPECT_EQ(definition.properties.description.back(), ' ');
    EXPECT_FALSE(definition.GetDefaultSetting().AsBool());
    EXPECT_TRUE(definition.CreateSetting(definition.ConvertInput("true", "")).AsBool());
    EXPECT_TRUE(definition.CreateSetting(std::string("1")).AsBool());
    EXPECT_FALSE(definition.IsValid(Config::Setting("Audit.FsEvents", std::uint32_t{2})));
    EXPECT_THROW(definition.CreateSetting(definition.ConvertInput("maybe", "")), std::exception);
}

} // namespace AuditSettingsTestLocal
