#pragma once

// A client store with the metadata cache stage on the stand-in hub: the client's chain (adapter,
// checksum, index, view, procedures, cache, client synchroniser, client version, partial values)
// hosted by a CacheHostActor on a TestActorSystem, and a writer client without a cache that puts
// data on the hub.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/MetaStoreCache/CacheHostActor.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"
#include "Support/Actors/FulfilPromise.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace CacheTest {

using StageChainTest::Contents;
using StageChainTest::T;
using StageChainTest::Text;

inline BoxedRange AppRange(const std::string& begin, const std::string& end)
{
    return BoxedRange(BoxedKey(KeySpaces::App, T(begin)), BoxedKey(KeySpaces::App, T(end)));
}

// One client node whose store has the cache stage, hosted by a CacheHostActor; the node's key
// store, hub link, settings, calls and writes are those of the synchroniser tests' client.
class CacheClient : public SyncTest::ClientNode
{
public:
    using ClientNode::ClientNode;

    ~CacheClient() { Stop(); }

    // Builds the chain (the hub link set before the store opens, unless `linked` is false) and
    // starts the host actor, which opens the store.
    void Start(bool fresh = true)
    {
        auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, node, settings));
        const Logger log("CacheClient" + std::to_string(node));
        store->AddStage(std::make_shared<MetaStoreAdapter>(log, keyStore, false));
        cache = std::make_shared<MetaStoreCache>(log, store.get(), settings, writeOnlyRanges);
        std::vector<std::shared_ptr<MetaStoreStage>> stages = {
            std::make_shared<MetaStoreHash>(log, SyncTest::HashParams(fresh)),
            std::make_shared<MetaStoreIndex>(log),
            std::make_shared<MetaStoreView>(log),
            std::make_shared<MetaStoreProcedure>(log),
            cache,
            std::make_shared<ClientSynchronizer>(log, node, nullptr, ClientSynchronizerParams{}),
            std::make_shared<ClientMetaStoreVersion>(log, node),
            std::make_shared<MetaStorePartialValues>(log)};
        for (const auto& stage : stages)
        {
            store->AddStage(stage);
        }
        store->LinkStages();
        if (linked)
        {
            store->SetSyncStore(link.get());
        }
        auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
        std::shared_ptr<Settings> shared = settings;
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "CacheClient" + std::to_string(node), [holder, shared] {
                return std::make_unique<CacheHostActor>(std::move(*holder), shared);
            });
        system.RunUntilIdle();
    }

    void Stop()
    {
        ClientNode::Stop();
        cache.reset();
    }

    // Sends `function()` to run as a task of the host; the future is ready once it ran.
    template <typename Function>
    auto Send(Function function) -> std::future<std::invoke_result_t<Function>>
    {
        using R = std::invoke_result_t<Function>;
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> future = promise->get_future();
        ActorsTest::SendCall(0, actor, &CacheHostScript::RunScript,
                             std::function<void()>([promise, function]() mutable {
                                 ActorsTest::FulfilPromise(*promise, function);
                             }));
        return future;
    }

    // Runs `function()` as a task of the host until the actors are idle and returns its result.
    template <typename Function>
    auto Run(Function function)
    {
        auto future = Send(std::move(function));
        system.RunUntilIdle();
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("Run: no answer once the actors were idle");
        }
        return future.get();
    }

    // The App records of [begin, end] as the store's users read them.
    Contents Read(const std::string& begin, const std::string& end)
    {
        Contents contents;
        auto iterator =
            Call(&TupleKeyStore::GetIterator, KeyRangeQuery(TupleRange(T(begin), T(end))));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            contents.emplace(Text(iterator->GetKey()), Text(iterator->GetValue()));
        }
        return contents;
    }

    // The App records of [begin, end] held below the cache, without fetching.
    Contents ReadLocal(const std::string& begin, const std::string& end)
    {
        return Run([this, begin, end] {
            Contents contents;
            StageQuery query(AppRange(begin, end));
            auto* lower = MetaStoreStage::FindStage<StageAccessor>(cache->GetNextStage());
            for (auto iterator = lower->GetIterator(query); iterator->IsValid();
                 iterator->MoveNext())
            {
                contents.emplace(Text(iterator->GetKey().GetKey()),
                                 Text(iterator->GetValue().GetValue()));
            }
            return contents;
        });
    }

    std::vector<BoxedRange> writeOnlyRanges;
    std::shared_ptr<MetaStoreCache> cache;
};

} // namespace CacheTest
