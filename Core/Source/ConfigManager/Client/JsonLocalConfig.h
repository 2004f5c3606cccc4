#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Config {

// The settings file cannot be opened, read, parsed or written, or has a layout version this
// client does not know.
ZT_DECLARE_EXCEPTION(InvalidSettingsConfigFile, std::runtime_error);

// The file that holds a client's local settings, "localSettings.json" in its configuration
// directory: one JSON object with the layout version "_settingsVer" (1) and the object
// "settings", which maps each setting's full name to its value (see JsonSettingValue.h for the
// value forms). Other members are ignored on reading and dropped on writing.
//
// The file is read and written whole; nothing is cached. A write replaces the file atomically
// (temporary file, flushed, renamed over the old one) with owner-only access, because values of
// encrypted settings are stored in it; an interrupted write leaves the old content.
//
// Not thread-safe; used from the client configuration manager's actor only. Other processes
// writing the same file are not coordinated.
class JsonLocalConfig
{
public:
    static constexpr const char* FileName = "localSettings.json";
    static constexpr const char* VersionKey = "_settingsVer";
    static constexpr const char* SettingsKey = "settings";
    static constexpr std::uint16_t CurrentVersion = 1;

    // Keeps the path of the file in the directory; an empty directory names the file in the
    // process's current directory.
    explicit JsonLocalConfig(const std::string& configDirectory);

    // The path of the file.
    const std::string& GetPath() const { return m_path; }

    // The "settings" object of the file; null when the document has no such member or it is not
    // an object. Throws InvalidSettingsConfigFile "Unable to open the settings config file"
    // (path as argument) when the file cannot be opened, "Unable to parse the settings config
    // file" for anything that is not a JSON object with a 16-bit "_settingsVer" (an empty or
    // truncated file included), and "Invalid settings version" for a version other than 1.
    // Never changes the file.
    Poco::JSON::Object::Ptr ReadSettings() const;

    // Replaces the file by a document of version 1 holding `settings`, members in ascending byte
    // order of their names, indented by 2 spaces. Throws InvalidSettingsConfigFile (path and
    // cause as arguments) "Unable to open the settings config file" when nothing can be written
    // beside the file (missing folder, no access), "Unable to write the settings config file"
    // when the document could not be read back (a text that is not UTF-8) or writing the new file
    // failed (full disk); the file then keeps its previous content.
    // REQUIRES: settings is not null.
    void WriteSettings(const Poco::JSON::Object::Ptr& settings) const;

    // Returns when the version is 1; otherwise throws InvalidSettingsConfigFile
    // "Invalid settings version".
    static void ValidateVersion(std::uint16_t version);

    // WriteSettings of an empty object.
    void CreateEmpty() const;

    // Removes whatever is at the path. True when nothing is there afterwards (also when nothing
    // was); false when removing failed. Throws std::filesystem::filesystem_error when the path
    // cannot be examined.
    bool Remove() const;

    // Whether anything (a file of any kind, a directory) is at the path of the file in the
    // directory. Throws std::filesystem::filesystem_error when the path cannot be examined.
    static bool Exists(const std::string& configDirectory);

private:
    static std::string MakePath(const std::string& configDirectory);

    std::string m_path;
};

} // namespace Config
