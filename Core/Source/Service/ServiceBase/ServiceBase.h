#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/Throttler.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/HandleProvider.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

// The serving side of a hub service: an actor that receives RequestMessages, checks that the
// client's version may talk to it and that the request belongs to a valid session, and hands
// accepted requests to the concrete service (RequestProcessor::ProcessRequest). Every request that
// fails on the way is answered with an error response to its sender and dropped.

// The session token of a request (envelope field 6).
using SessionId = std::string;

// Whether ValidateClientCompatibility warns about a client newer than the service.
enum class WarnVersionMismatch : bool
{
    No,
    Yes,
};

// What a service keeps of a request to be able to answer it after handing the request on.
struct ReplyContext
{
    ActorRef sender; // may be empty: such a request gets no answer
    std::uint64_t requestId = 0;
    // Envelope fields 3, 4 and 5; major and minor are the low 8 bits of their fields.
    ExecutableVersion::SemVer clientVersion;

    static ReplyContext Of(const RequestMessage& request);
};

// Whether sessions require tokens, as (tokens required, exemption) flags; an absent first flag
// means the manager cannot tell yet, and it is asked again.
using SessionPolicy = std::tuple<std::optional<bool>, std::optional<bool>>;

// Served by the actor that knows the sessions of a service's clients; called by method calls.
class SessionInfoManager
{
public:
    virtual ~SessionInfoManager() = default;
    virtual SessionPolicy GetSessionPolicy() const = 0;
    // The session of the token; throws (InvalidSessionException) for a token it does not know.
    virtual SessionInfo GetSessionInfo(const SessionId& token) = 0;
};

// What a concrete service implements.
class RequestProcessor
{
public:
    virtual ~RequestProcessor() = default;
    // Runs an accepted request; answering it is the service's own business. An exception fails
    // the request with the error type of its class (ServiceBase::ProcessWithErrorHandling).
    virtual void ProcessRequest(std::unique_ptr<RequestMessage> request) = 0;
    // Runs after a request's processing failed and its error response was sent.
    virtual void OnRequestFailed() = 0;
    // May answer a request whose processing threw an unexpected std::exception; true when it
    // did, which leaves the default error response out.
    virtual bool HandleUnexpectedError(const ReplyContext& reply) = 0;
};

// Extra checks of a client's version that run, after the service's own rule, on every request.
class ExtraVersionCheckControl
{
public:
    using VersionCheck = std::function<void(ExecutableVersion::SemVer)>;

    virtual ~ExtraVersionCheckControl() = default;
    // Returns the check's handle: the lowest free one. A check refuses a client by throwing.
    virtual std::uint64_t RegisterVersionCheck(VersionCheck check) = 0;
    // Throws InvalidArgumentException "Non existing handle: <handle>" for a handle not in use.
    virtual void DeregisterVersionCheck(std::uint64_t handle) = 0;
};

// The construction record of a ServiceBase.
struct ServiceBaseParams
{
    // The key-stack version of the data the service serves; it decides which clients may talk.
    KeyStackVersion keyStackVersion;
    // The actor serving SessionInfoManager; empty for a service without sessions.
    ActorRef sessionInfoManager;
};

// The parts of ServiceBase that do not depend on its actor base.
namespace ServiceBaseInternal {

// The versions the rules compare with.
inline constexpr ExecutableVersion::SemVer KeyStackV2Newer{2, 0, 3613};
inline constexpr ExecutableVersion::SemVer KeyStackV3AtLeast{3, 0, 5894};
inline constexpr ExecutableVersion::SemVer SessionClients{2, 3, 0};
inline constexpr ExecutableVersion::SemVer TerminateTypeClients{2, 3, 4588};
inline constexpr ExecutableVersion::SemVer EchoedClientsBelow{1, 27, 0};

inline constexpr std::uint64_t DefaultTimeLimitMs = 60000;
inline constexpr const char* StoppingText = "The service is stopping";
inline constexpr const char* IncompatibleText = "The client is incompatible with this Filespace";
inline constexpr const char* UpgradeText =
    "Please upgrade your client to the latest version. Download it from "
    "https://www.zeltorane.com/download";

// The request's client version: envelope fields 3, 4 and 5, major and minor their low 8 bits.
ExecutableVersion::SemVer ClientVersionOf(const RequestMessage& request);

// Whether a service of the key-stack version talks to the client at all.
bool IsClientAllowed(KeyStackVersion keyStackVersion, const ExecutableVersion::SemVer& client);

// Whether the policy requires a token of a request that has none.
bool AreTokensRequired(const SessionPolicy& policy);

// How a failed request is answered.
struct Failure
{
    ServiceBaseProto::ErrorType type = ServiceBaseProto::InternalError;
    std::string message;
    LogLevel level = LogLevel::Warning;
    // An unexpected std::exception, which the service's HandleUnexpectedError may answer.
    bool unexpected = false;
};

// The answer to a refused request (a failure of the version or session check).
// REQUIRES: `error` holds a ClientVersionException, InvalidSessionException,
// ClientRejectedException or TerminateClientException.
Failure RefusalOf(const std::exception_ptr& error, const ExecutableVersion::SemVer& client);

// The answer to a request whose processing threw `error`.
Failure ProcessingFailureOf(const std::exception_ptr& error,
                            const ExecutableVersion::SemVer& client);

// Completes the response and tells it to the request's sender, when there is one: the request id,
// the versions in fields 4 to 6 (the client's own major and minor instead of the service's when
// `echoClientVersion`), error type Success when it has no error yet, and the service as its
// sender.
void SendResponse(const ReplyContext& reply, std::unique_ptr<ResponseMessage> response,
                  bool echoClientVersion, const ActorRef& service, ActorHostBase* host);

// Logs "Failing request message: " and the message at the failure's level and sends the error
// response (SendResponse).
void SendFailure(const Logger& log, const ReplyContext& reply, const Failure& failure,
                 bool echoClientVersion, const ActorRef& service, ActorHostBase* host);

} // namespace ServiceBaseInternal

// The base of a hub service actor over the actor base A (a callable actor). Runs on its actor
// only: a request whose processing awaits other actors stays in flight while the actor takes
// further messages, which is how a stop can wait for the requests in flight.
template <typename A = CallableActor<>>
class ServiceBase : public CallableActor<A, ExtraVersionCheckControl>, public RequestProcessor
{
    using Base = CallableActor<A, ExtraVersionCheckControl>;

public:
    // The throttler allows `inFlightLimit` calls of the service in flight (unlimited rate, no
    // burst, 2 picks in a row per priority queue).
    ServiceBase(ServiceBaseParams params, int inFlightLimit)
        : m_keyStackVersion(params.keyStackVersion)
        , m_sessionInfoManager(std::move(params.sessionInfoManager))
        , m_throttler(std::make_shared<Throttler>(this, static_cast<std::uint64_t>(inFlightLimit),
                                                  std::numeric_limits<std::uint64_t>::max(), 0, 2))
    {}

    // A RequestMessage is checked and, when accepted, processed (the steps of ReceiveRequest);
    // anything else goes to the callable actor's dispatch, and what nobody serves to
    // UnknownMessageHandler.
    void OnReceive(std::unique_ptr<Message> message) override
    {
        // The exact type: a failing dynamic_cast walks the whole class tree of every other
        // message.
        static_assert(std::is_final_v<RequestMessage>, "requests would need a dynamic_cast");
        const Message& received = *message;
        if (typeid(received) == typeid(RequestMessage))
        {
            ReceiveRequest(
                std::unique_ptr<RequestMessage>(static_cast<RequestMessage*>(message.release())));
            return;
        }
        Base::OnReceive(std::move(message));
    }

    void OnStart() override
    {
        m_stopping.store(false);
        Base::OnStart();
    }

    // The actor's stop step runs OnStop.
    void StopChildren() override { OnStop(); }

    // Requests that arrive while the stop waits for those in flight are still answered.
    bool ReceivesWhileStopping() const override { return true; }

    std::uint64_t RegisterVersionCheck(ExtraVersionCheckControl::VersionCheck check) override
    {
        const HandleProvider::Handle handle = m_handles.Acquire();
        if (handle >= m_versionChecks.size())
        {
            m_versionChecks.resize(handle + 1);
        }
        m_versionChecks[handle] = std::move(check);
        return handle;
    }

    void DeregisterVersionCheck(std::uint64_t handle) override
    {
        m_handles.Invalidate(handle);
        m_versionChecks[handle] = nullptr;
    }

    void OnRequestFailed() override {}
    bool HandleUnexpectedError(const ReplyContext&) override { return false; }

    // The compatibility rule for the request's client, warning about a newer client.
    virtual void ValidateRequestClient(const RequestMessage& request)
    {
        ValidateClientCompatibility(ServiceBaseInternal::ClientVersionOf(request),
                                    WarnVersionMismatch::Yes);
    }

    // True only for a client older than 1.27 (major and minor) of a key-stack version 1 service,
    // when this program's major version is at least 2: such a client gets its own version back.
    virtual bool ShouldEchoClientVersion(const ExecutableVersion::SemVer& client) const
    {
        return client.Compare(ServiceBaseInternal::EchoedClientsBelow) == 2 &&
               OwnVersion().major >= 2 && m_keyStackVersion == KeyStackVersion::V1;
    }

    // The request's time limit (field 7) in milliseconds, or 60000 when it is 0.
    virtual std::uint64_t GetRequestTimeLimit(const RequestMessage& request) const
    {
        const std::uint64_t limit = request.GetContent().timeout_ms();
        return limit != 0 ? limit : ServiceBaseInternal::DefaultTimeLimitMs;
    }

    // Whether a request without a token may pass where the policy requires tokens.
    virtual bool AllowsMissingToken() const { return false; }

    // A key-stack version 2 service talks only to clients newer than 2.0.3613, a version 3
    // service only to clients from 3.0.5894 on, any other to every client. Throws
    // ClientVersionException "The client is incompatible with this Filespace" (with both
    // versions) for a refused client; else warns, when asked, about a client newer than this
    // program in major and minor, and runs the registered version checks in handle order.
    void ValidateClientCompatibility(ExecutableVersion::SemVer client,
                                     WarnVersionMismatch warn) const
    {
        const Logger& log = this->GetLogger();
        if (!ServiceBaseInternal::IsClientAllowed(m_keyStackVersion, client))
        {
            if (log.IsEnabled(LogLevel::Debug))
            {
                log.Log(LogLevel::Debug, "Failing the communication with a ", client,
                        " client - incompatible (forbidden) versions.");
            }
            THROW_EXCEPTION(ClientVersionException(OwnVersion(), client,
                                                   ServiceBaseInternal::IncompatibleText));
        }
        if (warn == WarnVersionMismatch::Yes && OwnVersion().Compare(client) == 2 &&
            log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Client with version: ", client,
                    " is trying to connect to server with older version: ", OwnVersion(), "!");
        }
        for (const auto& check : m_versionChecks)
        {
            if (check)
            {
                check(client);
            }
        }
    }

    // The session of the request: the manager's answer for its token; for a request without a
    // token, the empty session, unless the policy requires tokens (ClientRejectedException with
    // the upgrade text for a client older than 2.3.0, else, unless AllowsMissingToken,
    // InvalidSessionException "Invalid session: missing token"). Awaits the manager.
    SessionInfo CheckSession(const RequestMessage& request)
    {
        const SessionId& token = request.GetContent().session_token();
        if (!token.empty())
        {
            return VerifySession(token);
        }
        if (m_sessionInfoManager && !std::get<0>(m_sessionPolicy))
        {
            m_sessionPolicy = Actor::AwaitCallAtCurrentPriority(
                m_sessionInfoManager, &SessionInfoManager::GetSessionPolicy);
        }
        if (ServiceBaseInternal::AreTokensRequired(m_sessionPolicy))
        {
            if (!(ServiceBaseInternal::ClientVersionOf(request) >=
                  ServiceBaseInternal::SessionClients))
            {
                THROW_EXCEPTION(ClientRejectedException(ServiceBaseInternal::UpgradeText));
            }
            if (!AllowsMissingToken())
            {
                THROW_EXCEPTION(InvalidSessionException("Invalid session: missing token"));
            }
        }
        return {};
    }

    // The manager's session of the token; without a manager a token is unexpected
    // (InvalidSessionException "Invalid session: unexpected token"). Awaits the manager.
    SessionInfo VerifySession(const SessionId& token) const
    {
        if (!m_sessionInfoManager)
        {
            const Logger& log = this->GetLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Received an unexpected token!");
            }
            THROW_EXCEPTION(InvalidSessionException("Invalid session: unexpected token"));
        }
        return Actor::AwaitCallAtCurrentPriority(m_sessionInfoManager,
                                                 &SessionInfoManager::GetSessionInfo, token);
    }

    // Runs an accepted request: refused with type 5 "The service is stopping" while the service
    // stops; otherwise counted in flight while ProcessRequest runs.
    void ProcessRequestSafe(std::unique_ptr<RequestMessage> request)
    {
        if (m_stopping.load())
        {
            Fail(ReplyContext::Of(*request),
                 {ServiceBaseProto::InvalidStateWithError, ServiceBaseInternal::StoppingText});
            return;
        }
        m_inFlight.fetch_add(1);
        const InFlightGuard guard{*this};
        ProcessWithErrorHandling(std::move(request), [this](std::unique_ptr<RequestMessage> r) {
            ProcessRequest(std::move(r));
        });
    }

    // Calls the handler with the request; what it throws fails the request with the error type
    // of its class (an unexpected std::exception only when HandleUnexpectedError declines), and
    // then OnRequestFailed runs.
    void
    ProcessWithErrorHandling(std::unique_ptr<RequestMessage> request,
                             const std::function<void(std::unique_ptr<RequestMessage>)>& handler)
    {
        const ReplyContext reply = ReplyContext::Of(*request);
        std::exception_ptr error;
        try
        {
            handler(std::move(request));
        }
        catch (...)
        {
            error = std::current_exception();
        }
        if (!error)
        {
            return;
        }
        // Handled outside the catch block: the hooks may await.
        const ServiceBaseInternal::Failure failure =
            ServiceBaseInternal::ProcessingFailureOf(error, reply.clientVersion);
        if (!failure.unexpected || !HandleUnexpectedError(reply))
        {
            Fail(reply, failure);
        }
        OnRequestFailed();
    }

protected:
    // Answers a request: completes the response (request id, this service's version and itself as
    // the sender, error type Success unless it carries an error) and tells it to the request's
    // sender; a request without a sender gets nothing.
    void Respond(const ReplyContext& reply, std::unique_ptr<ResponseMessage> response)
    {
        ServiceBaseInternal::SendResponse(reply, std::move(response),
                                          ShouldEchoClientVersion(reply.clientVersion),
                                          this->GetSelf().lock(), this->GetHost());
    }

    // The stop step: marks the service stopping, stops the throttler, waits until the requests in
    // flight have ended (those arriving meanwhile are answered "The service is stopping"), clears
    // the mark and goes on with the actor's own stop step.
    virtual void OnStop()
    {
        m_stopping.store(true);
        m_throttler->Stop();
        while (m_inFlight.load() > 0)
        {
            m_completion.Await();
        }
        m_stopping.store(false);
        Base::StopChildren();
    }

    const std::shared_ptr<Throttler>& GetThrottler() const { return m_throttler; }
    KeyStackVersion GetKeyStackVersion() const { return m_keyStackVersion; }

    static const ExecutableVersion::SemVer& OwnVersion()
    {
        return ExecutableVersion::current.version;
    }

private:
    struct InFlightGuard
    {
        ServiceBase& service;
        ~InFlightGuard()
        {
            if (service.m_inFlight.fetch_sub(1) == 1 && service.m_stopping.load())
            {
                service.m_completion.NotifyOne();
            }
        }
    };

    // The version and session checks, the acceptance record, then ProcessRequestSafe. A refused
    // request is answered and dropped; exceptions other than the refusals leave.
    void ReceiveRequest(std::unique_ptr<RequestMessage> request)
    {
        const ReplyContext reply = ReplyContext::Of(*request);
        SessionInfo session;
        std::exception_ptr refusal;
        try
        {
            ValidateRequestClient(*request);
            session = CheckSession(*request);
        }
        catch (const ClientVersionException&)
        {
            refusal = std::current_exception();
        }
        catch (const InvalidSessionException&)
        {
            refusal = std::current_exception();
        }
        catch (const ClientRejectedException&)
        {
            refusal = std::current_exception();
        }
        catch (const TerminateClientException&)
        {
            refusal = std::current_exception();
        }
        if (refusal)
        {
            Fail(reply, ServiceBaseInternal::RefusalOf(refusal, reply.clientVersion));
            return;
        }
        RequestAcceptance& acceptance = request->GetAcceptance();
        acceptance.stage = RequestAcceptance::Stage::Accepted;
        acceptance.session = std::move(session);
        acceptance.sessionMark = reply.clientVersion >= ServiceBaseInternal::SessionClients ||
                                 ServiceBaseInternal::AreTokensRequired(m_sessionPolicy);
        acceptance.timeLimitMs = GetRequestTimeLimit(*request);
        acceptance.requestId = reply.requestId;
        acceptance.acceptedAt = std::chrono::steady_clock::now();
        ProcessRequestSafe(std::move(request));
    }

    void Fail(const ReplyContext& reply, const ServiceBaseInternal::Failure& failure)
    {
        ServiceBaseInternal::SendFailure(this->GetLogger(), reply, failure,
                                         ShouldEchoClientVersion(reply.clientVersion),
                                         this->GetSelf().lock(), this->GetHost());
    }

    KeyStackVersion m_keyStackVersion;
    ActorRef m_sessionInfoManager;
    std::shared_ptr<Throttler> m_throttler;
    std::vector<ExtraVersionCheckControl::VersionCheck> m_versionChecks;
    HandleProvider m_handles;
    SessionPolicy m_sessionPolicy;
    std::atomic<std::int32_t> m_inFlight{0};
    std::atomic<bool> m_stopping{false};
    CompletionSignal m_completion;
};
