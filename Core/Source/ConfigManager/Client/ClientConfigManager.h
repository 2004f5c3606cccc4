#pragma once

#include "Actors/CallableActor.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/Client/LocalConfigProviderBase.h"
#include "ConfigManager/ConfigManager.h"
#include "MetaStore/Common/StaleMetadataObserver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Actor;

namespace Config {

// The configuration manager of a filespace client, created per linked filespace under the actor
// name "ClientConfigManager". Completes the configuration manager with what only a client has:
// - the local scope, kept in the settings file "localSettings.json" of the configuration
//   directory, or, until the client's local settings have been moved there, in the metadata store
//   under the client's own node id; a local value hides a remote change of the same setting;
// - the client side encryption of settings (kind ClientSide) with the user's crypto
//   configuration, stored as the two texts that configuration returns, and the encryption of
//   settings for the hub (kind ServerSide) with the hub's public key;
// - the common config key, loaded when the crypto configuration arrives, created on request,
//   taken over when another client stores one, and forgotten on reset;
// - the metadata cache: the settings key space is pinned and refreshed from the hub at start and
//   whenever the synchronizer reports that stale metadata was invalidated.
//
// Values of encrypted settings never reach a log: listings and log lines show "<encrypted>".
// All state is touched only by the actor's own message handling; awaited calls let the actor serve
// other messages meanwhile, among them the calls the common config key holder makes to it.
class ClientConfigManager
    : public CallableActor<ConfigManager, StaleMetadataObserver, ClientConfigManagerBase>
{
public:
    // Takes the parameters; no local settings source until the actor starts.
    explicit ClientConfigManager(ConfigManagerParams&& params);
    ~ClientConfigManager() override;

    // The local settings, ascending full name, without those nobody may edit.
    std::vector<ExtendedSetting> GetLocalConfig() const override;

    // The configuration manager's start, then: the local settings source (the file when it
    // exists), the pin and refresh of the settings key space in the metadata cache (key-stack
    // version 2 or higher), the observation of the configuration's key ranges when a user crypto
    // configuration is held, and the registration for stale metadata. Throws what the metadata
    // store, its cache or the synchronizer throw; the start then fails.
    void OnStart() override;

    // Ends the stale-metadata registration, then stops as the configuration manager does.
    void StopChildren() override;

    // ClientConfigManagerBase.
    void InitializeCommonConfigKey() override;
    void SetCryptoConfig(ActorRef keyRangeLocking, std::shared_ptr<UserCryptoConfig> userCrypto,
                         std::shared_ptr<ServerCryptoConfig> serverCrypto) override;
    void ResetCryptoConfig() override;

    // StaleMetadataObserver: nothing to do on detection; after invalidation the settings key
    // space is refreshed from the hub.
    void OnStaleMetadataDetected() override;
    void OnStaleMetadataInvalidated() override;

protected:
    bool GetLocalSetting(Encryption encryption, const std::string& section, const std::string& name,
                         Setting* out) const override;
    void StoreLocalSettings(const SettingList& settings) override;
    void RemoveLocalSettings(const std::vector<std::string>& fullNames) override;
    void GetLocalSectionSettings(const std::string& section, SettingMap& out) const override;
    bool IsHub() const override { return false; }

    // Takes over the common config key that another client stored: for the section
    // "ConfigBootstrap" (exactly) the value of "commonConfigKey" becomes the held key. Never
    // throws; a refused key is logged and the held one stays.
    void HandleBootstrapSettings(const std::string& section, const SettingList& settings) override;

    // Kind ServerSide: encrypted for the hub (InvalidStateException without a server crypto
    // configuration); kind ClientSide: the two texts of the user crypto configuration
    // (AssertionFailedException without one); other kinds as the configuration manager does.
    Tuple EncryptValue(Encryption encryption, const ConstTuple& value) override;

    // Kind ClientSide: decrypted by the user crypto configuration; throws CryptoException
    // "Unable to decrypt client setting" when the stored value is not two texts. Other kinds as
    // the configuration manager does.
    Tuple DecryptValue(Encryption encryption, const ConstTuple& stored) const override;

    // Notifies, then logs "New config loaded: " with the settings (encrypted values hidden).
    void OnConfigLoaded(const std::string& section, const SettingList& settings) override;

    // The configuration manager's answer, refused for a setting that has a local value.
    bool ShouldApplyRemoteSetting(const ConstTuple& key,
                                  SettingDefinition& definition) const override;

    bool HasUserCryptoConfig() const override { return m_userCrypto != nullptr; }

    // Client side encrypted values are readable once a user crypto configuration is held.
    std::vector<Encryption> ReadableKinds() const override;

private:
    // The current local settings source. Throws InvalidStateException before the start.
    LocalConfigProviderBase& Provider() const;

    // The settings file when it exists in the configuration directory, else the metadata store.
    void CreateLocalConfigProvider();

    // Whether the settings key space is kept in the metadata cache: key-stack version 2 or
    // higher and a metadata store.
    bool CachesConfigMetadata() const;
    void PinConfigMetadata();
    void RefreshConfigMetadata();

    // Loads the common config key and observes the legacy settings (key-stack version 1 or
    // lower) and the settings of the kinds ClientSide, ClientAndServerSide and None, unless they
    // are observed already.
    void ObserveConfigRanges();

    void RegisterStaleMetadataObserver();
    void DeregisterStaleMetadataObserver();

    // Moves the local settings kept in the metadata store into the settings file (see the .cpp
    // for what happens on failure).
    void EnsureMigratedLocalConfig();

    // Whether every entry of the existing settings file is one of `stored` with the same value:
    // then removing the file loses nothing. False when the file cannot be read.
    bool FileHoldsOnlyCopiesOf(const ExtendedSettingMap& stored);

    // Throws InvalidStateException while EnsureMigratedLocalConfig runs: a local change then
    // could land in the metadata store after the copy and be deleted with it.
    void CheckNotMigratingLocalConfig() const;

    Tuple ClientEncrypt(const ConstTuple& value) const;
    Tuple ClientDecrypt(const ConstTuple& stored) const;

    std::uint32_t m_staleMetadataRegistration = 0;
    std::unique_ptr<LocalConfigProviderBase> m_provider;
    bool m_migratingLocalConfig = false;
};

// Creates the client configuration manager for the filespace client; the caller owns the actor.
// The record keeps only its node id, filespace id and key-stack version afterwards, also when
// the construction throws (the exception then reaches the caller and no actor exists).
Actor* CreateClientConfigManager(ConfigManagerParams&& params);

} // namespace Config
