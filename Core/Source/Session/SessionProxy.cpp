#include "Session/SessionProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Session/SessionMessages.h"
#include "Session/SessionRequest.pb.h"

#include <memory>
#include <utility>

namespace {

// The session token of the answer; the kind of login it names is not checked.
std::string SessionTokenOf(const ResponseMessage& response)
{
    return response.GetContent().GetExtension(session_response).session_token();
}

} // namespace

SessionProxy::SessionProxy(const ActorRef& service, std::chrono::milliseconds timeLimit)
    : ProxyBase(service, ActorRef(), ActorRef(), CheckInterval, ProxyUnthrottled::maxInFlight,
                ProxyUnthrottled::rate, ProxyUnthrottled::burst, ProxyUnthrottled::queueCredit)
    , m_timeLimit(timeLimit)
{
    // The hub's answers must parse into their typed payload, or every login would read an
    // empty session token.
    RegisterSessionMessages();
}

std::string SessionProxy::Login(const SecureString& token)
{
    return DoLogin([this, &token] {
        std::unique_ptr<RequestMessage> request = CreateRequest();
        SessionRequestMsg& payload = *request->GetContent().MutableExtension(session_request);
        payload.set_type(SessionRequestMsg::LOGIN);
        payload.mutable_login()->set_access_token(token.data(), token.size());
        request->AddSecretField(payload.mutable_login()->mutable_access_token());
        return SessionTokenOf(*SendAndAwait(std::move(request), m_timeLimit));
    });
}

std::string SessionProxy::LegacyLogin(const UserTokens& tokens)
{
    return DoLogin([this, &tokens] {
        std::unique_ptr<RequestMessage> request = CreateRequest();
        SessionRequestMsg& payload = *request->GetContent().MutableExtension(session_request);
        payload.set_type(SessionRequestMsg::LEGACY_LOGIN);
        LegacyLoginMsg& login = *payload.mutable_legacy_login();
        login.set_id_token(tokens.idToken.data(), tokens.idToken.size());
        login.set_access_token(tokens.accessToken.data(), tokens.accessToken.size());
        request->AddSecretField(login.mutable_id_token());
        request->AddSecretField(login.mutable_access_token());
        return SessionTokenOf(*SendAndAwait(std::move(request), m_timeLimit));
    });
}

std::string SessionProxy::DoLogin(const std::function<std::string()>& step)
{
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Trying to login...");
    }
    try
    {
        std::string sessionToken = step();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Successfully logged in");
        }
        return sessionToken;
    }
    catch (...)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, CurrentExceptionToString("Failed to login: "));
        }
        throw;
    }
}
