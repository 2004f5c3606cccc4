#pragma once

// A client metadata store of one node for the stand-in hub's tests: the client chain of the
// synchronisation (adapter, index, procedures, client synchroniser, client version stage, partial
// values) over a memory key store, hosted by an actor that also runs its synchronisation passes,
// and linked to a hub through the link it is given: the hub's own store for a phantom client
// (HubKeyStore::Phantom), or a proxy of "KeyStoreService" for a client across the wire. Calls
// block the calling thread, which must be outside the actor system.
//
//     HubKeyStoreClient& phantom = hub.KeyStore().Phantom(9);
//     phantom.Write("k", "theirs");    // committed and pushed

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/ClientSynchronizerParams.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class KeyStore;

namespace HubTest {

class HubKeyStoreClient
{
public:
    // Starts the store's actor "<name>" on the system; the store opens on it (reading the hub's
    // times through the link).
    HubKeyStoreClient(ActorSystem& system, std::unique_ptr<AwaitableSyncStoreAdapter> link,
                      std::uint32_t node, const std::string& name,
                      ClientSynchronizerParams params = {});
    ~HubKeyStoreClient();

    HubKeyStoreClient(const HubKeyStoreClient&) = delete;
    HubKeyStoreClient& operator=(const HubKeyStoreClient&) = delete;

    // Commits the text key and value (file-system data). Throws what the commit threw.
    void Put(const std::string& key, const std::string& value);
    // Deletes the text key, then Synchronize: the hub holds the tombstone when it returns.
    void Remove(const std::string& key);
    // Runs one synchronisation pass (pull, then push); throws what the pass threw.
    void Synchronize();
    // Put, then Synchronize: the hub holds the value when it returns.
    void Write(const std::string& key, const std::string& value);

    // The value of the text key in the store; empty when it has none.
    std::string Read(const std::string& key);
    // Every text key of the file-system data with its text value.
    std::map<std::string, std::string> Contents();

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
