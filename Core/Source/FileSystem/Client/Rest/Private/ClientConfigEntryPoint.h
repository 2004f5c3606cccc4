#pragma once

// The door through which callers outside the actor system (the local REST API) read and change
// the settings of a linked filespace. Reads go to the configuration manager unchanged. A change
// that needs an administrator first proves, through the user session, that the caller's
// credentials belong to one, and once it has been made it is recorded ("SetConfig",
// "DeleteConfig") in the filespace's telemetry records. Global changes always need an
// administrator; local ones only when a setting concerned is editable by administrators only.
// A global change that switches file-system auditing on has the audit directory prepared first
// and carries the directory's key setting with it.
//
// Every operation blocks the calling thread until the actors have answered; no state is kept
// between calls. REQUIRES: not called on a thread that runs actors.

#include "Actors/ActorRef.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"
#include "FileSystem/Auth/AuthorizationParams.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Yields the caller's proof of administrator rights. Called only on a road that needs an
// administrator, once per authorised step, so a caller without credentials can still change
// what anyone may edit; what it throws ends the operation before anything is checked or changed.
using AuthorizationProvider = std::function<AuthorizationParams()>;

class ClientConfigEntryPoint
{
public:
    // The two setters, and the two readers of stored settings, share one signature each so that
    // a caller can pick a scope by member pointer.
    using Setter = void (ClientConfigEntryPoint::*)(const AuthorizationProvider&,
                                                    const Config::SettingList&) const;
    using Reader = std::vector<Config::ExtendedSetting> (ClientConfigEntryPoint::*)() const;

    // `fileSystem` is used only to prepare the audit directory; `userSession` serves
    // Auth::SessionInfoProvider and Auth::UserSession, `telemetryClient`
    // V6::TelemetryClientBase.
    ClientConfigEntryPoint(ActorRef configManager, ActorRef fileSystem, ActorRef userSession,
                           ActorRef telemetryClient);

    // The configuration manager's answers, unchanged; its exceptions pass through.
    Config::SettingDefinitionList GetSettingDefinitions() const;
    std::vector<Config::ExtendedSetting> GetLocalConfig() const;
    std::vector<Config::ExtendedSetting> GetGlobalConfig() const;
    Config::EffectiveConfigMap GetEffectiveConfig() const;
    Config::ConfigApplyStatusList GetConfigStatus() const;

    // Without an "Admin" setting in the list: stored as a user's change, the provider never
    // called, nothing recorded. With one: the provider is called once, the session's refusal
    // (UnauthorizedException, WrongCredentialsException) ends it unchanged, and after the store
    // "SetConfig" is recorded with every setting of the list.
    void SetLocalConfig(const AuthorizationProvider& authorization,
                        const Config::SettingList& settings) const;

    // Two authorised steps, each calling the provider: the first prepares the list for auditing
    // (a created audit directory stays even when the second step fails), the second stores the
    // prepared list and records "SetConfig".
    void SetGlobalConfig(const AuthorizationProvider& authorization,
                         const Config::SettingList& settings) const;

    // Full names (section, a point, name). The local delete is checked as SetLocalConfig; the
    // global delete always needs an administrator. Both record "DeleteConfig" when checked.
    void DeleteLocalConfig(const AuthorizationProvider& authorization,
                           const std::vector<std::string>& fullNames) const;
    void DeleteGlobalConfig(const AuthorizationProvider& authorization,
                            const std::vector<std::string>& fullNames) const;

    // The record's text of one setting: its full name, ": " and its value, or "<encrypted>" in
    // place of the value unless its definition stores it in clear (kind 4) and it is none of the
    // settings that older filespaces protect by name.
    static std::string DescribeSetting(const Config::Setting& setting,
                                       const Config::SettingDefinition& definition);

private:
    // Checks the caller, runs the action and then records the event, if any; a refused check or
    // a failed action records nothing.
    template <typename Action>
    void RunAuthorized(const AuthorizationProvider& authorization,
                       const std::optional<OperationEvent>& event, Action action) const;

    // Whether a definition of the list, asked for in list order, has edit kind Admin.
    bool NeedsAdministrator(const Config::SettingList& settings) const;
    bool NeedsAdministrator(const std::vector<std::string>& fullNames) const;

    Config::SettingDefinition GetDefinition(const std::string& fullName) const;
    OperationEvent MakeSetEvent(const Config::SettingList& settings) const;

    ActorRef configManager;
    ActorRef fileSystem;
    AuthorizationContext authorizationContext;
};
