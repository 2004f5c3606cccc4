#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/Mutex.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/KeyStoreConfigUtils.h"
#include "ConfigManager/SettingsUtils.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class FileSystemConfig;
class ServerCryptoConfig;
class UserCryptoConfig;

namespace Config {

class LegacyCryptoHelper;
class LegacySettingsHelper;

// What a configuration manager is built from.
struct ConfigManagerParams
{
    // The node whose local scope the manager keeps; 0 names the filespace-wide scope.
    NodeId nodeId;
    boost::uuids::uuid filespaceId{};
    KeyStackVersion keyStackVersion;
    // The filespace's metadata store actor: the store of the global scope (TupleKeyStore) and
    // the source of remote updates (MetaStoreObservable). May be empty.
    ActorRef metaStore;
    // The key-range locking proxy actor (KeyRangeLocking::KeyRangeLockingBase). May be empty:
    // then global changes take no lock.
    ActorRef keyRangeLocking;
    // The metadata synchronizer actor (SynchronizerControl). May be empty.
    ActorRef synchronizer;
    std::shared_ptr<ServerCryptoConfig> serverCrypto;
    std::shared_ptr<UserCryptoConfig> userCrypto;
    // The definitions' registry; a default one is made when null.
    std::unique_ptr<ConfigSettingsBuilder> settingsBuilder;
    // The directory of the local settings file.
    std::string configDirectory;
};

// The actor that owns the typed settings of one filespace for one node. It knows the setting
// definitions, keeps values in the node's local scope (through the concrete class's local
// source) and in the filespace-wide global scope (the metadata store, under node id 0), reads
// them back local before global before default, changes the global scope only under the
// configuration lock (a key-range lock of the hub, so that nodes do not interleave their
// changes), protects values as their definitions say, and tells the registered components of
// every change of their sections: configurable actors (Config::Configurable) registered by
// section name or for several sections, observers (Config::ConfigObserver) registered for a
// section. Changes of other nodes arrive from the metadata store (OnRemoteUpdates).
//
// Abstract: the local settings source and whether it runs on the hub are the concrete class's.
// All state is touched only by the actor's own message handling; awaited calls let the actor
// serve other messages meanwhile, including the calls it makes to itself.
class ConfigManager : public CallableActor<ConfigManagerBase, MetaStoreObserver>,
                      public KeyStoreConfigUtils,
                      public SettingsUtils
{
public:
    using Encryption = SettingDefinition::Encryption;
    using SettingMap = std::map<std::string, Setting>;
    using ExtendedSettingMap = std::map<std::string, ExtendedSetting>;

    // The placeholder shown in place of a value that may not be shown.
    static constexpr const char* EncryptedPlaceholder = "<encrypted>";

    explicit ConfigManager(ConfigManagerParams&& params);
    ~ConfigManager() override;

    // ConfigManagerBase.
    void AddDefinitions(const SettingDefinitionList& definitions) override;
    void RegisterDefinitionsForVersion(const FilespaceVersion& version) override;
    SettingDefinitionList GetConfigList() const override;
    SettingDefinition GetDefinition(const std::string& section,
                                    const std::string& name) const override;
    SettingDefinition GetDefinition(const std::string& fullName) const override;
    SettingList RegisterActor(const std::string& name) override;
    SettingList RegisterActorForTargets(const std::string& actorName,
                                        const std::vector<std::string>& targets) override;
    SettingList RegisterObserver(const std::string& observerName,
                                 const std::string& section) override;
    void SetLocalConfig(const SettingList& settings, CallerKind caller) override;
    void SetGlobalConfig(const SettingList& settings, CallerKind caller) override;
    void DeleteLocalConfig(const std::vector<std::string>& fullNames, CallerKind caller) override;
    void DeleteGlobalConfig(const std::vector<std::string>& fullNames, CallerKind caller) override;
    EffectiveConfigMap GetEffectiveConfig() const override;
    ConfigApplyStatusList GetConfigStatus() const override;
    std::vector<ExtendedSetting> GetGlobalConfig() const override;
    SettingList GetSettings(const std::string& target) const override;
    Setting GetTargetSetting(const std::string& section, const std::string& name) const override;
    bool GetSetting(const std::string& section, const std::string& name, GetSettingScope scope,
                    Setting* out) const override;

    // MetaStoreObserver: reports the settings that another node changed in the observed ranges
    // to their sections, while at least one observation is held.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // KeyStoreConfigUtils.
    void ReadNodeSettings(NodeId nodeId, ExtendedSettingMap& out) const override;
    bool ReadSetting(Encryption encryption, NodeId nodeId, const std::string& section,
                     const std::string& name, Setting* out) const override;
    bool HasStoredSetting(NodeId nodeId, const SettingDefinition& definition) const override;
    void StoreSettings(NodeId nodeId, const SettingList& settings) override;
    void RemoveSettings(NodeId nodeId, const std::vector<std::string>& fullNames) override;
    void ReadNodeSectionSettings(NodeId nodeId, const std::string& section,
                                 SettingMap& out) const override;

    // SettingsUtils.
    Tuple SerializeSettingValue(Encryption encryption, const SettingDefinition& definition,
                                const Setting& setting) override;
    bool DeserializeSetting(const SettingDefinition& definition, const ConstTuple& stored,
                            Setting* out) const override;
    bool DeserializeExtendedSetting(const SettingDefinition& definition, const ConstTuple& stored,
                                    ExtendedSetting::Scope scope,
                                    ExtendedSetting* out) const override;

    // Registers the bootstrap definitions and, with a metadata store, makes the legacy helpers.
    void OnStart() override;

    // Ends the observations of the metadata store, then stops like any actor.
    void StopChildren() override;

    // Observes one key range of the metadata store for remote updates. Throws
    // InvalidStateException without a metadata store, and what the metadata store throws.
    void RegisterMetaStoreObserver(const TupleRange& range);

    // Ends every observation; the actor keeps serving calls.
    void DeregisterMetaStoreObservers();

    // The held user crypto configuration. Throws AssertionFailedException when none is held.
    const UserCryptoConfig& GetClientCrypto() const;

    // The text of element 0 of the value of the first setting named `name` (name only, not
    // full name); nothing when there is none.
    static std::optional<std::string> FindSettingText(const SettingList& settings,
                                                      const std::string& name);

    // "[" full name ": " value text, separated by ", ", "]"; values of encrypted or
    // legacy-protected settings as "<encrypted>", whatever the log level.
    std::string FormatSettingList(const SettingList& settings) const;

    // The settings of the map, ascending full name, without those whose definition's edit right
    // is No.
    std::vector<ExtendedSetting> ToListedSettings(const ExtendedSettingMap& settings) const;

    // Re-reads the effective values of the settings of `before` and notifies every section whose
    // values differ.
    void NotifyChangedSettings(const SettingList& before);

protected:
    // The local settings source of the concrete class.
    virtual bool GetLocalSetting(Encryption encryption, const std::string& section,
                                 const std::string& name, Setting* out) const = 0;
    virtual void StoreLocalSettings(const SettingList& settings) = 0;
    virtual void RemoveLocalSettings(const std::vector<std::string>& fullNames) = 0;
    virtual void GetLocalSectionSettings(const std::string& section, SettingMap& out) const = 0;

    // Whether the manager runs on the hub side.
    virtual bool IsHub() const = 0;

    // Called after each section reported by OnRemoteUpdates has been notified.
    virtual void HandleBootstrapSettings(const std::string& section,
                                         const SettingList& settings) = 0;

    // The protected form of a serialised value (a one-element tuple) under the kind, and back.
    // Here kind ClientAndServerSide is encrypted with the common config key (created when the
    // filespace has none yet); every other kind passes unchanged.
    virtual Tuple EncryptValue(Encryption encryption, const ConstTuple& value);
    virtual Tuple DecryptValue(Encryption encryption, const ConstTuple& stored) const;

    // Notifies the configurable actor and the observers of one section.
    virtual void OnConfigLoaded(const std::string& section, const SettingList& settings);

    // Whether an updated settings key of another node is reported; fills the key's definition.
    virtual bool ShouldApplyRemoteSetting(const ConstTuple& key,
                                          SettingDefinition& definition) const;

    // Whether kind 3 (server only) is accepted: only on the hub.
    virtual bool SupportsServerOnly() const;

    // Whether client-side encryption is available: never here.
    virtual bool HasUserCryptoConfig() const;

    // Whether values of the kind may be stored and read by this manager.
    bool IsEncryptionSupported(std::uint8_t encryption) const;

    // Validates, locks (node id 0), stores and notifies; see SetLocalConfig.
    void SetConfig(NodeId nodeId, const SettingList& settings);
    void DeleteConfig(NodeId nodeId, const std::vector<std::string>& fullNames);

    // The effective values of the names that have one, in order. With checkLocality, throws
    // InvalidArgumentException when a found setting's definition does not allow the node's
    // scope.
    SettingList GetCurrentSettings(const std::vector<std::string>& fullNames, bool checkLocality,
                                   NodeId nodeId) const;

    // The value of a full name in the scope; see ConfigManagerBase::GetSetting.
    bool LookupSetting(const std::string& fullName, GetSettingScope scope, Setting* out) const;

    // Whether the setting differs from the value stored for the node (or nothing is stored).
    bool IsSettingChanged(NodeId nodeId, const Setting& setting) const;

    // The settings converted and validated by their definitions.
    SettingList NormalizeSettings(const SettingList& settings) const;

    // Finds a settings key's definition and checks that it may be read here.
    bool ParseSettingKey(const ConstTuple& key, SettingDefinition& definition) const;
    bool CheckStoredEncryption(const SettingDefinition& definition, Encryption keyEncryption) const;

    // Adds the defaults of the section's and "System"'s definitions that `out` lacks.
    void PopulateFromDefaults(const std::string& section, SettingMap& out) const;

    // Takes and releases the configuration lock (node id 0 only, with a locking service). The
    // release goes to the service that granted the lock, even if m_keyRangeLocking changed.
    void LockConfig(NodeId nodeId) const;
    void UnlockConfig(NodeId nodeId) const;

    // Takes the lock of the common config key's creation and answers the service that granted
    // it (empty without one), which UnlockCommonConfigKey must be given.
    ActorRef LockCommonConfigKey() const;
    void UnlockCommonConfigKey(const ActorRef& locking) const;

    // Makes sure the filespace has a common config key and that the holder holds it. One
    // creation at a time: a second caller waits for the first and then uses its key.
    void CreateCommonConfigKey();

    // The kinds read for a node's settings, in reading order: kinds 2 and 5 when client crypto
    // is available, then 4. The client adds its own kind in front.
    virtual std::vector<Encryption> ReadableKinds() const;

    // A strong reference to this actor; empty once the actor is gone.
    ActorRef GetSelfRef() const { return GetSelf().lock(); }

    ActorRef m_metaStore;
    ActorRef m_keyRangeLocking;
    ActorRef m_synchronizer;
    CommonConfigKeyHelper m_commonConfigKey;
    NodeId m_nodeId;
    boost::uuids::uuid m_filespaceId;
    std::vector<std::uint32_t> m_observerRegistrations;
    std::shared_ptr<UserCryptoConfig> m_userCrypto;
    std::shared_ptr<ServerCryptoConfig> m_serverCrypto;
    std::unique_ptr<FileSystemConfig> m_legacyConfig;
    std::unique_ptr<LegacyCryptoHelper> m_legacyCrypto;
    std::unique_ptr<LegacySettingsHelper> m_legacySettings;
    std::set<std::string> m_configurables;
    std::unordered_map<std::string, std::vector<std::string>> m_observers;
    std::map<std::string, std::string> m_targets;
    std::unique_ptr<ConfigSettingsBuilder> m_settingsBuilder;
    KeyStackVersion m_keyStackVersion;
    std::string m_configDirectory;

private:
    // The actor serving a registered name (the target's actor, or the name itself); empty when
    // it cannot be found.
    ActorRef ResolveActor(const std::string& name) const;

    void NotifyConfigurableForConfigChange(const std::string& section, const SettingList& settings);
    void NotifyObserversForConfigChange(const std::string& section, const SettingList& settings);

    // The setting an updated entry reports, if any.
    std::optional<Setting> ReadUpdatedSetting(const MetaStoreRemoteUpdate& update) const;

    // Puts the placeholder into `out` and answers true when a server side encrypted value may
    // not be used (forUse) or shown here: a client never sees one, a hub uses but never lists it.
    bool HideServerSideValue(const SettingDefinition& definition, bool forUse, Setting& out) const;

    // Decrypts a stored value and undoes its legacy protection, then hands element 0 to `use`.
    // Returns false, after logging the error (never the value), when that or `use` fails.
    bool DecodeStoredValue(const SettingDefinition& definition, const ConstTuple& stored,
                           const std::function<void(const TupleElement&)>& use) const;

    // Checks who may change the definition's value and where.
    void CheckEditRight(const SettingDefinition& definition, CallerKind caller) const;

    // The definitions of the settings, in their order. Throws InvalidKeyException for a name
    // without one.
    std::vector<SettingDefinition> GetDefinitions(const SettingList& settings) const;

    // Refuses the change (InvalidArgumentException, AuthorizationException) when a setting is
    // hub-only on a client, lacks `scope` among its allowed scopes, or is not editable by the
    // caller. Nothing is stored before these checks pass.
    void CheckSettable(const std::vector<SettingDefinition>& definitions, std::uint8_t scope,
                       const char* wrongScopeMessage, CallerKind caller) const;

    // Reads one range of the metadata store and hands each entry's key and value on.
    void
    ForEachStored(const TupleRange& range,
                  const std::function<void(const ConstTuple&, const ConstTuple&)>& visit) const;

    // The number of configuration locks this actor holds at the moment; only the first takes
    // and only the last releases the service's lock. While one is held, a missing common config
    // key is never created (its creation stores settings under the same lock).
    mutable int m_configLockHolds = 0;
    // The service that granted the held configuration lock.
    mutable ActorRef m_configLockService;

    // Held by the running creation of the common config key.
    Mutex m_commonConfigKeyCreation{this};

    // CreateCommonConfigKey's work, under m_commonConfigKeyCreation.
    void CreateCommonConfigKeyOnce();
};

} // namespace Config
