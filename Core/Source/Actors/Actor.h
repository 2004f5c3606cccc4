#pragma once

#include "Actors/ActorBuilder.h"
#include "Actors/ActorRef.h"
#include "Actors/CancelRecord.h"
#include "Actors/Message.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/TurnEndingSend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class ActorHost;
class ActorHostFactory;
class Logger;

// Base class of every actor: an object whose methods run one message at a time on its host.
// It knows its own reference, its host, its actor system (through the host factory) and its
// children by name, and carries the parent's half of the stop protocol: an actor has stopped
// only when all its children have stopped. Members are touched only by the thread that runs the
// host, so nothing here locks.
class Actor
{
public:
    Actor();
    // Releases the children and the own reference.
    virtual ~Actor();

    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    // Called by the host when the actor starts; does nothing by default.
    virtual void OnStart();

    // Handles an ordinary message; drops it by default.
    virtual void OnReceive(std::unique_ptr<Message> message);

    // Sends a StopMessage of priority 0 to every child; without children, sends an
    // ActorStoppedMessage to the actor itself.
    virtual void StopChildren();

    // Whether ordinary messages reach OnReceive while the actor's stop step (StopChildren) runs.
    // False by default: they are dead letters then. An actor whose stop step waits for work in
    // flight and must still answer what arrives meanwhile says true.
    virtual bool ReceivesWhileStopping() const { return false; }

    // Enters the child. Throws InvalidArgumentException "Child actor '<name>' already exists"
    // when the name is taken; the table then keeps the first child.
    virtual void OnAttachChild(ActorRef child, const std::string& name);

    // Erases the child; when the table becomes empty while the actor is stopping or stopped,
    // sends an ActorStoppedMessage to the actor itself.
    virtual void OnDetachChild(const std::string& name);

    // Creates and starts a child on the actor system's default dispatcher and enters it under
    // the name. Throws InvalidStateException when the actor is not part of an actor system,
    // InvalidArgumentException when the name is taken (the new child then is stopped), and what
    // the builder throws.
    ActorRef CreateChild(const std::string& name, ActorBuilder builder);

    // Resolves an address or a root actor's name through the actor system; empty when unknown
    // or when the actor is not part of an actor system.
    ActorRef FindActor(const std::string& address) const;

    // The host's logger, or the default logger when the actor has no host.
    const Logger& GetLogger() const;

    // Sends the message to the target after the delay, through the actor system.
    // Throws InvalidStateException when the actor is not part of an actor system.
    void SendDelayed(std::int64_t delayMs, ActorRef target, std::unique_ptr<Message> message);

    ActorRefWeak GetSelf() const { return m_self; }
    ActorHost* GetHost() const { return m_host; }
    bool HasChildren() const { return !m_children.empty(); }
    std::size_t GetChildCount() const { return m_children.size(); }
    // The child of that name, or empty.
    ActorRef GetChild(const std::string& name) const;

    // The context of the call being executed: its priority (0 outside calls) and its cancel
    // record (null outside calls). Saved and restored across awaits.
    MessagePriority GetCurrentPriority() const { return m_currentPriority; }
    void SetCurrentPriority(MessagePriority priority) { m_currentPriority = priority; }
    CancelRecord* GetCurrentCancelRecord() const { return m_currentCancelRecord; }
    void SetCurrentCancelRecord(CancelRecord* record) { m_currentCancelRecord = record; }

    // Waits for the future without blocking the thread, and returns its value or rethrows the
    // callee's exception. A future already ready and delivered returns at once.
    // REQUIRES: called on a task of a resumable actor; throws InternalErrorException otherwise,
    // and ActorStoppedException when the actor stopped while waiting. Never await inside a
    // catch block or in a destructor during unwinding (checked in debug and test builds): a
    // clean-up that awaits belongs in ExecuteWithAwaitingCleanup.
    template <typename T>
    T Await(const std::shared_ptr<Future<T>>& future)
    {
        AwaitFuture(future);
        return future->Get();
    }

    // Calls `method` of interface I on the target actor with copies of the arguments at the
    // priority, waits for the reply and returns it (or rethrows the callee's exception). A call
    // that cannot be delivered (the target stopped, or an empty reference) throws
    // ActorStoppedException. Same requirements as Await.
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result
    AwaitCall(MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
    {
        // Outside an actor's task nothing may be built or sent: the call would run unawaited.
        CurrentActorForAwait();
        return AwaitCallOf<typename MethodTraits<Method>::Result>(
            priority, target, MakeMethodCall(method, std::forward<Args>(args)...));
    }

    // Builds the query of a call of `method` of interface I on the target, from this actor: the
    // call message holding copies of the arguments (a const reference parameter is copied now,
    // so later changes by the caller do not reach the callee), at the priority; the promise
    // with its future, which keeps a weak reference to the target; the query, whose sender is
    // this actor and which gives the promise the reply priority. Nothing is sent. An argument
    // that fails to copy throws, and everything built so far is released.
    template <typename Method, typename... Args>
    std::unique_ptr<Query<typename MethodTraits<Method>::Result>>
    MakeCallQuery(MessagePriority priority, const ActorRef& target, Method method,
                  Args&&... args) const
    {
        using R = typename MethodTraits<Method>::Result;
        return MakeQuery<R>(priority, target, MakeMethodCall(method, std::forward<Args>(args)...));
    }

    // Parks the calling task for `delayMs` milliseconds (through the actor system's delayed
    // messages); 0 or less still parks it until a message has passed through the mailbox.
    // REQUIRES: called on a task of this actor, which belongs to an actor system
    // (InvalidStateException otherwise). Throws ActorStoppedException when the actor stopped
    // meanwhile.
    void Sleep(std::int64_t delayMs);

    // AwaitCall by the actor whose task runs on this thread, at the priority of the call it is
    // handling. Same requirements as Await.
    template <typename Method, typename... Args>
    static typename MethodTraits<Method>::Result
    AwaitCallAtCurrentPriority(const ActorRef& target, Method method, Args&&... args)
    {
        Actor& actor = CurrentActorForAwait();
        return actor.AwaitCall(actor.GetCurrentPriority(), target, method,
                               std::forward<Args>(args)...);
    }

private:
    friend class ActorHost;
    friend class ActorHostFactory;

    // The actor of CurrentActor(); throws InternalErrorException outside a resumable actor's
    // task.
    static Actor& CurrentActorForAwait();
    // Parks the current task until the future is delivered, unless it is already.
    static void AwaitFuture(const std::shared_ptr<FutureMessage>& future);
    // Tells the query to the target, naming the sender host (may be null) as the wake-up hint.
    // Without a target the query is destroyed unanswered, which fails its future with
    // ActorStoppedException and sends the promise back to the caller.
    static void SendQuery(const ActorRef& target, std::unique_ptr<QueryMessage> query,
                          ActorHostBase* senderHost);
    // This actor's host as a wake-up hint.
    ActorHostBase* HostAsHint() const;
    // SendQuery with this actor's host as the hint.
    void SendQueryFromHere(const ActorRef& target, std::unique_ptr<QueryMessage> query);
    // The query of a call, sent with `senderHost` as the wake-up hint; its future.
    template <typename Method, typename... Args>
    static FutureRef<typename MethodTraits<Method>::Result>
    SendCallAsync(Actor& caller, ActorHostBase* senderHost, MessagePriority priority,
                  const ActorRef& target, Method method, Args&&... args)
    {
        using R = typename MethodTraits<Method>::Result;
        std::unique_ptr<MethodCallBase> call = MakeMethodCall(method, std::forward<Args>(args)...);
        return std::static_pointer_cast<Future<R>>(SendCallQuery(
            target, caller.MakeQueryMessage<R>(priority, target, std::move(call)), senderHost));
    }
    // The halves of the calls above that depend only on the result type, compiled once for
    // each rather than for every method and argument list a call site names. The query is held
    // by its base pointer from the start and sent by the non-template members below: a
    // unique_ptr of its own type, and its conversion to the base, cost every result type a nest
    // of constraint checks.
    template <typename R>
    std::unique_ptr<QueryMessage> MakeQueryMessage(MessagePriority priority, const ActorRef& target,
                                                   std::unique_ptr<MethodCallBase> call) const
    {
        call->SetPriority(priority);
        return Query<R>::Make(m_self, std::move(call), target);
    }
    template <typename R>
    R AwaitCallOf(MessagePriority priority, const ActorRef& target,
                  std::unique_ptr<MethodCallBase> call)
    {
        const std::shared_ptr<FutureMessage> future =
            SendCallQueryAndAwait(target, MakeQueryMessage<R>(priority, target, std::move(call)));
        return static_cast<Future<R>&>(*future).Get();
    }
    // Tells the query to the target, naming `senderHost` as the wake-up hint; returns the
    // query's future. Without a target the query is destroyed unanswered (SendQuery).
    static std::shared_ptr<FutureMessage> SendCallQuery(const ActorRef& target,
                                                        std::unique_ptr<QueryMessage> query,
                                                        ActorHostBase* senderHost);
    // SendCallQuery from this actor's host as the send that ends the turn, then parks the task
    // until the future is delivered (AwaitFuture); returns the future.
    std::shared_ptr<FutureMessage> SendCallQueryAndAwait(const ActorRef& target,
                                                         std::unique_ptr<QueryMessage> query);
    template <typename R>
    std::unique_ptr<Query<R>> MakeQuery(MessagePriority priority, const ActorRef& target,
                                        std::unique_ptr<MethodCallBase> call) const
    {
        call->SetPriority(priority);
        auto promise = std::make_unique<Promise<R>>(target);
        return std::make_unique<Query<R>>(m_self, std::move(call), std::move(promise));
    }
    template <typename Method, typename... Args>
    friend FutureRef<typename MethodTraits<Method>::Result>
    CallMethodAsync(Actor& caller, MessagePriority priority, const ActorRef& target, Method method,
                    Args&&... args);
    template <typename Method, typename... Args>
    friend FutureRef<typename MethodTraits<Method>::Result>
    CallMethodAsyncBeforeAwait(Actor& caller, MessagePriority priority, const ActorRef& target,
                               Method method, Args&&... args);

    ActorRefWeak m_self;
    ActorHost* m_host = nullptr;
    ActorHostFactory* m_systemLink = nullptr;
    std::unordered_map<std::string, ActorRef> m_children;
    MessagePriority m_currentPriority = 0;
    CancelRecord* m_currentCancelRecord = nullptr;
};

// Sends a call of `method` of interface I on the target from the caller, with copies of the
// arguments at the priority, and returns its future without waiting. The caller later awaits it
// (Actor::Await), or reads it with Future::Get once its promise has passed through the caller's
// mailbox; the future may also be dropped, and the call still runs. A call that cannot be
// delivered (the target stopped, or an empty reference) completes the future with
// ActorStoppedException. Throws what building the call throws, and then sends nothing.
template <typename Method, typename... Args>
FutureRef<typename MethodTraits<Method>::Result>
CallMethodAsync(Actor& caller, MessagePriority priority, const ActorRef& target, Method method,
                Args&&... args)
{
    return Actor::SendCallAsync(caller, nullptr, priority, target, method,
                                std::forward<Args>(args)...);
}

// CallMethodAsync for a caller whose task awaits right after its sends, with no message of its
// own run in between. The callee is then served like a message between actors: this thread,
// free once the task parks, takes it after its batch unless an idle thread is woken for it,
// and none is when one is on its way already. Same contract as CallMethodAsync.
// REQUIRES: `caller` is the actor whose task runs on this thread.
template <typename Method, typename... Args>
FutureRef<typename MethodTraits<Method>::Result>
CallMethodAsyncBeforeAwait(Actor& caller, MessagePriority priority, const ActorRef& target,
                           Method method, Args&&... args)
{
    return Actor::SendCallAsync(caller, caller.HostAsHint(), priority, target, method,
                                std::forward<Args>(args)...);
}
