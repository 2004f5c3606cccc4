#include "FileSystem/Auth/AuthorizationParams.h"

#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "Rest/Utils.h"
#include "Session/Authentication/UserCredentials.h"
#include "Telemetry/TelemetryClientBase.h"

#include <type_traits>
#include <utility>

namespace {

// An empty proof would reach the session as a request without credentials, and whether that is
// refused would then rest with the web service; it never leaves this process.
void RefuseEmptyProof(const SecureString& proof)
{
    if (proof.empty())
    {
        THROW_EXCEPTION(WrongCredentialsException("Insufficient privileges!"));
    }
}

template <typename Method, typename... Args>
auto AskSession(const AuthorizationContext& context, Method method, Args&&... args)
{
    if (context.answerLimit)
    {
        return AwaitAnswerWithin(*context.answerLimit, 0, context.userSession, method,
                                 std::forward<Args>(args)...);
    }
    return ExternalQuery<>::AwaitCall(0, context.userSession, method, std::forward<Args>(args)...);
}

void SendAdminCheck(const AuthorizationContext& context, const Auth::UserCredentials& credentials)
{
    AskSession(context, &Auth::UserSession::CheckAdminPrivileges, credentials);
}

Auth::Principal GetLoggedInPrincipal(const AuthorizationContext& context)
{
    return AskSession(context, &Auth::SessionInfoProvider::GetPrincipal);
}

} // namespace

const char* const NoSessionRefusal =
    "This filespace has no user session to check an administrator's proof; it admits none.";

SecureString GetPassword(const AuthorizationParams& params)
{
    if (const auto* password = std::get_if<PasswordAuthorization>(&params))
    {
        return password->password;
    }
    THROW_EXCEPTION(
        ObjectParseException("Could not get AuthorizationParams as PasswordAuthorization"));
}

SecureString GetWorkspaceAccessToken(const AuthorizationParams& params)
{
    if (const auto* token = std::get_if<WorkspaceTokenAuthorization>(&params))
    {
        return token->token;
    }
    THROW_EXCEPTION(
        ObjectParseException("Could not get AuthorizationParams as WorkspaceTokenAuthorization"));
}

AuthorizationParams MakeWorkspaceTokenAuthorization(const HttpParameters& parameters)
{
    const std::string token = GetParameterValue(parameters, "workspaceAccessToken", true);
    return WorkspaceTokenAuthorization{SecureString(token.begin(), token.end())};
}

void CheckAuthorization(const AuthorizationContext& context, const AuthorizationParams& params)
{
    // The in-memory filespace runs without a user session that could verify a proof: no proof is
    // admitted there, and saying so beats the dead letter a query to nobody would give.
    if (!context.userSession)
    {
        THROW_EXCEPTION(UnauthorizedException(NoSessionRefusal));
    }
    std::visit(
        [&context](auto proof) {
            if constexpr (std::is_same_v<decltype(proof), PasswordAuthorization>)
            {
                CheckPasswordAuthorization(context, proof.password);
            }
            else
            {
                CheckWorkspaceTokenAuthorization(context, proof.token);
            }
        },
        params);
}

void CheckPasswordAuthorization(const AuthorizationContext& context, const SecureString& password)
{
    RefuseEmptyProof(password);
    Auth::UserCredentials credentials;
    credentials.key = GetLoggedInPrincipal(context).key;
    credentials.secret = password;
    SendAdminCheck(context, credentials);
}

void CheckWorkspaceTokenAuthorization(const AuthorizationContext& context,
                                      const SecureString& token)
{
    RefuseEmptyProof(token);
    Auth::UserCredentials credentials;
    credentials.crypto.token = token;
    SendAdminCheck(context, credentials);
}

std::string GetCurrentUserName(const AuthorizationContext& context)
{
    return ToString<std::string>(GetLoggedInPrincipal(context).key.name);
}

void RecordOperationTelemetry(const AuthorizationContext& context,
                              const std::optional<OperationEvent>& event)
{
    if (!event)
    {
        return;
    }
    // The operation has run by now: a session or telemetry client that is stopping must not
    // turn a change that was made into a failed request, so the record is sent without waiting
    // for the telemetry client, and what keeps it from being sent is only logged.
    try
    {
        const std::string userName = GetCurrentUserName(context);
        V6::TelemetryRecords records;
        records.emplace(event->name, MakeTelemetryRecord(userName, event->data));
        ExternalQuery<>::SendCall(0, context.telemetryClient,
                                  &V6::TelemetryClientBase::UpdateRecords, records);
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Warning, "The telemetry of ", event->name,
                               " was not recorded: ", error.what());
    }
}

Tuple MakeTelemetryRecord(const std::string& userName, const ConstTuple& data)
{
    return Tuple::Concat(MakeTuple(userName, FormatCurrentTime(TimeZoneMode::Utc)),
                         data.GetMemRange());
}

std::string PrincipalKindText(std::uint8_t kind)
{
    return Auth::PrincipalTypeToString(kind);
}

std::string DescribePrincipal(const Auth::PrincipalKey& key)
{
    return DescribePrincipal(key, PrincipalKindText(key.kind));
}

std::string DescribePrincipal(const Auth::PrincipalKey& key, const std::string& kindText)
{
    return ToString<std::string>(key.name) + " [" + kindText + "]";
}
