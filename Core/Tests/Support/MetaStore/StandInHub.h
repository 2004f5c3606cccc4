#pragma once

// A stand-in for the hub's metadata store: an authoritative store of node 0 (adapter, index,
// procedures and HubSynchronizer over an in-memory or LMDB key store) hosted by a MetaStoreActor
// that serves SyncStore, and a hub link (AwaitableSyncStoreAdapter) that client stores call it
// through. The hub runs the directory procedures of HubDirectoryProcedures.h and the single sign-on
// procedures of HubSsoProcedures.h. The actor can
// delay, fail, split and refuse answers for any caller and counts the calls.

#include "Actors/ActorSystem.h"
#include "KeyStore/Common/KeyStore.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "Support/MetaStore/HubSynchronizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the test sets and reads; shared by the hub actor and its links, used on the actors'
// thread and by the test between runs.
struct StandInHubControl
{
    // Every answer waits this long (virtual time on a TestActorSystem).
    std::int64_t delayMs = 0;
    // Fetch answers wait this long after the hub has read them, so a change made meanwhile is
    // not in them.
    std::int64_t answerDelayMs = 0;
    // The next this many calls fail with TransportException "stand-in hub failure".
    std::uint32_t failNext = 0;
    // Fetch answers hold at most this many keys (whole transactions still).
    std::optional<std::uint64_t> splitKeys;
    // Fetch and apply answers carry this start time instead of the hub's GC time.
    std::optional<Version> startTime;
    // The next apply is refused with ConflictExtendedException carrying these pairs.
    std::optional<std::vector<BoxedKeyValue>> refuseNextApply;
    // Links complete their calls inside the call (callbacks run before the call returns).
    bool completeAtOnce = false;

    std::uint64_t fetchCalls = 0;
    // Fetches the hub is working on (delayed ones included), and the most at any one time.
    std::uint64_t fetchesInFlight = 0;
    std::uint64_t mostFetchesInFlight = 0;
    std::uint64_t applyCalls = 0;
    std::uint64_t procCalls = 0;
};

class StandInHubActor : public MetaStoreActor
{
public:
    StandInHubActor(std::unique_ptr<MetaStoreInterfaces> store,
                    std::shared_ptr<StandInHubControl> control);

    FetchResult FetchData(const FetchQuery& query) override;
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;

private:
    // Delays, counts, fails and refuses as the control says.
    void BeforeAnswer(std::uint64_t& counter, bool apply);

    std::shared_ptr<StandInHubControl> control;
};

// Builds the hub's store and starts its actor; Link makes hub links for client stores.
class StandInHub
{
public:
    // Starts the actor named `name` on the system's default dispatcher over the key store.
    // `setUp` (when given) runs on the store before its actor exists: what it registers is in
    // place for the first call. The store is opened (its records read, at the current key stack)
    // after `setUp`, before the actor exists too; throws what the open throws. Registrations sent
    // to the actor instead may come after calls sent later, whatever their priority, since a
    // mailbox band serves only two messages in a row.
    StandInHub(ActorSystem& system, std::shared_ptr<KeyStore> keyStore,
               const std::string& name = "StandInHub",
               const std::function<void(MetaStore&)>& setUp = {});

    const ActorRef& GetActor() const { return actor; }
    StandInHubControl& Control() { return *control; }
    // The hub's store itself, for links that complete at once and for tests that look inside;
    // use it only on the actors' thread.
    MetaStore& Store() const { return *store; }
    HubSynchronizer& Synchronizer() const { return *synchronizer; }

    // A new hub link for a client store hosted by an actor of the same system.
    std::unique_ptr<AwaitableSyncStoreAdapter> Link() const;

private:
    std::shared_ptr<StandInHubControl> control;
    MetaStore* store = nullptr;
    std::shared_ptr<HubSynchronizer> synchronizer;
    ActorRef actor;
};

// A hub link over the stand-in's actor. Await forms suspend the calling task; callback forms
// attach the callback to the call's future. With completeAtOnce every form runs on the hub's
// store inside the call, the callback included.
class TestSyncStoreAdapter : public AwaitableSyncStoreAdapter
{
public:
    TestSyncStoreAdapter(ActorRef hub, std::shared_ptr<StandInHubControl> control, MetaStore* store)
        : hub(std::move(hub))
        , control(std::move(control))
        , store(store)
    {}

    void FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                               FutureMessage::CompleteCallback callback) override;
    void ApplyDataWithCallback(MessagePriority priority, StageKeyRangeData* data,
                               const StageStoreTime& time,
                               FutureMessage::CompleteCallback callback) override;
    void InvokeStageProcWithCallback(MessagePriority priority, const ProcParams& params,
                                     FutureMessage::CompleteCallback callback) override;
    FutureRef<FetchResult> FetchDataAsync(const FetchQuery& query) override;
    FutureRef<ApplyDataResult> ApplyDataAsync(StageKeyRangeData* data,
                                              const StageStoreTime& time) override;
    FutureRef<StageProcResult> InvokeStageProcAsync(const ProcParams& params) override;
    FetchResult AwaitFetchData(const FetchQuery& query) override;
    ApplyDataResult AwaitApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult AwaitInvokeStageProc(const ProcParams& params) override;

private:
    template <typename R, typename Method, typename... Args>
    FutureRef<R> Send(MessagePriority priority, Method method, Args&&... args);
    template <typename R>
    FutureRef<R> CompleteAtOnce(const std::function<R()>& call);

    ActorRef hub;
    std::shared_ptr<StandInHubControl> control;
    MetaStore* store;
};
