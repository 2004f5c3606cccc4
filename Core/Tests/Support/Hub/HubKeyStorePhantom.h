#pragma once

// A phantom client of the stand-in hub: a real client metadata store of one node (adapter, index,
// procedures, client synchroniser, client version stage) over a memory key store, hosted by an
// actor of the hub's system and linked to the hub's store. Each Write commits and then runs a
// synchronisation pass, so the hub holds the value when Write returns; a client of the hub that
// writes the same key meets it as another node's change.
//
//     HubKeyStorePhantom& phantom = hub.KeyStore().Phantom(9);
//     phantom.Write("k", "theirs");

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

class KeyStore;
class StandInHub;

namespace HubTest {

class HubKeyStorePhantom
{
public:
    // Starts the store's actor on the system and opens the store (which reads the hub's times).
    HubKeyStorePhantom(ActorSystem& system, const StandInHub& hub, std::uint32_t node);
    ~HubKeyStorePhantom();

    HubKeyStorePhantom(const HubKeyStorePhantom&) = delete;
    HubKeyStorePhantom& operator=(const HubKeyStorePhantom&) = delete;

    // Puts the text key and value (file-system data) and pushes them. Blocks until the pass has
    // ended; throws what the commit or the pass threw. Not on an actor of the hub's system.
    void Write(const std::string& key, const std::string& value);

    // The value of the text key in the phantom's own store; empty when it has none.
    std::string Read(const std::string& key);

    const ActorRef& Actor() const { return m_actor; }

private:
    ActorSystem& m_system;
    std::shared_ptr<KeyStore> m_keyStore;
    std::unique_ptr<AwaitableSyncStoreAdapter> m_link;
    ActorRef m_actor;
};

// Waits for the future; on a TestActorSystem runs the actors until idle first, since nothing else
// would. Throws std::runtime_error when no answer came within 60 s.
template <typename T>
T AwaitFromOutside(ActorSystem& system, std::future<T> future)
{
    if (auto* test = dynamic_cast<TestActorSystem*>(&system))
    {
        test->RunUntilIdle();
    }
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        throw std::runtime_error("the stand-in hub's store did not answer within 60 s");
    }
    return future.get();
}

} // namespace HubTest
