#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorHostBase.h"
#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"

#include <atomic>
#include <memory>
#include <string>

class ActorHostFactory;
class Profiler;

// Runs one actor: owns the actor and its mailbox, keeps its lifecycle state, accepts its messages
// from any thread and, whenever its dispatcher gives it a turn, hands each message to the right
// operation. This host runs every message directly on the dispatcher's thread.
//
// Lifecycle: INITIAL -> (start) STARTING -> RUNNING -> (stop) STOPPING -> STOPPED; a failed start
// ends in STOPPED and a STOPPED actor may be started again. Ordinary messages run only while
// STARTING or RUNNING; at other times they become dead letters of the actor system.
//
// A host may outlive its actor system (a reference kept past the system's end): the system
// detaches it from its dispatcher before destroying the dispatchers, and a message told to a
// detached host is a dead letter at once (a waiting caller hears ActorStoppedException). Once
// the dispatchers are gone the system destroys the actor itself, so GetActor must not be used
// after the system's stop.
class ActorHost : public std::enable_shared_from_this<ActorHost>, public ActorHostBase
{
public:
    // Takes the actor over and makes it point back to this host. `name` is the actor's full
    // name; the logger is named after its last "/"-separated segment.
    ActorHost(std::unique_ptr<Actor> actor, Dispatcher* dispatcher, std::string name,
              ActorRefWeak parent);
    ~ActorHost() override;

    ActorHost(const ActorHost&) = delete;
    ActorHost& operator=(const ActorHost&) = delete;

    // Runs the message's Dispatch. No exception leaves: an InternalErrorException is logged at
    // error level and every failure at debug level on the default logger.
    void Invoke(std::unique_ptr<Message> message) override;
    Mailbox& GetMailbox() override { return *m_mailbox; }

    void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) override;
    void Post(std::unique_ptr<Message> message) override;

    std::string GetName() const override { return m_name; }
    ActorState GetState() const override { return m_state.load(std::memory_order_relaxed); }

    void StartActor(std::unique_ptr<Message> message) override;
    void StopActor(std::unique_ptr<Message> message) override;
    void OnActorStopped(std::unique_ptr<Message> message) override;
    void OnChildStopped(std::unique_ptr<Message> message) override;
    void ProcessMessage(std::unique_ptr<Message> message) override;

    // Does nothing for a host whose start cannot be parked.
    virtual void AwaitRunningState();

    const Logger& GetLogger() const override { return m_logger; }
    // Null once the host is detached from its dispatcher.
    Dispatcher* GetDispatcher() const override
    {
        return m_dispatcher.load(std::memory_order_acquire);
    }
    ActorSystem* GetActorSystem() const override;

    // Completes a stop once the actor has no children left: tells the parent, or, for a root
    // actor, leaves the actor system's table of root actors.
    virtual void NotifyStopped(std::unique_ptr<Message> message);

    Actor& GetActor() { return *m_actor; }
    // The profiler of the actor's messages: the last name segment followed by "  OnReceive".
    Profiler* GetProfileEntry() const { return m_profileEntry; }
    ActorRefWeak GetSelf() const { return m_self; }

    // The last "/"-separated segment of a name (the whole name when it has none).
    static std::string ShortName(const std::string& name);

protected:
    virtual void DoStartActor();
    virtual void DoStopActor();
    void SetState(ActorState state) { m_state.store(state, std::memory_order_relaxed); }

private:
    friend class ActorHostFactory;
    class DispatcherUse;

    // Thread-safe. Makes later messages dead letters and returns once no thread uses the
    // dispatcher through this host any more, after which the dispatcher may be destroyed.
    void DetachDispatcher();
    // Forgets the actor system, makes the messages left in the mailbox dead letters and destroys
    // the actor. REQUIRES: detached from the dispatcher, no thread runs the host.
    void DetachSystem();
    void DeadLetter(std::unique_ptr<Message> message);

    std::unique_ptr<Actor> m_actor;
    std::unique_ptr<Mailbox> m_mailbox;
    std::atomic<Dispatcher*> m_dispatcher;
    std::atomic<int> m_dispatcherUsers{0}; // threads between reading m_dispatcher and done
    ActorRefWeak m_self;
    std::atomic<ActorHostFactory*> m_factory{nullptr};
    ActorRefWeak m_parent;
    std::string m_name;
    Profiler* m_profileEntry;
    Logger m_logger;
    std::atomic<ActorState> m_state{ActorState::Initial};
};
