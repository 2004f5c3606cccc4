#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CancelRecord.h"
#include "Actors/CommonResultTypes.h"
#include "Actors/Message.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"

#include <exception>
#include <memory>

// A message that carries a call and waits for its outcome.
class QueryBase : public Message
{
public:
    // The call, still owned by the query; null after TakeCall.
    virtual MethodCallBase* GetCall() = 0;
    virtual std::unique_ptr<MethodCallBase> TakeCall() = 0;
    // Stores the call's result and sends the promise to the caller.
    virtual void SetResult(std::unique_ptr<Message> result) = 0;
    // Stores the call's failure and sends the promise to the caller.
    virtual void SetException(std::exception_ptr error) = 0;
    // True when the query has a sender and it is the referenced actor.
    virtual bool IsSentBy(const ActorRefWeak& actor) const = 0;
    virtual void SetCancelRecord(CancelRecord* record) = 0;

    QueryBase* AsQuery() final { return this; }
};

// Who sent a message.
class Sender
{
public:
    virtual ~Sender() = default;
    virtual ActorRef GetSender() const = 0;
};

// A query from an actor: the caller's reference, the call and the promise of its outcome. The
// callee sets the outcome once; the promise then travels to the caller (when it still exists).
class QueryMessage : public QueryBase, public Sender
{
public:
    // Locks the sender (empty when it no longer exists); when there is a call, gives the promise
    // the reply priority of the call's priority and the future the call's priority itself.
    QueryMessage(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
                 std::unique_ptr<PromiseMessage> promise);
    // A query destroyed unanswered (its message lost, its target gone) fails its future with
    // ActorStoppedException and sends the promise to the caller, so that a caller parked on it
    // resumes instead of waiting for ever. Skipped when the caller has stopped and waits for
    // nothing, as then its actor system may be gone already.
    ~QueryMessage() override;

    MessagePriority GetPriority() const override { return m_call ? m_call->GetPriority() : 0; }

    MethodCallBase* GetCall() override { return m_call.get(); }
    std::unique_ptr<MethodCallBase> TakeCall() override { return std::move(m_call); }
    void SetResult(std::unique_ptr<Message> result) override;
    void SetException(std::exception_ptr error) override;
    bool IsSentBy(const ActorRefWeak& actor) const override;
    void SetCancelRecord(CancelRecord* record) override;

    ActorRef GetSender() const override;
    const std::shared_ptr<FutureMessage>& GetFuture() const { return m_future; }

    // For a query that waits unsent in a queue of its own sender (a throttler): there a strong
    // reference would keep the sender alive through itself. HoldSenderWeakly drops it and keeps
    // a weak one; HoldSenderStrongly takes it back (empty when the sender is gone) before the
    // query is sent or failed. A query destroyed while held weakly tells nobody.
    void HoldSenderWeakly();
    void HoldSenderStrongly();

private:
    void Answer();
    bool CallerMayWait() const;

    ActorRef m_sender;
    ActorRefWeak m_weakSender; // while held weakly
    std::unique_ptr<MethodCallBase> m_call;
    std::unique_ptr<PromiseMessage> m_promise;
    std::shared_ptr<FutureMessage> m_future;
};

// A query for a call returning T.
template <typename T>
class Query : public QueryMessage
{
public:
    Query(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
          std::unique_ptr<Promise<T>> promise);
    ~Query() override;

    void SetResult(std::unique_ptr<Message> result) override;

    // The future the caller reads the outcome from; null for a query built without a promise.
    FutureRef<T> GetTypedFuture() const { return std::static_pointer_cast<Future<T>>(GetFuture()); }

    // The query of the call from the sender with a new promise for the callee (the promise made
    // first, as the constructor takes it), held by the base pointer that senders pass on: a
    // unique_ptr of the query's or the promise's own type, and its conversion to the base, cost
    // every result type a nest of constraint checks in every source that makes a call.
    static std::unique_ptr<QueryMessage>
    Make(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call, const ActorRef& callee);

private:
    // `promise` is a Promise<T> (Make).
    Query(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
          std::unique_ptr<PromiseMessage> promise);
};

template <typename T>
Query<T>::Query(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
                std::unique_ptr<Promise<T>> promise)
    : QueryMessage(sender, std::move(call), std::move(promise))
{}

template <typename T>
Query<T>::Query(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
                std::unique_ptr<PromiseMessage> promise)
    : QueryMessage(sender, std::move(call), std::move(promise))
{}

template <typename T>
std::unique_ptr<QueryMessage> Query<T>::Make(const ActorRefWeak& sender,
                                             std::unique_ptr<MethodCallBase> call,
                                             const ActorRef& callee)
{
    std::unique_ptr<PromiseMessage> promise(new Promise<T>(callee));
    return std::unique_ptr<QueryMessage>(new Query(sender, std::move(call), std::move(promise)));
}

template <typename T>
Query<T>::~Query() = default;

template <typename T>
void Query<T>::SetResult(std::unique_ptr<Message> result)
{
    QueryMessage::SetResult(std::move(result));
}

#define ZT_DECLARE_QUERY(T) extern template class Query<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DECLARE_QUERY)
#undef ZT_DECLARE_QUERY
extern template class Query<void>;

// std::current_exception(), or a plain std::exception when no exception is being handled.
std::exception_ptr CaptureCurrentException();
