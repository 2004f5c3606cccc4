#include "ConfigManager/Client/JsonLocalConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace Config {

JsonLocalConfig::JsonLocalConfig(const std::string& configDirectory)
    : m_path(MakePath(configDirectory))
{}

std::string JsonLocalConfig::MakePath(const std::string& configDirectory)
{
    return (std::filesystem::path(configDirectory) / FileName).string();
}

Poco::JSON::Object::Ptr JsonLocalConfig::ReadSettings() const
{
    std::ifstream stream(m_path, std::ios::in | std::ios::binary);
    if (!stream)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to open the settings config file"),
                        m_path);
    }
    std::ostringstream content;
    content << stream.rdbuf();
    // A folder opens but cannot be read; an empty file reads nothing, which the parser refuses.
    if (stream.bad())
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to open the settings config file"),
                        m_path);
    }

    Poco::JSON::Object::Ptr document;
    std::uint16_t version = 0;
    try
    {
        Poco::JSON::Parser parser;
        document = parser.parse(content.str()).extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var versionValue = document->get(VersionKey);
        if (versionValue.isEmpty())
        {
            THROW_EXCEPTION(Poco::DataFormatException("missing version"));
        }
        version = versionValue.convert<std::uint16_t>();
    }
    catch (const std::exception&)
    {
        // The library's texts may quote the file's content, which can hold setting values.
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to parse the settings config file"));
    }
    ValidateVersion(version);
    return document->getObject(SettingsKey);
}

void JsonLocalConfig::WriteSettings(const Poco::JSON::Object::Ptr& settings) const
{
    Poco::JSON::Object document;
    document.set(SettingsKey, settings);
    document.set(VersionKey, static_cast<int>(CurrentVersion));

    std::ostringstream text;
    try
    {
        document.stringify(text, 2);
        text << '\n';
        // The writer lets through texts that the parser refuses (bytes that are not UTF-8); a
        // file that cannot be read back would hide every local setting.
        Poco::JSON::Parser().parse(text.str());
    }
    catch (const Poco::Exception&)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to write the settings config file"),
                        m_path, "a value cannot be written as JSON");
    }
    AtomicFileWriter writer(m_path);
    writer.GetStream() << text.str();
    try
    {
        writer.Commit();
    }
    catch (const AtomicFileOpenException&)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to open the settings config file"),
                        m_path,
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
    catch (const std::exception&)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Unable to write the settings config file"),
                        m_path,
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
}

void JsonLocalConfig::ValidateVersion(std::uint16_t version)
{
    if (version != CurrentVersion)
    {
        THROW_EXCEPTION(InvalidSettingsConfigFile("Invalid settings version"), version);
    }
}

void JsonLocalConfig::CreateEmpty() const
{
    WriteSettings(new Poco::JSON::Object());
}

bool JsonLocalConfig::Remove() const
{
    if (!std::filesystem::exists(m_path))
    {
        return true;
    }
    std::error_code error;
    std::filesystem::remove(m_path, error);
    return !error;
}

bool JsonLocalConfig::Exists(const std::string& configDirectory)
{
    return std::filesystem::exists(MakePath(configDirectory));
}

} // namespace Config
