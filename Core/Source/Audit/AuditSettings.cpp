/*
 * Defines the audit flag for the configuration manager, reads it back from setting lists and
 * reports how it takes effect. AuditSettingsState holds the last applied flag; while that is on,
 * both reports ask the status function for the audit directory's state and turn a missing or
 * wrongly identified directory into an effective value of 0 and an explanatory status. While it is
 * off they return empty without asking.
 */
#include "Audit/AuditSettings.h"

#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidators.h"

#include <utility>

namespace AuditSettingsLocal {

const char* const Section = "Audit";
const char* const FsEvents = "FsEvents";

Config::ConfigApplyStatus Problem(std::string message, std::string identifier)
{
    Config::ConfigApplyStatus status;
    status.state = 1;
    status.message = std::move(message);
    status.identifier = std::move(identifier);
    return status;
}

} // namespace AuditSettingsLocal

namespace Config {

const SettingDefinitionList& GetAuditSettings()
{
    // Built by the first call and shared afterwards; initialisation of a local static is
    // thread-safe, so concurrent first calls build one list.
    static const SettingDefinitionList definitions = [] {
        const Tuple off = MakeTuple(std::uint32_t{0});
        SettingProperties properties(
            off.Get(0), SettingDefinition::Immediate, SettingDefinition::Admin,
            SettingDefinition::Basic, SettingDefinition::None, SettingDefinition::Global,
            "Flag denoting whether the audit log for filesystem events is enabled. The option "
            "must always be preceded by the '--global' option. ",
            "Boolean flag, 0 - False (default), 1 - True", &IsUint32Flag,
            [](const std::string& text, const std::string& context) {
                return ConvertBooleanWord(text, context);
            },
            SettingDisplayConverter());
        return SettingDefinitionList{MakeSettingEntry(
            {AuditSettingsLocal::Section, AuditSettingsLocal::FsEvents}, properties)};
    }();
    return definitions;
}

} // namespace Config

std::optional<bool> ParseAuditSettings(const Config::SettingList& settings)
{
    // Stays empty when no entry matches, which lets Apply tell an absent flag from one set to
    // false. A later entry overrides an earlier one: values 1 then 0 give false.
    std::optional<bool> value;
    for (const Config::Setting& setting : settings)
    {
        if (setting.name == AuditSettingsLocal::FsEvents)
        {
            value = setting.AsBool();
        }
    }
    return value;
}

bool IsAuditFsEventsEnabled(const Config::SettingList& settings)
{
    for (const Config::Setting& setting : settings)
    {
        // The section is compared here, unlike in ParseAuditSettings, so the list may mix
        // sections. One true entry is enough: values 1 then 0 give true.
        if (setting.section == AuditSettingsLocal::Section &&
            setting.name == AuditSettingsLocal::FsEvents && setting.AsBool())
        {
            return true;
        }
    }
    return false;
}

AuditSettingsState::AuditSettingsState(StatusFunc status)
    : status(std::move(status))
{}

void AuditSettingsState::Apply(const Config::SettingList& settings)
{
    // Tests whether a value is present, not whether it is true, so a list that says false does
    // switch the flag off.
    if (const std::optional<bool> value = ParseAuditSettings(settings))
    {
        fsEvents = *value;
    }
}

bool AuditSettingsState::IsEnabled() const
{
    return fsEvents;
}

Config::EffectiveConfigMap AuditSettingsState::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap map;
    if (!fsEvents)
    {
        return map;
    }
    // Asked once and kept, since each call waits on the file-system actor and both comparisons
    // must judge the same answer.
    const AuditDirCreationStatus current = status();
    if (current == AuditDirCreationStatus::InvalidId || current == AuditDirCreationStatus::Missing)
    {
        // Only a deviation from the configured value is reported; an empty map means that the flag
        // takes effect as set.
        Config::AddSetting(map, AuditSettingsLocal::Section, AuditSettingsLocal::FsEvents,
                           MakeTuple(std::uint32_t{0}).Get(0), std::nullopt);
    }
    return map;
}

Config::ConfigApplyStatusList AuditSettingsState::GetApplyStatus() const
{
    if (!fsEvents)
    {
        return {};
    }
    std::optional<Config::ConfigApplyStatus> directory = GetAuditDirApplyStatus();
    if (!directory.has_value())
    {
        return {};
    }
    return {{Config::JoinSettingName(AuditSettingsLocal::Section, AuditSettingsLocal::FsEvents),
             std::move(*directory)}};
}

std::optional<Config::ConfigApplyStatus> AuditSettingsState::GetAuditDirApplyStatus() const
{
    const Logger& log = GetDefaultLogger();
    switch (status())
    {
    case AuditDirCreationStatus::Present:
        log.Log(LogLevel::Debug, "Audit directory is valid");
        return std::nullopt;
    case AuditDirCreationStatus::InvalidId:
        log.Log(LogLevel::Debug, "Audit directory has invalid Id");
        return AuditSettingsLocal::Problem("Audit directory was already present before enabling "
                                           "the audit feature. Please contact support.",
                                           "Audit.Directory.AlreadyPresent");
    case AuditDirCreationStatus::Missing:
        log.Log(LogLevel::Debug, "Audit directory has not been created.");
        return AuditSettingsLocal::Problem("Audit directory is being prepared",
                                           "Audit.Directory.Preparing");
    }
    // Reached only by a status outside the three cases, which then counts as no problem.
    return std::nullopt;
}
