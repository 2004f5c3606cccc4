// The configuration manager's setting values: validation, the two scopes, precedence, storage
// in the metadata store and listings.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "ConfigManager/LegacyCryptoHelper.h"
#include "ConfigManager/LegacySettingsHelper.h"
#include "ConfigManager/SettingName.h"
#include "KeyStore/Common/TupleKeyStore.h"

#include <exception>
#include <utility>

namespace Config {

namespace {

// GetSettings and PopulateFromDefaults add the settings of this section to those of whatever
// target they are asked for, so a component sees its own section and this one together.
constexpr const char* SystemSection = "System";

// Node id 0 stands for the filespace-wide scope and a nonzero id for that node's local scope. A
// definition whose scopes hold only the Global bit therefore passes for node 0 and fails for node
// 7; one holding both bits passes for either.
bool AllowsScopeOf(const SettingDefinition& definition, NodeId nodeId)
{
    const std::uint8_t bit = nodeId != 0 ? SettingDefinition::Local : SettingDefinition::Global;
    return (definition.properties.scopes & bit) != 0;
}

std::string FullNameOf(const SettingDefinition& definition)
{
    return JoinSettingName(definition.section, definition.name);
}

// The message of the error being handled, without the details of where it was thrown.
std::string CurrentErrorText()
{
    return CurrentExceptionToString("", ExceptionDetails::Brief);
}

} // namespace

// Rebuilds each setting through its definition, keeping the order and the number of entries. Both
// set operations call this first, so an unknown name fails the whole request before a store, a
// lock or a legacy helper is involved.
SettingList ConfigManager::NormalizeSettings(const SettingList& settings) const
{
    SettingList normalized;
    normalized.reserve(settings.size());
    for (const auto& setting : settings)
    {
        normalized.push_back(
            m_settingsBuilder->GetDefinition(setting.GetFullName()).CreateSetting(setting));
    }
    return normalized;
}

// Internal callers pass whatever the edit right is. HubOnly is not tested here: CheckSettable and
// the delete operations test it themselves before calling this, and there it binds Internal
// callers too.
void ConfigManager::CheckEditRight(const SettingDefinition& definition, CallerKind caller) const
{
    if (caller == CallerKind::Internal)
    {
        return;
    }
    if (definition.properties.edit == SettingDefinition::No)
    {
        THROW_EXCEPTION(InvalidArgumentException("The setting " + FullNameOf(definition) +
                                                 " is not editable."));
    }
    if (definition.properties.edit == SettingDefinition::Admin &&
        caller != CallerKind::Administrator)
    {
        THROW_EXCEPTION(AuthorizationException("The setting " + FullNameOf(definition) +
                                               " may be changed only by an administrator."));
    }
}

// Returns copies in the order of the settings, one per entry, so a setting named twice yields its
// definition twice. Being copies, they do not depend on the registry staying unchanged.
std::vector<SettingDefinition> ConfigManager::GetDefinitions(const SettingList& settings) const
{
    std::vector<SettingDefinition> definitions;
    for (const auto& setting : settings)
    {
        definitions.push_back(m_settingsBuilder->GetDefinition(setting.GetFullName()));
    }
    return definitions;
}

// `scope` is a single bit tested against the definition's mask. With the Local bit passed in, a
// definition that allows only Global raises `wrongScopeMessage`. The method only throws or
// returns; an empty list passes.
void ConfigManager::CheckSettable(const std::vector<SettingDefinition>& definitions,
                                  std::uint8_t scope, const char* wrongScopeMessage,
                                  CallerKind caller) const
{
    // Each check runs over the whole list before the next, so the first failing kind of check
    // is the one reported, whatever the order of the settings.
    for (const auto& definition : definitions)
    {
        if (definition.properties.edit == SettingDefinition::HubOnly && !IsHub())
        {
            THROW_EXCEPTION(
                InvalidArgumentException("Trying to set hub only setting from a client."));
        }
    }
    for (const auto& definition : definitions)
    {
        if ((definition.properties.scopes & scope) == 0)
        {
            THROW_EXCEPTION(InvalidArgumentException(wrongScopeMessage));
        }
    }
    for (const auto& definition : definitions)
    {
        CheckEditRight(definition, caller);
    }
}

void ConfigManager::SetLocalConfig(const SettingList& settings, CallerKind caller)
{
    const SettingList normalized = NormalizeSettings(settings);
    const std::vector<SettingDefinition> definitions = GetDefinitions(normalized);
    // Settings encrypted with a server-side part exist only filespace-wide, so they are refused
    // here even if their scope mask has the Local bit. This runs before CheckSettable, so its
    // message wins when both checks would fail.
    for (const auto& definition : definitions)
    {
        const auto encryption = definition.properties.encryption;
        if (encryption == SettingDefinition::ClientAndServerSide ||
            encryption == SettingDefinition::ServerSide)
        {
            THROW_EXCEPTION(InvalidArgumentException("The setting " + FullNameOf(definition) +
                                                     " cannot be set locally."));
        }
    }
    CheckSettable(definitions, SettingDefinition::Local,
                  "Trying to set global only setting locally. Use --global option.", caller);
    // The legacy helper receives the settings as the caller passed them, while SetConfig gets the
    // normalized ones. A true result means the helper has taken the change, and the store path
    // below must not run as well.
    if (m_legacySettings && m_legacySettings->SetLocalConfig(settings))
    {
        return;
    }
    SetConfig(m_nodeId, normalized);
}

void ConfigManager::SetGlobalConfig(const SettingList& settings, CallerKind caller)
{
    const SettingList normalized = NormalizeSettings(settings);
    CheckSettable(GetDefinitions(normalized), SettingDefinition::Global,
                  "Trying to set local only setting globally. Do not use --global option.", caller);
    if (m_legacySettings &&
        m_legacySettings->SetGlobalConfig(settings, m_userCrypto.get(), m_serverCrypto.get()))
    {
        // Grouping by section gives OnConfigLoaded one call per section rather than one per
        // setting. For A/x, B/y and A/z there are two calls: A with x and z, in their original
        // order, then B with y.
        std::map<std::string, SettingList> bySection;
        for (const auto& setting : settings)
        {
            bySection[setting.section].push_back(setting);
        }
        for (const auto& [section, sectionSettings] : bySection)
        {
            OnConfigLoaded(section, sectionSettings);
        }
        return;
    }
    SetConfig(0, normalized);
}

// Shared write path of both scopes; node id 0 writes the filespace-wide values. The order is:
// check the encryption kinds, leave if nothing differs, create the common key if needed, lock,
// remember the old values, store, notify. The old values must be read before the store, and the
// key must exist before the lock.
void ConfigManager::SetConfig(NodeId nodeId, const SettingList& settings)
{
    bool needsCommonConfigKey = false;
    // This pass covers the whole list before the comparison below, so an unsupported kind throws
    // even if its value equals the stored one, and nothing of the list has been written by then.
    for (const auto& setting : settings)
    {
        const auto encryption =
            m_settingsBuilder->GetDefinition(setting.GetFullName()).properties.encryption;
        if (!IsEncryptionSupported(encryption))
        {
            THROW_EXCEPTION(InvalidArgumentException("Unsupported setting encryption!"));
        }
        needsCommonConfigKey |= encryption == SettingDefinition::ClientAndServerSide;
    }
    // One difference is enough to write the whole list: if only the second of three settings
    // differs, all three are stored. If none differs, or the list is empty, the call ends without
    // lock, write, log entry or notification.
    bool changed = false;
    for (const auto& setting : settings)
    {
        if (IsSettingChanged(nodeId, setting))
        {
            changed = true;
            break;
        }
    }
    if (!changed)
    {
        return;
    }
    // The key's creation stores settings under the configuration lock itself: done while no lock
    // is held, the outer change never sees its lock released early.
    if (needsCommonConfigKey && !m_commonConfigKey.HasCommonConfigKey())
    {
        CreateCommonConfigKey();
    }
    // Stays outside the guarded body on purpose of the hold count: when locking throws, no hold
    // has been counted, and running UnlockConfig would take one too many off. For a nonzero node
    // id both calls return at once, so local changes take no cross-node lock.
    LockConfig(nodeId);
    ExecuteWithAwaitingCleanup(
        [&] {
            // Effective values, not those of the written scope, because sections are notified by
            // what they effectively use. If this node has a local 5 over a global 7, changing the
            // global value to 8 leaves its effective value at 5.
            SettingList before;
            for (const auto& setting : settings)
            {
                Setting current;
                if (LookupSetting(setting.GetFullName(), GetSettingScope::Effective, &current))
                {
                    before.push_back(std::move(current));
                }
            }
            if (nodeId == 0)
            {
                StoreSettings(0, settings);
            }
            else
            {
                StoreLocalSettings(settings);
            }
            const Logger& log = GetLogger();
            if (log.IsEnabled(LogLevel::Notice))
            {
                // FormatSettingList replaces protected values, so the list must go to the log
                // through it and not through the raw settings.
                log.Log(LogLevel::Notice,
                        "New config stored (node=", static_cast<std::uint32_t>(nodeId),
                        "):", FormatSettingList(settings));
            }
            // Comes after the store so that a lookup made now yields the new values, to be held
            // against those in `before`. If the store throws, this step is skipped and the cleanup
            // still releases the lock.
            NotifyChangedSettings(before);
        },
        [&] { UnlockConfig(nodeId); });
}

void ConfigManager::DeleteLocalConfig(const std::vector<std::string>& fullNames, CallerKind caller)
{
    // The whole list is checked before the first removal, so a refused third name leaves the first
    // two stored. Unlike CheckSettable, the checks run name by name, so the first offending name
    // decides which error is reported.
    for (const auto& fullName : fullNames)
    {
        const SettingDefinition& definition = m_settingsBuilder->GetDefinition(fullName);
        if (definition.properties.edit == SettingDefinition::HubOnly && !IsHub())
        {
            THROW_EXCEPTION(
                InvalidArgumentException("Trying to delete hub only setting from a client."));
        }
        CheckEditRight(definition, caller);
    }
    // An empty list ends here before the legacy helper is asked. Otherwise a true result from the
    // helper means it has done the deletion, and DeleteConfig is not reached.
    if (fullNames.empty() || (m_legacySettings && m_legacySettings->DeleteLocalConfig(fullNames)))
    {
        return;
    }
    DeleteConfig(m_nodeId, fullNames);
}

void ConfigManager::DeleteGlobalConfig(const std::vector<std::string>& fullNames, CallerKind caller)
{
    for (const auto& fullName : fullNames)
    {
        const SettingDefinition& definition = m_settingsBuilder->GetDefinition(fullName);
        if (definition.properties.edit == SettingDefinition::HubOnly && !IsHub())
        {
            THROW_EXCEPTION(
                InvalidArgumentException("Trying to delete hub only setting from a client."));
        }
        CheckEditRight(definition, caller);
    }
    if (fullNames.empty())
    {
        return;
    }
    // Has to be read before the legacy helper deletes, since the old effective values cannot be
    // looked up afterwards. The scope check is off, which leaves the node id argument unused. If
    // the helper declines, DeleteConfig reads the values again under its lock.
    const SettingList before = GetCurrentSettings(fullNames, false, 0);
    if (m_legacySettings && m_legacySettings->DeleteGlobalConfig(fullNames))
    {
        NotifyChangedSettings(before);
        return;
    }
    DeleteConfig(0, fullNames);
}

// Counterpart of SetConfig for removal. It does not compare with what is stored first, so names
// without a stored value still go through the lock and the commit.
void ConfigManager::DeleteConfig(NodeId nodeId, const std::vector<std::string>& fullNames)
{
    LockConfig(nodeId);
    ExecuteWithAwaitingCleanup(
        [&] {
            // Besides remembering the old values, this is where a name whose definition does not
            // allow the scope of `nodeId` is refused. It throws before the removal below, so none
            // of the names is deleted then.
            const SettingList before = GetCurrentSettings(fullNames, true, nodeId);
            if (nodeId == 0)
            {
                RemoveSettings(0, fullNames);
            }
            else
            {
                RemoveLocalSettings(fullNames);
            }
            const Logger& log = GetLogger();
            if (log.IsEnabled(LogLevel::Notice))
            {
                std::string names;
                for (const auto& fullName : fullNames)
                {
                    // The separator goes in front of each name but the first: a and b become "a,
                    // b".
                    names += names.empty() ? fullName : ", " + fullName;
                }
                log.Log(LogLevel::Notice, "Config settings deleted: ", names);
            }
            NotifyChangedSettings(before);
        },
        [&] { UnlockConfig(nodeId); });
}

// Collects effective values in the order of the names. `nodeId` matters only with `checkLocality`:
// it then selects the scope that each definition must allow, and the first mismatch throws away
// the whole result. It does not select where the values are read.
SettingList ConfigManager::GetCurrentSettings(const std::vector<std::string>& fullNames,
                                              bool checkLocality, NodeId nodeId) const
{
    SettingList settings;
    for (const auto& fullName : fullNames)
    {
        Setting setting;
        if (!LookupSetting(fullName, GetSettingScope::Effective, &setting))
        {
            continue;
        }
        if (checkLocality)
        {
            const SettingDefinition& definition = m_settingsBuilder->GetDefinition(fullName);
            if (!AllowsScopeOf(definition, nodeId))
            {
                THROW_EXCEPTION(InvalidArgumentException("The setting " + FullNameOf(definition) +
                                                         " has a mismatched locality"));
            }
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

// Core of the single-setting lookups. An unknown name throws; a false result means the requested
// scope holds no usable value. Without a legacy answer, Effective tries local, then global, then
// the default, while Default reads no store at all. `out` is written through and must not be null.
bool ConfigManager::LookupSetting(const std::string& fullName, GetSettingScope scope,
                                  Setting* out) const
{
    // A copy: the registry may change while a read below is parked.
    const SettingDefinition definition = m_settingsBuilder->GetDefinition(fullName);
    const std::string& section = definition.section;
    const std::string& name = definition.name;
    if (m_legacySettings)
    {
        // Two answers come back: the return value says whether the legacy helper is responsible
        // for this setting, and `found` whether it has a value. Only if it is not responsible does
        // the lookup go on to the metadata store.
        Setting value;
        bool found = false;
        if (m_legacySettings->GetSetting(section, name, m_userCrypto.get(), m_serverCrypto.get(),
                                         value, found))
        {
            switch (scope)
            {
            case GetSettingScope::Global:
                if (found)
                {
                    *out = std::move(value);
                }
                return found;
            case GetSettingScope::Effective:
                *out = found ? std::move(value) : definition.GetDefaultSetting();
                return true;
            default:
                return false;
            }
        }
    }
    const auto encryption = static_cast<Encryption>(definition.properties.encryption);
    bool readGlobal = scope == GetSettingScope::Global;
    // Traced for Effective on node 5: the local read misses, `readGlobal` becomes true, node 0 is
    // read, and a second miss ends in the default. On node 0 the first read already covers the
    // filespace-wide range, so a miss goes straight to the default.
    if (scope == GetSettingScope::Effective || scope == GetSettingScope::Local)
    {
        const bool found = m_nodeId != 0 ? GetLocalSetting(encryption, section, name, out)
                                         : ReadSetting(encryption, 0, section, name, out);
        if (found)
        {
            return true;
        }
        if (scope == GetSettingScope::Local)
        {
            return false;
        }
        // Without a local scope of its own the manager has read the global value already.
        readGlobal = m_nodeId != 0;
    }
    if (readGlobal && ReadSetting(encryption, 0, section, name, out))
    {
        return true;
    }
    if (scope == GetSettingScope::Global)
    {
        return false;
    }
    *out = definition.GetDefaultSetting();
    return true;
}

bool ConfigManager::GetSetting(const std::string& section, const std::string& name,
                               GetSettingScope scope, Setting* out) const
{
    return LookupSetting(JoinSettingName(section, name), scope, out);
}

Setting ConfigManager::GetTargetSetting(const std::string& section, const std::string& name) const
{
    Setting setting;
    const std::string fullName = JoinSettingName(section, name);
    if (!LookupSetting(fullName, GetSettingScope::Effective, &setting))
    {
        THROW_EXCEPTION(InvalidKeyException("Invalid key " + fullName));
    }
    return setting;
}

// The map is filled from the strongest source to the weakest: local, then global, then defaults.
// Later sources add only names that are still absent, so swapping the steps would change which
// value wins. With "System" as the target, the repeated reads add nothing new.
SettingList ConfigManager::GetSettings(const std::string& target) const
{
    if (m_legacySettings)
    {
        SettingList legacy;
        // A true result makes the helper's list the complete answer; neither stored values nor
        // defaults are merged into it here.
        if (m_legacySettings->GetSectionSettings(target, m_userCrypto.get(), m_serverCrypto.get(),
                                                 legacy))
        {
            return legacy;
        }
    }
    SettingMap settings;
    if (m_nodeId != 0)
    {
        GetLocalSectionSettings(target, settings);
        GetLocalSectionSettings(SystemSection, settings);
    }
    ReadNodeSectionSettings(0, target, settings);
    ReadNodeSectionSettings(0, SystemSection, settings);
    PopulateFromDefaults(target, settings);
    SettingList result;
    result.reserve(settings.size());
    for (auto& [fullName, setting] : settings)
    {
        result.push_back(std::move(setting));
    }
    return result;
}

// Fills the gaps that the stored values left, for the section itself and "System". Entries already
// in `out` stay as they are, so this has to be the last source.
void ConfigManager::PopulateFromDefaults(const std::string& section, SettingMap& out) const
{
    for (const auto& [key, definition] : m_settingsBuilder->GetDefinitions())
    {
        if (definition.section != section && definition.section != SystemSection)
        {
            continue;
        }
        const std::string fullName = FullNameOf(definition);
        if (out.contains(fullName))
        {
            continue;
        }
        Setting setting;
        // A default is subject to the same hiding as a stored value: off the hub, a ServerSide
        // setting shows the placeholder instead of its default.
        if (!HideServerSideValue(definition, true, setting))
        {
            setting = definition.GetDefaultSetting();
        }
        out.emplace(fullName, std::move(setting));
    }
}

// Returns true when `out` was filled with the placeholder, in which case the caller must not
// decode the stored value. Real ServerSide values come out only on the hub and only for use: with
// `forUse` false, as in listings, the hub gets the placeholder too. Settings of other encryption
// kinds are left to the caller.
bool ConfigManager::HideServerSideValue(const SettingDefinition& definition, bool forUse,
                                        Setting& out) const
{
    if (definition.properties.encryption != SettingDefinition::ServerSide || (IsHub() && forUse))
    {
        return false;
    }
    out = Setting::Deserialize(definition.section, definition.name,
                               TupleElement::FromString(EncryptedPlaceholder));
    return true;
}

// Compares with the value stored in the one scope being written, not with the effective value.
// Setting a value equal to the default thus counts as a change while nothing is stored, and the
// value becomes an explicit entry.
bool ConfigManager::IsSettingChanged(NodeId nodeId, const Setting& setting) const
{
    try
    {
        const SettingDefinition definition =
            m_settingsBuilder->GetDefinition(setting.GetFullName());
        const auto encryption = static_cast<Encryption>(definition.properties.encryption);
        Setting stored;
        const bool found =
            nodeId == 0 ? ReadSetting(encryption, 0, definition.section, definition.name, &stored)
                        : GetLocalSetting(encryption, definition.section, definition.name, &stored);
        return !found || stored != setting;
    }
    catch (...)
    {
        // When the comparison itself fails, for instance because there is no metadata store, the
        // setting counts as changed. The write then goes ahead and reports the problem, instead of
        // the request ending quietly as if it were up to date.
        return true;
    }
}

// The order of the kinds does not decide between values: CheckStoredEncryption accepts an entry
// only under its definition's own kind, so a setting can come from just one of these ranges.
// Without a user crypto configuration the encrypted ranges are not scanned.
std::vector<ConfigManager::Encryption> ConfigManager::ReadableKinds() const
{
    if (HasUserCryptoConfig())
    {
        return {SettingDefinition::ClientAndServerSide, SettingDefinition::ServerSide,
                SettingDefinition::None};
    }
    return {SettingDefinition::None};
}

// Visits the entries of the range one by one in the iterator's order; an empty range calls `visit`
// zero times. Fetching the iterator may suspend the manager, so state read before this call can
// have changed after it.
void ConfigManager::ForEachStored(
    const TupleRange& range,
    const std::function<void(const ConstTuple&, const ConstTuple&)>& visit) const
{
    if (!m_metaStore)
    {
        THROW_EXCEPTION(InvalidStateException("The configuration manager has no metadata store"));
    }
    const std::unique_ptr<TupleIterator> iterator = Actor::AwaitCallAtCurrentPriority(
        m_metaStore, &TupleKeyStore::GetIterator, KeyRangeQuery(range));
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        visit(iterator->GetKey(), iterator->GetValue());
    }
}

// False covers both a missing entry and one that was rejected or could not be decoded. Callers
// that must tell these apart use HasStoredSetting, as the creation of the common config key does
// before it generates a new one.
bool ConfigManager::ReadSetting(Encryption encryption, NodeId nodeId, const std::string& section,
                                const std::string& name, Setting* out) const
{
    const Tuple key = ConfigKeyValueHelper::MakeKey(encryption, nodeId, section, name);
    bool found = false;
    bool first = true;
    ForEachStored(MakePrefixRangeQuery(key).range,
                  [&](const ConstTuple& storedKey, const ConstTuple& storedValue) {
                      // The query is a prefix range and may yield more than one entry. Only the
                      // first counts: if it is rejected, the following ones are not tried.
                      if (!first)
                      {
                          return;
                      }
                      first = false;
                      SettingDefinition definition;
                      found = ParseSettingKey(storedKey, definition) &&
                              DeserializeSetting(definition, storedValue, out);
                  });
    return found;
}

// Tests for presence alone, without parsing the key or decrypting the value. It is therefore true
// for an entry that ReadSetting reports as not found because it cannot be read.
bool ConfigManager::HasStoredSetting(NodeId nodeId, const SettingDefinition& definition) const
{
    const Tuple key =
        ConfigKeyValueHelper::MakeKey(static_cast<Encryption>(definition.properties.encryption),
                                      nodeId, definition.section, definition.name);
    bool found = false;
    ForEachStored(MakePrefixRangeQuery(key).range,
                  [&found](const ConstTuple&, const ConstTuple&) { found = true; });
    return found;
}

void ConfigManager::ReadNodeSectionSettings(NodeId nodeId, const std::string& section,
                                            SettingMap& out) const
{
    for (const Encryption encryption : ReadableKinds())
    {
        ForEachStored(ConfigKeyValueHelper::GetSectionRange(encryption, nodeId, section),
                      [&](const ConstTuple& key, const ConstTuple& value) {
                          SettingDefinition definition;
                          Setting setting;
                          if (ParseSettingKey(key, definition) &&
                              DeserializeSetting(definition, value, &setting))
                          {
                              // try_emplace keeps an entry that is already there. GetSettings
                              // relies on this: local values put into the map earlier are not
                              // replaced by the global ones read here.
                              out.try_emplace(FullNameOf(definition), std::move(setting));
                          }
                      });
    }
}

// Gathers a node's stored values for listings, without defaults. Entries that fail to parse or
// decode are left out, so one bad entry does not spoil the rest.
void ConfigManager::ReadNodeSettings(NodeId nodeId, ExtendedSettingMap& out) const
{
    for (const Encryption encryption : ReadableKinds())
    {
        ForEachStored(ConfigKeyValueHelper::GetNodeRange(encryption, nodeId),
                      [&](const ConstTuple& key, const ConstTuple& value) {
                          SettingDefinition definition;
                          ExtendedSetting setting;
                          if (!ParseSettingKey(key, definition))
                          {
                              return;
                          }
                          // The scope shown in the listing comes from the node id inside the
                          // stored key, where 0 means global.
                          const auto scope = ConfigKeyValueHelper::GetNodeId(key) == 0
                                                 ? ExtendedSetting::Scope::Global
                                                 : ExtendedSetting::Scope::Local;
                          if (DeserializeExtendedSetting(definition, value, scope, &setting))
                          {
                              out.try_emplace(FullNameOf(definition), std::move(setting));
                          }
                      });
    }
}

void ConfigManager::StoreSettings(NodeId nodeId, const SettingList& settings)
{
    if (!m_metaStore)
    {
        THROW_EXCEPTION(InvalidStateException("The configuration manager has no metadata store"));
    }
    // Every value is protected before the batch exists: a failure leaves nothing half-written.
    std::vector<std::pair<Tuple, Tuple>> entries;
    for (const auto& setting : settings)
    {
        const SettingDefinition definition =
            m_settingsBuilder->GetDefinition(setting.GetFullName());
        const auto encryption = static_cast<Encryption>(definition.properties.encryption);
        Tuple key =
            ConfigKeyValueHelper::MakeKey(encryption, nodeId, definition.section, definition.name);
        // Runs for the whole list before the batch is requested. Encrypting can throw, and it can
        // also suspend the manager when the common key has to be created outside a configuration
        // lock.
        entries.emplace_back(std::move(key),
                             SerializeSettingValue(encryption, definition, setting));
    }
    const std::shared_ptr<TupleWriteBatch> batch =
        Actor::AwaitCallAtCurrentPriority(m_metaStore, &TupleKeyStore::CreateWriteBatch);
    for (const auto& [key, value] : entries)
    {
        batch->Put(key, value);
    }
    // The batch reaches the store with this single commit, so the settings of one request are
    // handed over together.
    Actor::AwaitCallAtCurrentPriority(m_metaStore, &TupleKeyStore::Commit, batch);
}

void ConfigManager::RemoveSettings(NodeId nodeId, const std::vector<std::string>& fullNames)
{
    if (!m_metaStore)
    {
        THROW_EXCEPTION(InvalidStateException("The configuration manager has no metadata store"));
    }
    std::vector<Tuple> keys;
    for (const auto& fullName : fullNames)
    {
        // The reference is used only to build the key, before the first awaited call below, so a
        // registry change during a suspension cannot affect it. The key contains the definition's
        // encryption kind; an entry stored under another kind is not touched.
        const SettingDefinition& definition = m_settingsBuilder->GetDefinition(fullName);
        keys.push_back(
            ConfigKeyValueHelper::MakeKey(static_cast<Encryption>(definition.properties.encryption),
                                          nodeId, definition.section, definition.name));
    }
    const std::shared_ptr<TupleWriteBatch> batch =
        Actor::AwaitCallAtCurrentPriority(m_metaStore, &TupleKeyStore::CreateWriteBatch);
    for (const auto& key : keys)
    {
        batch->Delete(key);
    }
    Actor::AwaitCallAtCurrentPriority(m_metaStore, &TupleKeyStore::Commit, batch);
}

// Builds up to two layers. The value, or its legacy ciphertext, becomes a one-element tuple;
// EncryptValue then turns that into a ciphertext and IV pair for ClientAndServerSide and copies it
// for other kinds. DecodeStoredValue undoes the layers in reverse, so the two must change
// together.
Tuple ConfigManager::SerializeSettingValue(Encryption encryption,
                                           const SettingDefinition& definition,
                                           const Setting& setting)
{
    const TupleElement value = setting.GetValue();
    std::optional<std::string> legacy;
    if (m_legacyCrypto)
    {
        legacy =
            m_legacyCrypto->TryEncrypt(definition, value, m_userCrypto.get(), m_serverCrypto.get());
    }
    const Tuple serialized = legacy ? MakeTuple(*legacy) : MakeTuple(value);
    return EncryptValue(encryption, serialized);
}

// Removes the outer encryption first, then the legacy one, and hands the plain element to `use`.
// Failures are logged and returned as false rather than thrown, which lets a scan skip a damaged
// entry and go on.
bool ConfigManager::DecodeStoredValue(const SettingDefinition& definition, const ConstTuple& stored,
                                      const std::function<void(const TupleElement&)>& use) const
{
    try
    {
        const Tuple value =
            DecryptValue(static_cast<Encryption>(definition.properties.encryption), stored);
        const TupleElement element = value.Get(0);
        std::optional<std::string> legacy;
        if (m_legacyCrypto)
        {
            legacy = m_legacyCrypto->TryDecrypt(definition, element, m_userCrypto.get(),
                                                m_serverCrypto.get());
        }
        // The callback runs inside the try, so an element that does not fit its setting is treated
        // like a failed decryption. It also runs while `value` and `legacy`, from which the
        // element is made, still exist.
        use(legacy ? TupleElement::FromString(*legacy) : element);
        return true;
    }
    catch (...)
    {
        const Logger& log = GetLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Invalid config: ", CurrentErrorText());
        }
        return false;
    }
}

// Off the hub a ServerSide value is replaced before decoding, so the stored bytes are not
// decrypted and the result is still true: the setting exists, but its value is the placeholder.
bool ConfigManager::DeserializeSetting(const SettingDefinition& definition,
                                       const ConstTuple& stored, Setting* out) const
{
    if (HideServerSideValue(definition, true, *out))
    {
        return true;
    }
    return DecodeStoredValue(definition, stored, [&](const TupleElement& element) {
        *out = Setting::Deserialize(definition.section, definition.name, element);
    });
}

bool ConfigManager::DeserializeExtendedSetting(const SettingDefinition& definition,
                                               const ConstTuple& stored,
                                               ExtendedSetting::Scope scope,
                                               ExtendedSetting* out) const
{
    Setting setting;
    // A listing is not a use, hence false: ServerSide values appear as the placeholder on the hub
    // as well.
    if (HideServerSideValue(definition, false, setting))
    {
        *out = ExtendedSetting(std::move(setting), scope);
        return true;
    }
    return DecodeStoredValue(definition, stored, [&](const TupleElement& element) {
        *out = ExtendedSetting::Deserialize(definition.section, definition.name, element, scope);
    });
}

// Decides whether a stored entry counts: its name must have a definition, that definition must
// allow the scope given by the key's node id, and the encryption kinds must agree. It reports
// problems by returning false, and `definition` may be filled even then, so callers use it only
// after true.
bool ConfigManager::ParseSettingKey(const ConstTuple& key, SettingDefinition& definition) const
{
    const Logger& log = GetLogger();
    try
    {
        definition = m_settingsBuilder->FindDefinition(ConfigKeyValueHelper::GetSection(key),
                                                       ConfigKeyValueHelper::GetName(key));
        if (!AllowsScopeOf(definition, ConfigKeyValueHelper::GetNodeId(key)))
        {
            return false;
        }
        return CheckStoredEncryption(definition, ConfigKeyValueHelper::GetEncryption(key));
    }
    catch (const InvalidKeyException&)
    {
        // Stored names without a definition can occur in normal operation, since AddDefinitions
        // leaves out settings of unsupported kinds. That is why this case is logged at Debug and
        // other failures at Error.
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Unknown config: ", key.ToString());
        }
    }
    catch (...)
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Invalid config: ", key.ToString(), " ", CurrentErrorText());
        }
    }
    return false;
}

// An entry stored under a kind other than the definition's is ignored. A plain entry under None,
// for example, is not accepted for a setting defined as ServerSide, so the encryption demanded by
// the definition cannot be bypassed by what lies in the store.
bool ConfigManager::CheckStoredEncryption(const SettingDefinition& definition,
                                          Encryption keyEncryption) const
{
    const Logger& log = GetLogger();
    if (definition.properties.encryption != keyEncryption)
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "The configuration setting ", FullNameOf(definition),
                    " has encryption restrictions. See setting help for more information.");
        }
        return false;
    }
    if (!IsEncryptionSupported(keyEncryption))
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Unsupported setting encryption for ", FullNameOf(definition));
        }
        return false;
    }
    return true;
}

std::vector<ExtendedSetting> ConfigManager::GetGlobalConfig() const
{
    ExtendedSettingMap settings;
    ReadNodeSettings(0, settings);
    return ToListedSettings(settings);
}

// Drops the settings nobody may edit and keeps the map's ascending order of full names. The names
// need a definition, because GetDefinition fails for unknown ones; ReadNodeSettings only adds
// entries that have one.
std::vector<ExtendedSetting>
ConfigManager::ToListedSettings(const ExtendedSettingMap& settings) const
{
    std::vector<ExtendedSetting> listed;
    for (const auto& [fullName, setting] : settings)
    {
        if (m_settingsBuilder->GetDefinition(fullName).properties.edit != SettingDefinition::No)
        {
            listed.push_back(setting);
        }
    }
    return listed;
}

// Renders the list for the log, as "[a, b]", or "[]" when it is empty. Hidden settings still
// appear by name, with `hidden` telling FormatSetting about the value.
std::string ConfigManager::FormatSettingList(const SettingList& settings) const
{
    // Also without a metadata store (no legacy helpers), old filespaces' protected values stay
    // hidden.
    const LegacyCryptoHelper legacyCrypto(m_keyStackVersion);
    std::string text = "[";
    for (const auto& setting : settings)
    {
        const std::string fullName = setting.GetFullName();
        // Only values known to be plain are shown; a setting without definition is hidden too.
        bool hidden = true;
        // Tested first because GetDefinition throws for an unknown name, and writing a log line
        // should not make a change fail.
        if (m_settingsBuilder->HasDefinition(fullName))
        {
            const SettingDefinition& definition = m_settingsBuilder->GetDefinition(fullName);
            const auto encryption = definition.properties.encryption;
            hidden = (encryption != SettingDefinition::None && encryption != 3) ||
                     legacyCrypto.IsLegacyEncrypted(definition);
        }
        // The text holds just the opening bracket, size 1, until the first setting is added, so
        // the first one gets no separator.
        if (text.size() > 1)
        {
            text += ", ";
        }
        text += ConfigKeyValueHelper::FormatSetting(fullName, hidden, setting);
    }
    return text + "]";
}

} // namespace Config
