#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimeProvider.h"
#include "FileSystem/Auth/FilespaceTokensData.h"

#include <memory>
#include <string>

namespace Auth {

// Keeps the filespace token pair of a login for the identity service: hands out the access
// token, renews the pair at the web service shortly before the access token expires (lazily, when
// somebody asks; one renewal at a time however many callers find the token due), and invalidates
// the access token when the session ends.
//
// The token is due when min(300 s, TTL / 2) or less of its lifetime is left on the steady clock or
// on the wall clock, each counted from the moment the web service's reply arrived; the sums
// saturate, so a huge TTL never wraps into "due".
//
// Belongs to one actor and is used only on that actor's tasks (constructed on one). Destroying it
// while a renewal is in flight fails every caller waiting for that renewal with
// InvalidSessionException "No active session"; the renewal itself, when its reply comes back,
// drops the result and fails its caller the same way.
class FilespaceTokensManager : public Logger
{
public:
    // The web-service client is addressed through its WebServiceLoginClient interface. The
    // clocks default to the process's steady and system clocks.
    // REQUIRES: called on a task of a resumable actor (the renewal event is bound to it).
    FilespaceTokensManager(FilespaceTokensData tokens, ActorRef webServiceClient,
                           std::string workspaceId,
                           std::shared_ptr<TimeProvider> steadyClock = nullptr,
                           std::shared_ptr<WallClockProvider> wallClock = nullptr);
    ~FilespaceTokensManager();

    FilespaceTokensManager(const FilespaceTokensManager&) = delete;
    FilespaceTokensManager& operator=(const FilespaceTokensManager&) = delete;

    // A copy of the access token, renewed first when due. Suspends while renewing. Throws the
    // renewal's failure (UnauthorizedException as such, others wrapped as std::exception), and
    // InvalidSessionException "No active session" when the manager went away meanwhile.
    SecureString GetFilespaceToken();

    // Renews the pair, or joins the renewal in flight and returns when it ends (same failures).
    void AwaitRenewFilespaceToken();

    // Tells the web service that the access token is no longer used; an empty token sends
    // nothing. Never throws: a failure is logged. The tokens are kept.
    void InvalidateFilespaceTokenSafe();

private:
    // Wakes the callers waiting for the renewal with the error and throws it (the error wrapped
    // under T, its recorded details kept).
    template <typename T>
    [[noreturn]] void FailAllRenewTokenCallers(const T& error);

    bool IsDue();

    FilespaceTokensData tokens;
    ActorRef webServiceClient;
    std::string workspaceId;
    // Set: no renewal in flight.
    ActorEvent renewalEvent;
    std::shared_ptr<TimeProvider> steadyClock;
    std::shared_ptr<WallClockProvider> wallClock;
    // False once the manager is destroyed; a call that resumes after an await checks it before
    // touching the manager, which may be gone by then.
    std::shared_ptr<bool> alive;
};

} // namespace Auth
