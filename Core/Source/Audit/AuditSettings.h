#pragma once

// The filespace setting "Audit.FsEvents" that switches the audit trail on, and the auditor's
// view of it: the last value it applied, and how that value actually takes effect while the
// audit directory is missing or carries a wrong id (auditing is then reported as effectively
// off, with an apply status that tells why).

#include "Audit/Utils/AuditDirAccess.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <functional>
#include <optional>

namespace Config {

// The audit section's definitions, built once and kept for the process: "Audit.FsEvents", a
// boolean flag off by default, changed by administrators in the global scope.
const SettingDefinitionList& GetAuditSettings();

} // namespace Config

// The value of the last setting named "FsEvents" in the list (the list is the "Audit" section's;
// the section is not compared); empty without one.
std::optional<bool> ParseAuditSettings(const Config::SettingList& settings);

// True when the list holds "Audit.FsEvents" with a true value.
bool IsAuditFsEventsEnabled(const Config::SettingList& settings);

// The auditor's state of the setting. Used on the auditor's fiber only; each report calls the
// status function anew, which waits on the file-system actor, and lets its exceptions out.
class AuditSettingsState
{
public:
    using StatusFunc = std::function<AuditDirCreationStatus()>;

    explicit AuditSettingsState(StatusFunc status);

    // Takes the list's "FsEvents" value when it has one; otherwise keeps the current one.
    void Apply(const Config::SettingList& settings);

    // The last value applied; false until one is.
    bool IsEnabled() const;

    // Empty while off or while the directory is present; {"Audit.FsEvents": false} while it is
    // missing or has an invalid id. The status is not asked while off.
    Config::EffectiveConfigMap GetEffectiveConfig() const;

    // Empty while off; otherwise the directory's apply status under "Audit.FsEvents" when it has
    // one.
    Config::ConfigApplyStatusList GetApplyStatus() const;

    // "Audit.Directory.Preparing" while the directory is missing, "Audit.Directory.AlreadyPresent"
    // when a directory of its name has another id, nothing when it is present.
    std::optional<Config::ConfigApplyStatus> GetAuditDirApplyStatus() const;

private:
    StatusFunc status;
    bool fsEvents = false;
};
