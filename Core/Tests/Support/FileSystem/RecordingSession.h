#pragma once

// Recording stand-ins for the user session and the identity service of a login. They answer with
// what the test set and write "UserSession.<operation>" or "IdService.<operation>" to the shared
// log with the priority they serve the call at; a call listed in the log's failing set throws.

#include "Actors/CallableActor.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "Support/FileSystem/CallLog.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class RecordingUserSession
    : public CallableActor<Auth::SessionInfoProvider, Auth::UserSessionControl>
{
public:
    explicit RecordingUserSession(std::shared_ptr<CallLog> log);

    // The principal and cryptoConfig; throws LoggedOutUserException "There's no logged in
    // user!" while loggedIn is false.
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override;
    // cryptoConfig; throws as above.
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override;
    // principal; throws as above.
    Auth::Principal GetPrincipal() const override;
    // Keeps the reference in fileSystem.
    void SetFileSystemActor(const ActorRef& reference) override;
    // Appends the entry and the principals (none: std::nullopt) to `revoked`.
    void RevokeAccess(const FileId& entry,
                      std::unique_ptr<std::vector<boost::uuids::uuid>> principals) override;

    bool loggedIn = true;
    std::shared_ptr<UserCryptoConfig> cryptoConfig;
    Auth::Principal principal;
    std::vector<std::pair<FileId, std::optional<std::vector<boost::uuids::uuid>>>> revoked;
    ActorRef fileSystem;

private:
    void Record(const std::string& operation) const;

    std::shared_ptr<CallLog> log;
};

class RecordingIdService : public CallableActor<Auth::IdService>
{
public:
    explicit RecordingIdService(std::shared_ptr<CallLog> log);

    Auth::LoginEnvironmentData GetLoginEnvironment() const override;
    std::shared_ptr<UserCryptoConfig> GetConfigCrypto() const override;
    std::shared_ptr<RSACryptoHelper> GetUserCrypto() const override;
    Auth::PrincipalCryptoMap GetPrincipalCryptos() override;
    // The admin group's entry of `cryptos`, or empty.
    std::shared_ptr<RSACryptoBase> GetAdminCrypto() override;

    Auth::LoginEnvironmentData login;
    std::shared_ptr<UserCryptoConfig> configCrypto;
    std::shared_ptr<RSACryptoHelper> userCrypto;
    Auth::PrincipalCryptoMap cryptos;

private:
    std::shared_ptr<CallLog> log;
};
