#pragma once

// A stand-in for the web-service client actor: serves its three interfaces with the replies,
// failures and delays a test scripts, and writes every call (operation and arguments, tokens
// included) to a log the test reads. A delay parks the call on the actor system's clock (the
// virtual clock of a TestActorSystem), so other calls are served meanwhile. A call with nothing
// scripted fails with std::logic_error "No reply scripted for <operation>".

#include "Actors/CallableActor.h"
#include "FileSystem/Auth/UserSession/WebServiceClientSettings.h"
#include "FileSystem/Auth/UserSession/WebServiceLoginClient.h"
#include "FileSystem/Auth/UserSession/WebServiceMemberClient.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace WebServiceTest {

// The reply of an operation without result.
struct Done
{};

// The replies of one operation: the queued steps in order, then the standing reply (if any) for
// every later call.
template <typename T>
class ScriptedReplies
{
public:
    // A reply: the value unless `error` is set.
    struct Step
    {
        T value{};
        std::exception_ptr error;
        std::int64_t delayMs = 0;
    };

    ScriptedReplies& Then(T value, std::int64_t delayMs = 0)
    {
        steps.push_back(Step{std::move(value), nullptr, delayMs});
        return *this;
    }
    template <typename E>
    ScriptedReplies& ThenFail(const E& error, std::int64_t delayMs = 0)
    {
        steps.push_back(Step{T{}, std::make_exception_ptr(error), delayMs});
        return *this;
    }
    ScriptedReplies& Always(T value, std::int64_t delayMs = 0)
    {
        standing = Step{std::move(value), nullptr, delayMs};
        return *this;
    }
    template <typename E>
    ScriptedReplies& AlwaysFail(const E& error)
    {
        standing = Step{T{}, std::make_exception_ptr(error), 0};
        return *this;
    }

    // The next step; throws std::logic_error when nothing is scripted.
    Step Next(const std::string& operation);

private:
    std::deque<Step> steps;
    std::optional<Step> standing;
};

struct WebServiceCall
{
    std::string operation;
    std::vector<std::string> arguments;
};

// What the test scripts and reads; shared by the test and the actor. The call log is read by the
// test while the actor may still be serving calls, so it is locked; the replies are scripted
// before the calls that take them.
struct WebServiceScript
{
    ScriptedReplies<Auth::WorkspaceMemberData> fetchWorkspaceMember;
    ScriptedReplies<Auth::CurrentPrincipal> fetchCurrentPrincipal;
    ScriptedReplies<Auth::ServiceAccountData> fetchServiceAccount;
    ScriptedReplies<Auth::UserLoginData> userLogin;
    ScriptedReplies<Auth::ServiceAccountLoginData> serviceAccountLogin;
    ScriptedReplies<Done> invalidateUserToken;
    ScriptedReplies<Auth::WorkspaceLoginData> workspaceLogin;
    ScriptedReplies<Auth::WorkspaceLoginData> serviceAccountWorkspaceLogin;
    ScriptedReplies<Done> invalidateWorkspaceToken;
    ScriptedReplies<Auth::FilespaceTokensData> filespaceLogin;
    ScriptedReplies<Done> invalidateFilespaceToken;
    ScriptedReplies<Auth::FilespaceTokensData> refreshFilespaceToken;
    ScriptedReplies<Auth::FilespaceLoginResult> loginToFilespace;

    // Kept as given by SetWebServiceUrl (no normalising).
    std::string webServiceUrl;

    // Thread-safe.
    void Record(WebServiceCall call);
    // Every call so far, in order. Thread-safe.
    std::vector<WebServiceCall> Calls() const;
    // The calls of that operation, in order. Thread-safe.
    std::vector<WebServiceCall> CallsOf(const std::string& operation) const;

private:
    mutable std::mutex mutex;
    std::vector<WebServiceCall> calls;
};

class ScriptedWebService
    : public CallableActor<Auth::WebServiceMemberClient, Auth::WebServiceLoginClient,
                           Auth::WebServiceClientSettings>
{
public:
    explicit ScriptedWebService(std::shared_ptr<WebServiceScript> script);

    Auth::WorkspaceMemberData FetchWorkspaceMember(const std::string& workspaceId,
                                                   const SecureString& accessToken) const override;
    Auth::CurrentPrincipal FetchCurrentPrincipal(const std::string& workspaceId,
                                                 const std::string& filespaceId,
                                                 const SecureString& accessToken) const override;
    Auth::ServiceAccountData FetchServiceAccount(const SecureString& accessToken) const override;

    Auth::UserLoginData UserLogin(const std::string& email,
                                  const SecureString& password) const override;
    Auth::ServiceAccountLoginData
    ServiceAccountLogin(const SecureString& serviceAccountToken) const override;
    void InvalidateUserToken(const SecureString& accessToken) const override;
    Auth::WorkspaceLoginData WorkspaceLogin(const std::string& workspaceId,
                                            const SecureString& userAccessToken) const override;
    Auth::WorkspaceLoginData
    ServiceAccountWorkspaceLogin(const Auth::ServiceAccountLoginData& login) const override;
    void InvalidateWorkspaceToken(const SecureString& accessToken) const override;
    Auth::FilespaceTokensData
    FilespaceLogin(const std::string& workspaceId, const std::string& filespaceId,
                   const SecureString& workspaceAccessToken) const override;
    void InvalidateFilespaceToken(const std::string& workspaceId,
                                  const SecureString& accessToken) const override;
    Auth::FilespaceTokensData
    RefreshFilespaceToken(const std::string& workspaceId,
                          const SecureString& refreshToken) const override;
    Auth::FilespaceLoginResult LoginToFilespace(const std::string& userName,
                                                const SecureString& secret,
                                                const std::string& workspaceName,
                                                const std::string& filespaceName) const override;

    std::string GetWebServiceUrl() const override;
    void SetWebServiceUrl(const std::string& url) override;

private:
    template <typename T>
    T Answer(const std::string& operation, std::vector<std::string> arguments,
             ScriptedReplies<T>& replies) const;

    std::shared_ptr<WebServiceScript> script;
};

} // namespace WebServiceTest
