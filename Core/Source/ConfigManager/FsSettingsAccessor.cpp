#include "ConfigManager/FsSettingsAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"

#include <boost/numeric/conversion/cast.hpp>

#include <utility>

FsSettingsAccessor::FsSettingsAccessor(std::shared_ptr<const ConfigManagerBase> configManager)
    : m_configManager(std::move(configManager))
{
    if (!m_configManager)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "FsSettingsAccessor needs a config manager");
    }
}

Config::Setting FsSettingsAccessor::GetRequired(const std::string& section,
                                                const std::string& name) const
{
    Config::Setting setting;
    if (!TryGet(section, name, setting))
    {
        THROW_EXCEPTION(
            InvalidKeyException("Invalid key " + Config::JoinSettingName(section, name)));
    }
    return setting;
}

bool FsSettingsAccessor::TryGet(const std::string& section, const std::string& name,
                                Config::Setting& out) const
{
    return m_configManager->GetSetting(section, name, ConfigManagerBase::GetSettingScope::Global,
                                       &out);
}

FilespaceVersion FsSettingsAccessor::GetFilespaceVersion() const
{
    Config::Setting setting;
    if (!TryGet("FilespaceInit", "filespaceVersion", setting))
    {
        return FilespaceVersion::V3;
    }
    return FilespaceVersion(boost::numeric_cast<uint16_t>(setting.AsUint32()));
}

std::string FsSettingsAccessor::GetEncryptionMode() const
{
    Config::Setting setting;
    if (!TryGet("FilespaceInit", "encryptionMode", setting))
    {
        return "encrypted";
    }
    return setting.AsString();
}

uint64_t FsSettingsAccessor::GetBlockSize() const
{
    const auto blockSizeKiB =
        m_configManager->GetTargetSetting("FilespaceConfig", "blockSize").AsUint32();
    return static_cast<uint64_t>(blockSizeKiB) * 1024;
}
