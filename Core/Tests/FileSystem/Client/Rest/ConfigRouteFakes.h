#pragma once

// Test support for the configuration entry point and route: a user session that takes only the
// administrator's workspace token and keeps every proof it was shown, a telemetry actor that
// keeps every event, and the settings the tests change (one of each edit right and encryption
// kind, the audit switch, the companion limits and the settings with telemetry of their own).
// The recorders are safe to read from the test thread while actor threads write them.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingDefinition.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Common/FilespaceSettings.h"
#include "Telemetry/TelemetryActorBase.h"

#include <Poco/JSON/Object.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ConfigRouteTest {

inline const std::string AdminToken = "adm-tok-5e1d0c";
inline const std::string MemberToken = "mbr-tok-77a9b4";

// The tokens CheckAdminPrivileges was shown, in order.
struct CheckedProofs
{
    std::vector<std::string> Get()
    {
        const std::lock_guard lock(mutex);
        return tokens;
    }

    std::mutex mutex;
    std::vector<std::string> tokens;
};

// Refuses every token but AdminToken as the version-7 session refuses a member.
class TokenSession : public CallableActor<Auth::UserSession, Auth::SessionInfoProvider>
{
public:
    explicit TokenSession(std::shared_ptr<CheckedProofs> checked)
        : checked(std::move(checked))
    {}

    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Logout() override {}
    ShareAccessList GetUserShares() const override { return {}; }
    void CheckAdminPrivileges(const Auth::UserCredentials& credentials) const override
    {
        const std::string token(credentials.crypto.token.begin(), credentials.crypto.token.end());
        {
            const std::lock_guard lock(checked->mutex);
            checked->tokens.push_back(token);
        }
        if (token != AdminToken)
        {
            THROW_EXCEPTION(UnauthorizedException("Admin access required"));
        }
    }
    bool IsAdmin() const override { return false; }
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override { return nullptr; }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return nullptr; }
    Auth::Principal GetPrincipal() const override
    {
        return Auth::Principal{{"alice", "local", Auth::UserPrincipalType}, {}};
    }

private:
    std::shared_ptr<CheckedProofs> checked;
};

// Every event as "name source {properties}", properties compact and in key order.
// Events reach the telemetry actor without the route waiting for them: Get waits (up to 30 s) until
// at least `atLeast` have arrived.
struct SentEvents
{
    std::vector<std::string> Get(std::size_t atLeast = 0)
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= atLeast; });
        return events;
    }

    void Add(std::string event)
    {
        {
            const std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        arrived.notify_all();
    }

    void Clear()
    {
        const std::lock_guard lock(mutex);
        events.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> events;
};

class RecordingTelemetryActor : public CallableActor<TelemetryActorBase>
{
public:
    explicit RecordingTelemetryActor(std::shared_ptr<SentEvents> sent)
        : sent(std::move(sent))
    {}

    void SendEvent(const std::string& eventName, const Poco::JSON::Object::Ptr& customData,
                   const std::optional<std::string>& source) override
    {
        std::ostringstream properties;
        if (customData)
        {
            customData->stringify(properties, 0);
        }
        sent->Add(eventName + " " + source.value_or("<none>") + " " + properties.str());
    }

private:
    std::shared_ptr<SentEvents> sent;
};

inline Config::SettingDefinition Define(const std::string& section, const std::string& name,
                                        const TupleElement& defaultValue, std::uint8_t edit,
                                        std::uint8_t encryption = Config::SettingDefinition::None,
                                        Config::SettingValidator validator = {})
{
    return Config::MakeSettingEntry(
        {section, name}, Config::SettingProperties(
                             defaultValue, Config::SettingDefinition::Immediate, edit,
                             Config::SettingDefinition::Basic, encryption,
                             Config::SettingDefinition::Local | Config::SettingDefinition::Global,
                             "About " + name, "<" + name + ">", std::move(validator), {}, {}));
}

inline Config::SettingDefinitionList RouteDefinitions()
{
    using Def = Config::SettingDefinition;
    const TupleElement zero = TupleElement::FromUInt32(0);
    const TupleElement empty = TupleElement::FromString("");
    Config::SettingDefinitionList list = {
        Define("Cache", "Anyone", zero, Def::Yes),
        Define("Cache", "AdminOnly", zero, Def::Admin),
        Define("Cache", "Fixed", zero, Def::No),
        Define("Cache", "Hub", zero, Def::HubOnly),
        Define("Cache", "Below10", zero, Def::Yes, Def::None,
               [](const TupleElement& value) { return value.ScalarAsUint64() < 10; }),
        Define("Secret", "Client", empty, Def::Yes, Def::ClientSide),
        Define("Secret", "Both", empty, Def::Yes, Def::ClientAndServerSide),
        Define("Secret", "Server", empty, Def::Yes, Def::ServerSide),
        Define("Secret", "Three", empty, Def::Yes, 3),
        // Stored in clear (kind 4) by older filespaces, which protect the value by its name.
        Define("ConfigBootstrap", "commonConfigKey", empty, Def::No),
        Define("Audit", "FsEvents", zero, Def::Admin),
        Define("FileSystem", "AuditDirCryptoKey", empty, Def::No, Def::ClientSide),
        Define("FileSystem", "LockingExtensions", empty, Def::Yes),
        Define("DataCache", "Size", TupleElement::FromUInt64(0), Def::Yes),
        Define("Corvelle", "Location", empty, Def::Yes),
    };
    for (const auto* part :
         {&Config::GetLegacyFileSystemLimitSettings(), &Config::GetFilespaceConfigSettings()})
    {
        list.insert(list.end(), part->begin(), part->end());
    }
    return list;
}

} // namespace ConfigRouteTest
