#pragma once

// The route "config" of a linked filespace's local REST API. GET "list", "local", "global",
// "effective" and "status" show the setting definitions, the stored settings of either scope,
// the effective configuration and the apply status; PUT and DELETE "local" and "global" change
// settings given as query parameters (full name = value, names matched without regard to ASCII
// case). Administrative changes carry the workspace access token in "workspaceAccessToken",
// asked for only when a change needs an administrator; "password" is never a setting. Every
// successful PUT is reported to the telemetry actor, which the handler never keeps alive. Every
// failure is thrown for the REST service to answer, with no body of the handler's own; a set
// request whose keys are refused changes nothing. Sub-paths are compared exactly.

#include "Actors/ActorRef.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/Rest/Private/ClientConfigEntryPoint.h"
#include "Rest/HttpHandler.h"

#include <Poco/JSON/Object.h>

#include <iosfwd>
#include <optional>
#include <string>

class ClientConfigRest : public HttpHandler
{
public:
    ClientConfigRest(ActorRef configManager, ActorRef fileSystem, ActorRef userSession,
                     ActorRef telemetryClient, ActorRefWeak telemetryActor);

    // "Global" (1), "Local" (2), "Default" (0), "Unknown" for any other value.
    static std::string ScopeText(Config::ExtendedSetting::Scope scope);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpDelete(const std::string& path, const HttpHeaders& headers,
                    const HttpParameters& parameters, std::istream* body,
                    std::ostream* reply) override;

private:
    void GetLocalConfig(const HttpParameters& parameters, std::ostream* reply) const;
    void GetGlobalConfig(const HttpParameters& parameters, std::ostream* reply) const;
    void GetEffectiveConfig(const HttpParameters& parameters, std::ostream* reply) const;
    void GetConfigStatus(const HttpParameters& parameters, std::ostream* reply) const;
    void GetConfigList(const HttpParameters& parameters, std::ostream* reply) const;

    // Checks every key before anything changes, stores the values that parse (the "FileSystem"
    // limits' companions in a second call) and answers with the refused ones. Telemetry is sent
    // only after both calls succeeded.
    void DoSetConfig(const HttpHeaders& headers, const HttpParameters& parameters,
                     ClientConfigEntryPoint::Setter setter, ClientConfigEntryPoint::Reader reader,
                     Config::ExtendedSetting::Scope scope, std::ostream* reply) const;
    void DeleteLocalConfig(const HttpParameters& parameters, std::ostream* reply) const;
    void DeleteGlobalConfig(const HttpParameters& parameters, std::ostream* reply) const;

    // One "Add" event per extension of the new list missing from the previous one, then one
    // "Remove" per extension of the previous list missing from the new one; without a previous
    // value, one "Add" per extension.
    void SendLockingExtensionTelemetryEvent(const std::string& newValue,
                                            const std::optional<std::string>& previousValue,
                                            const std::string& requestSource) const;

    void SendEvent(const std::string& name, const Poco::JSON::Object::Ptr& properties,
                   const std::string& requestSource) const;

    ClientConfigEntryPoint entryPoint;
    ActorRefWeak telemetryActor;
};
