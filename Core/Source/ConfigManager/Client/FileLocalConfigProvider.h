#pragma once

#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManager/Client/LocalConfigProviderBase.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

namespace Config {

class ConfigSettingsBuilder;
class SettingsUtils;

// The local settings kept in the client's settings file (JsonLocalConfig): the normal source.
// Each operation reads the whole file and, when it changes something, writes it back whole; a
// value is encoded (and encrypted) by the configuration manager's SettingsUtils before it is
// written and decoded by it when read. Names in the file are compared exactly, letter case
// included.
//
// Every operation throws the errors of JsonLocalConfig::ReadSettings for a missing, unreadable or
// malformed file, and InvalidSettingsConfigFile "The settings config file holds no settings" when
// the document has no "settings" object; such a file is never rewritten. A single entry that
// cannot be read (no definition, a value that does not fit, a value that does not decrypt) is
// skipped with the warning "Unable to read local setting from file" and the error's report, which
// never holds the value.
class FileLocalConfigProvider : public LocalConfigProviderBase
{
public:
    // REQUIRES: utils and builder outlive the source.
    FileLocalConfigProvider(SettingsUtils* utils, const ConfigSettingsBuilder* builder,
                            const std::string& configDirectory);

    void GetLocalSettings(std::map<std::string, ExtendedSetting>& out) const override;
    bool GetLocalSetting(SettingDefinition::Encryption encryption, const std::string& section,
                         const std::string& name, Setting* out) const override;
    // Encodes the whole list before anything is written: a setting that fails leaves the file
    // unchanged. A setting whose value kind has no form in the file keeps the entry it had.
    void SetLocalSettings(const SettingList& settings) override;
    bool HasLocalSetting(const SettingDefinition& definition) const override;
    // Rewrites the file also when none of the names had a value.
    void DeleteLocalSettings(const std::vector<std::string>& fullNames) override;
    void GetSectionSettings(const std::string& section,
                            std::map<std::string, Setting>& out) const override;

    // Writes a file with no settings (JsonLocalConfig::CreateEmpty).
    void CreateEmpty() const { m_file.CreateEmpty(); }

    // Removes the file; true when no file is left (JsonLocalConfig::Remove).
    bool Remove() const { return m_file.Remove(); }

    // Whether the settings file exists in the directory (JsonLocalConfig::Exists).
    static bool Exists(const std::string& configDirectory)
    {
        return JsonLocalConfig::Exists(configDirectory);
    }

private:
    Poco::JSON::Object::Ptr ReadSettingsObject() const;

    // Decodes one entry of the file into `out` (a Setting, or an ExtendedSetting of the local
    // scope); false, with the warning, when it cannot be read.
    template <typename Out>
    bool ReadSettingValue(const std::string& fullName, const Poco::Dynamic::Var& value,
                          Out* out) const;

    SettingsUtils* m_utils;
    const ConfigSettingsBuilder* m_builder;
    JsonLocalConfig m_file;
};

} // namespace Config
