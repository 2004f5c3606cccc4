#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CommonResultTypes.h"
#include "Actors/FutureMessage.h"
#include "Actors/Message.h"
#include "Actors/MessageBlocks.h"
#include "Actors/ResultMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <memory>
#include <stdexcept>

// The typed future of a call returning T.
template <typename T>
class Future : public FutureMessage
{
public:
    using FutureMessage::FutureMessage;
    ~Future() override;

    // The call's value (handed over once), or the callee's exception rethrown. Throws
    // std::runtime_error "Future<T>::Get called before the future is ready." unless the future is
    // ready and delivered; the error names this instance of Get as its throw site.
    T Get();
};

template <typename T>
Future<T>::~Future() = default;

template <typename T>
T Future<T>::Get()
{
    if (!IsReady() || !IsDelivered())
    {
        THROW_EXCEPTION(std::runtime_error("Future<T>::Get called before the future is ready."));
    }
    std::unique_ptr<Message> result = RetrieveResult();
    return static_cast<ResultMessage<T>&>(*result).TakeValue();
}

template <>
class Future<void> : public FutureMessage
{
public:
    using FutureMessage::FutureMessage;
    ~Future() override;

    void Get();
};

template <typename T>
using FutureRef = std::shared_ptr<Future<T>>;

// A new future of a call returning T whose callee is `callee`, in a kept block (MessageBlocks):
// what a Promise makes, for a caller that completes and delivers the future itself.
template <typename T>
FutureRef<T> MakeFuture(ActorRefWeak callee = {})
{
    return std::allocate_shared<Future<T>>(MessageBlockAllocator<Future<T>>(), std::move(callee));
}

// Carries a future back to the host that awaits it (ResumableActorHostBase::ResumeOnPromise).
class PromiseMessage : public Message
{
public:
    explicit PromiseMessage(std::shared_ptr<FutureMessage> future, MessagePriority priority = 0)
        : m_priority(priority)
        , m_future(std::move(future))
    {}

    // Routes to the resumable part of the host; a host without one drops the promise.
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self) override;
    MessagePriority GetPriority() const override { return m_priority; }
    void SetPriority(MessagePriority priority) { m_priority = priority; }

    const std::shared_ptr<FutureMessage>& GetFuture() const { return m_future; }

private:
    MessagePriority m_priority;
    std::shared_ptr<FutureMessage> m_future;
};

// The promise of a call returning T, made together with its future for the callee.
template <typename T>
class Promise : public PromiseMessage
{
public:
    explicit Promise(ActorRefWeak callee = {});
    ~Promise() override;

    FutureRef<T> GetTypedFuture() const { return std::static_pointer_cast<Future<T>>(GetFuture()); }
};

template <typename T>
Promise<T>::Promise(ActorRefWeak callee)
    : PromiseMessage(MakeFuture<T>(std::move(callee)))
{}

template <typename T>
Promise<T>::~Promise() = default;

#define ZT_DECLARE_PROMISE(T)                                                                      \
    extern template class Future<T>;                                                               \
    extern template class Promise<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DECLARE_PROMISE)
#undef ZT_DECLARE_PROMISE
extern template class Promise<void>;

// The priority at which the reply to a call of `priority` travels: one step above the call on
// the scale -5 < 0 < 5 < 10 (-5 gives 0, 5 and 10 give 10, anything else 5).
MessagePriority ReplyPriority(MessagePriority priority) noexcept;
