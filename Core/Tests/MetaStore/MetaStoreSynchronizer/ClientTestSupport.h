#pragma once

// Client stores on the stand-in hub: each a real client chain (adapter, checksum, index, view,
// procedures, client synchroniser, client version, partial values) hosted by a MetaStoreActor
// that also runs synchronisation passes, on one TestActorSystem with the hub.

#include "Actors/CallableActor.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/ClientStoreActor.h"
#include "Support/MetaStore/StandInHub.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SyncTest {

// Settings from a map; absent names answer their default.
class MapSettings : public Settings
{
public:
    Poco::Dynamic::Var Get(const std::string& key,
                           const Poco::Dynamic::Var& defaultValue) const override
    {
        // The value is handed back with the type the test stored; nothing is converted here.
        const auto found = values.find(key);
        return found != values.end() ? found->second : defaultValue;
    }
    std::map<std::string, Poco::Dynamic::Var> values;
};

// One client node: its key store (kept across restarts), its hub link and its actor.
class ClientNode
{
public:
    // A key store passed in lets a node open existing data; with none it gets an empty one in
    // memory. `system` and `hub` are kept as references and have to outlive the node.
    ClientNode(TestActorSystem& system, StandInHub& hub, NodeId node,
               std::shared_ptr<KeyStore> keyStore = nullptr)
        : system(system)
        , hub(hub)
        , node(node)
        , keyStore(keyStore ? std::move(keyStore)
                            : std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , link(hub.Link())
        , settings(std::make_shared<MapSettings>())
    {}

    // The actor has to end before the members do: its store uses the raw link pointer and its
    // callbacks write to the report lists.
    ~ClientNode() { Stop(); }

    // Builds the chain and starts the actor; the hub link is set before the store opens. A store
    // that is not fresh has its running checksum checked at open.
    void Start(bool fresh = true)
    {
        // Expects the node to be stopped: `actor` and `synchronizer` are simply replaced below.
        auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, node, settings));
        const Logger log("Client" + std::to_string(node));
        store->AddStage(std::make_shared<MetaStoreAdapter>(log, keyStore, false));
        ClientSynchronizerParams params;
        // Both callbacks capture `this`, so the node has to stay at one address while its actor
        // runs.
        params.onStaleMetadata = [this](const std::string& reason) {
            staleReports.push_back(reason);
        };
        params.onUnresolvableConflict = [this](const std::string& reason) {
            unresolvable.push_back(reason);
        };
        const Logger stageLog("Client" + std::to_string(node));
        std::vector<std::shared_ptr<MetaStoreStage>> stages = {
            std::make_shared<MetaStoreHash>(stageLog, HashParams(fresh)),
            std::make_shared<MetaStoreIndex>(stageLog), std::make_shared<MetaStoreView>(stageLog),
            std::make_shared<MetaStoreProcedure>(stageLog)};
        // Kept in a member as well as in the store, since OnStage needs the stage itself and not
        // one of the store's interfaces.
        synchronizer = std::make_shared<ClientSynchronizer>(stageLog, node, nullptr, params);
        stages.push_back(synchronizer);
        stages.push_back(std::make_shared<ClientMetaStoreVersion>(stageLog, node));
        stages.push_back(std::make_shared<MetaStorePartialValues>(stageLog));
        for (const auto& stage : stages)
        {
            store->AddStage(stage);
        }
        store->LinkStages();
        if (linked)
        {
            // The store gets a plain pointer and the node keeps ownership, which lets the same
            // link serve the store built by the next Start.
            store->SetSyncStore(link.get());
        }
        // Capturing the unique_ptr itself would make the factory lambda move-only; the shared
        // holder keeps it copyable. The store is moved out on the first run, so the factory can
        // build one actor only.
        auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "Client" + std::to_string(node),
            [holder] { return std::make_unique<ClientStoreActor>(std::move(*holder)); });
        // Start returns only when the actor has finished opening, so reports made during startup
        // can be checked right after it.
        system.RunUntilIdle();
    }

    void Stop()
    {
        // Stopping twice, or before any Start, does nothing; the destructor relies on this after a
        // test has called Stop itself.
        if (actor)
        {
            system.StopActor(actor, 10);
            actor = nullptr;
            // Dropped only after the actor has ended. The key store stays, so a later Start finds
            // the committed data.
            synchronizer.reset();
        }
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, actor, method, std::forward<Args>(args)...);
    }

    // Runs `function(synchronizer)` on the actor's thread.
    template <typename Function>
    auto OnStage(Function function)
    {
        // `function` is captured by copy. Its result leaves the actor's thread, so it should be a
        // value and not a reference into the stage.
        return ActorsTest::RunInActor<ClientStoreActor>(
            system, actor, [this, function](ClientStoreActor&) { return function(*synchronizer); });
    }

    void Put(const StageChainTest::Contents& puts, const std::vector<std::string>& deletes = {})
    {
        // All puts and deletes go into one batch and so into one commit; the tests rely on this
        // when they count hub times.
        auto batch = Call(&TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : puts)
        {
            batch->Put(T(key), T(value));
        }
        for (const std::string& key : deletes)
        {
            batch->Delete(T(key));
        }
        Call(&TupleKeyStore::Commit, batch);
    }

    StageChainTest::Contents Read()
    {
        StageChainTest::Contents contents;
        // The bounds Min and Max take in every key, and the map then orders the entries by text,
        // whatever order the store gives.
        auto iterator = Call(&TupleKeyStore::GetIterator,
                             KeyRangeQuery(TupleRange(MakeTuple(TupleElement::Min()),
                                                      MakeTuple(TupleElement::Max()))));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            contents.emplace(StageChainTest::Text(iterator->GetKey()),
                             StageChainTest::Text(iterator->GetValue()));
        }
        return contents;
    }

    void Sync() { Call(&ClientSynchronizerControl::Synchronize); }
    Version OurTimeRemote() { return Call(&MetaStoreSynchronizerTime::GetSynchronizerTime); }
    Version HubTimeLocal() { return Call(&MetaStoreSynchronizerTime::GetHubTimeLocal); }

    // The stored record below the synchroniser, version data included.
    std::optional<BoxedValue> Stored(const std::string& key)
    {
        return OnStage([key](ClientSynchronizer& stage) -> std::optional<BoxedValue> {
            auto iterator = stage.GetIterator(StageQuery(AppKey(key)));
            // The iterator may stand on another key when the asked one is missing; without the
            // comparison that record would be returned as if it were the right one.
            if (!iterator->IsValid() || iterator->GetKey() != AppKey(key))
            {
                return std::nullopt;
            }
            // Copied, because the iterator and the value it shows end with this function.
            return BoxedValue(iterator->GetValue());
        });
    }

    TestActorSystem& system;
    StandInHub& hub;
    NodeId node;
    std::shared_ptr<KeyStore> keyStore;
    std::unique_ptr<AwaitableSyncStoreAdapter> link;
    std::shared_ptr<MapSettings> settings;
    // Set to false before Start for a client without a hub link; later changes have no effect
    // until the next Start.
    bool linked = true;
    std::shared_ptr<ClientSynchronizer> synchronizer;
    ActorRef actor;
    std::vector<std::string> staleReports;
    std::vector<std::string> unresolvable;
};

// The hub's App records, as "key" -> "value" texts, read on the actors' thread.
inline StageChainTest::Contents HubContents(TestActorSystem& system, StandInHub& hub)
{
    return ActorsTest::RunInActor<StandInHubActor>(
        system, hub.GetActor(), [&hub](StandInHubActor&) {
            StageChainTest::Contents contents;
            // Limited to the App key space, so the hub's bookkeeping records, such as the GC time,
            // stay out of the comparison. The inner GetKey and GetValue strip the key space and
            // the version data, which leaves texts that can be compared with a client's Read.
            for (auto iterator = hub.Synchronizer().GetIterator(
                     StageQuery(BoxedRange::ForKeySpace(KeySpaces::App)));
                 iterator->IsValid(); iterator->MoveNext())
            {
                contents.emplace(StageChainTest::Text(iterator->GetKey().GetKey()),
                                 StageChainTest::Text(iterator->GetValue().GetValue()));
            }
            return contents;
        });
}

} // namespace SyncTest
