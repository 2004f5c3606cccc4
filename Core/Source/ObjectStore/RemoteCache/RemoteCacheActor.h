#pragma once

// The owner of a filespace client's "Corvelle" settings: it answers what the remote cache
// configuration is and tells its observers, through RemoteCacheControl handlers, every time the
// configuration manager applies the section, whether or not the location changed. One exists
// per actor system, under ActorName; the filespace client creates it before the object store.

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/UserStateObserver.h"
#include "ObjectStore/RemoteCache/RemoteCacheBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfigObservableBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheSettings.h"

#include <optional>

class RemoteCacheActor : public CallableActor<RemoteCacheBase, RemoteCacheConfigObservableBase,
                                              Config::Configurable, Auth::UserStateObserver>
{
public:
    static constexpr const char* ActorName = "RemoteCacheActor";
    static constexpr const char* SettingsSection = "Corvelle";

    // `configurationManager` must not be empty; `isAdmin`: the user's role when the client
    // starts (false when logged out).
    RemoteCacheActor(ActorRef configurationManager, bool isAdmin);

    // RemoteCacheBase.
    bool IsEnabled() const override;
    std::optional<RemoteCacheConfiguration> GetConfiguration() const override;

    // RemoteCacheConfigObservableBase. Throws InvalidArgumentException for an empty handler.
    void RegisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) override;
    void DeregisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) override;

    // Config::Configurable. Applies "Location" when the list has it (the last one wins), keeps
    // the location otherwise, then hands GetConfiguration to every observer in registration
    // order. An observer that fails does not keep the others from hearing it.
    void Reconfigure(const Config::SettingList& settings) override;
    // One entry, "Corvelle.Location", with the current location (also when empty).
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    // Always empty.
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // Auth::UserStateObserver.
    void OnUserDeleted() override;
    void OnPrivilegesChanged(bool isAdmin) override;

    // Registers for section "Corvelle" and applies what the manager answers, telling nobody.
    // A failure of the registration fails the start.
    void OnStart() override;

private:
    void Apply(const Config::SettingList& settings);

    RemoteCacheSettings settings;
    EventHandlers<const std::optional<RemoteCacheConfiguration>&> observers;
    ActorRef configurationManager;
    bool isAdmin;
};
