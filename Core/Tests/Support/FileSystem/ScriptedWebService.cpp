/*
 * Turns each web-service call into a log entry and a scripted outcome. The login, fetch and
 * invalidate methods pass their name, their arguments as strings and their own reply queue to
 * Answer, which records the call, takes the next step, waits out its delay and then throws or
 * returns. The URL getter and setter only record and touch the script's field. The script object
 * is shared with the test, which fills the queues and reads the log through it.
 */
#include "Support/FileSystem/ScriptedWebService.h"

#include "Actors/ResumableActor.h"

#include <stdexcept>

namespace ScriptedWebServiceLocal {

std::string Text(const SecureString& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace ScriptedWebServiceLocal

namespace WebServiceTest {

using ScriptedWebServiceLocal::Text;

// Being a template defined in this source file, it is instantiated here through Answer for the
// reply types used below; a call from another source file with a new type would not link.
template <typename T>
typename ScriptedReplies<T>::Step ScriptedReplies<T>::Next(const std::string& operation)
{
    // Queued steps win over the standing one, whichever was scripted first.
    // Then(a).Then(b).Always(c) yields a, b, c, c; without the Always, the third call throws.
    if (!steps.empty())
    {
        Step step = std::move(steps.front());
        steps.pop_front();
        return step;
    }
    if (standing)
    {
        // Returned as a copy, so the standing step stays intact for later calls.
        return *standing;
    }
    throw std::logic_error("No reply scripted for " + operation);
}

void WebServiceScript::Record(WebServiceCall call)
{
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
}

std::vector<WebServiceCall> WebServiceScript::Calls() const
{
    // The copy is made while the lock is held, so the caller can walk through it while further
    // calls are being recorded.
    std::lock_guard lock(mutex);
    return calls;
}

std::vector<WebServiceCall> WebServiceScript::CallsOf(const std::string& operation) const
{
    std::lock_guard lock(mutex);
    std::vector<WebServiceCall> found;
    for (const WebServiceCall& call : calls)
    {
        // The whole name must match: asking for "WorkspaceLogin" does not return
        // "ServiceAccountWorkspaceLogin" calls.
        if (call.operation == operation)
        {
            found.push_back(call);
        }
    }
    return found;
}

ScriptedWebService::ScriptedWebService(std::shared_ptr<WebServiceScript> script)
    : script(std::move(script))
{}

template <typename T>
T ScriptedWebService::Answer(const std::string& operation, std::vector<std::string> arguments,
                             ScriptedReplies<T>& replies) const
{
    // Recorded before a step is taken, so the log also shows calls that are still waiting, that
    // fail, or that have nothing scripted.
    script->Record(WebServiceCall{operation, std::move(arguments)});
    // The step is taken before the delay, so overlapping calls get replies in the order they were
    // served. With steps of 100 ms and 0 ms, the second call gets the second step and may finish
    // first.
    typename ScriptedReplies<T>::Step step = replies.Next(operation);
    if (step.delayMs > 0)
    {
        CurrentActor()->Sleep(step.delayMs);
    }
    // Checked after the delay, so a scripted failure also arrives late. The value of such a step
    // is only a default T and is never returned.
    if (step.error)
    {
        std::rethrow_exception(step.error);
    }
    // A member of a local is not moved implicitly on return, so without std::move the value would
    // be copied.
    return std::move(step.value);
}

Auth::WorkspaceMemberData
ScriptedWebService::FetchWorkspaceMember(const std::string& workspaceId,
                                         const SecureString& accessToken) const
{
    return Answer("FetchWorkspaceMember", {workspaceId, Text(accessToken)},
                  script->fetchWorkspaceMember);
}

Auth::CurrentPrincipal
ScriptedWebService::FetchCurrentPrincipal(const std::string& workspaceId,
                                          const std::string& filespaceId,
                                          const SecureString& accessToken) const
{
    return Answer("FetchCurrentPrincipal", {workspaceId, filespaceId, Text(accessToken)},
                  script->fetchCurrentPrincipal);
}

Auth::ServiceAccountData
ScriptedWebService::FetchServiceAccount(const SecureString& accessToken) const
{
    return Answer("FetchServiceAccount", {Text(accessToken)}, script->fetchServiceAccount);
}

Auth::UserLoginData ScriptedWebService::UserLogin(const std::string& email,
                                                  const SecureString& password) const
{
    return Answer("UserLogin", {email, Text(password)}, script->userLogin);
}

Auth::ServiceAccountLoginData
ScriptedWebService::ServiceAccountLogin(const SecureString& serviceAccountToken) const
{
    return Answer("ServiceAccountLogin", {Text(serviceAccountToken)}, script->serviceAccountLogin);
}

void ScriptedWebService::InvalidateUserToken(const SecureString& accessToken) const
{
    // The Done reply is dropped, but going through Answer lets a test delay this call or make it
    // fail; it also means a reply must be scripted even though nothing is returned.
    Answer("InvalidateUserToken", {Text(accessToken)}, script->invalidateUserToken);
}

Auth::WorkspaceLoginData
ScriptedWebService::WorkspaceLogin(const std::string& workspaceId,
                                   const SecureString& userAccessToken) const
{
    return Answer("WorkspaceLogin", {workspaceId, Text(userAccessToken)}, script->workspaceLogin);
}

Auth::WorkspaceLoginData
ScriptedWebService::ServiceAccountWorkspaceLogin(const Auth::ServiceAccountLoginData& login) const
{
    // Only these two fields of the login reach the log.
    return Answer("ServiceAccountWorkspaceLogin", {login.workspaceId, Text(login.accessToken)},
                  script->serviceAccountWorkspaceLogin);
}

void ScriptedWebService::InvalidateWorkspaceToken(const SecureString& accessToken) const
{
    Answer("InvalidateWorkspaceToken", {Text(accessToken)}, script->invalidateWorkspaceToken);
}

Auth::FilespaceTokensData
ScriptedWebService::FilespaceLogin(const std::string& workspaceId, const std::string& filespaceId,
                                   const SecureString& workspaceAccessToken) const
{
    return Answer("FilespaceLogin", {workspaceId, filespaceId, Text(workspaceAccessToken)},
                  script->filespaceLogin);
}

void ScriptedWebService::InvalidateFilespaceToken(const std::string& workspaceId,
                                                  const SecureString& accessToken) const
{
    Answer("InvalidateFilespaceToken", {workspaceId, Text(accessToken)},
           script->invalidateFilespaceToken);
}

Auth::FilespaceTokensData
ScriptedWebService::RefreshFilespaceToken(const std::string& workspaceId,
                                          const SecureString& refreshToken) const
{
    return Answer("RefreshFilespaceToken", {workspaceId, Text(refreshToken)},
                  script->refreshFilespaceToken);
}

Auth::FilespaceLoginResult
ScriptedWebService::LoginToFilespace(const std::string& userName, const SecureString& secret,
                                     const std::string& workspaceName,
                                     const std::string& filespaceName) const
{
    return Answer("LoginToFilespace", {userName, Text(secret), workspaceName, filespaceName},
                  script->loginToFilespace);
}

std::string ScriptedWebService::GetWebServiceUrl() const
{
    // Bypasses Answer, so it needs no scripted reply and has no delay. It returns what the test or
    // SetWebServiceUrl stored last.
    script->Record(WebServiceCall{"GetWebServiceUrl", {}});
    return script->webServiceUrl;
}

void ScriptedWebService::SetWebServiceUrl(const std::string& url)
{
    script->Record(WebServiceCall{"SetWebServiceUrl", {url}});
    script->webServiceUrl = url;
}

} // namespace WebServiceTest
