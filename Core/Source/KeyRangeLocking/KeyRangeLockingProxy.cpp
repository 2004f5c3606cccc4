#include "KeyRangeLocking/KeyRangeLockingProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyRangeLocking/KeyRangeLocking.pb.h"
#include "KeyRangeLocking/KeyRangeLockingMessages.h"

#include <limits>
#include <string>
#include <utility>

namespace KeyRangeLocking {

namespace {

// Seconds as milliseconds, saturating, so that a huge count cannot wrap into a short one.
std::chrono::milliseconds SecondsToMilliseconds(std::int64_t seconds)
{
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds > Largest)
    {
        return std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max());
    }
    if (seconds < -Largest)
    {
        return std::chrono::milliseconds(std::numeric_limits<std::int64_t>::min());
    }
    return std::chrono::milliseconds(seconds * 1000);
}

void SetOwner(::LockOwner& message, const LockOwner& owner)
{
    message.set_node_id(owner.nodeId);
    message.set_lock_id(owner.lockId);
}

std::string BytesOf(const Tuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

KeyRangeLockingRequestMsg& Payload(RequestMessage& request, KeyRangeLockingRequestType type)
{
    KeyRangeLockingRequestMsg& payload =
        *request.GetContent().MutableExtension(key_range_locking_request);
    payload.set_type(type);
    return payload;
}

const KeyRangeLockingResponseMsg& Payload(const ResponseMessage& response)
{
    // An absent extension reads as the default instance: no lock answer, no listing.
    return response.GetContent().GetExtension(key_range_locking_response);
}

} // namespace

KeyRangeLockingProxy::KeyRangeLockingProxy(const ActorRef& service, const ActorRef& session)
    : ProxyBase(service, session, session, CheckInterval, ProxyUnthrottled::maxInFlight,
                ProxyUnthrottled::rate, ProxyUnthrottled::burst, ProxyUnthrottled::queueCredit)
{
    // The hub's answers must parse into their typed payload, or every lock would read refused.
    RegisterKeyRangeLockingMessages();
}

LockResult KeyRangeLockingProxy::Lock(const LockParams& params)
{
    if (!IsConnected())
    {
        THROW_EXCEPTION(TransportException("Transport failure."));
    }
    if (params.waitTime == 0)
    {
        return LockOnce(params);
    }
    // The actor's steady clock: a step of the wall clock must neither stretch the wait into
    // hours nor cut it short.
    const Clock::time_point deadline =
        ProxyBaseInternal::DeadlineAfter(Now(), SecondsToMilliseconds(params.waitTime));
    if (stopping)
    {
        return LockResult{};
    }
    const std::chrono::milliseconds pause(RetryPauseMs);
    while (true)
    {
        LockResult result = LockOnce(params);
        if (result.acquired || deadline < Now() + pause)
        {
            return result;
        }
        try
        {
            Sleep(RetryPauseMs);
        }
        catch (const ActorStoppedException&)
        {
            // The stop wakes the pause early: the caller hears the refusal it already has.
            if (!stopping)
            {
                throw;
            }
        }
        if (stopping)
        {
            return result;
        }
    }
}

LockResult KeyRangeLockingProxy::LockOnce(const LockParams& params)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    // The sub-message is present even without ranges.
    LockMsg& lock = *Payload(*request, LOCK).mutable_lock();
    for (const LockRangeParams& range : params.ranges)
    {
        // A code outside the wire's table would reach the hub as a type it cannot read.
        if (range.type > LockType::Exclusive)
        {
            THROW_EXCEPTION(InvalidArgumentException("Unknown lock type"),
                            static_cast<unsigned>(range.type));
        }
        ::LockRange& message = *lock.add_ranges();
        SetOwner(*message.mutable_owner(), range.owner);
        message.set_lock_type(static_cast<LockTypeCode>(static_cast<int>(range.type) + 1));
        message.set_begin(BytesOf(range.range.begin));
        message.set_end(BytesOf(range.range.end));
        message.set_retention_time(range.retentionTime);
    }
    const std::chrono::milliseconds limit =
        params.requestTimeout == 0 ? CallTimeLimit : SecondsToMilliseconds(params.requestTimeout);
    const std::unique_ptr<ResponseMessage> response = DoSend(std::move(request), limit, true);
    return LockResult{Payload(*response).lock().acquired()};
}

void KeyRangeLockingProxy::Unlock(NodeId nodeId)
{
    if (!IsConnected())
    {
        return;
    }
    std::unique_ptr<RequestMessage> request = CreateRequest();
    Payload(*request, UNLOCK).mutable_unlock()->set_node_id(nodeId);
    DoSend(std::move(request), CallTimeLimit, false);
}

void KeyRangeLockingProxy::Unlock(const LockOwner& owner)
{
    if (!IsConnected())
    {
        return;
    }
    std::unique_ptr<RequestMessage> request = CreateRequest();
    SetOwner(*Payload(*request, UNLOCK).mutable_unlock()->mutable_owner(), owner);
    DoSend(std::move(request), CallTimeLimit, false);
}

void KeyRangeLockingProxy::Unlock(const std::vector<UnlockRangeParams>& ranges)
{
    if (!IsConnected())
    {
        return;
    }
    std::unique_ptr<RequestMessage> request = CreateRequest();
    UnlockMsg& unlock = *Payload(*request, UNLOCK).mutable_unlock();
    for (const UnlockRangeParams& range : ranges)
    {
        UnlockRange& message = *unlock.add_ranges();
        SetOwner(*message.mutable_owner(), range.owner);
        message.set_begin(BytesOf(range.range.begin));
        message.set_end(BytesOf(range.range.end));
    }
    DoSend(std::move(request), CallTimeLimit, false);
}

std::vector<LockRangeParams> KeyRangeLockingProxy::ListLockedRanges()
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    Payload(*request, LIST_LOCKED_RANGES);
    const std::unique_ptr<ResponseMessage> response =
        DoSend(std::move(request), CallTimeLimit, true);
    const ListResponseMsg& listing = Payload(*response).list();
    std::vector<LockRangeParams> ranges;
    ranges.reserve(static_cast<std::size_t>(listing.ranges_size()));
    for (const ::LockRange& message : listing.ranges())
    {
        LockRangeParams& range = ranges.emplace_back();
        range.owner = LockOwner{message.owner().node_id(), message.owner().lock_id()};
        // An absent lock type reads as NIL, which is Nil.
        range.type = static_cast<LockType>(static_cast<int>(message.lock_type()) - 1);
        range.range = TupleRange(ConstTuple(message.begin().data(), message.begin().size()),
                                 ConstTuple(message.end().data(), message.end().size()));
        range.retentionTime = ListedRetentionTime;
    }
    return ranges;
}

void KeyRangeLockingProxy::RenewLock(NodeId nodeId)
{
    if (!IsConnected())
    {
        return;
    }
    std::unique_ptr<RequestMessage> request = CreateRequest();
    Payload(*request, RENEW_LOCK).mutable_renew()->set_node_id(nodeId);
    // Awaited: the hub's refusal is how the node learns that its locks are gone.
    DoSend(std::move(request), CallTimeLimit, true);
}

void KeyRangeLockingProxy::OnStop()
{
    stopping = true;
    ProxyBase::OnStop();
}

std::unique_ptr<ResponseMessage>
KeyRangeLockingProxy::DoSend(std::unique_ptr<RequestMessage> request,
                             std::chrono::milliseconds limit, bool awaitAnswer)
{
    if (awaitAnswer)
    {
        return SendAndAwait(std::move(request), limit);
    }
    StartAwaitedCall(std::move(request), limit);
    return nullptr;
}

FutureRef<std::unique_ptr<ResponseMessage>>
KeyRangeLockingProxy::StartAwaitedCall(std::unique_ptr<RequestMessage> request,
                                       std::chrono::milliseconds limit)
{
    // The request already carries the served call's priority (CreateRequest). The time-out
    // check that Send may arm is the proxy's own business and goes at 0, so that a caller's
    // priority never lifts the proxy's timer above other callers' work.
    const MessagePriority served = GetCurrentPriority();
    SetCurrentPriority(0);
    FutureRef<std::unique_ptr<ResponseMessage>> answer;
    try
    {
        answer = Send(std::move(request), limit);
    }
    catch (...)
    {
        SetCurrentPriority(served);
        throw;
    }
    SetCurrentPriority(served);
    return answer;
}

} // namespace KeyRangeLocking
