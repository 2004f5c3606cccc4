#pragma once

// The bodies of ProxyBase's operations; included by ProxyBase.h only.

#include "Platform/Unix/ProcessTermination.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace ProxyBaseInternal {
inline constexpr const char* ConnectionLostText =
    "Failed to establish connection to the Zeltorane Filespaces service.";
inline constexpr const char* TimedOutText = "Call to the Zeltorane Filespaces service timed out.";
// The most emptied nodes of the pending table a proxy keeps for its next calls.
inline constexpr std::size_t MaxSpareNodes = 1024;
} // namespace ProxyBaseInternal

template <typename I, typename... Is>
void ProxyBase<I, Is...>::OnMessage(std::unique_ptr<Message> message)
{
    // Every call brings two messages here (the call and its answer); a failing dynamic_cast
    // walks the whole class tree of the call's message, so the exact type is compared instead.
    static_assert(std::is_final_v<ResponseMessage>, "answers would need a dynamic_cast");
    const Message& received = *message;
    if (typeid(received) == typeid(ResponseMessage))
    {
        OnResponse(
            std::unique_ptr<ResponseMessage>(static_cast<ResponseMessage*>(message.release())));
        return;
    }
    CallableActorBase::OnReceive(std::move(message));
}

template <typename I, typename... Is>
std::unique_ptr<RequestMessage> ProxyBase<I, Is...>::CreateRequest()
{
    auto request = std::make_unique<RequestMessage>();
    request->SetSender(this->GetSelf().lock());
    auto& envelope = request->GetContent();
    envelope.set_request_id(nextRequestId++);
    const ExecutableVersion::SemVer& version = ExecutableVersion::current.version;
    envelope.set_client_major(version.major);
    envelope.set_client_minor(version.minor);
    envelope.set_client_build(version.patch);
    if (sessionTokenSource)
    {
        envelope.set_session_token(sessionToken);
    }
    const MessagePriority priority = this->GetCurrentPriority();
    if (priority != 0)
    {
        request->SetPriority(priority);
        envelope.set_priority(priority);
    }
    return request;
}

template <typename I, typename... Is>
FutureRef<std::unique_ptr<ResponseMessage>>
ProxyBase<I, Is...>::Send(std::unique_ptr<RequestMessage> request, std::chrono::milliseconds limit)
{
    return DoSend(std::move(request), limit, false);
}

template <typename I, typename... Is>
FutureRef<std::unique_ptr<ResponseMessage>>
ProxyBase<I, Is...>::DoSend(std::unique_ptr<RequestMessage> request,
                            std::chrono::milliseconds limit, bool awaitsNext)
{
    if (!connected)
    {
        THROW_EXCEPTION(TransportException(ProxyBaseInternal::ConnectionLostText));
    }
    if (!serviceRef)
    {
        THROW_EXCEPTION(InvalidStateException("The proxy has no service to send requests to"));
    }
    if (limit.count() < 0)
    {
        // Field 7 is unsigned on the wire: a negative limit would reach the hub as a huge one.
        THROW_EXCEPTION(InvalidArgumentException("The time limit of a call must not be negative"),
                        limit.count());
    }
    auto& envelope = request->GetContent();
    envelope.set_timeout_ms(static_cast<std::uint64_t>(limit.count()));
    const std::uint64_t requestId = envelope.request_id();

    FutureRef<ResponseRef> answer = MakeFuture<ResponseRef>(this->GetSelf());
    Throttler::ExecParams params;
    params.priority = this->GetCurrentPriority();
    FutureRef<ResponseRef> callFuture;
    bool holdsSlot = false;
    if (throttler->NeverHoldsBack(params.cost) || (holdsSlot = throttler->TryReserve(params)))
    {
        // Nothing holds the call back now, so nothing can fail it before it is sent: it goes to
        // the service now and the caller waits on the answer's own future. The throttled call to
        // SendAndAwaitInternal would add two messages to the proxy itself and a parked fiber.
        // A reserved slot is released where the call leaves the pending table.
        callFuture = answer;
        // Only the call's own bookkeeping runs between this send and the caller's park.
        const TurnEndingSend parksNext(awaitsNext);
        try
        {
            serviceRef->Tell(std::move(request), this->GetHost());
        }
        catch (...)
        {
            if (holdsSlot)
            {
                throttler->Release();
            }
            throw;
        }
    }
    else
    {
        callFuture = throttler->Async(params, nullptr, this->GetSelf().lock(),
                                      &ProxyInternal::SendAndAwaitInternal, std::move(request),
                                      FutureMessageRef(answer));
    }
    AddPendingCall(requestId, std::move(answer), callFuture, limit, holdsSlot);
    return callFuture;
}

template <typename I, typename... Is>
std::unique_ptr<ResponseMessage>
ProxyBase<I, Is...>::SendAndAwait(std::unique_ptr<RequestMessage> request,
                                  std::chrono::milliseconds limit)
{
    PROFILE_FUNCTION();
    if (sessionTokenSource && !request->GetContent().session_token().empty())
    {
        return SendAndAwaitRenewing(std::move(request), limit);
    }
    FutureRef<ResponseRef> callFuture = StartAwaitedCall(std::move(request), limit);
    return this->Await(callFuture);
}

template <typename I, typename... Is>
std::unique_ptr<ResponseMessage>
ProxyBase<I, Is...>::SendAndAwaitRenewing(std::unique_ptr<RequestMessage> request,
                                          std::chrono::milliseconds limit)
{
    // The request itself goes to the service; a refused session needs it once more.
    ServiceBaseProto::RequestMsg kept = request->GetContent();
    const Clock::time_point start = Now();
    std::exception_ptr refusal;
    try
    {
        FutureRef<ResponseRef> callFuture = StartAwaitedCall(std::move(request), limit);
        return this->Await(callFuture);
    }
    catch (const UnauthorizedException& error)
    {
        if (!ProxyBaseInternal::IsSessionRefusal(error))
        {
            throw;
        }
        refusal = std::current_exception();
    }
    // Out of the handler: the renewal parks this call's fiber.
    std::string renewed;
    try
    {
        renewed = this->AwaitCall(this->GetCurrentPriority(), sessionTokenSource,
                                  &SessionRenewal::RenewRefusedSession, kept.session_token());
    }
    catch (const std::exception&)
    {
        if (this->GetLogger().IsEnabled(LogLevel::Warning))
        {
            this->GetLogger().Log(LogLevel::Warning, "The session was not renewed: ",
                                  CurrentExceptionToString("", ExceptionDetails::Brief));
        }
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start);
    if (renewed.empty() || renewed == kept.session_token() || spent >= limit)
    {
        std::rethrow_exception(refusal);
    }
    std::unique_ptr<RequestMessage> again = CreateRequest();
    const std::uint64_t requestId = again->GetContent().request_id();
    again->GetContent() = std::move(kept);
    again->GetContent().set_request_id(requestId);
    again->GetContent().set_session_token(renewed);
    FutureRef<ResponseRef> callFuture = StartAwaitedCall(std::move(again), limit - spent);
    return this->Await(callFuture);
}

template <typename I, typename... Is>
std::unique_ptr<ResponseMessage>
ProxyBase<I, Is...>::SendAndAwaitInternal(std::unique_ptr<RequestMessage> request,
                                          FutureMessageRef future)
{
    PROFILE_FUNCTION();
    auto typed = std::dynamic_pointer_cast<Future<ResponseRef>>(future);
    if (!typed)
    {
        THROW_EXCEPTION(InvalidArgumentException("Not the future of a service response"));
    }
    if (!typed->IsReady())
    {
        // The task parks on the answer right after.
        const TurnEndingSend parksNext;
        serviceRef->Tell(std::move(request), this->GetHost());
    }
    return this->Await(typed);
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::AddPendingCall(std::uint64_t requestId, FutureRef<ResponseRef> answer,
                                         FutureRef<ResponseRef> callFuture,
                                         std::chrono::milliseconds limit, bool holdsSlot)
{
    if (this->GetLogger().IsEnabled(LogLevel::Trace))
    {
        this->GetLogger().Log(LogLevel::Trace, "Setting up request to ",
                              ProxyBaseInternal::RefText(serviceRef), " reqId=", requestId);
    }
    const Clock::time_point deadline =
        ProxyBaseInternal::DeadlineAfter(Now(), std::min(timeLimit, limit));
    PendingCall call{std::move(answer), std::move(callFuture), deadline, holdsSlot};
    if (spareNodes.empty())
    {
        pendingCalls.insert_or_assign(requestId, std::move(call));
    }
    else
    {
        auto node = std::move(spareNodes.back());
        spareNodes.pop_back();
        node.key() = requestId;
        node.mapped() = std::move(call);
        auto inserted = pendingCalls.insert(std::move(node));
        if (!inserted.inserted)
        {
            // As insert_or_assign: the newer call takes the place of the one under its id.
            inserted.position->second = std::move(inserted.node.mapped());
            KeepSpareNode(std::move(inserted.node));
        }
    }
    ArmTimeoutCheck();
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::KeepSpareNode(typename PendingTable::node_type node)
{
    if (spareNodes.size() >= ProxyBaseInternal::MaxSpareNodes)
    {
        return;
    }
    // What the call held goes now, as erasing the entry would release it.
    node.mapped() = PendingCall{};
    // Never throws: the answered call must still complete, and a node that finds no room only
    // goes back to the allocator.
    try
    {
        spareNodes.push_back(std::move(node));
    }
    catch (const std::bad_alloc&)
    {}
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::ReleaseSlotOf(const PendingCall& call)
{
    if (call.holdsSlot)
    {
        throttler->Release();
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::ArmTimeoutCheck()
{
    if (timeoutCheckArmed || checkInterval == 0)
    {
        return;
    }
    timeoutCheckArmed = true;
    SendTimeoutCheck();
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::SendTimeoutCheck()
{
    auto call = MakeMethodCall(&TimeoutMonitor::CheckTimeout);
    call->SetPriority(this->GetCurrentPriority());
    const auto delay = static_cast<std::int64_t>(
        std::min<std::uint64_t>(checkInterval, std::numeric_limits<std::int64_t>::max()));
    this->SendDelayed(delay, this->GetSelf().lock(),
                      std::make_unique<ExternalQuery<void>>(std::move(call)));
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::OnResponse(std::unique_ptr<ResponseMessage> response)
{
    const Logger& logger = this->GetLogger();
    // Only the service the requests went to may answer them: an answer from anyone else could
    // complete a call, or ask for the end of the process, in the service's name.
    if (!ProxyBaseInternal::IsFromService(*response, serviceRef))
    {
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Response from ",
                       ProxyBaseInternal::RefText(response->GetSender()),
                       " dropped: ", ProxyBaseInternal::RefText(serviceRef),
                       " is the service of this proxy");
        }
        return;
    }
    const auto requestId = static_cast<std::int64_t>(response->GetContent().request_id());
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Received response from ",
                   ProxyBaseInternal::RefText(serviceRef), " reqId=", requestId);
    }
    auto found = pendingCalls.find(static_cast<std::uint64_t>(requestId));
    if (found == pendingCalls.end())
    {
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Response received by ",
                       ProxyBaseInternal::RefText(serviceRef), " with an invalid id ", requestId,
                       ", current id is ", nextRequestId);
        }
        return;
    }
    auto node = pendingCalls.extract(found);
    FutureRef<ResponseRef> answer = std::move(node.mapped().answer);
    const bool holdsSlot = node.mapped().holdsSlot;
    KeepSpareNode(std::move(node));
    // Calls the slot lets out go to the mailbox: the answered call still resumes first.
    if (holdsSlot)
    {
        throttler->Release();
    }
    if (const std::string& failure = response->GetTransportFailure(); !failure.empty())
    {
        // The transport stands in for an answer that cannot come: the connection that carried
        // the call closed, or the answer arrived but could not be read. The request went out, so
        // its outcome is as unknown as that of a call that timed out, and it fails as one: only
        // sooner, which every caller's handling of a time-out already covers.
        const std::string text = ActorName() + ": " + failure;
        answer->SetException(std::make_exception_ptr(ExceptionWrapper<TimeoutException>(
            TimeoutException(text), __PRETTY_FUNCTION__, __FILE__, __LINE__)));
        Deliver(std::move(answer));
        return;
    }
    CompletePromise(std::move(response), std::move(answer));
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::CompletePromise(std::unique_ptr<ResponseMessage> response,
                                          FutureRef<ResponseRef> answer)
{
    const auto& envelope = response->GetContent();
    const std::int32_t type = envelope.has_error() ? envelope.error().type() : 0;
    if (type == TerminateClientType)
    {
        const std::string& reason = envelope.error().message();
        if (this->GetLogger().IsEnabled(LogLevel::Fatal))
        {
            this->GetLogger().Log(LogLevel::Fatal, reason);
        }
        // The hook decides how the process ends; a refused request must not lose the answer.
        try
        {
            TerminateProcessOnce(reason);
        }
        catch (const std::exception& error)
        {
            if (this->GetLogger().IsEnabled(LogLevel::Error))
            {
                this->GetLogger().Log(LogLevel::Error,
                                      "Terminating the process failed: ", error.what());
            }
        }
    }
    if (!IsCompatibleVersion(*response))
    {
        answer->SetException(std::make_exception_ptr(ExceptionWrapper<ClientVersionException>(
            ProxyBaseInternal::VersionExceptionOf(*response), __PRETTY_FUNCTION__, __FILE__,
            __LINE__)));
    }
    else if (IsSuccessType(type))
    {
        answer->SetResult(std::make_unique<ResultMessage<ResponseRef>>(std::move(response)));
    }
    else
    {
        answer->SetException(CreateException(std::move(response)));
    }
    Deliver(std::move(answer));
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::Deliver(FutureRef<ResponseRef> answer)
{
    // Every caller runs on one of the proxy's own tasks: the host resumes the waiting call as
    // soon as that task is done, without a message to itself.
    ActorHostBase* host = this->GetHost();
    if (ResumableActorHostBase* resumable = host == nullptr ? nullptr : host->AsResumableHost())
    {
        resumable->ResumeAfterTask(std::move(answer));
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::CheckTimeout()
{
    const Clock::time_point now = Now();
    std::vector<std::uint64_t> expired;
    for (const auto& [requestId, call] : pendingCalls)
    {
        if (call.deadline <= now)
        {
            expired.push_back(requestId);
        }
    }
    if (!expired.empty())
    {
        const std::string text = ActorName() + ": " + ProxyBaseInternal::TimedOutText;
        // Freed slots let queued calls out: only once every expired call has left the queues,
        // or one of them would go to the service after it failed here.
        std::size_t slotsHeld = 0;
        for (const std::uint64_t requestId : expired)
        {
            auto found = pendingCalls.find(requestId);
            PendingCall call = std::move(found->second);
            pendingCalls.erase(found);
            slotsHeld += call.holdsSlot ? 1 : 0;
            throttler->Fail(call.callFuture.get(), TimeoutException(text));
            call.answer->SetException(std::make_exception_ptr(ExceptionWrapper<TimeoutException>(
                TimeoutException(text), __PRETTY_FUNCTION__, __FILE__, __LINE__)));
            Deliver(std::move(call.answer));
        }
        for (; slotsHeld != 0; --slotsHeld)
        {
            throttler->Release();
        }
    }
    // A check that came from elsewhere while time-outs are off must not start a loop.
    if (!pendingCalls.empty() && checkInterval != 0)
    {
        timeoutCheckArmed = true;
        SendTimeoutCheck();
    }
    else
    {
        timeoutCheckArmed = false;
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::LimitTimeouts(std::chrono::milliseconds limit)
{
    if (limit.count() < 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("The time limit of a call must not be negative"),
                        limit.count());
    }
    const Clock::time_point cap = ProxyBaseInternal::DeadlineAfter(Now(), limit);
    for (auto& [requestId, call] : pendingCalls)
    {
        call.deadline = std::min(call.deadline, cap);
    }
    timeLimit = limit;
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::OnHeartbeatChanged(bool isConnected)
{
    connected = isConnected;
    if (!connected)
    {
        FailAll(TransportException(ProxyBaseInternal::ConnectionLostText));
    }
}

template <typename I, typename... Is>
template <typename E>
void ProxyBase<I, Is...>::FailAll(E error)
{
    throttler->FailAll(error);
    const std::exception_ptr wrapped = std::make_exception_ptr(
        ExceptionWrapper<E>(error, __PRETTY_FUNCTION__, __FILE__, __LINE__));
    PendingTable failing;
    failing.swap(pendingCalls);
    // The queues are empty now: a slot freed here lets nothing out.
    for (auto& [requestId, call] : failing)
    {
        ReleaseSlotOf(call);
        call.answer->SetException(wrapped);
        Deliver(std::move(call.answer));
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::OnStart()
{
    RegisterHeartbeatObserver();
    RegisterSessionTokenObserver();
    if (sessionTokenSource)
    {
        OnSessionTokenChanged(this->AwaitCall(this->GetCurrentPriority(), sessionTokenSource,
                                              &ServerSession::GetSessionToken));
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::OnStop()
{
    DeregisterSessionTokenObserver();
    DeregisterHeartbeatObserver();
    CallableActorBase::StopChildren();
    FailAll(ActorStoppedException());
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::RegisterHeartbeatObserver()
{
    if (heartbeatSource)
    {
        this->AwaitCall(this->GetCurrentPriority(), heartbeatSource,
                        &Heartbeat::RegisterHeartbeatObserver, this->GetSelf().lock());
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::RegisterSessionTokenObserver()
{
    if (sessionTokenSource)
    {
        this->AwaitCall(5, sessionTokenSource,
                        &SessionTokenObservable::RegisterSessionTokenObserver,
                        this->GetSelf().lock());
    }
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::DeregisterSessionTokenObserver()
{
    Deregister(sessionTokenSource, 5, &SessionTokenObservable::DeregisterSessionTokenObserver,
               "Failed to deregister the session token observer: ");
}

template <typename I, typename... Is>
void ProxyBase<I, Is...>::DeregisterHeartbeatObserver()
{
    Deregister(heartbeatSource, this->GetCurrentPriority(), &Heartbeat::DeregisterHeartbeatObserver,
               "Failed to deregister the hearbeat observer: ");
}

template <typename I, typename... Is>
template <typename Method>
void ProxyBase<I, Is...>::Deregister(ActorRef& source, MessagePriority priority, Method method,
                                     const char* failureText)
{
    if (!source)
    {
        return;
    }
    std::string failure;
    try
    {
        this->AwaitCall(priority, source, method, this->GetSelf().lock());
        return;
    }
    catch (const ExceptionWrapperBase& error)
    {
        failure = error.GetWhat();
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    // Logged outside the handlers, and the stop goes on without the source.
    if (this->GetLogger().IsEnabled(LogLevel::Warning))
    {
        this->GetLogger().Log(LogLevel::Warning, failureText, failure);
    }
    source.reset();
}

template <typename I, typename... Is>
std::string ProxyBase<I, Is...>::ActorName() const
{
    ActorHost* host = this->GetHost();
    return host == nullptr ? std::string() : host->GetName();
}
