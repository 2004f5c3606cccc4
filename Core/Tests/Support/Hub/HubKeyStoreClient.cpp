/*
 * Builds one node's client metadata store as a chain of stages over a memory key store and hands
 * it to an actor. The public calls run outside that actor: each sends a message to it and waits in
 * AwaitFromOutside, which also rethrows what the actor threw. A change travels in two steps: a
 * write batch is committed to the node's own store, and a later synchronisation pass carries it
 * through the link to the hub. Reads see only the node's own store, so another node's change shows
 * up after a pass has pulled it.
 */
#include "Support/Hub/HubKeyStoreClient.h"

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"
#include "Support/Actors/RunInActor.h"
#include "Support/MetaStore/ClientStoreActor.h"

namespace HubTest {

namespace {

constexpr std::uint64_t ClientStopSeconds = 30;

} // namespace

HubKeyStoreClient::HubKeyStoreClient(ActorSystem& system,
                                     std::unique_ptr<AwaitableSyncStoreAdapter> link,
                                     std::uint32_t node, const std::string& name,
                                     ClientSynchronizerParams params)
    : m_system(system)
    , m_keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
    , m_link(std::move(link))
{
    // The stages are added from the key store upwards, and LinkStages can join them only once all
    // of them are in place. The synchroniser takes `params`, which are moved away here.
    const Logger log(name);
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(m_keyStore, node, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(log, m_keyStore, false));
    store->AddStage(std::make_shared<MetaStoreIndex>(log));
    store->AddStage(std::make_shared<MetaStoreProcedure>(log));
    store->AddStage(std::make_shared<ClientSynchronizer>(log, node, nullptr, std::move(params)));
    store->AddStage(std::make_shared<ClientMetaStoreVersion>(log, node));
    store->AddStage(std::make_shared<MetaStorePartialValues>(log));
    store->LinkStages();
    // The store gets a bare pointer to the link, which this object owns, so the link must outlive
    // the actor that runs the store.
    store->SetSyncStore(m_link.get());
    // The factory lambda stays copyable by sharing a holder, since a lambda that owned the
    // unique_ptr itself could not be copied. It moves the store out, so it can produce a working
    // actor only once.
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
    m_actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder] {
        return std::make_unique<SyncTest::ClientStoreActor>(std::move(*holder));
    });
}

HubKeyStoreClient::~HubKeyStoreClient()
{
    // Must come before the members go: the store inside the actor still uses m_link.
    m_system.StopActor(m_actor, ClientStopSeconds);
}

void HubKeyStoreClient::Put(const std::string& key, const std::string& value)
{
    // The batch is created on the actor, filled on the calling thread and then sent back to be
    // committed. Without a later Synchronize the change stays in this node's store.
    const std::shared_ptr<TupleWriteBatch> batch = AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::CreateWriteBatch));
    batch->Put(MakeTuple(key), MakeTuple(value));
    AwaitFromOutside(m_system,
                     ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::Commit, batch));
}

void HubKeyStoreClient::Remove(const std::string& key)
{
    const std::shared_ptr<TupleWriteBatch> batch = AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::CreateWriteBatch));
    batch->Delete(MakeTuple(key));
    AwaitFromOutside(m_system,
                     ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::Commit, batch));
    Synchronize();
}

void HubKeyStoreClient::Synchronize()
{
    AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &ClientSynchronizerControl::Synchronize));
}

void HubKeyStoreClient::Write(const std::string& key, const std::string& value)
{
    Put(key, value);
    Synchronize();
}

// Copies the whole store to look up one key. A key stored with an empty text gives the same result
// as a missing one.
std::string HubKeyStoreClient::Read(const std::string& key)
{
    const std::map<std::string, std::string> contents = Contents();
    const auto found = contents.find(key);
    return found == contents.end() ? std::string() : found->second;
}

std::map<std::string, std::string> HubKeyStoreClient::Contents()
{
    // Read on the store's actor: the iterator is a view of its store.
    return AwaitFromOutside(
        m_system,
        ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
            m_actor, [](SyncTest::ClientStoreActor& actor) {
                std::map<std::string, std::string> contents;
                // The range from Min to Max spans every one-element key, whatever the type of its
                // element.
                for (auto iterator = actor.GetIterator(KeyRangeQuery(TupleRange(
                         MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
                     iterator->IsValid(); iterator->MoveNext())
                {
                    // Only element 0 of key and value is kept, and emplace ignores a repeated
                    // text: of the keys ("a", 1) and ("a", 2) the first one met would stay.
                    contents.emplace(iterator->GetKey().Get(0).TextAsString(),
                                     iterator->GetValue().Get(0).TextAsString());
                }
                return contents;
            }));
}

} // namespace HubTest
