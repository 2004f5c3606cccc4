/*
 * Defines the settings of the "FsMigration" and "Snapshots" sections as two lists that are handed
 * out by reference. Each entry goes through MakeEntry, which fixes the properties they have in
 * common and leaves the name, default, texts, validator and input converter to the caller. Every
 * default is stored as a UInt32 element, including those that act as switches.
 */
#include "KeyStore/Common/MigrationSettings.h"

#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingValidators.h"

#include <limits>

namespace Config {
namespace {

// Checks the element's type alone, so 0 and 4294967295 pass like any other 32-bit value.
bool IsUint32(const TupleElement& element)
{
    return element.GetType() == TupleElementType::UInt32;
}

// Immediate, not editable, internal, stored in the clear in the global scope, a Uint32 default.
SettingDefinition MakeEntry(const char* section, const char* name, std::uint32_t defaultValue,
                            const char* description, const char* valueHint,
                            SettingValidator validator = {},
                            SettingInputConverter inputConverter = {})
{
    // The two optional callables are taken by value and moved on; an entry that names none passes
    // empty ones.
    return MakeSettingEntry({section, name},
                            SettingProperties(TupleElement::FromUInt32(defaultValue),
                                              SettingDefinition::Immediate, SettingDefinition::No,
                                              SettingDefinition::Internal, description, valueHint,
                                              std::move(validator), std::move(inputConverter), {},
                                              SettingDefinition::None, SettingDefinition::Global));
}

} // namespace

const SettingDefinitionList& GetFsMigrationSettings()
{
    // The function-local static keeps the list alive after the call, so the returned reference
    // stays usable until static destruction. PreMigrationAuditFsEvents starts at the uint32
    // maximum because 0 and 1 are both real saved values there; InitialFSVersion can use 0 for
    // "nothing saved".
    static const SettingDefinitionList definitions{
        MakeEntry("FsMigration", "Snapshot", 0, "The ID of the snapshot created during migration.",
                  "Snapshot ID, 0 - no snapshot (default)", &IsUint32),
        MakeEntry("FsMigration", "State", 0, "The filespace migration state.",
                  "0 - Not migrated, 1 - Migration in progress, 2 - Migrated"),
        MakeEntry("FsMigration", "StatsSync", 0,
                  "Determines whether to continue updating stats from the source filespace.",
                  "True - sync periodically, False - don't sync", &IsUint32Flag,
                  [](const std::string& text, const std::string& context) {
                      // The hint offers True and False while the stored default is a number, so
                      // typed text goes through the boolean word conversion.
                      return ConvertBooleanWord(text, context);
                  }),
        MakeEntry("FsMigration", "InitialFSVersion", 0,
                  "Keeps initial source stack version before migration",
                  "0 - no saved version, With value - has saved version", &IsUint32),
        MakeEntry("FsMigration", "PreMigrationAuditFsEvents",
                  std::numeric_limits<std::uint32_t>::max(),
                  "Keeps initial source stack Audit.FsEvents value before migration",
                  "0 - Audit Trail is disabled, 1 - Audit Trail is enabled, uint32 max - no saved "
                  "value"),
    };
    return definitions;
}

const SettingDefinitionList& GetSnapshotsSettings()
{
    // The default is 1, so the capability counts as enabled until the setting is changed. Unlike
    // StatsSync, this entry has no input converter.
    static const SettingDefinitionList definitions{
        MakeEntry("Snapshots", "Enabled", 1, "Status of the snapshots capability.",
                  " 0 - Disabled; 1 - Enabled (Default)", &IsUint32Flag),
    };
    return definitions;
}

} // namespace Config
