#pragma once

#include "Actors/ActorBuilder.h"
#include "Actors/ActorRef.h"
#include "Actors/Message.h"
#include "Common/Log/Logger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ActorHostFactory;
class Dispatcher;
class ThreadPool;
class Transport;

// Owns every actor of the process: creates root actors by name, keeps the tables of root actors
// and of transports, resolves addresses, sends delayed messages, turns messages that reach a
// stopped actor into dead letters, and stops everything in order within a time limit, ending the
// process when an actor does not stop in time. Deleting the system stops it.
//
// Thread-safe: any thread may create, resolve, stop actors and send delayed messages. Neither
// table lock is held while an actor is created or a transport started.
class ActorSystem : public Logger
{
public:
    using Clock = std::chrono::steady_clock;

    // Takes the default dispatcher, starts the one-thread pool of delayed messages and creates the
    // "WorkerPool" actor.
    explicit ActorSystem(std::unique_ptr<Dispatcher> defaultDispatcher);
    // Stop(300).
    virtual ~ActorSystem();

    ActorSystem(const ActorSystem&) = delete;
    ActorSystem& operator=(const ActorSystem&) = delete;

    Dispatcher* GetDefaultDispatcher() const;

    // The "WorkerPool" actor, to which CallAsync sends its functions; empty once stopped.
    const ActorRef& GetWorkerPool() const { return m_workerPool; }

    // Creates and starts a root actor on the dispatcher; an empty name is replaced by the next
    // number ("1", "2", ...). Throws InvalidArgumentException "Actor '<name>' already exists in
    // the actor system." when the name is taken (a racing loser is stopped again), and what the
    // creation throws.
    ActorRef CreateActorOf(Dispatcher* dispatcher, const std::string& name, ActorBuilder builder);

    // Resolves an address with a host part through the transport of its scheme, and a bare name
    // (with or without one leading "/") through the root actors. Empty when nothing matches.
    // Throws the URI parser's exception for text it rejects.
    virtual ActorRef GetActor(const std::string& address);

    // Stores the transport under its scheme, replacing an earlier one, then starts it.
    void RegisterTransport(std::shared_ptr<Transport> transport);

    // Sends the actor a StopMessage and, for a root actor, waits until it has left the table of
    // root actors; terminates the process (Terminate) when that takes longer than the time-out.
    // An empty reference returns at once.
    void StopActor(const ActorRef& actor, std::uint64_t timeoutSeconds);
    void StopActor(const ActorRef& actor, MessagePriority priority, std::uint64_t timeoutSeconds);

    // Closes the delayed messages (those not yet sent become dead letters, and so do later
    // ones), stops the transports and every root actor, waits for the root actors to leave
    // (Terminate after the time-out), then destroys the dispatchers.
    // Runs once; later calls return at once.
    void Stop(std::uint64_t timeoutSeconds);

    // Ends the process: writes "Forcefully terminating the process!" (with " Reason: " and the
    // reason when there is one) to standard error and the log, then, after 3 seconds, flushes
    // the log and ends the process with status 1 without running exit handlers or static
    // destructors (actors that hung still run), through the process-termination hook. Returns only
    // when a replaced termination handler keeps the process alive; the stop then goes on without
    // the actors that hung.
    virtual void Terminate(const std::string& reason);

    // Handles a message that an actor can no longer run.
    void ProcessDeadLetter(ActorRefWeak target, std::unique_ptr<Message> message);

    // Fails a call that will never run with ActorStoppedException, so that its caller does not
    // wait for ever; other messages are left alone. Needs no actor system.
    static void FailWaitingCaller(Message& message);

    // Sends the message to the target after the delay (at once for 0 or less, on the calling
    // thread). Messages still pending when the system stops, and those sent with a delay
    // afterwards, become dead letters: a waiting caller hears ActorStoppedException.
    virtual void SendDelayed(std::int64_t delayMs, ActorRef target,
                             std::unique_ptr<Message> message);

    // Called by the host of a root actor that has finished stopping: removes the actor from the
    // table of root actors (unless the name has meanwhile passed to another actor) and wakes the
    // stop waits.
    void OnRootActorStopped(const std::string& name, const ActorRefWeak& actor);

protected:
    // Hands every delayed message not yet sent to ProcessDeadLetter and makes later ones dead
    // letters at once. Called once, first thing in Stop.
    virtual void CloseDelayedMessages();

    // Waits until `done` holds or the deadline passes; returns done(). The default sleeps on
    // the actor-gone condition. REQUIRES: `lock` holds the actor lock exactly once.
    virtual bool WaitForActors(std::unique_lock<std::recursive_mutex>& lock,
                               Clock::time_point deadline, const std::function<bool()>& done);

private:
    void Init();
    bool HasRootActor(const std::string& name);
    static Clock::time_point DeadlineAfter(std::uint64_t timeoutSeconds);

    std::recursive_mutex m_transportLock;
    std::recursive_mutex m_actorLock;
    std::unordered_map<std::string, std::shared_ptr<Transport>> m_transports;
    std::unordered_map<std::string, ActorRef> m_actors;
    std::unique_ptr<ActorHostFactory> m_hostFactory;
    std::list<std::unique_ptr<Dispatcher>> m_dispatchers;
    std::atomic<std::int32_t> m_nameCounter{0};
    ActorRef m_workerPool;
    std::unique_ptr<ThreadPool> m_systemPool;
    std::condition_variable_any m_actorGone;
    std::atomic<bool> m_stopped{false};
};
