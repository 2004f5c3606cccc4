#pragma once

// The client side of a hub service: ProxyBase is the actor template every proxy of a hub service
// is built from. A derived proxy implements its service interface I (and the further interfaces
// Is); each operation builds a request with CreateRequest, sets its service's extension, hands it
// to SendAndAwait with the call's time limit and reads the answer's extension. The template
// keeps the request ids, the pending calls with their deadlines and the periodic time-out check,
// matches answers to calls, checks the server's version, turns hub error types into exceptions,
// fails every pending call when the hub connection drops or the actor stops, fails a call with
// TimeoutException at once when the transport answers it with a transport failure (its
// connection closed, or its answer could not be read), and keeps the hub session token current.

#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/FutureMessage.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActorHostBase.h"
#include "Actors/Throttler.h"
#include "Actors/TurnEndingSend.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Service/ServiceBase/Heartbeat.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Service/ServiceBase/ServerSession.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Service/ServiceBase/SessionRenewal.h"
#include "Service/ServiceBase/SessionTokenObservable.h"
#include "Service/ServiceBase/SessionTokenObserver.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using FutureMessageRef = std::shared_ptr<FutureMessage>;

// The call through which a proxy sends a request to its service: the proxy calls it on itself,
// through its throttler, so that a throttler that holds calls back can also fail them.
class ProxyInternal
{
public:
    virtual ~ProxyInternal() = default;
    // Sends the request to the service unless `future` is already complete (the call failed or
    // timed out while held back), then waits for `future`; returns the answer or rethrows.
    virtual std::unique_ptr<ResponseMessage>
    SendAndAwaitInternal(std::unique_ptr<RequestMessage> request, FutureMessageRef future) = 0;
};

// The time-out side of a proxy.
class TimeoutMonitor
{
public:
    virtual ~TimeoutMonitor() = default;
    // Fails every pending call whose deadline has passed with TimeoutException.
    virtual void CheckTimeout() = 0;
    // Brings every pending deadline forward to at most `limit` from now and caps the deadline of
    // every later call at `limit` after its start, until the next LimitTimeouts. Throws
    // InvalidArgumentException for a negative limit.
    virtual void LimitTimeouts(std::chrono::milliseconds limit) = 0;
};

namespace ProxyBaseInternal {
// The text of a reference: the actor's name, or the remote address; "<none>" for an empty one.
std::string RefText(const ActorRef& ref);
// True when the answer came from the reference the requests went to: the same reference, or
// one of the same address (a transport hands each answer over with a reference of its own).
bool IsFromService(const ResponseMessage& response, const ActorRef& serviceRef);
// The exception of a hub error type (see ProxyBase::CreateException).
std::exception_ptr CreateException(std::unique_ptr<ResponseMessage> response);
// The default version rule (see ProxyBase::IsCompatibleVersion); logs a refusal on `logger`.
bool IsCompatibleVersion(const ResponseMessage& response, const Logger& logger);
// The exception of an answer from a server older than the client: both versions, the server's
// without its build.
ClientVersionException VersionExceptionOf(const ResponseMessage& response);
// Whether the hub refused the request's session itself (expired or unknown), rather than the
// request: its session check answers type 6 with a text that begins "Invalid session".
bool IsSessionRefusal(const UnauthorizedException& error);
// The first request id of a proxy: random high 32 bits, low 32 bits 0.
std::uint64_t FirstRequestId();
// deadline + limit, saturating at the largest time point; a negative limit counts as 0.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds limit);
} // namespace ProxyBaseInternal

// Every interface of the list is served by method calls: I and Is for local callers, the others
// by the proxy itself (ProxyInternal, TimeoutMonitor), the hub session (HeartbeatObserver,
// SessionTokenObserver) and whoever winds the filespace down (TimeoutMonitor::LimitTimeouts).
//
// Everything runs on the proxy's actor, one message at a time; a call that waits for its answer
// parks its fiber, so many calls can be outstanding at once. Nothing locks.
// The throttler limits most proxies pass, so that nothing is ever held back: no cap on the calls
// in flight, an unbounded rate without burst, two calls in a row per priority queue.
struct ProxyUnthrottled
{
    static constexpr std::uint64_t maxInFlight = 4294967295u;
    static constexpr std::uint64_t rate = ~std::uint64_t{0};
    static constexpr std::uint64_t burst = 0;
    static constexpr std::uint64_t queueCredit = 2;
};

template <typename I, typename... Is>
class ProxyBase : public CallableActor<I, Is..., ProxyInternal, TimeoutMonitor, HeartbeatObserver,
                                       SessionTokenObserver>
{
public:
    using Clock = std::chrono::steady_clock;

    // serviceRef: the service every request goes to. heartbeatSource: the provider of Heartbeat
    // (the hub session), or empty. sessionTokenSource: the provider of SessionTokenObservable
    // and ServerSession (the hub session), or empty. checkInterval: period of the time-out
    // check while calls are pending; 0 turns time-outs off. The four throttler limits: calls in
    // flight, rate and burst (their sum is the budget), calls in a row per priority queue;
    // most proxies pass ProxyUnthrottled's.
    ProxyBase(const ActorRef& serviceRef, const ActorRef& heartbeatSource,
              const ActorRef& sessionTokenSource, std::uint64_t checkInterval,
              std::uint64_t maxInFlight, std::uint64_t rate, std::uint64_t burst,
              std::uint64_t queueCredit)
        : serviceRef(serviceRef)
        , heartbeatSource(heartbeatSource)
        , sessionTokenSource(sessionTokenSource)
        , nextRequestId(ProxyBaseInternal::FirstRequestId())
        , checkInterval(checkInterval)
        , throttler(std::make_shared<Throttler>(this, maxInFlight, rate, burst, queueCredit))
    {
        pendingCalls.max_load_factor(1.0F);
    }

    // Routes answers to OnResponse and everything else to the interfaces.
    void OnReceive(std::unique_ptr<Message> message) override { OnMessage(std::move(message)); }

    // The actor's start hook: registers with the heartbeat and session-token sources and fetches
    // the current token. A failure fails the start.
    void OnStart() override;

    // The actor's stop step: runs OnStop.
    void StopChildren() override { OnStop(); }

    void CheckTimeout() override;
    void LimitTimeouts(std::chrono::milliseconds limit) override;

    // false fails every pending and held call with TransportException and makes Send refuse
    // calls until true comes; true only stores the state.
    void OnHeartbeatChanged(bool connected) override;

    // Every request built afterwards carries the token.
    void OnSessionTokenChanged(const std::string& token) override { sessionToken = token; }

    std::unique_ptr<ResponseMessage> SendAndAwaitInternal(std::unique_ptr<RequestMessage> request,
                                                          FutureMessageRef future) override;

protected:
    // Every message delivered to the actor: a ResponseMessage goes to OnResponse, anything else
    // to the interfaces (and, when none takes it, to UnknownMessageHandler).
    virtual void OnMessage(std::unique_ptr<Message> message);

    // Deregisters from the sources (a failure is logged and the source forgotten), stops the
    // children, then fails what is still pending with ActorStoppedException.
    virtual void OnStop();

    // False when the server is older than the client in major and minor (logged at error
    // level); the call then fails with ClientVersionException.
    virtual bool IsCompatibleVersion(const ResponseMessage& response)
    {
        return ProxyBaseInternal::IsCompatibleVersion(response, this->GetLogger());
    }

    // Whether an error type means success; the default takes 1000 only.
    virtual bool IsSuccessType(std::int32_t type) { return type == SuccessType; }

    // A new request with the proxy as sender, the next request id, the client version, the
    // session token (whenever a session-token source is set) and the current call priority
    // (when it is not 0).
    std::unique_ptr<RequestMessage> CreateRequest();

    // Registers the call and starts it without waiting; returns the future of its answer.
    // Throws TransportException while the hub connection is down, InvalidStateException when
    // the proxy has no service reference and InvalidArgumentException for a negative limit;
    // nothing is recorded then.
    FutureRef<std::unique_ptr<ResponseMessage>> Send(std::unique_ptr<RequestMessage> request,
                                                     std::chrono::milliseconds limit);

    // Send, then waits for the answer; rethrows the exception that completed the call. A request
    // with a session token that the hub refuses for its session (IsSessionRefusal) makes the
    // session-token source log in again (SessionRenewal) and is sent once more, with the new
    // token, a new id and what is left of the limit; the refusal stands when no new session
    // comes or the limit is spent.
    std::unique_ptr<ResponseMessage> SendAndAwait(std::unique_ptr<RequestMessage> request,
                                                  std::chrono::milliseconds limit);

    // Registers and starts one call of SendAndAwait (the refused one and its re-send alike) and
    // returns the future it waits on; the default is Send's. A proxy that sends in a way of its
    // own (its timers at another priority) overrides it.
    virtual FutureRef<std::unique_ptr<ResponseMessage>>
    StartAwaitedCall(std::unique_ptr<RequestMessage> request, std::chrono::milliseconds limit)
    {
        return DoSend(std::move(request), limit, true);
    }

    // The exception of a hub error type, wrapped: 1 InternalErrorException "Proxy error",
    // 2 IoException, 3 InvalidKeyException "Invalid key.", 4 InvalidArgumentException,
    // 5 InvalidStateWithErrorException (holding the answer), 6 UnauthorizedException,
    // 7 EpochServiceException, 8 TerminateClientException, any other UnknownException; the text
    // is the hub's unless named.
    static std::exception_ptr CreateException(std::unique_ptr<ResponseMessage> response)
    {
        return ProxyBaseInternal::CreateException(std::move(response));
    }

    // The steady clock; tests put the proxy on a virtual clock.
    virtual Clock::time_point Now() const { return Clock::now(); }

    const ActorRef& GetServiceRef() const { return serviceRef; }
    std::size_t GetPendingCallCount() const { return pendingCalls.size(); }
    bool IsConnected() const { return connected; }
    const std::string& GetSessionToken() const { return sessionToken; }

    static constexpr std::int32_t SuccessType = 1000;
    static constexpr std::int32_t TerminateClientType = 8;

private:
    using ResponseRef = std::unique_ptr<ResponseMessage>;

    struct PendingCall
    {
        // The future SendAndAwaitInternal (or, for a call sent directly, the caller) waits on:
        // completed here with the answer or an exception and delivered by the proxy's host,
        // without a promise message of its own.
        FutureRef<ResponseRef> answer;
        // The throttled SendAndAwaitInternal call: failed there while the throttler holds it.
        FutureRef<ResponseRef> callFuture;
        Clock::time_point deadline;
        // Sent by the proxy itself under a slot the throttler reserved: the slot is released
        // when the call ends here.
        bool holdsSlot = false;
    };

    using PendingTable = std::unordered_map<std::uint64_t, PendingCall>;

    // Send; `awaitsNext`: the calling task awaits the answer right after, so the request may be
    // left to this thread (TurnEndingSend) rather than waking another for the service.
    FutureRef<ResponseRef> DoSend(std::unique_ptr<RequestMessage> request,
                                  std::chrono::milliseconds limit, bool awaitsNext);
    // SendAndAwait of a request that carries a session token.
    ResponseRef SendAndAwaitRenewing(std::unique_ptr<RequestMessage> request,
                                     std::chrono::milliseconds limit);
    void OnResponse(std::unique_ptr<ResponseMessage> response);
    void CompletePromise(std::unique_ptr<ResponseMessage> response, FutureRef<ResponseRef> answer);
    template <typename E>
    void FailAll(E error);
    void AddPendingCall(std::uint64_t requestId, FutureRef<ResponseRef> answer,
                        FutureRef<ResponseRef> callFuture, std::chrono::milliseconds limit,
                        bool holdsSlot);
    // Keeps the node of a call that has left the table for a later call, emptied; drops it when
    // MaxSpareNodes are kept or no room can be had. Never throws.
    void KeepSpareNode(typename PendingTable::node_type node);
    // The call has left the pending table: frees the throttler slot it held, if any.
    void ReleaseSlotOf(const PendingCall& call);
    void ArmTimeoutCheck();
    void SendTimeoutCheck();
    // Hands the completed future to the proxy's host, which resumes the waiting call once the
    // current task is done.
    void Deliver(FutureRef<ResponseRef> answer);
    void RegisterHeartbeatObserver();
    void RegisterSessionTokenObserver();
    void DeregisterSessionTokenObserver();
    void DeregisterHeartbeatObserver();
    // Awaits `method` of the source with the own reference; a failure is logged after
    // `failureText` and the source forgotten.
    template <typename Method>
    void Deregister(ActorRef& source, MessagePriority priority, Method method,
                    const char* failureText);
    std::string ActorName() const;

    ActorRef serviceRef;
    ActorRef heartbeatSource;
    ActorRef sessionTokenSource;
    bool connected = true;
    std::string sessionToken;
    std::uint64_t nextRequestId;
    PendingTable pendingCalls;
    // Nodes of answered calls, emptied, for the next calls: the table's size rises and falls in
    // waves as wide as the calls in flight, and a node from the allocator costs more than the
    // rest of the bookkeeping once thousands are out.
    std::vector<typename PendingTable::node_type> spareNodes;
    bool timeoutCheckArmed = false;
    std::uint64_t checkInterval;
    std::chrono::milliseconds timeLimit{std::numeric_limits<std::int64_t>::max()};
    std::shared_ptr<Throttler> throttler;
};

#include "Service/ServiceBase/ProxyBaseImpl.h"
