#pragma once

// The proof of administrator rights that an administrative request brings from outside the actor
// system (a REST thread), its check by the user session, and the telemetry record of the
// operation it allowed. Also a few text helpers for principals.
//
// Every function that talks to an actor blocks the calling thread until the actor answers, or
// for at most the context's answer limit when it has one.
// REQUIRES for those: not called on a thread that runs actors.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Rest/HttpHandler.h"
#include "Session/Authentication/PrincipalKey.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

// Proof by the password of the logged-in user.
struct PasswordAuthorization
{
    SecureString password;
};

// Proof by a workspace access token.
struct WorkspaceTokenAuthorization
{
    SecureString token;
};

// Alternative 0 the password, alternative 1 the token.
using AuthorizationParams = std::variant<PasswordAuthorization, WorkspaceTokenAuthorization>;

// A proof asked for as the alternative it does not hold.
ZT_DECLARE_EXCEPTION(ObjectParseException, std::runtime_error);

// Whom an entry point asks: the user session actor (served through Auth::UserSession and
// Auth::SessionInfoProvider) and the filespace's telemetry client (V6::TelemetryClientBase).
// With an answer limit, a question to the session that gets no answer within it fails with
// TimeoutException "The actor "<name>" did not answer within <n> ms" (also logged); without one
// the caller waits for the answer.
struct AuthorizationContext
{
    ActorRef userSession;
    ActorRef telemetryClient;
    std::optional<std::chrono::milliseconds> answerLimit = std::nullopt;
};

// The record of an administrative operation that ran: its event name (such as "SetConfig") and
// the operation's own data elements.
struct OperationEvent
{
    std::string name;
    Tuple data;
};

// The password of alternative 0. Throws ObjectParseException "Could not get AuthorizationParams
// as PasswordAuthorization" for any other alternative or a variant without a value.
SecureString GetPassword(const AuthorizationParams& params);

// The token of alternative 1. Throws ObjectParseException "Could not get AuthorizationParams as
// WorkspaceTokenAuthorization" otherwise.
SecureString GetWorkspaceAccessToken(const AuthorizationParams& params);

// The token of the request parameter "workspaceAccessToken" (name matched without regard to
// case). Throws InvalidArgumentException "Empty required parameter 'workspaceAccessToken' is not
// allowed!" when it is missing or empty; the token's value never appears in an error text.
AuthorizationParams MakeWorkspaceTokenAuthorization(const HttpParameters& parameters);

// The refusal of every proof where there is no user session (the in-memory filespace).
extern const char* const NoSessionRefusal;

// Returns when the user session accepts the proof; otherwise throws the session's exception
// unchanged, or the external query's failure when an actor cannot be reached. An empty password
// or token throws WrongCredentialsException "Insufficient privileges!" before anything is sent;
// without a user session every proof throws UnauthorizedException NoSessionRefusal.
void CheckAuthorization(const AuthorizationContext& context, const AuthorizationParams& params);

// The password road: two queries, the logged-in principal and then CheckAdminPrivileges with
// credentials holding that principal's key and the password.
void CheckPasswordAuthorization(const AuthorizationContext& context, const SecureString& password);

// The token road: CheckAdminPrivileges with credentials whose only non-empty field is the token.
void CheckWorkspaceTokenAuthorization(const AuthorizationContext& context,
                                      const SecureString& token);

// The logged-in user's principal name. Throws the session's LoggedOutUserException when nobody
// is logged in.
std::string GetCurrentUserName(const AuthorizationContext& context);

// Nothing without an event. Otherwise asks for the current user's name and sends the record
// MakeTelemetryRecord(name, event data) under the event's name to the telemetry client without
// waiting for it. Never throws: a failure is logged (the operation it records has run).
void RecordOperationTelemetry(const AuthorizationContext& context,
                              const std::optional<OperationEvent>& event);

// (user name, the current UTC time "%Y-%m-%dT%H:%M:%SZ", the elements of `data` in order).
Tuple MakeTelemetryRecord(const std::string& userName, const ConstTuple& data);

// The value written through an output string stream.
template <typename Text, typename Value>
Text ToString(const Value& value)
{
    std::ostringstream stream;
    stream << value;
    return Text(stream.str());
}

// "user" for 0, "group" for 1, any other kind as its decimal number.
std::string PrincipalKindText(std::uint8_t kind);

// The key's name, " [", the kind text of its kind and "]": "staff [group]".
std::string DescribePrincipal(const Auth::PrincipalKey& key);
// The same with the kind text given ready-made.
std::string DescribePrincipal(const Auth::PrincipalKey& key, const std::string& kindText);
