#pragma once

// Test support for the configuration entry point and route: a user session that takes only the
// administrator's workspace token and keeps every proof it was shown, and the settings the tests
// change (one of each edit right and encryption kind, the audit switch, the companion limits and
// the settings with telemetry of their own). The recorder is safe to read from the test thread
// while actor threads write it.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingDefinition.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Common/FilespaceSettings.h"

#include <memory>
#include <mutex>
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
