#pragma once

// Two client stores on one stand-in hub: a resolution strategy served by an actor and registered
// on a client's store the way the file-system actor and the file store register theirs, and an
// observer that keeps the remote updates a client's store hands out.

#include "Actors/CallableActor.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Support/MetaStore/RecordingMetaStoreObserver.h"
#include "Support/MetaStore/StandInHub.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace MetadataTest {

// The strategy served by an actor.
class StrategyActor : public CallableActor<ResolutionStrategy>
{
public:
    explicit StrategyActor(std::unique_ptr<ResolutionStrategy> strategy)
        : strategy(std::move(strategy))
    {}

    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override
    {
        return strategy->ResolveConflict(conflicts);
    }

    std::function<bool(const ConstTuple&)> GetConflictFilter() const override
    {
        return strategy->GetConflictFilter();
    }

private:
    std::unique_ptr<ResolutionStrategy> strategy;
};

// The stand-in hub (in memory) under the name the client stores look their hub up by.
inline std::unique_ptr<StandInHub> MakeSharedHub(TestActorSystem& system)
{
    return std::make_unique<StandInHub>(
        system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
        ClientMetaStoreActor::RemoteKeyStoreName);
}

// Serves strategy on a new actor named name and registers it on the client's store for the keys
// filter admits. The caller stops the returned actor.
inline ActorRef ServeStrategy(TestActorSystem& system, ClientStoreTest::ClientStore& client,
                              const std::string& name,
                              std::function<bool(const ConstTuple&)> filter,
                              std::unique_ptr<ResolutionStrategy> strategy)
{
    auto holder = std::make_shared<std::unique_ptr<ResolutionStrategy>>(std::move(strategy));
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder] {
        return std::make_unique<StrategyActor>(std::move(*holder));
    });
    system.RunUntilIdle();
    client.Call(&ConflictResolvable::RegisterResolutionStrategy, std::move(filter),
                std::shared_ptr<ActorRefBase>(actor));
    return actor;
}

// Registers a new RecordingMetaStoreObserver named name on the client's store for the keys
// filter admits, with the scope the file-system actor observes. The caller stops the returned
// actor.
inline ActorRef RecordRemoteUpdates(TestActorSystem& system, ClientStoreTest::ClientStore& client,
                                    const std::string& name,
                                    std::function<bool(const ConstTuple&)> filter)
{
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [] {
        return std::make_unique<RecordingMetaStoreObserver>();
    });
    system.RunUntilIdle();
    client.Call(&MetaStoreObservable::RegisterObserver, filter, actor,
                MetaStoreObservable::Scope::CachedKeys);
    return actor;
}

} // namespace MetadataTest
