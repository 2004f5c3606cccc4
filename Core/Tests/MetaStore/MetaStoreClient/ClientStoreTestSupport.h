#pragma once

// A client metadata store actor on a TestActorSystem with its neighbours: the stand-in hub
// under the name "RemoteKeystore" and the stand-in hub session "ServerSession", each optional.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ClientStoreTest {

// The top stage of the chain, which the store's Flush reaches first: it can fail the store's
// open, any number of flushes and any number of commits (before anything of them is written),
// and counts the flushes.
class ProbeStage : public MetaStorePartialValues, public StageConfigObserver
{
public:
    using MetaStorePartialValues::MetaStorePartialValues;

    // Records the list, then passes it down as the store would have.
    void OnSettingsChanged(const Config::SettingList& settings) override
    {
        settingLists.push_back(settings);
        if (auto* lower = FindLowerStage<StageConfigObserver>())
        {
            lower->OnSettingsChanged(settings);
        }
    }

    void Open() override
    {
        if (failOpen)
        {
            throw std::runtime_error("the key store is gone");
        }
        MetaStorePartialValues::Open();
    }

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        if (failCommits > 0)
        {
            --failCommits;
            throw std::runtime_error("commit refused");
        }
        MetaStorePartialValues::PrepareUpdates(updates);
    }

    void Flush() override
    {
        if (onFlush)
        {
            onFlush();
        }
        ++flushes;
        if (failFlushes > 0)
        {
            --failFlushes;
            throw std::runtime_error("flush refused");
        }
        MetaStorePartialValues::Flush();
    }

    bool failOpen = false;
    std::uint32_t failFlushes = 0;
    std::uint32_t failCommits = 0;
    std::uint32_t flushes = 0;
    std::vector<Config::SettingList> settingLists;
    // Runs first in every flush.
    std::function<void()> onFlush;
};

// The client chain with the probe on top; other stages may be left out.
class ProbeBuilder : public ClientMetaStoreBuilder
{
public:
    ProbeBuilder(const ClientMetaStoreParams& params, std::shared_ptr<ProbeStage> probe)
        : ClientMetaStoreBuilder(params)
        , probe(std::move(probe))
    {}

    std::shared_ptr<MetaStoreStage> CreatePartialValuesStage() override { return probe; }
    std::shared_ptr<MetaStoreStage> CreateCacheStage(SyncStore* store,
                                                     std::shared_ptr<Settings> settings,
                                                     const std::vector<BoxedRange>& ranges) override
    {
        return withoutHubStages ? nullptr
                                : ClientMetaStoreBuilder::CreateCacheStage(store, settings, ranges);
    }
    std::shared_ptr<MetaStoreStage> CreateSynchronizerStage(NodeId node, SyncStore* store,
                                                            std::shared_ptr<Settings> settings,
                                                            std::vector<BoxedRange> ranges,
                                                            SynchronizerCallback callback,
                                                            std::uint32_t number) override
    {
        return withoutHubStages
                   ? nullptr
                   : ClientMetaStoreBuilder::CreateSynchronizerStage(
                         node, store, settings, std::move(ranges), std::move(callback), number);
    }

    // Leaves out the cache and the synchroniser: no stage then takes a hub link.
    bool withoutHubStages = false;

private:
    std::shared_ptr<ProbeStage> probe;
};

class ClientStore
{
public:
    explicit ClientStore(TestActorSystem& system, NodeId node = 1,
                         std::shared_ptr<KeyStore> keyStore = nullptr)
        : system(system)
        , node(node)
        , keyStore(keyStore ? std::move(keyStore)
                            : std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , settings(std::make_shared<BasicSettings>())
        , probe(std::make_shared<ProbeStage>(Logger("ClientStoreProbe")))
    {}

    ~ClientStore() { Stop(); }

    ClientMetaStoreParams Params(bool fresh = true) const
    {
        return ClientMetaStoreParams(keyStore, node, settings, SyncTest::HashParams(fresh));
    }

    // Starts the actor over the whole client chain, made by CreateClientMetaStore.
    void Start(bool fresh = true) { StartOver(CreateClientMetaStore(Params(fresh))); }

    // Starts the actor over the client chain with the probe stage on top.
    void StartWithProbe(bool withoutHubStages = false, bool fresh = true)
    {
        const ClientMetaStoreParams params = Params(fresh);
        auto store = std::make_unique<MetaStore>(params);
        ProbeBuilder builder(params, probe);
        builder.withoutHubStages = withoutHubStages;
        BuildMetaStore(*store, params, &builder);
        store->LinkStages();
        StartOver(std::move(store));
    }

    void Stop()
    {
        if (actor)
        {
            system.StopActor(actor, 10);
            actor = nullptr;
        }
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, actor, method, std::forward<Args>(args)...);
    }

    // Runs `function(actor)` on the actor's thread.
    template <typename Function>
    auto OnActor(Function function)
    {
        return ActorsTest::RunInActor<ClientMetaStoreActor>(system, actor, std::move(function));
    }

    // The topmost stage of type S of the store the actor was started with; null when there is
    // none. Only while that store is in place (not after a failed start).
    template <typename S>
    S* FindStage()
    {
        return OnActor([this](ClientMetaStoreActor&) { return store->FindStage<S>(); });
    }

    TestActorSystem& system;
    NodeId node;
    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<BasicSettings> settings;
    std::shared_ptr<ProbeStage> probe;
    ActorRef actor;
    MetaStore* store = nullptr;
    std::string name = "ClientStore";

private:
    void StartOver(std::unique_ptr<MetaStore> built)
    {
        store = built.get();
        auto holder = std::make_shared<std::unique_ptr<MetaStore>>(std::move(built));
        std::shared_ptr<Settings> shared = settings;
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder, shared] {
            return std::make_unique<ClientMetaStoreActor>(std::move(*holder), shared, nullptr);
        });
        system.RunUntilIdle();
    }
};

} // namespace ClientStoreTest
