#include "ConfigManager/ConfigManager.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/BootstrapDefinitions.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/ConfigObserver.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "ConfigManager/LegacySettingsHelper.h"
#include "ConfigManager/SettingName.h"
#include "MetaStore/Common/MetaStoreObservable.h"

#include <exception>
#include <utility>

namespace Config {

namespace {

constexpr const char* SystemSection = "System";

// The settings key space.
constexpr std::uint64_t SettingsKeySpace = 7;

// Remote update kinds.
constexpr std::uint8_t PutUpdate = 1;
constexpr std::uint8_t DeleteUpdate = 2;

} // namespace

ConfigManager::ConfigManager(ConfigManagerParams&& params)
    : m_metaStore(std::move(params.metaStore))
    , m_keyRangeLocking(std::move(params.keyRangeLocking))
    , m_synchronizer(std::move(params.synchronizer))
    , m_nodeId(params.nodeId)
    , m_filespaceId(params.filespaceId)
    , m_userCrypto(std::move(params.userCrypto))
    , m_serverCrypto(std::move(params.serverCrypto))
    , m_settingsBuilder(params.settingsBuilder ? std::move(params.settingsBuilder)
                                               : std::make_unique<ConfigSettingsBuilder>())
    , m_keyStackVersion(params.keyStackVersion)
    , m_configDirectory(std::move(params.configDirectory))
{}

ConfigManager::~ConfigManager() = default;

void ConfigManager::OnStart()
{
    AddDefinitions(GetBootstrapDefinitions(m_keyStackVersion));
    if (m_metaStore)
    {
        m_legacyConfig =
            std::make_unique<FileSystemConfig>(m_filespaceId, m_metaStore, m_keyStackVersion);
        m_legacyCrypto = std::make_unique<LegacyCryptoHelper>(m_keyStackVersion);
        m_legacySettings = std::make_unique<LegacySettingsHelper>(
            m_legacyConfig.get(), m_legacyCrypto.get(), m_settingsBuilder.get(), m_keyStackVersion);
    }
}

void ConfigManager::StopChildren()
{
    std::exception_ptr error;
    try
    {
        DeregisterMetaStoreObservers();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (error)
    {
        // The host repeats the stop after a failure; the registrations it could not end are
        // given up then, so that the repeated stop completes.
        m_observerRegistrations.clear();
        std::rethrow_exception(error);
    }
    CallableActor::StopChildren();
}

bool ConfigManager::IsEncryptionSupported(std::uint8_t encryption) const
{
    switch (encryption)
    {
    case SettingDefinition::ClientAndServerSide:
    case SettingDefinition::None:
    case SettingDefinition::ServerSide:
        return true;
    case SettingDefinition::ClientSide:
        return !IsHub();
    case 3:
        return SupportsServerOnly();
    default:
        return false;
    }
}

bool ConfigManager::SupportsServerOnly() const
{
    return IsHub();
}

bool ConfigManager::HasUserCryptoConfig() const
{
    return false;
}

void ConfigManager::AddDefinitions(const SettingDefinitionList& definitions)
{
    SettingDefinitionList supported;
    for (const auto& definition : definitions)
    {
        if (IsEncryptionSupported(definition.properties.encryption))
        {
            supported.push_back(definition);
        }
    }
    m_settingsBuilder->AddDefinitions(supported);
}

void ConfigManager::RegisterDefinitionsForVersion(const FilespaceVersion& version)
{
    m_settingsBuilder->RegisterDefinitionsForVersion(version);
}

SettingDefinitionList ConfigManager::GetConfigList() const
{
    SettingDefinitionList definitions;
    for (const auto& [fullName, definition] : m_settingsBuilder->GetDefinitions())
    {
        definitions.push_back(definition);
    }
    return definitions;
}

SettingDefinition ConfigManager::GetDefinition(const std::string& section,
                                               const std::string& name) const
{
    return m_settingsBuilder->FindDefinition(section, name);
}

SettingDefinition ConfigManager::GetDefinition(const std::string& fullName) const
{
    return m_settingsBuilder->GetDefinition(fullName);
}

SettingList ConfigManager::RegisterActor(const std::string& name)
{
    if (name.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty actor/target name"));
    }
    if (m_configurables.contains(name))
    {
        THROW_EXCEPTION(
            InvalidStateException("Configurable actor or target already registered: " + name));
    }
    m_configurables.insert(name);
    return GetSettings(name);
}

SettingList ConfigManager::RegisterActorForTargets(const std::string& actorName,
                                                   const std::vector<std::string>& targets)
{
    if (actorName.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty actor name"));
    }
    SettingList settings;
    for (const auto& target : targets)
    {
        m_targets.try_emplace(target, actorName);
        SettingList targetSettings = RegisterActor(target);
        settings.insert(settings.end(), std::make_move_iterator(targetSettings.begin()),
                        std::make_move_iterator(targetSettings.end()));
    }
    return settings;
}

SettingList ConfigManager::RegisterObserver(const std::string& observerName,
                                            const std::string& section)
{
    m_observers[section].push_back(observerName);
    return GetSettings(section);
}

ActorRef ConfigManager::ResolveActor(const std::string& name) const
{
    const auto target = m_targets.find(name);
    return FindActor(target != m_targets.end() ? target->second : name);
}

void ConfigManager::OnConfigLoaded(const std::string& section, const SettingList& settings)
{
    NotifyConfigurableForConfigChange(section, settings);
    NotifyObserversForConfigChange(section, settings);
}

void ConfigManager::NotifyConfigurableForConfigChange(const std::string& section,
                                                      const SettingList& settings)
{
    // "System" settings are part of every configurable's settings, so their changes reach every
    // configurable, whether or not anyone registered under "System" itself.
    if (section != SystemSection && !m_configurables.contains(section))
    {
        return;
    }
    const Logger& log = GetLogger();
    ExecuteGuarded(
        [&] {
            if (section == SystemSection)
            {
                // Registrations may come while a call is parked; walking by name reaches those
                // added behind the current position.
                for (auto name = m_configurables.begin(); name != m_configurables.end();)
                {
                    const std::string current = *name;
                    if (ActorRef actor = ResolveActor(current))
                    {
                        Actor::AwaitCallAtCurrentPriority(actor, &Configurable::Reconfigure,
                                                          settings);
                    }
                    name = m_configurables.upper_bound(current);
                }
            }
            else if (ActorRef actor = ResolveActor(section))
            {
                Actor::AwaitCallAtCurrentPriority(actor, &Configurable::Reconfigure, settings);
            }
        },
        [&](std::exception_ptr error) {
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, section, " raised unexpected exception on reconfigure: ",
                        ExceptionToString(error, "", ExceptionDetails::Detailed));
            }
        });
}

void ConfigManager::NotifyObserversForConfigChange(const std::string& section,
                                                   const SettingList& settings)
{
    const auto found = m_observers.find(section);
    if (found == m_observers.end())
    {
        return;
    }
    // Observers registered during the pass are told from the next change on.
    const std::vector<std::string> observers = found->second;
    const Logger& log = GetLogger();
    for (const auto& observer : observers)
    {
        ExecuteGuarded(
            [&] {
                if (observer == SystemSection)
                {
                    for (auto name = m_configurables.begin(); name != m_configurables.end();)
                    {
                        const std::string current = *name;
                        if (ActorRef actor = ResolveActor(current))
                        {
                            Actor::AwaitCallAtCurrentPriority(
                                actor, &ConfigObserver::OnConfigChanged, settings);
                        }
                        name = m_configurables.upper_bound(current);
                    }
                }
                else if (ActorRef actor = ResolveActor(observer))
                {
                    Actor::AwaitCallAtCurrentPriority(actor, &ConfigObserver::OnConfigChanged,
                                                      settings);
                }
            },
            [&](std::exception_ptr error) {
                if (log.IsEnabled(LogLevel::Warning))
                {
                    log.Log(LogLevel::Warning, observer,
                            " observer raised unexpected exception on config changed: ",
                            ExceptionToString(error, "", ExceptionDetails::Detailed));
                }
            });
    }
}

void ConfigManager::NotifyChangedSettings(const SettingList& before)
{
    std::map<std::string, SettingList> changed;
    for (const auto& previous : before)
    {
        Setting current;
        if (LookupSetting(previous.GetFullName(), GetSettingScope::Effective, &current) &&
            current != previous)
        {
            changed[current.section].push_back(std::move(current));
        }
    }
    for (const auto& [section, settings] : changed)
    {
        OnConfigLoaded(section, settings);
    }
}

void ConfigManager::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    std::map<std::string, SettingList> changed;
    if (m_legacySettings)
    {
        m_legacySettings->ParseRecords(transaction, m_userCrypto.get(), m_serverCrypto.get(),
                                       changed);
    }
    for (const auto& update : transaction)
    {
        if (!update)
        {
            continue;
        }
        if (std::optional<Setting> setting = ReadUpdatedSetting(*update))
        {
            changed[setting->section].push_back(std::move(*setting));
        }
    }
    if (m_observerRegistrations.empty())
    {
        return;
    }
    for (const auto& [section, settings] : changed)
    {
        OnConfigLoaded(section, settings);
        HandleBootstrapSettings(section, settings);
    }
}

std::optional<Setting> ConfigManager::ReadUpdatedSetting(const MetaStoreRemoteUpdate& update) const
{
    const Tuple& key = update.key;
    if (key.IsEmpty())
    {
        return std::nullopt;
    }
    const TupleElement space = key.Get(0);
    if (space.GetType() != TupleElementType::UInt8 || space.GetWord() != SettingsKeySpace)
    {
        return std::nullopt;
    }
    SettingDefinition definition;
    if (!ShouldApplyRemoteSetting(key, definition))
    {
        return std::nullopt;
    }
    Setting setting;
    if (update.kind == DeleteUpdate)
    {
        if (LookupSetting(JoinSettingName(definition.section, definition.name),
                          GetSettingScope::Effective, &setting))
        {
            return setting;
        }
    }
    else if (update.kind == PutUpdate && update.value &&
             DeserializeSetting(definition, *update.value, &setting))
    {
        return setting;
    }
    return std::nullopt;
}

bool ConfigManager::ShouldApplyRemoteSetting(const ConstTuple& key,
                                             SettingDefinition& definition) const
{
    // Only the filespace-wide values of other nodes are reported; a malformed key is left to
    // ParseSettingKey, which logs it.
    try
    {
        if (ConfigKeyValueHelper::GetNodeId(key) != 0)
        {
            return false;
        }
    }
    catch (const std::exception&)
    {}
    return ParseSettingKey(key, definition);
}

EffectiveConfigMap ConfigManager::GetEffectiveConfig() const
{
    EffectiveConfigMap result;
    for (auto name = m_configurables.begin(); name != m_configurables.end();)
    {
        const std::string current = *name;
        if (ActorRef actor = ResolveActor(current))
        {
            EffectiveConfigMap reported =
                Actor::AwaitCallAtCurrentPriority(actor, &Configurable::GetEffectiveConfig);
            for (auto& [fullName, entry] : reported)
            {
                result.try_emplace(fullName, std::move(entry));
            }
        }
        for (auto& setting : GetSettings(current))
        {
            std::string fullName = setting.GetFullName();
            result.try_emplace(std::move(fullName),
                               EffectiveConfig{std::nullopt, std::move(setting)});
        }
        name = m_configurables.upper_bound(current);
    }
    return result;
}

ConfigApplyStatusList ConfigManager::GetConfigStatus() const
{
    std::map<std::string, ActorRef> actors;
    for (const auto& name : m_configurables)
    {
        const auto target = m_targets.find(name);
        const std::string& actorName = target != m_targets.end() ? target->second : name;
        if (actors.contains(actorName))
        {
            continue;
        }
        if (ActorRef actor = FindActor(actorName))
        {
            actors.emplace(actorName, std::move(actor));
        }
    }
    ConfigApplyStatusList statuses;
    for (const auto& [actorName, actor] : actors)
    {
        ConfigApplyStatusList reported =
            Actor::AwaitCallAtCurrentPriority(actor, &Configurable::GetConfigStatus);
        statuses.insert(statuses.end(), std::make_move_iterator(reported.begin()),
                        std::make_move_iterator(reported.end()));
    }
    return statuses;
}

void ConfigManager::RegisterMetaStoreObserver(const TupleRange& range)
{
    if (!m_metaStore)
    {
        THROW_EXCEPTION(InvalidStateException("The configuration manager has no metadata store"));
    }
    const std::uint32_t id = Actor::AwaitCallAtCurrentPriority(
        m_metaStore, &MetaStoreObservable::RegisterObserver, MakeNotificationFilter(range),
        GetSelfRef(), MetaStoreObservable::Scope::AllKeys);
    m_observerRegistrations.push_back(id);
}

void ConfigManager::DeregisterMetaStoreObservers()
{
    // Each id leaves the list once it is deregistered, so that a failure keeps exactly those
    // still registered, and a registration made while a call is parked is not lost.
    while (!m_observerRegistrations.empty())
    {
        const std::uint32_t id = m_observerRegistrations.front();
        Actor::AwaitCallAtCurrentPriority(m_metaStore, &MetaStoreObservable::DeregisterObserver,
                                          id);
        std::erase(m_observerRegistrations, id);
    }
}

const UserCryptoConfig& ConfigManager::GetClientCrypto() const
{
    if (!m_userCrypto)
    {
        THROW_EXCEPTION(AssertionFailedException(), "No user crypto configuration");
    }
    return *m_userCrypto;
}

std::optional<std::string> ConfigManager::FindSettingText(const SettingList& settings,
                                                          const std::string& name)
{
    for (const auto& setting : settings)
    {
        if (setting.name == name)
        {
            return setting.GetValue().TextAsString();
        }
    }
    return std::nullopt;
}

} // namespace Config
