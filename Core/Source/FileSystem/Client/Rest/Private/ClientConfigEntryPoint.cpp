#include "FileSystem/Client/Rest/Private/ClientConfigEntryPoint.h"

#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"

#include <utility>

namespace {

using CallerKind = ConfigManagerBase::CallerKind;

template <typename Method, typename... Args>
auto AskConfigManager(const ActorRef& configManager, Method method, Args&&... args)
{
    return AwaitAnswerWithin(BoundaryAnswerLimit, 0, configManager, method,
                             std::forward<Args>(args)...);
}

// Only values known to be plain reach a record. Kind 3 keeps its value for the server, and the
// few settings that filespaces up to key-stack version 2 protect by name (common config keys,
// object-store credentials) are stored with kind 4 there but are secrets under every version;
// no peer reads a value from these records.
bool IsHiddenInRecords(const Config::SettingDefinition& definition)
{
    static const Config::LegacyCryptoHelper legacyProtection(KeyStackVersion::V2);
    return definition.properties.encryption != Config::SettingDefinition::None ||
           legacyProtection.IsLegacyEncrypted(definition);
}

Tuple TextTuple(const std::vector<std::string>& texts)
{
    Tuple tuple;
    for (const std::string& text : texts)
    {
        tuple.Append(TupleElement::FromString(text));
    }
    return tuple;
}

} // namespace

ClientConfigEntryPoint::ClientConfigEntryPoint(ActorRef configManager, ActorRef fileSystem,
                                               ActorRef userSession, ActorRef telemetryClient)
    : configManager(std::move(configManager))
    , fileSystem(std::move(fileSystem))
    , authorizationContext{std::move(userSession), std::move(telemetryClient)}
{}

Config::SettingDefinitionList ClientConfigEntryPoint::GetSettingDefinitions() const
{
    return AskConfigManager(configManager, &ConfigManagerBase::GetConfigList);
}

std::vector<Config::ExtendedSetting> ClientConfigEntryPoint::GetLocalConfig() const
{
    return AskConfigManager(configManager, &ConfigManagerBase::GetLocalConfig);
}

std::vector<Config::ExtendedSetting> ClientConfigEntryPoint::GetGlobalConfig() const
{
    return AskConfigManager(configManager, &ConfigManagerBase::GetGlobalConfig);
}

Config::EffectiveConfigMap ClientConfigEntryPoint::GetEffectiveConfig() const
{
    return AskConfigManager(configManager, &ConfigManagerBase::GetEffectiveConfig);
}

Config::ConfigApplyStatusList ClientConfigEntryPoint::GetConfigStatus() const
{
    return AskConfigManager(configManager, &ConfigManagerBase::GetConfigStatus);
}

template <typename Action>
void ClientConfigEntryPoint::RunAuthorized(const AuthorizationProvider& authorization,
                                           const std::optional<OperationEvent>& event,
                                           Action action) const
{
    CheckAuthorization(authorizationContext, authorization());
    action();
    RecordOperationTelemetry(authorizationContext, event);
}

Config::SettingDefinition ClientConfigEntryPoint::GetDefinition(const std::string& fullName) const
{
    return AskConfigManager(
        configManager,
        static_cast<Config::SettingDefinition (ConfigManagerBase::*)(const std::string&) const>(
            &ConfigManagerBase::GetDefinition),
        fullName);
}

bool ClientConfigEntryPoint::NeedsAdministrator(const Config::SettingList& settings) const
{
    using ByName = Config::SettingDefinition (ConfigManagerBase::*)(const std::string&,
                                                                    const std::string&) const;
    for (const Config::Setting& setting : settings)
    {
        const Config::SettingDefinition definition =
            AskConfigManager(configManager, static_cast<ByName>(&ConfigManagerBase::GetDefinition),
                             setting.section, setting.name);
        if (definition.properties.edit == Config::SettingDefinition::Admin)
        {
            return true;
        }
    }
    return false;
}

bool ClientConfigEntryPoint::NeedsAdministrator(const std::vector<std::string>& fullNames) const
{
    for (const std::string& fullName : fullNames)
    {
        if (GetDefinition(fullName).properties.edit == Config::SettingDefinition::Admin)
        {
            return true;
        }
    }
    return false;
}

std::string ClientConfigEntryPoint::DescribeSetting(const Config::Setting& setting,
                                                    const Config::SettingDefinition& definition)
{
    return setting.GetFullName() + ": " +
           (IsHiddenInRecords(definition) ? std::string("<encrypted>") : setting.ValueToString());
}

OperationEvent ClientConfigEntryPoint::MakeSetEvent(const Config::SettingList& settings) const
{
    std::vector<std::string> arguments;
    for (const Config::Setting& setting : settings)
    {
        arguments.push_back(DescribeSetting(setting, GetDefinition(setting.GetFullName())));
    }
    return OperationEvent{"SetConfig", TextTuple(arguments)};
}

void ClientConfigEntryPoint::SetLocalConfig(const AuthorizationProvider& authorization,
                                            const Config::SettingList& settings) const
{
    if (!NeedsAdministrator(settings))
    {
        AskConfigManager(configManager, &ConfigManagerBase::SetLocalConfig, settings,
                         CallerKind::User);
        return;
    }
    RunAuthorized(authorization, MakeSetEvent(settings), [&] {
        AskConfigManager(configManager, &ConfigManagerBase::SetLocalConfig, settings,
                         CallerKind::Administrator);
    });
}

void ClientConfigEntryPoint::SetGlobalConfig(const AuthorizationProvider& authorization,
                                             const Config::SettingList& settings) const
{
    Config::SettingList prepared;
    RunAuthorized(authorization, std::nullopt,
                  [&] { prepared = AddAuditDirCryptoKeySetting(fileSystem, settings); });
    RunAuthorized(authorization, MakeSetEvent(prepared), [&] {
        AskConfigManager(configManager, &ConfigManagerBase::SetGlobalConfig, prepared,
                         CallerKind::Administrator);
    });
}

void ClientConfigEntryPoint::DeleteLocalConfig(const AuthorizationProvider& authorization,
                                               const std::vector<std::string>& fullNames) const
{
    if (!NeedsAdministrator(fullNames))
    {
        AskConfigManager(configManager, &ConfigManagerBase::DeleteLocalConfig, fullNames,
                         CallerKind::User);
        return;
    }
    RunAuthorized(authorization, OperationEvent{"DeleteConfig", TextTuple(fullNames)}, [&] {
        AskConfigManager(configManager, &ConfigManagerBase::DeleteLocalConfig, fullNames,
                         CallerKind::Administrator);
    });
}

void ClientConfigEntryPoint::DeleteGlobalConfig(const AuthorizationProvider& authorization,
                                                const std::vector<std::string>& fullNames) const
{
    RunAuthorized(authorization, OperationEvent{"DeleteConfig", TextTuple(fullNames)}, [&] {
        AskConfigManager(configManager, &ConfigManagerBase::DeleteGlobalConfig, fullNames,
                         CallerKind::Administrator);
    });
}
