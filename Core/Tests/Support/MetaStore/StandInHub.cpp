/*
 * Runs a complete hub store inside an actor and lets a test bend its answers through one shared
 * control object: delays, failures, a forced refusal, smaller fetches and a false start time.
 * StandInHub builds and opens the store, then gives it to the actor; Link makes adapters through
 * which a client's actor calls it. An adapter normally sends each call to the hub actor as a
 * message and returns a future. With completeAtOnce set, it calls the store directly in the
 * caller's context and returns a future that is already complete. Either way the same counters in
 * the control are raised.
 */
#include "Support/MetaStore/StandInHub.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "Support/MetaStore/HubDirectoryProcedures.h"
#include "Support/MetaStore/HubSsoProcedures.h"

#include <algorithm>

namespace {

// The failure and the refusal the control asks for; counts the call.
void FailAsAsked(StandInHubControl& control, std::uint64_t& counter, bool apply)
{
    // Raised before any throw, so failed and refused calls are counted as well. With failNext at
    // 2, the next two calls throw and the third goes through.
    ++counter;
    if (control.failNext > 0)
    {
        --control.failNext;
        THROW_EXCEPTION(TransportException("stand-in hub failure"));
    }
    // A pending failure comes first and leaves the refusal in place for a later apply. The
    // optional must be reset by hand, since moving its content out leaves it engaged, and it would
    // then refuse the next apply with an emptied list.
    if (apply && control.refuseNextApply)
    {
        std::vector<BoxedKeyValue> pairs = std::move(*control.refuseNextApply);
        control.refuseNextApply.reset();
        THROW_EXCEPTION(ConflictExtendedException(std::move(pairs)));
    }
}

// Can only lower the limit: with splitKeys 10, a query for 100 keys becomes one for 10, and a
// query for 5 stays at 5.
FetchQuery Split(const StandInHubControl& control, const FetchQuery& query)
{
    FetchQuery split = query;
    if (control.splitKeys)
    {
        split.maxKeys = std::min(split.maxKeys, *control.splitKeys);
    }
    return split;
}

// Serves the results that keep their store time in a field named time; a procedure's result keeps
// it in storeTime and is handled where it is made.
template <typename Result>
void OverrideStart(const StandInHubControl& control, Result& result)
{
    if (control.startTime)
    {
        result.time.start = *control.startTime;
    }
}

} // namespace

StandInHubActor::StandInHubActor(std::unique_ptr<MetaStoreInterfaces> store,
                                 std::shared_ptr<StandInHubControl> control)
    : MetaStoreActor(std::move(store), nullptr)
    , control(std::move(control))
{}

// The wait comes first, so a delayed call is counted, and fails if asked to, only once its delay
// is over.
void StandInHubActor::BeforeAnswer(std::uint64_t& counter, bool apply)
{
    if (control->delayMs > 0)
    {
        Sleep(control->delayMs);
    }
    FailAsAsked(*control, counter, apply);
}

FetchResult StandInHubActor::FetchData(const FetchQuery& query)
{
    StandInHubControl& counts = *control;
    // Counted before the waits below, so a fetch that is still sleeping is in flight. Two
    // overlapping fetches raise the peak to 2, and it stays there after both have left.
    counts.mostFetchesInFlight = std::max(counts.mostFetchesInFlight, ++counts.fetchesInFlight);
    // Runs on every way out, including the exception BeforeAnswer may throw; otherwise a failed
    // fetch would stay in flight for good.
    const ScopedAction leave([&counts] { --counts.fetchesInFlight; });
    BeforeAnswer(control->fetchCalls, false);
    FetchResult result = MetaStoreActor::FetchData(Split(*control, query));
    OverrideStart(*control, result);
    // Unlike delayMs, this wait falls after the store was asked and before the answer leaves.
    if (control->answerDelayMs > 0)
    {
        Sleep(control->answerDelayMs);
    }
    return result;
}

ApplyDataResult StandInHubActor::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    BeforeAnswer(control->applyCalls, true);
    ApplyDataResult result = MetaStoreActor::ApplyData(data, time);
    OverrideStart(*control, result);
    return result;
}

StageProcResult StandInHubActor::InvokeStageProc(const ProcParams& params)
{
    BeforeAnswer(control->procCalls, false);
    StageProcResult result = MetaStoreActor::InvokeStageProc(params);
    if (control->startTime)
    {
        result.storeTime.start = *control->startTime;
    }
    return result;
}

// Every stage is added before LinkStages, and the procedures are registered and setUp is run
// before the store is opened, so setUp sees a linked store that has not read any records yet.
StandInHub::StandInHub(ActorSystem& system, std::shared_ptr<KeyStore> keyStore,
                       const std::string& name, const std::function<void(MetaStore&)>& setUp)
    : control(std::make_shared<StandInHubControl>())
    , synchronizer(std::make_shared<HubSynchronizer>())
{
    auto hubStore = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
    hubStore->AddStage(std::make_shared<MetaStoreAdapter>(Logger("StandInHub"), keyStore, false));
    hubStore->AddStage(std::make_shared<MetaStoreIndex>(Logger("StandInHub")));
    hubStore->AddStage(std::make_shared<MetaStoreProcedure>(Logger("StandInHub")));
    hubStore->AddStage(synchronizer);
    hubStore->LinkStages();
    HubDirectoryProcedures::Register(*hubStore);
    HubSsoProcedures::Register(*hubStore);
    if (setUp)
    {
        setUp(*hubStore);
    }
    // Opened here, not when the actor first runs: the records are read at the process's key stack,
    // which the caller may set for no longer than this constructor takes. An actor that starts
    // later under another key stack misreads a kept store, fails its start and answers every call
    // with ActorStoppedException. The actor's own open then finds the store open.
    hubStore->Open();
    // The plain pointer is taken before ownership moves on. It serves the direct calls of the
    // adapters and is valid only as long as the holder, or later the actor, keeps the store.
    store = hubStore.get();
    // A callable that captures a unique_ptr cannot be copied, as std::function requires, so the
    // store travels in a shared holder. The first run of the factory empties it.
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(hubStore));
    actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [holder, control = control] {
        return std::make_unique<StandInHubActor>(std::move(*holder), control);
    });
}

std::unique_ptr<AwaitableSyncStoreAdapter> StandInHub::Link() const
{
    return std::make_unique<TestSyncStoreAdapter>(actor, control, store);
}

// Must be called from inside an actor, whose own reference and host go with the query. The future
// is taken from the promise first, because the promise is then moved into the message.
template <typename R, typename Method, typename... Args>
FutureRef<R> TestSyncStoreAdapter::Send(MessagePriority priority, Method method, Args&&... args)
{
    ResumableActor* sender = CurrentActor();
    auto call = MakeMethodCall(method, std::forward<Args>(args)...);
    call->SetPriority(priority);
    auto promise = std::make_unique<Promise<R>>(hub);
    FutureRef<R> future = promise->GetTypedFuture();
    hub->Tell(std::make_unique<Query<R>>(sender->GetSelf(), std::move(call), std::move(promise)),
              sender->GetHost());
    return future;
}

// An exception is put into the future and not thrown at the caller, so a failure arrives the same
// way as from a sent call. No message will ever deliver this future, so it is marked delivered by
// hand, which Attach relies on.
template <typename R>
FutureRef<R> TestSyncStoreAdapter::CompleteAtOnce(const std::function<R()>& call)
{
    auto future = std::make_shared<Future<R>>(hub);
    try
    {
        future->SetResult(std::make_unique<ResultMessage<R>>(call()));
    }
    catch (...)
    {
        future->SetException(std::current_exception());
    }
    future->MarkDelivered();
    return future;
}

FutureRef<FetchResult> TestSyncStoreAdapter::FetchDataAsync(const FetchQuery& query)
{
    // This way round the actor also goes round its delays and its count of fetches in flight; the
    // call count, the asked failure, the split and the start time still apply. Capturing the query
    // by reference is sound because the call has finished before this method returns.
    if (control->completeAtOnce)
    {
        return CompleteAtOnce<FetchResult>([this, &query] {
            FailAsAsked(*control, control->fetchCalls, false);
            FetchResult result = store->FetchData(Split(*control, query));
            OverrideStart(*control, result);
            return result;
        });
    }
    return Send<FetchResult>(CurrentActor()->GetCurrentPriority(), &SyncStore::FetchData, query);
}

FutureRef<ApplyDataResult> TestSyncStoreAdapter::ApplyDataAsync(StageKeyRangeData* data,
                                                                const StageStoreTime& time)
{
    if (control->completeAtOnce)
    {
        return CompleteAtOnce<ApplyDataResult>([this, data, &time] {
            // As in the actor, failure and refusal come before the store is touched, so a refused
            // apply changes nothing.
            FailAsAsked(*control, control->applyCalls, true);
            ApplyDataResult result = store->ApplyData(data, time);
            OverrideStart(*control, result);
            return result;
        });
    }
    return Send<ApplyDataResult>(CurrentActor()->GetCurrentPriority(), &SyncStore::ApplyData, data,
                                 time);
}

FutureRef<StageProcResult> TestSyncStoreAdapter::InvokeStageProcAsync(const ProcParams& params)
{
    if (control->completeAtOnce)
    {
        return CompleteAtOnce<StageProcResult>([this, &params] {
            FailAsAsked(*control, control->procCalls, false);
            return store->InvokeStageProc(params);
        });
    }
    return Send<StageProcResult>(CurrentActor()->GetCurrentPriority(), &SyncStore::InvokeStageProc,
                                 params);
}

namespace {
template <typename R>
void Attach(const FutureRef<R>& future, FutureMessage::CompleteCallback callback)
{
    // A future that is complete and delivered gets its callback here, before the calling method
    // returns, so callers must be ready for it to run inside their own call. Otherwise the
    // callback is left with the future.
    if (future->IsReady() && future->IsDelivered())
    {
        callback(future.get());
        return;
    }
    future->SetThen(std::move(callback));
}
} // namespace

void TestSyncStoreAdapter::FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                                                 FutureMessage::CompleteCallback callback)
{
    // The priority given counts only for a sent call; a call completed at once has no message to
    // carry it.
    Attach(control->completeAtOnce ? FetchDataAsync(query)
                                   : Send<FetchResult>(priority, &SyncStore::FetchData, query),
           std::move(callback));
}

void TestSyncStoreAdapter::ApplyDataWithCallback(MessagePriority priority, StageKeyRangeData* data,
                                                 const StageStoreTime& time,
                                                 FutureMessage::CompleteCallback callback)
{
    Attach(control->completeAtOnce
               ? ApplyDataAsync(data, time)
               : Send<ApplyDataResult>(priority, &SyncStore::ApplyData, data, time),
           std::move(callback));
}

void TestSyncStoreAdapter::InvokeStageProcWithCallback(MessagePriority priority,
                                                       const ProcParams& params,
                                                       FutureMessage::CompleteCallback callback)
{
    Attach(control->completeAtOnce
               ? InvokeStageProcAsync(params)
               : Send<StageProcResult>(priority, &SyncStore::InvokeStageProc, params),
           std::move(callback));
}

FetchResult TestSyncStoreAdapter::AwaitFetchData(const FetchQuery& query)
{
    // Built on the asynchronous call, so both modes behave here as they do there. It needs a
    // current actor, which does the waiting.
    return CurrentActor()->Await(FetchDataAsync(query));
}

ApplyDataResult TestSyncStoreAdapter::AwaitApplyData(StageKeyRangeData* data,
                                                     const StageStoreTime& time)
{
    return CurrentActor()->Await(ApplyDataAsync(data, time));
}

StageProcResult TestSyncStoreAdapter::AwaitInvokeStageProc(const ProcParams& params)
{
    return CurrentActor()->Await(InvokeStageProcAsync(params));
}
