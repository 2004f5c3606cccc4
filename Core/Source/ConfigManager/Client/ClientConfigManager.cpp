/*
 * Runs the client's configuration manager as an actor that combines local settings, read through a
 * provider for either the settings file or the key store, with the remote settings handled by the
 * base class. The start creates the provider, then pins the configuration metadata and, if user
 * crypto is present, observes its ranges. SetCryptoConfig stores the crypto objects, moves local
 * settings into the file, chooses the provider again and then observes; ResetCryptoConfig drops
 * the crypto objects, the common key and the observations.
 */
#include "ConfigManager/Client/ClientConfigManager.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/WipeMemory.h"
#include "ConfigManager/Client/FileLocalConfigProvider.h"
#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManager/Client/KeyStoreLocalConfigProvider.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/LegacySettingsHelper.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/StaleMetadata.h"

#include <exception>
#include <utility>

namespace Config {

ClientConfigManager::ClientConfigManager(ConfigManagerParams&& params)
    : CallableActor(std::move(params))
{}

ClientConfigManager::~ClientConfigManager() = default;

Actor* CreateClientConfigManager(ConfigManagerParams&& params)
{
    // Taken out of the caller's record before anything is built, so that the record keeps only
    // its plain values however the construction ends: the caller destroys it right after this
    // call, and must not be the last holder of a reference the actor was meant to own.
    ConfigManagerParams local = std::move(params);
    // A move promises no particular content for its source, so the directory is emptied
    // explicitly.
    params.configDirectory.clear();
    return new ClientConfigManager(std::move(local));
}

// The local reads and writes below go through this accessor, so one that arrives before OnStart
// has made the provider gets an exception instead of a null dereference.
LocalConfigProviderBase& ClientConfigManager::Provider() const
{
    if (!m_provider)
    {
        THROW_EXCEPTION(InvalidStateException("No local settings source before the start"));
    }
    return *m_provider;
}

std::vector<ExtendedSetting> ClientConfigManager::GetLocalConfig() const
{
    ExtendedSettingMap settings;
    Provider().GetLocalSettings(settings);
    return ToListedSettings(settings);
}

// The provider must exist before remote settings are judged, because ShouldApplyRemoteSetting asks
// it and would throw without it. When no user crypto is present yet, the observation is left to
// SetCryptoConfig.
void ClientConfigManager::OnStart()
{
    ConfigManager::OnStart();
    CreateLocalConfigProvider();
    PinConfigMetadata();
    if (HasUserCryptoConfig())
    {
        ObserveConfigRanges();
    }
    RegisterStaleMetadataObserver();
}

// Ends the stale metadata registration before the base class stops its part. If that fails, the
// exception leaves before the base class is reached; the registration is then 0, so a second call
// passes the deregistration at once and gets there.
void ClientConfigManager::StopChildren()
{
    std::exception_ptr error;
    try
    {
        DeregisterStaleMetadataObserver();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (error)
    {
        // The host repeats a failed stop; the registration is given up then, so that the
        // repeated stop completes.
        m_staleMetadataRegistration = 0;
        std::rethrow_exception(error);
    }
    ConfigManager::StopChildren();
}

// Decides by whether the settings file exists at the moment of the call, and replaces any earlier
// provider. A file that appears or goes later changes nothing until this runs again.
void ClientConfigManager::CreateLocalConfigProvider()
{
    const Logger& log = GetLogger();
    if (FileLocalConfigProvider::Exists(m_configDirectory))
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Local settings will be read from file");
        }
        m_provider = std::make_unique<FileLocalConfigProvider>(
            static_cast<SettingsUtils*>(this), m_settingsBuilder.get(), m_configDirectory);
        return;
    }
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Local settings will be read from keystore");
    }
    m_provider = std::make_unique<KeyStoreLocalConfigProvider>(
        static_cast<KeyStoreConfigUtils*>(this), m_nodeId, m_metaStore);
}

// Guards both the pinning and the refresh: below V2, or without a metadata store, they do nothing.
bool ClientConfigManager::CachesConfigMetadata() const
{
    return m_keyStackVersion >= KeyStackVersion::V2 && m_metaStore;
}

void ClientConfigManager::PinConfigMetadata()
{
    if (!CachesConfigMetadata())
    {
        return;
    }
    // The fetch is awaited before the pin is requested; if it throws, the range stays unpinned and
    // the start fails with it.
    RefreshConfigMetadata();
    Actor::AwaitCallAtCurrentPriority(
        m_metaStore, &MetaStoreCacheControl::PinRanges,
        std::vector<TupleRange>{ConfigKeyValueHelper::GetAllSettingsRange()},
        MetaStorePinType::HardPin);
}

// Runs at the start and again after stale metadata was invalidated. It fetches the same range that
// PinConfigMetadata pins.
void ClientConfigManager::RefreshConfigMetadata()
{
    if (!CachesConfigMetadata())
    {
        return;
    }
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Refreshing configuration metadata.");
    }
    Actor::AwaitCallAtCurrentPriority(m_metaStore, &MetaStoreCacheControl::FetchRange,
                                      ConfigKeyValueHelper::GetAllSettingsRange());
}

void ClientConfigManager::ObserveConfigRanges()
{
    // Stands before the early return below, so each call loads the key even when the observations
    // are already in place. If it throws, the existing observations stay as they are.
    m_commonConfigKey.LoadCommonConfigKey(GetSelfRef());

    std::vector<TupleRange> ranges;
    if (m_legacySettings)
    {
        TupleRange legacy = LegacySettingsHelper::GetFsConfigRange(m_keyStackVersion);
        // A legacy range with both ends empty is left out, so the list ends up with three ranges,
        // or four when a legacy range applies.
        if (!legacy.begin.IsEmpty() || !legacy.end.IsEmpty())
        {
            ranges.push_back(std::move(legacy));
        }
    }
    // ServerSide is not in this list, so no range is added for it.
    for (const auto encryption : {SettingDefinition::ClientSide,
                                  SettingDefinition::ClientAndServerSide, SettingDefinition::None})
    {
        ranges.push_back(ConfigKeyValueHelper::GetEncryptionRange(encryption));
    }
    // The ranges are the only observations this manager makes: a later crypto configuration
    // finds them in place (observing twice would report every remote change twice), unless an
    // earlier pass failed part way.
    if (m_observerRegistrations.size() == ranges.size())
    {
        return;
    }
    DeregisterMetaStoreObservers();
    for (const auto& range : ranges)
    {
        RegisterMetaStoreObserver(range);
    }
}

void ClientConfigManager::RegisterStaleMetadataObserver()
{
    if (m_keyStackVersion < KeyStackVersion::V2 || !m_synchronizer)
    {
        return;
    }
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Registering ConfigManager as a stale metadata observer.");
    }
    // The id is kept for the deregistration, which takes 0 to mean that nothing is registered.
    m_staleMetadataRegistration = Actor::AwaitCallAtCurrentPriority(
        m_synchronizer, &StaleMetadata::RegisterStaleMetaObserver, GetSelfRef());
}

void ClientConfigManager::DeregisterStaleMetadataObserver()
{
    if (m_keyStackVersion < KeyStackVersion::V2 || !m_synchronizer ||
        m_staleMetadataRegistration == 0)
    {
        return;
    }
    Actor::AwaitCallAtCurrentPriority(m_synchronizer, &StaleMetadata::DeregisterStaleMetaObserver,
                                      m_staleMetadataRegistration);
    // Reached only when the call succeeded; after a failure the id is still set and StopChildren
    // clears it.
    m_staleMetadataRegistration = 0;
}

// Nothing is fetched on detection; the refresh follows in OnStaleMetadataInvalidated.
void ClientConfigManager::OnStaleMetadataDetected()
{}

void ClientConfigManager::OnStaleMetadataInvalidated()
{
    RefreshConfigMetadata();
}

// The migration must run before the provider is chosen: a successful move creates the file, and
// CreateLocalConfigProvider then switches from the key store to it. An exception from the
// migration leaves the new crypto objects set, but the provider and the observations as they were.
void ClientConfigManager::SetCryptoConfig(ActorRef keyRangeLocking,
                                          std::shared_ptr<UserCryptoConfig> userCrypto,
                                          std::shared_ptr<ServerCryptoConfig> serverCrypto)
{
    m_keyRangeLocking = std::move(keyRangeLocking);
    m_userCrypto = std::move(userCrypto);
    m_serverCrypto = std::move(serverCrypto);
    EnsureMigratedLocalConfig();
    CreateLocalConfigProvider();
    ObserveConfigRanges();
}

// The provider is kept, so local settings stay readable without crypto. With the registrations
// gone, the next SetCryptoConfig observes the ranges anew.
void ClientConfigManager::ResetCryptoConfig()
{
    m_keyRangeLocking.reset();
    m_userCrypto.reset();
    m_serverCrypto.reset();
    m_commonConfigKey.ResetCommonConfigKey();
    DeregisterMetaStoreObservers();
}

// Moves the local settings that an older client kept in the metadata store into the settings
// file: an empty file first, then every setting (in full-name order), then their deletion from
// the metadata store. A failure is logged and undone by removing the file this call created, so
// that the metadata store stays the source and the next crypto configuration tries again. A file
// that existed before is removed only when everything in it is also in the metadata store (an
// earlier move that was interrupted before the deletion): settings changed or added since then
// exist only in the file and are kept, with the metadata store's copies left in place.
void ClientConfigManager::EnsureMigratedLocalConfig()
{
    // While the flag is set, StoreLocalSettings and RemoveLocalSettings refuse: a change made
    // after the key store was read would be missing from the file. The scoped action clears the
    // flag on every way out, including the rethrow at the end.
    m_migratingLocalConfig = true;
    const ScopedAction endMigration([this] { m_migratingLocalConfig = false; });
    // Both providers belong to this call and are used directly, so the migration's own writes do
    // not meet the flag's check.
    FileLocalConfigProvider file(this, m_settingsBuilder.get(), m_configDirectory);
    KeyStoreLocalConfigProvider keyStore(this, m_nodeId, m_metaStore);
    const Logger& log = GetLogger();

    // Starts as true so that a failure of the existence check itself counts as a file that must be
    // kept.
    bool fileExisted = true;
    bool conflict = false;
    ExtendedSettingMap stored;
    std::exception_ptr error;
    try
    {
        fileExisted = FileLocalConfigProvider::Exists(m_configDirectory);
        keyStore.GetLocalSettings(stored);
        if (fileExisted)
        {
            // A file beside an empty key store is what a completed migration leaves, so there is
            // nothing to move.
            if (stored.empty())
            {
                return;
            }
            // Tells this exception apart from the other failures: an existing file may be removed
            // only in this case.
            conflict = true;
            THROW_EXCEPTION(InvalidStateException("Local settings found in keystore"));
        }
        file.CreateEmpty();
        SettingList settings;
        std::vector<std::string> fullNames;
        // Both lists are filled in the same pass, so exactly the settings written to the file are
        // named for deletion.
        for (const auto& [fullName, setting] : stored)
        {
            settings.push_back(setting);
            fullNames.push_back(fullName);
        }
        file.SetLocalSettings(settings);
        keyStore.DeleteLocalSettings(fullNames);
        if (log.IsEnabled(LogLevel::Info))
        {
            log.Log(LogLevel::Info, "Successfully migrated local settings to file.");
        }
        return;
    }
    catch (...)
    {
        error = std::current_exception();
    }

    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, "Migrating local settings from keystore to file failed",
                ExceptionToString(error, "", ExceptionDetails::Detailed));
    }
    // A file made by this call goes straight on to removal. For an existing one the comparison
    // runs only after a conflict, because after any other failure the stored map may be
    // incomplete.
    if (fileExisted && !(conflict && FileHoldsOnlyCopiesOf(stored)))
    {
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning,
                    "Keeping the local settings file: it may hold settings that exist nowhere "
                    "else");
        }
        return;
    }
    // With the file gone, CreateLocalConfigProvider falls back to the key store and the caller
    // carries on. Otherwise the first error is rethrown, since a leftover file would be chosen as
    // the source although the move did not finish.
    if (file.Remove())
    {
        return;
    }
    std::rethrow_exception(error);
}

// Checks each raw entry of the file against what the provider reads from it and against the stored
// settings. A file with a=1 and b=2 beside a store with only a=1 gives false, because b would be
// lost; a file with a=1 beside a store with a=1 and b=2 gives true. An entry that the provider
// does not deliver also gives false, as its value cannot be compared.
bool ClientConfigManager::FileHoldsOnlyCopiesOf(const ExtendedSettingMap& stored)
{
    try
    {
        const auto entries = JsonLocalConfig(m_configDirectory).ReadSettings();
        if (!entries)
        {
            return false;
        }
        ExtendedSettingMap inFile;
        FileLocalConfigProvider(this, m_settingsBuilder.get(), m_configDirectory)
            .GetLocalSettings(inFile);
        for (const auto& [fullName, value] : *entries)
        {
            const auto read = inFile.find(fullName);
            const auto copy = stored.find(fullName);
            if (read == inFile.end() || copy == stored.end() || read->second != copy->second)
            {
                return false;
            }
        }
        return true;
    }
    catch (const std::exception&)
    {
        // A file that cannot be read is not proven to be a copy, and false makes the caller keep
        // it.
        return false;
    }
}

void ClientConfigManager::InitializeCommonConfigKey()
{
    // Success is judged afterwards by whether a key is present. A missing key is only logged, so
    // the caller does not learn of it from this function.
    m_commonConfigKey.GenerateCommonConfigKey(GetSelfRef());
    const Logger& log = GetLogger();
    if (m_commonConfigKey.HasCommonConfigKey())
    {
        if (log.IsEnabled(LogLevel::Notice))
        {
            log.Log(LogLevel::Notice, "Created common config key");
        }
    }
    else if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "Failed common config key");
    }
}

void ClientConfigManager::HandleBootstrapSettings(const std::string& section,
                                                  const SettingList& settings)
{
    if (section != CommonConfigKeyHelper::BootstrapSection)
    {
        return;
    }
    ExecuteSafe([&] {
        std::optional<std::string> text =
            FindSettingText(settings, CommonConfigKeyHelper::CommonConfigKeyName);
        // Bootstrap settings without the key leave the present common key untouched.
        if (!text)
        {
            return;
        }
        // The plain string holds the key itself. The wipe is set up before the key is handed on,
        // so it also runs when that step throws.
        const ScopedAction wipe([&text] { WipeMemory(*text); });
        m_commonConfigKey.SetCommonConfigKey(SecureString(text->begin(), text->end()));
    });
}

bool ClientConfigManager::GetLocalSetting(Encryption encryption, const std::string& section,
                                          const std::string& name, Setting* out) const
{
    return Provider().GetLocalSetting(encryption, section, name, out);
}

// Called first by both writers, so that a refused change has not touched the provider yet. Reads
// are not held back during the migration.
void ClientConfigManager::CheckNotMigratingLocalConfig() const
{
    if (m_migratingLocalConfig)
    {
        THROW_EXCEPTION(InvalidStateException(
            "Local settings are being moved into the settings file; try again when it is done"));
    }
}

void ClientConfigManager::StoreLocalSettings(const SettingList& settings)
{
    CheckNotMigratingLocalConfig();
    Provider().SetLocalSettings(settings);
}

void ClientConfigManager::RemoveLocalSettings(const std::vector<std::string>& fullNames)
{
    CheckNotMigratingLocalConfig();
    Provider().DeleteLocalSettings(fullNames);
}

void ClientConfigManager::GetLocalSectionSettings(const std::string& section, SettingMap& out) const
{
    Provider().GetSectionSettings(section, out);
}

// A local setting wins over a remote one. The base class must be asked first: it takes the
// definition by reference and may fill it in, and the local lookup then uses it.
bool ClientConfigManager::ShouldApplyRemoteSetting(const ConstTuple& key,
                                                   SettingDefinition& definition) const
{
    return ConfigManager::ShouldApplyRemoteSetting(key, definition) &&
           !Provider().HasLocalSetting(definition);
}

std::vector<ClientConfigManager::Encryption> ClientConfigManager::ReadableKinds() const
{
    std::vector<Encryption> kinds = ConfigManager::ReadableKinds();
    if (HasUserCryptoConfig())
    {
        // Client side values can be decrypted only with user crypto, so their kind is offered only
        // while that is present. It goes to the front, and the base class's kinds keep their order
        // behind it.
        kinds.insert(kinds.begin(), SettingDefinition::ClientSide);
    }
    return kinds;
}

void ClientConfigManager::OnConfigLoaded(const std::string& section, const SettingList& settings)
{
    ConfigManager::OnConfigLoaded(section, settings);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "New config loaded: ", FormatSettingList(settings));
    }
}

// Server side encryption needs the object passed to SetCryptoConfig and throws before it is set or
// after a reset. Kinds other than the two handled here go to the base class.
Tuple ClientConfigManager::EncryptValue(Encryption encryption, const ConstTuple& value)
{
    switch (encryption)
    {
    case SettingDefinition::ServerSide:
        if (!m_serverCrypto)
        {
            THROW_EXCEPTION(InvalidStateException("No server crypto configuration"));
        }
        return m_serverCrypto->EncryptToTuple(value);
    case SettingDefinition::ClientSide:
        return ClientEncrypt(value);
    default:
        return ConfigManager::EncryptValue(encryption, value);
    }
}

// Unlike EncryptValue, this handles only ClientSide; a ServerSide value goes to the base class.
Tuple ClientConfigManager::DecryptValue(Encryption encryption, const ConstTuple& stored) const
{
    if (encryption == SettingDefinition::ClientSide)
    {
        return ClientDecrypt(stored);
    }
    return ConfigManager::DecryptValue(encryption, stored);
}

// Encrypts the tuple's raw bytes as a whole rather than element by element. The result is a tuple
// of two texts, which ClientDecrypt expects at positions 0 and 1.
Tuple ClientConfigManager::ClientEncrypt(const ConstTuple& value) const
{
    const UserCryptoConfig& crypto = GetClientCrypto();
    std::string plaintext(value.GetData(), value.GetSize());
    // Set up before the encryption so that the readable copy is cleared even when EncryptValue
    // throws.
    const ScopedAction wipe([&plaintext] { WipeMemory(plaintext); });
    std::string second;
    // EncryptValue also fills second, so it has to finish before the tuple is made.
    std::string first = crypto.EncryptValue(plaintext, second);
    return MakeTuple(first, second);
}

Tuple ClientConfigManager::ClientDecrypt(const ConstTuple& stored) const
{
    TupleElement first;
    TupleElement second;
    // A missing element and one of the wrong type end in the same CryptoException, so callers see
    // one kind of error for a stored value that is not a pair of texts.
    try
    {
        first = stored.Get(0);
        second = stored.Get(1);
    }
    catch (const std::exception&)
    {
        THROW_EXCEPTION(CryptoException("Unable to decrypt client setting"));
    }
    if (first.GetType() != TupleElementType::Text || second.GetType() != TupleElementType::Text)
    {
        THROW_EXCEPTION(CryptoException("Unable to decrypt client setting"));
    }
    std::string plaintext =
        GetClientCrypto().DecryptValue(first.TextAsString(), second.TextAsString());
    const ScopedAction wipe([&plaintext] { WipeMemory(plaintext); });
    Tuple value;
    // The decrypted bytes are the raw form of the original tuple, so they are read back as a tuple
    // and not wrapped as a text element.
    value.Assign(ConstTuple(plaintext));
    return value;
}

} // namespace Config
