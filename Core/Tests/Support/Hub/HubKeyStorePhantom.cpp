/*
 * Runs a complete client store for one node on the hub's own actor system, so that tests can
 * produce changes that come from another node. The constructor stacks the store's stages over a
 * memory key store, connects them to the hub through a link and moves the result into an actor.
 * Write sends that actor three calls in turn, create batch, commit and synchronise, and waits for
 * each; Read asks it for an iterator over a single key.
 */
#include "Support/Hub/HubKeyStorePhantom.h"

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/Common/KeyRangeQuery.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"
#include "Support/MetaStore/StandInHub.h"

namespace HubTest {

namespace {

constexpr std::uint64_t StopSeconds = 30;

// The phantom's store actor, which also runs its synchronisation passes.
class PhantomStoreActor : public CallableActor<MetaStoreActor, ClientSynchronizerControl>
{
public:
    // The second base argument is null; the actor works from the given store alone, which it owns
    // from here on.
    explicit PhantomStoreActor(std::unique_ptr<MetaStoreInterfaces> store)
        : CallableActor<MetaStoreActor, ClientSynchronizerControl>(std::move(store), nullptr)
    {}

    // Callers reach this through ClientSynchronizerControl as a message, so the pass runs on the
    // actor, in turn with the commits sent to it.
    void Synchronize() override { GetMetaStore()->Synchronize(); }
    void StopSynchronization() override { GetMetaStore()->StopSynchronization(); }
    SynchronizerControl::SyncStatus GetSyncStatus() const override
    {
        return GetMetaStore()->GetSyncStatus();
    }
};

} // namespace

HubKeyStorePhantom::HubKeyStorePhantom(ActorSystem& system, const StandInHub& hub,
                                       std::uint32_t node)
    : m_system(system)
    , m_keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
    , m_link(hub.Link())
{
    // The node number makes the actor's name, so node 9 runs as "Phantom9" and logs under the same
    // name.
    const std::string name = "Phantom" + std::to_string(node);
    const Logger log(name);
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(m_keyStore, node, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(log, m_keyStore, false));
    store->AddStage(std::make_shared<MetaStoreIndex>(log));
    store->AddStage(std::make_shared<MetaStoreProcedure>(log));
    store->AddStage(std::make_shared<ClientSynchronizer>(log, node, nullptr));
    store->AddStage(std::make_shared<ClientMetaStoreVersion>(log, node));
    store->AddStage(std::make_shared<MetaStorePartialValues>(log));
    // Joins the stages added above, so it has to follow the last AddStage and precede the first
    // use of the store.
    store->LinkStages();
    store->SetSyncStore(m_link.get());
    // A shared holder keeps the factory lambda copyable although the store is move-only. The first
    // run empties the holder, so the factory serves for one actor.
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
    m_actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder] {
        return std::make_unique<PhantomStoreActor>(std::move(*holder));
    });
}

HubKeyStorePhantom::~HubKeyStorePhantom()
{
    // The actor's store holds a bare pointer to m_link, so the actor is stopped before the members
    // are destroyed.
    m_system.StopActor(m_actor, StopSeconds);
}

void HubKeyStorePhantom::Write(const std::string& key, const std::string& value)
{
    const std::shared_ptr<TupleWriteBatch> batch = AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::CreateWriteBatch));
    batch->Put(MakeTuple(key), MakeTuple(value));
    // The commit must have ended before the pass is requested, or the pass would have nothing of
    // this batch to push. An exception from the commit leaves here, and no pass is run.
    AwaitFromOutside(m_system,
                     ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::Commit, batch));
    AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &ClientSynchronizerControl::Synchronize));
}

std::string HubKeyStorePhantom::Read(const std::string& key)
{
    // The same tuple serves as both ends of the range, so the query is narrowed to this one key.
    const Tuple wanted = MakeTuple(key);
    std::unique_ptr<TupleIterator> iterator = AwaitFromOutside(
        m_system, ExternalQuery<>::SendCall(0, m_actor, &TupleKeyStore::GetIterator,
                                            KeyRangeQuery(TupleRange(wanted, wanted))));
    // The key is compared as well, so an iterator standing on a neighbouring key counts as not
    // found.
    if (!iterator->IsValid() || iterator->GetKey().Compare(wanted) != 0)
    {
        return {};
    }
    return iterator->GetValue().Get(0).TextAsString();
}

} // namespace HubTest
