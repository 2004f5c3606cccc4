#include "FileSystem/Client/Rest/Private/ClientConfigRest.h"

#include "Actors/CallActor.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "ConfigManager/SettingName.h"
#include "FileSystem/Common/ConfigRestHelper.h"
#include "Rest/RequestSourceHttpHeader.h"
#include "Telemetry/TelemetryActorBase.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr const char* LocalPath = "local";
constexpr const char* GlobalPath = "global";

const std::string& CacheSizeKey()
{
    static const std::string key = Config::JoinSettingName("DataCache", "Size");
    return key;
}

const std::string& LockingExtensionsKey()
{
    static const std::string key = Config::JoinSettingName("FileSystem", "LockingExtensions");
    return key;
}

const std::string& CorvelleLocationKey()
{
    static const std::string key = Config::JoinSettingName("Corvelle", "Location");
    return key;
}

// Lower-cased and trimmed as a whole, then cut at every comma; pieces stay as they are, empty
// ones included, so "a,,b" names three extensions.
std::vector<std::string> SplitExtensions(const std::string& value)
{
    const std::string text = boost::algorithm::trim_copy(ToLowerUtf8(value));
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (true)
    {
        const auto comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
        {
            return pieces;
        }
        start = comma + 1;
    }
}

bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The value of the setting of that full name among `settings`, if it is there.
std::optional<std::string> FindValue(const std::vector<Config::ExtendedSetting>& settings,
                                     const std::string& fullName)
{
    for (const Config::ExtendedSetting& setting : settings)
    {
        if (setting.GetFullName() == fullName)
        {
            return setting.ValueToString();
        }
    }
    return std::nullopt;
}

// The token is read only when the entry point needs an administrator, so a change that anyone
// may make goes through without one.
AuthorizationProvider TokenProvider(const HttpParameters& parameters)
{
    return [&parameters] { return MakeWorkspaceTokenAuthorization(parameters); };
}

Config::SettingList WithoutScopes(const std::vector<Config::ExtendedSetting>& settings)
{
    return Config::SettingList(settings.begin(), settings.end());
}

} // namespace

ClientConfigRest::ClientConfigRest(ActorRef configManager, ActorRef fileSystem,
                                   ActorRef userSession, ActorRef telemetryClient,
                                   ActorRefWeak telemetryActor)
    : entryPoint(std::move(configManager), std::move(fileSystem), std::move(userSession),
                 std::move(telemetryClient))
    , telemetryActor(std::move(telemetryActor))
{}

std::string ClientConfigRest::ScopeText(Config::ExtendedSetting::Scope scope)
{
    switch (static_cast<std::uint32_t>(scope))
    {
    case 0:
        return "Default";
    case 1:
        return "Global";
    case 2:
        return "Local";
    default:
        return "Unknown";
    }
}

void ClientConfigRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    if (path == LocalPath)
    {
        GetLocalConfig(parameters, reply);
    }
    else if (path == GlobalPath)
    {
        GetGlobalConfig(parameters, reply);
    }
    else if (path == "effective")
    {
        GetEffectiveConfig(parameters, reply);
    }
    else if (path == "status")
    {
        GetConfigStatus(parameters, reply);
    }
    else if (path == "list")
    {
        GetConfigList(parameters, reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void ClientConfigRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    if (path == LocalPath)
    {
        DoSetConfig(headers, parameters, &ClientConfigEntryPoint::SetLocalConfig,
                    &ClientConfigEntryPoint::GetLocalConfig, Config::ExtendedSetting::Scope::Local,
                    reply);
    }
    else if (path == GlobalPath)
    {
        DoSetConfig(headers, parameters, &ClientConfigEntryPoint::SetGlobalConfig,
                    &ClientConfigEntryPoint::GetGlobalConfig,
                    Config::ExtendedSetting::Scope::Global, reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void ClientConfigRest::HttpDelete(const std::string& path, const HttpHeaders& headers,
                                  const HttpParameters& parameters, std::istream* body,
                                  std::ostream* reply)
{
    if (path == LocalPath)
    {
        DeleteLocalConfig(parameters, reply);
    }
    else if (path == GlobalPath)
    {
        DeleteGlobalConfig(parameters, reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void ClientConfigRest::GetLocalConfig(const HttpParameters&, std::ostream* reply) const
{
    PROFILE_FUNCTION();
    ConfigRestHelper::WriteSettings(WithoutScopes(entryPoint.GetLocalConfig()), reply);
}

void ClientConfigRest::GetGlobalConfig(const HttpParameters&, std::ostream* reply) const
{
    PROFILE_FUNCTION();
    ConfigRestHelper::WriteSettings(WithoutScopes(entryPoint.GetGlobalConfig()), reply);
}

void ClientConfigRest::GetEffectiveConfig(const HttpParameters&, std::ostream* reply) const
{
    PROFILE_FUNCTION();
    const Config::EffectiveConfigMap effective = entryPoint.GetEffectiveConfig();
    ConfigRestHelper::WriteEffectiveConfig(effective, entryPoint.GetSettingDefinitions(), reply);
}

void ClientConfigRest::GetConfigStatus(const HttpParameters&, std::ostream* reply) const
{
    PROFILE_FUNCTION();
    ConfigRestHelper::WriteApplyStatus(entryPoint.GetConfigStatus(), reply);
}

void ClientConfigRest::GetConfigList(const HttpParameters&, std::ostream* reply) const
{
    PROFILE_FUNCTION();
    ConfigRestHelper::WriteDefinitionList(entryPoint.GetSettingDefinitions(), false, reply);
}

void ClientConfigRest::DoSetConfig(const HttpHeaders& headers, const HttpParameters& parameters,
                                   ClientConfigEntryPoint::Setter setter,
                                   ClientConfigEntryPoint::Reader reader,
                                   Config::ExtendedSetting::Scope scope, std::ostream* reply) const
{
    const Config::SettingDefinitionList definitions = entryPoint.GetSettingDefinitions();
    ConfigRestHelper::ValidateKeys(parameters, definitions, Config::ConfigOrigin::Client);
    // A bad header value is refused before anything changes, not after.
    const std::string requestSource = RequestSourceHttpHeader::GetValue(headers);

    Config::SettingList settings;
    Config::SettingList companions;
    ConfigParseErrorList refused;
    ConfigRestHelper::ParseSettings(parameters, definitions, settings, companions, refused);

    std::optional<std::vector<Config::ExtendedSetting>> previous;
    if (telemetryActor.lock())
    {
        previous = (entryPoint.*reader)();
    }

    const AuthorizationProvider authorization = TokenProvider(parameters);
    if (!settings.empty())
    {
        (entryPoint.*setter)(authorization, settings);
        if (!companions.empty())
        {
            (entryPoint.*setter)(authorization, companions);
        }
    }

    if (previous)
    {
        const std::string scopeText = ScopeText(scope);
        for (const Config::Setting& setting : settings)
        {
            const std::string fullName = setting.GetFullName();
            Poco::JSON::Object::Ptr changed = new Poco::JSON::Object;
            changed->set("settingName", fullName);
            changed->set("settingType", scopeText);
            SendEvent("SettingChanged", changed, requestSource);

            const std::optional<std::string> previousValue = FindValue(*previous, fullName);
            if (fullName == CacheSizeKey())
            {
                Poco::JSON::Object::Ptr cache = new Poco::JSON::Object;
                cache->set("newCacheSize", setting.ValueToString());
                cache->set("settingType", scopeText);
                if (previousValue)
                {
                    cache->set("oldCacheSize", *previousValue);
                }
                SendEvent("CacheSizeChanged", cache, requestSource);
            }
            else if (fullName == LockingExtensionsKey())
            {
                SendLockingExtensionTelemetryEvent(setting.ValueToString(), previousValue,
                                                   requestSource);
            }
            else if (fullName == CorvelleLocationKey())
            {
                Poco::JSON::Object::Ptr location = new Poco::JSON::Object;
                location->set("SettingType", scopeText);
                location->set("Location", setting.ValueToString());
                SendEvent("CorvelleConfigurationChanged", location, requestSource);
            }
        }
    }

    ConfigRestHelper::WriteValidationErrors(refused, reply);
}

void ClientConfigRest::DeleteLocalConfig(const HttpParameters& parameters, std::ostream*) const
{
    const Config::SettingDefinitionList definitions = entryPoint.GetSettingDefinitions();
    ConfigRestHelper::ValidateKeys(parameters, definitions, Config::ConfigOrigin::Client);
    entryPoint.DeleteLocalConfig(TokenProvider(parameters),
                                 ConfigRestHelper::GetCanonicalKeys(parameters, definitions));
}

void ClientConfigRest::DeleteGlobalConfig(const HttpParameters& parameters, std::ostream*) const
{
    const Config::SettingDefinitionList definitions = entryPoint.GetSettingDefinitions();
    ConfigRestHelper::ValidateKeys(parameters, definitions, Config::ConfigOrigin::Client);
    entryPoint.DeleteGlobalConfig(TokenProvider(parameters),
                                  ConfigRestHelper::GetCanonicalKeys(parameters, definitions));
}

void ClientConfigRest::SendLockingExtensionTelemetryEvent(
    const std::string& newValue, const std::optional<std::string>& previousValue,
    const std::string& requestSource) const
{
    const auto send = [&](const char* changeType, const std::string& extension) {
        Poco::JSON::Object::Ptr properties = new Poco::JSON::Object;
        properties->set("changeType", changeType);
        properties->set("extensionName", extension);
        SendEvent("LockingExtensionChanged", properties, requestSource);
    };
    const std::vector<std::string> added = SplitExtensions(newValue);
    const std::vector<std::string> before =
        previousValue ? SplitExtensions(*previousValue) : std::vector<std::string>{};
    for (const std::string& extension : added)
    {
        if (!previousValue || !Contains(before, extension))
        {
            send("Add", extension);
        }
    }
    for (const std::string& extension : before)
    {
        if (!Contains(added, extension))
        {
            send("Remove", extension);
        }
    }
}

void ClientConfigRest::SendEvent(const std::string& name, const Poco::JSON::Object::Ptr& properties,
                                 const std::string& requestSource) const
{
    // Locked anew for every event: the actor may go while a request is being answered.
    if (const ActorRef actor = telemetryActor.lock())
    {
        CallActorNoWait(0, actor, &TelemetryActorBase::SendEvent, name, properties,
                        std::optional<std::string>(requestSource));
    }
}
