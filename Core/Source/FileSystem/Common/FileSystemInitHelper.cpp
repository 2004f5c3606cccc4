#include "FileSystem/Common/FileSystemInitHelper.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/SettingName.h"
#include "FileSystem/Common/FilespaceSettings.h"
#include "FileSystem/Common/ObjectStoreCredentialSettings.h"

#include <optional>
#include <unordered_set>

namespace FileSystemInitHelperLocal {

const char* const FilespaceConfig = "FilespaceConfig";
const char* const FilespaceInit = "FilespaceInit";
const char* const AccessKeyId = "accessKeyId";
const char* const SecretKey = "secretKey";
const char* const ServerAccessKeyId = "serverAccessKeyId";
const char* const ServerSecretKey = "serverSecretKey";

constexpr std::uint64_t DefaultBlockSize = 256 * 1024;

// The definition a parameter key names: FilespaceConfig first, then FilespaceInit, letter case
// ignored; none for any other key.
const Config::SettingDefinition* FindDefinition(const Config::ConfigSettingsBuilder& definitions,
                                                const std::string& key)
{
    for (const char* section : {FilespaceConfig, FilespaceInit})
    {
        if (definitions.HasDefinition(section, key))
        {
            return &definitions.FindDefinition(section, key);
        }
    }
    return nullptr;
}

void SetCredentialPair(FileSystemInitParams& params, const ObjectStoreCredentials& credentials)
{
    params[AccessKeyId] = credentials.accessKeyId;
    params[SecretKey] = credentials.secretKey;
    params[ServerAccessKeyId] = credentials.accessKeyId;
    params[ServerSecretKey] = credentials.secretKey;
}

} // namespace FileSystemInitHelperLocal

ObjectStoreCredentials
FileSystemInitHelper::GetObjectStoreCredentials(const FileSystemInitParams& params)
{
    using namespace FileSystemInitHelperLocal;
    const auto accessKeyId = params.find(AccessKeyId);
    const auto secretKey = params.find(SecretKey);
    const bool hasAccessKeyId = accessKeyId != params.end();
    const bool hasSecretKey = secretKey != params.end();
    if (hasAccessKeyId != hasSecretKey)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Both accessKeyId and secretKey parameters must be provided!"));
    }
    if (!hasAccessKeyId)
    {
        return {};
    }
    return {accessKeyId->second, secretKey->second};
}

ObjectStoreCredentials
FileSystemInitHelper::ExtractObjectStoreCredentials(FileSystemInitParams* params)
{
    using namespace FileSystemInitHelperLocal;
    ObjectStoreCredentials credentials;
    const auto accessKeyId = params->find(AccessKeyId);
    const auto secretKey = params->find(SecretKey);
    if (accessKeyId != params->end() && secretKey != params->end())
    {
        credentials = {accessKeyId->second, secretKey->second};
    }
    for (const char* key : {AccessKeyId, SecretKey, ServerAccessKeyId, ServerSecretKey})
    {
        params->erase(key);
    }
    return credentials;
}

void FileSystemInitHelper::NormalizeAndStoreParams(const ActorRef& configManager,
                                                   FileSystemInitParams* params,
                                                   FilespaceVersion version)
{
    const ObjectStoreCredentials credentials = ExtractObjectStoreCredentials(params);
    if (!credentials.accessKeyId.empty())
    {
        FileSystemInitHelperLocal::SetCredentialPair(*params, credentials);
    }
    StoreInitParams(configManager, params, version);
}

void FileSystemInitHelper::StoreInitParams(const ActorRef& configManager,
                                           FileSystemInitParams* params, FilespaceVersion version)
{
    // Placeholders of the right size: the key material is generated later and written over them.
    const std::string placeholder(128, '\0');
    params->emplace("RSAPublic", placeholder);
    params->emplace("RSAPrivate", placeholder);
    (*params)["filespaceVersion"] = std::to_string(version.GetValue());
    for (const char* secret : {"password", "workspaceAccessToken", "proxy"})
    {
        params->erase(secret);
    }
    WriteInitSettings(configManager, *params, version, GetAbsentOptionalKeys(*params));
}

void FileSystemInitHelper::WriteInitSettings(const ActorRef& configManager,
                                             const FileSystemInitParams& params,
                                             FilespaceVersion version,
                                             const std::vector<std::string>& keysToDelete)
{
    using namespace FileSystemInitHelperLocal;
    Config::ConfigSettingsBuilder definitions;
    definitions.AddDefinitions(Config::GetFilespaceInitSettings());
    definitions.AddDefinitions(Config::GetFilespaceConfigSettings());
    definitions.AddDefinitions(Config::GetObjectStoreCredentialSettings(version));

    // Every value is made and checked before the manager is told anything.
    Config::SettingList settings;
    for (const auto& [key, value] : params)
    {
        const Config::SettingDefinition* definition = FindDefinition(definitions, key);
        if (definition == nullptr)
        {
            continue;
        }
        const std::string converted =
            definition->properties.inputConverter
                ? definition->properties.inputConverter(value, "Parsing init parameter")
                : value;
        settings.push_back(definition->CreateSetting(converted));
    }
    std::vector<std::string> deleted;
    for (const std::string& key : keysToDelete)
    {
        if (const Config::SettingDefinition* definition = FindDefinition(definitions, key))
        {
            deleted.push_back(Config::JoinSettingName(definition->section, definition->name));
        }
    }
    if (!settings.empty())
    {
        CallActor(0, configManager, &ConfigManagerBase::SetGlobalConfig, settings,
                  ConfigManagerBase::CallerKind::Internal);
    }
    if (!deleted.empty())
    {
        CallActor(0, configManager, &ConfigManagerBase::DeleteGlobalConfig, deleted,
                  ConfigManagerBase::CallerKind::Internal);
    }
}

std::vector<std::string>
FileSystemInitHelper::GetAbsentOptionalKeys(const FileSystemInitParams& params)
{
    std::vector<std::string> absent;
    for (const char* key : {"virtualAddressing", "locationConstraint", "region", "endpoint"})
    {
        if (params.count(key) == 0)
        {
            absent.emplace_back(key);
        }
    }
    return absent;
}

void FileSystemInitHelper::StoreObjectStoreCredentials(const ActorRef& configManager,
                                                       const ObjectStoreCredentials& credentials)
{
    FileSystemInitParams params;
    FileSystemInitHelperLocal::SetCredentialPair(params, credentials);
    params["reconfigureSequence"] = std::to_string(GetReconfigureSequence(configManager) + 1);
    WriteInitSettings(configManager, params, GetFilespaceVersion(configManager), {});
}

// Readers -----------------------------------------------------------------------------------------

FilespaceVersion FileSystemInitHelper::GetFilespaceVersion(const ActorRef& configManager)
{
    Config::Setting stored;
    if (!TryGetStoredSetting(configManager, FileSystemInitHelperLocal::FilespaceInit,
                             "filespaceVersion", &stored))
    {
        return FilespaceVersion(3);
    }
    return FilespaceVersion(static_cast<std::uint16_t>(stored.AsUint32()));
}

std::uint64_t FileSystemInitHelper::GetReconfigureSequence(const ActorRef& configManager)
{
    return CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                     std::string(FileSystemInitHelperLocal::FilespaceConfig),
                     std::string("reconfigureSequence"))
        .AsUint64();
}

std::string FileSystemInitHelper::GetServerRSAPublicKey(const ActorRef& configManager)
{
    return CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                     std::string(FileSystemInitHelperLocal::FilespaceInit),
                     std::string("serverRSAPublic"))
        .AsString();
}

bool FileSystemInitHelper::IsListBucketPermissionRequired(const ActorRef& configManager)
{
    return CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                     std::string(FileSystemInitHelperLocal::FilespaceInit),
                     std::string("listBucketPermissionRequired"))
        .AsBool();
}

std::uint64_t FileSystemInitHelper::GetBlockSize(const ActorRef& configManager)
{
    Config::Setting stored;
    if (!TryGetStoredSetting(configManager, FileSystemInitHelperLocal::FilespaceConfig, "blockSize",
                             &stored))
    {
        return FileSystemInitHelperLocal::DefaultBlockSize;
    }
    return std::uint64_t{stored.AsUint32()} * 1024;
}

std::string FileSystemInitHelper::GetObjectStoreType(const ActorRef& configManager)
{
    Config::Setting stored;
    if (!TryGetStoredSetting(configManager, FileSystemInitHelperLocal::FilespaceConfig,
                             "objectStore", &stored))
    {
        return {};
    }
    return stored.AsString();
}

bool FileSystemInitHelper::TryGetStoredSetting(const ActorRef& configManager,
                                               const std::string& section, const std::string& name,
                                               Config::Setting* out)
{
    // The manager fills a setting of its own, which travels back as a copy.
    auto found = CallActor(0, configManager, &ConfigManagerBase::GetSetting, section, name,
                           ConfigManagerBase::GetSettingScope::Global, out);
    return found;
}

FileSystemInitInfo FileSystemInitHelper::GetInitInfo(const ActorRef& configManager)
{
    FileSystemInitInfo info;
    info.filespaceVersion = GetFilespaceVersion(configManager);
    const Config::SettingList settings =
        CallActor(0, configManager, &ConfigManagerBase::GetSettings,
                  std::string(FileSystemInitHelperLocal::FilespaceConfig));
    for (const Config::Setting& setting : settings)
    {
        const std::string& name = setting.name;
        if (name == "objectStore")
        {
            info.objectStore = setting.AsString();
        }
        else if (name == "protocol")
        {
            info.protocol = setting.AsString();
        }
        else if (name == "blockSize")
        {
            info.blockSize = std::uint64_t{setting.AsUint32()} * 1024;
        }
        else if (name == "provider")
        {
            info.provider = setting.AsString();
        }
        else if (name == "region")
        {
            info.region = setting.AsString();
        }
        else if (name == "endpoint")
        {
            info.endpoint = setting.AsString();
        }
        else if (name == "objectPrefix")
        {
            info.objectPrefix = setting.AsString();
        }
        else if (name == "bucketName")
        {
            info.bucketName = setting.AsString();
        }
        else if (name == "locationConstraint")
        {
            info.locationConstraint = setting.AsBool();
        }
        else if (name == "virtualAddressing")
        {
            info.virtualAddressing = setting.AsBool();
        }
    }
    info.initialized = !info.objectStore.empty();
    return info;
}

void FileSystemInitHelper::AddInitInfoParams(const FileSystemInitInfo& info,
                                             FileSystemInitParams* params)
{
    params->emplace("provider", info.provider);
    params->emplace("region", info.region);
    params->emplace("endpoint", info.endpoint);
    params->emplace("protocol", info.protocol);
    params->emplace("bucketName", info.bucketName);
    params->emplace("objectPrefix", info.objectPrefix);
    if (info.locationConstraint)
    {
        params->emplace("locationConstraint", "true");
    }
    if (info.virtualAddressing)
    {
        params->emplace("virtualAddressing", "true");
    }
}

FileSystemInitParams
FileSystemInitHelper::MakeCredentialParams(const ObjectStoreCredentials& credentials,
                                           const FileSystemInitInfo& info)
{
    FileSystemInitParams params{{FileSystemInitHelperLocal::AccessKeyId, credentials.accessKeyId},
                                {FileSystemInitHelperLocal::SecretKey, credentials.secretKey}};
    AddInitInfoParams(info, &params);
    return params;
}

bool FileSystemInitHelper::IsObjectStoreParameter(const std::string& name)
{
    static const std::unordered_set<std::string> names{
        "accessKeyId", "secretKey", "provider",           "region",
        "endpoint",    "protocol",  "locationConstraint", "virtualAddressing",
        "bucketName",  "proxy",     "objectPrefix"};
    return names.count(name) != 0;
}
