#include "ObjectStore/RemoteCache/RemoteCacheActor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

RemoteCacheActor::RemoteCacheActor(ActorRef configurationManager, bool isAdmin)
    : configurationManager(std::move(configurationManager))
    , isAdmin(isAdmin)
{
    if (!this->configurationManager)
    {
        THROW_EXCEPTION(InvalidArgumentException("The remote cache needs a configuration manager"));
    }
}

void RemoteCacheActor::OnStart()
{
    const std::string name = GetSelf().lock()->GetName();
    Apply(AwaitCall(GetCurrentPriority(), configurationManager,
                    &ConfigManagerBase::RegisterActorForTargets, name,
                    std::vector<std::string>{SettingsSection}));
}

void RemoteCacheActor::Apply(const Config::SettingList& list)
{
    for (const Config::Setting& setting : list)
    {
        if (setting.name == "Location")
        {
            settings.location = setting.AsString();
        }
    }
}

bool RemoteCacheActor::IsEnabled() const
{
    return !settings.location.empty() && isAdmin;
}

std::optional<RemoteCacheConfiguration> RemoteCacheActor::GetConfiguration() const
{
    return RemoteCacheConfiguration::FromLocation(settings.location);
}

void RemoteCacheActor::RegisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler)
{
    observers.Add(handler);
}

void RemoteCacheActor::DeregisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler)
{
    observers.Remove(handler);
}

void RemoteCacheActor::Reconfigure(const Config::SettingList& list)
{
    Apply(list);
    const std::optional<RemoteCacheConfiguration> configuration = GetConfiguration();
    // The observers are independent stores: one that cannot take the configuration must not
    // leave the others on the old endpoint.
    observers.NotifyEach(
        [this](const std::exception_ptr& failure) {
            const Logger& log = GetLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "A remote cache observer failed: ",
                        ExceptionToString(failure, "", ExceptionDetails::Brief));
            }
        },
        configuration);
}

Config::EffectiveConfigMap RemoteCacheActor::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap map;
    Config::AddSetting(map, SettingsSection, "Location",
                       TupleElement::FromString(settings.location), std::nullopt);
    return map;
}

Config::ConfigApplyStatusList RemoteCacheActor::GetConfigStatus() const
{
    return {};
}

void RemoteCacheActor::OnUserDeleted()
{}

void RemoteCacheActor::OnPrivilegesChanged(bool admin)
{
    isAdmin = admin;
}
