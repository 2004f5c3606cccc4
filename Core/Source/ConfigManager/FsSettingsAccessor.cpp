#include "ConfigManager/FsSettingsAccessor.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"

#include <boost/numeric/conversion/cast.hpp>

#include <utility>

namespace {

constexpr MessagePriority ReadPriority = 0;

} // namespace

FsSettingsAccessor::FsSettingsAccessor(ActorRef configManager)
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
    return CallActor(ReadPriority, m_configManager, &ConfigManagerBase::GetSetting, section, name,
                     ConfigManagerBase::GetSettingScope::Global, &out);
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
        CallActor(ReadPriority, m_configManager, &ConfigManagerBase::GetTargetSetting,
                  std::string("FilespaceConfig"), std::string("blockSize"))
            .AsUint32();
    return static_cast<uint64_t>(blockSizeKiB) * 1024;
}
