#pragma once

#include "Actors/ActorBuilder.h"
#include "Actors/ActorRef.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ActorHost;
class ActorSystem;
class Dispatcher;

// Turns an actor builder into a running, referenced actor of one actor system. Thread-safe: a
// creation touches only the new host, actor and reference.
class ActorHostFactory
{
public:
    explicit ActorHostFactory(ActorSystem* system)
        : m_system(system)
    {}
    virtual ~ActorHostFactory() = default;

    // Runs the builder and makes the host class that fits the actor's type. Throws what the
    // builder or the host throws, and InvalidArgumentException when the builder returns null.
    virtual std::shared_ptr<ActorHost> CreateHost(ActorBuilder builder, Dispatcher* dispatcher,
                                                  const std::string& name, ActorRefWeak parent);

    // Creates the actor, links it to this factory and sends it a StartMessage. `parent` is empty
    // for a root actor. A failure is logged at warning level ("Create actor <name> failed: ...")
    // and rethrown; nothing is started then.
    ActorRef CreateActor(ActorBuilder builder, Dispatcher* dispatcher, const std::string& name,
                         ActorRefWeak parent);

    ActorSystem* GetActorSystem() const { return m_system; }

    // Detaches every host still alive from its dispatcher: later messages are dead letters.
    // Returns once no thread uses a dispatcher through a host. Thread-safe.
    void DetachDispatchers();
    // Unlinks every host still alive from the actor system and destroys its actor, which breaks
    // the cycles of actors keeping each other's references. REQUIRES: DetachDispatchers, and
    // the dispatchers' threads have ended.
    void DetachSystem();

private:
    void Register(const std::shared_ptr<ActorHost>& host);
    std::vector<std::shared_ptr<ActorHost>> LiveHosts();

    ActorSystem* m_system;
    std::mutex m_hostsLock;
    std::vector<std::weak_ptr<ActorHost>> m_hosts;
    std::size_t m_pruneAt = 64;
};
