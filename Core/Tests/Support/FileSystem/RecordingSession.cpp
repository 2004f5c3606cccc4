/*
 * Answers session and identity calls from public fields that a test fills in, after writing each
 * call to the shared log. The session's methods all go through one private helper, which also
 * applies the login check. The identity methods write to the log directly, so loggedIn has no
 * effect on them.
 */
#include "Support/FileSystem/RecordingSession.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

RecordingUserSession::RecordingUserSession(std::shared_ptr<CallLog> log)
    : log(std::move(log))
{}

void RecordingUserSession::Record(const std::string& operation) const
{
    log->Record("UserSession." + operation, GetCurrentPriority());
    // The entry is logged before this check, so a refused call still shows up. With loggedIn
    // false, GetPrincipal is logged and then throws, while RevokeAccess is logged and carried out.
    if (!loggedIn && operation != "RevokeAccess" && operation != "SetFileSystemActor")
    {
        THROW_EXCEPTION(LoggedOutUserException());
    }
}

std::shared_ptr<Auth::LoggedInUser> RecordingUserSession::GetLoggedInUser() const
{
    Record("GetLoggedInUser");
    return std::make_shared<Auth::LoggedInUser>(Auth::LoggedInUser{principal, cryptoConfig});
}

void RecordingUserSession::SetFileSystemActor(const ActorRef& reference)
{
    // Logging comes first, so a call that the log makes throw leaves fileSystem unchanged.
    Record("SetFileSystemActor");
    fileSystem = reference;
}

std::shared_ptr<UserCryptoConfig> RecordingUserSession::GetUserCryptoConfig() const
{
    Record("GetUserCryptoConfig");
    return cryptoConfig;
}

Auth::Principal RecordingUserSession::GetPrincipal() const
{
    Record("GetPrincipal");
    return principal;
}

void RecordingUserSession::RevokeAccess(const FileId& entry,
                                        std::unique_ptr<std::vector<boost::uuids::uuid>> principals)
{
    Record("RevokeAccess");
    // A null pointer is kept as std::nullopt, an empty vector as a set optional with no ids, so a
    // test can tell the two apart.
    revoked.emplace_back(entry, principals ? std::optional(*principals) : std::nullopt);
}

RecordingIdService::RecordingIdService(std::shared_ptr<CallLog> log)
    : log(std::move(log))
{}

Auth::LoginEnvironmentData RecordingIdService::GetLoginEnvironment() const
{
    log->Record("IdService.GetLoginEnvironment", GetCurrentPriority());
    return login;
}

std::shared_ptr<UserCryptoConfig> RecordingIdService::GetConfigCrypto() const
{
    log->Record("IdService.GetConfigCrypto", GetCurrentPriority());
    return configCrypto;
}

std::shared_ptr<RSACryptoHelper> RecordingIdService::GetUserCrypto() const
{
    log->Record("IdService.GetUserCrypto", GetCurrentPriority());
    return userCrypto;
}

Auth::PrincipalCryptoMap RecordingIdService::GetPrincipalCryptos()
{
    log->Record("IdService.GetPrincipalCryptos", GetCurrentPriority());
    return cryptos;
}

std::shared_ptr<RSACryptoBase> RecordingIdService::GetAdminCrypto()
{
    log->Record("IdService.GetAdminCrypto", GetCurrentPriority());
    return Auth::FindAdminCrypto(cryptos);
}
