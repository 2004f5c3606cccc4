/*
 * Calls served by the actor are passed on to one metadata store, which the actor opens, guards and
 * closes. Most methods reach it through Store(), which throws once the store is gone, so a
 * forwarded call needs no null check of its own. Commit, ApplyData, InvokeProc and DropKeys first
 * take the storeChanges mutex and look the store up only afterwards. Control also runs the other
 * way: the store holds a raw pointer to this actor and asks it for conflict resolutions through
 * RequestResolution. Backups run on a worker with their own share of the store, and OnStop
 * therefore waits for them, then for a change in progress, before it closes and releases the
 * store.
 */
#include "MetaStore/MetaStore/MetaStoreActor.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallAsync.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStore/MetaStoreNotifier.h"
#include "MetaStore/MetaStore/MetaStoreNotifierCall.h"
#include "MetaStore/MetaStore/ResolutionStrategyCall.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <utility>

namespace {

// Records a synchronisation call on the tracer: the BEGIN event when constructed, the END event
// with the same trace number when the call leaves, normally or by an exception. The detail text
// is built only when the BEGIN event is recorded.
class TraceScope
{
public:
    // An exception from recording the BEGIN event leaves the constructor, so the destructor does
    // not run and no END event follows. Callers build the scope before they call the store, so in
    // that case the store is not called either.
    template <typename Detail>
    TraceScope(EventTracer* tracer, const char* beginMarker, const char* endMarker,
               std::uint64_t traceNumber, Detail detail)
        : tracer(tracer)
        , endMarker(endMarker)
        , traceNumber(traceNumber)
    {
        // The tracer is null until OnStart has fetched it; a call run directly before that is
        // simply not traced.
        if (tracer != nullptr && tracer->IsRecording())
        {
            tracer->Trace(traceNumber, std::string(beginMarker), detail());
        }
    }

    ~TraceScope()
    {
        // Recording is tested afresh here, not remembered from the constructor. If it is switched
        // on while the call runs, the trace gets an END event without a BEGIN; if it is switched
        // off, a BEGIN without an END.
        if (tracer != nullptr && tracer->IsRecording())
        {
            // Destructors are noexcept by default, and this one may run while a store exception is
            // unwinding the stack. An exception leaving it would terminate the process, so the
            // Trace call is wrapped.
            ExecuteSafe([this] { tracer->Trace(traceNumber, std::string(endMarker)); });
        }
    }

    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    EventTracer* tracer;
    // Kept as a bare pointer, not copied, so the text must outlive the scope; string literals do.
    const char* endMarker;
    std::uint64_t traceNumber;
};

// Holds the actor's store-change mutex for a scope.
class StoreChangeHold
{
public:
    explicit StoreChangeHold(Mutex& mutex)
        : mutex(mutex)
    {
        // If Lock throws, the object was never constructed and its destructor does not run, so a
        // mutex that was not gained is not unlocked.
        mutex.Lock();
    }
    ~StoreChangeHold() { mutex.Unlock(); }
    // A copy would unlock the same mutex a second time.
    StoreChangeHold(const StoreChangeHold&) = delete;
    StoreChangeHold& operator=(const StoreChangeHold&) = delete;

private:
    Mutex& mutex;
};

} // namespace

MetaStoreActor::MetaStoreActor(std::unique_ptr<MetaStoreInterfaces> store,
                               std::shared_ptr<Settings> settings)
    : metaStore(std::move(store))
    , settings(std::move(settings))
    , storeChanges(this)
{
    // Tests the member and not the parameter, which the initializer list has already moved from
    // and left null.
    if (!metaStore)
    {
        THROW_EXCEPTION(InvalidArgumentException("The metadata store actor needs a store."));
    }
    // Hands out a raw pointer to this actor, which is why the destructor releases the store
    // explicitly before the other members go.
    InstallConflictProvider();
}

MetaStoreActor::~MetaStoreActor()
{
    // The store may still name this actor as its provider; it must not outlive the actor with
    // that pointer, and the notifier it reports to goes with the actor too.
    metaStore.reset();
    notifier.reset();
}

void MetaStoreActor::InstallConflictProvider()
{
    try
    {
        metaStore->SetConflictResolutionProvider(this);
    }
    catch (const NotImplementedException&)
    {
        // No stage resolves conflicts, so none will ever ask.
    }
}

void MetaStoreActor::SetMetaStore(std::unique_ptr<MetaStoreInterfaces> store)
{
    if (!store)
    {
        THROW_EXCEPTION(InvalidArgumentException("The metadata store actor needs a store."));
    }
    // A running backup holds its own share of the old store. Replacing the store now would leave
    // that share as the last one, and the old store could then be destroyed on the worker thread.
    if (runningBackups != 0)
    {
        THROW_EXCEPTION(InvalidStateException("The store cannot be replaced during a backup."));
    }
    metaStore = std::move(store);
}

// Const methods can call changing operations through the result, because a const shared_ptr does
// not make its target const. The reference keeps no share of the store: after a wait, during which
// a stop may have released the store, call this again instead of reusing an earlier reference.
MetaStoreInterfaces& MetaStoreActor::Store() const
{
    if (!metaStore)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata store is not available."));
    }
    return *metaStore;
}

MetaStoreNotifier& MetaStoreActor::Notifier() const
{
    if (!notifier)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata store actor is not running."));
    }
    return *notifier;
}

void MetaStoreActor::OnStart()
{
    // Opening comes first: if it throws on a first start, there is still no tracer and no
    // notifier. RegisterObserver then throws InvalidStateException even if a derived actor has put
    // another store in place.
    Store().Open();
    tracer = EventTracerManager::GetTracer("metastore");
    notifier = std::make_unique<MetaStoreNotifier>();
    try
    {
        metaStore->SetNotifier(notifier.get());
    }
    catch (const NotImplementedException&)
    {
        // No stage reports remote updates: observers register but never hear of any.
    }
    // The cleanup is posted as a message, so the start does not wait for it. If the actor's own
    // reference has already expired, no cleanup is posted and the start still succeeds.
    if (ActorRef self = GetSelf().lock())
    {
        auto call = MakeMethodCall(&SnapshotCleanup::CleanupSnapshots);
        call->SetPriority(GetCurrentPriority());
        SendUnawaitedCall<void>(self, std::move(call));
    }
}

void MetaStoreActor::StopChildren()
{
    OnStop();
}

void MetaStoreActor::AwaitBackups()
{
    if (runningBackups == 0)
    {
        return;
    }
    // Cancels a copy in progress, so that the stop does not wait for a whole backup; the wait
    // below happens also when that fails (a failed-state store has no key store to ask).
    ExecuteGuarded(
        [this] {
            if (metaStore)
            {
                if (const std::shared_ptr<KeyStore> keyStore = metaStore->GetKeyStore())
                {
                    keyStore->WaitForIdle();
                }
            }
        },
        [this](const std::exception_ptr& error) {
            if (GetLogger().IsEnabled(LogLevel::Warning))
            {
                GetLogger().Log(LogLevel::Warning,
                                "Could not cancel the running backups: ", ExceptionToString(error));
            }
        });
    // The count is tested again after each wake-up, since the signal fires for each finished
    // backup. With two running, the first to end lowers the count from 2 to 1 and wakes this loop,
    // which waits again until the second brings it to 0.
    while (runningBackups != 0)
    {
        backupsFinished.Await();
    }
}

void MetaStoreActor::OnStop()
{
    // Backups come first because their workers hold shares of the store: the reset further down
    // releases the store for good only when no such share is left. A failure is logged and the
    // stop goes on.
    ExecuteGuarded([this] { AwaitBackups(); },
                   [this](const std::exception_ptr& error) {
                       if (GetLogger().IsEnabled(LogLevel::Error))
                       {
                           GetLogger().Log(LogLevel::Error, "Waiting for backups failed: ",
                                           ExceptionToString(error));
                       }
                   });
    if (metaStore)
    {
        // A change parked inside the store ends before the store closes; changes queued behind
        // it find no store.
        std::optional<StoreChangeHold> parkedChanges;
        // If the lock cannot be taken, the optional stays empty and the store is closed all the
        // same. When it is taken, it is held past the reset of the store, up to the end of this
        // block.
        ExecuteGuarded([this, &parkedChanges] { parkedChanges.emplace(storeChanges); },
                       [this](const std::exception_ptr& error) {
                           if (GetLogger().IsEnabled(LogLevel::Error))
                           {
                               GetLogger().Log(
                                   LogLevel::Error,
                                   "Waiting for store changes failed: ", ExceptionToString(error));
                           }
                       });
        ExecuteGuarded([this] { metaStore->Close(); },
                       [this](const std::exception_ptr& error) {
                           if (GetLogger().IsEnabled(LogLevel::Error))
                           {
                               GetLogger().Log(
                                   LogLevel::Error,
                                   "Closing the metadata store failed: ", ExceptionToString(error));
                           }
                       });
        metaStore.reset();
    }
    // Released only after the store, which was given a raw pointer to it in OnStart.
    notifier.reset();
    // The qualified name calls the base version directly. A plain StopChildren() would dispatch to
    // this class's override, which calls OnStop again, without end. On a second OnStop the store
    // is already null, so closing is skipped and only the steps outside that block are repeated.
    CallableActor::StopChildren();
}

std::shared_ptr<TupleWriteBatch> MetaStoreActor::CreateWriteBatch() const
{
    return Store().CreateWriteBatch();
}

TupleWriteBatchFactory MetaStoreActor::GetWriteBatchFactory() const
{
    return Store().GetWriteBatchFactory();
}

void MetaStoreActor::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    // The mutex is taken before Store() is asked. A commit that waited behind OnStop therefore
    // sees the released store and throws InvalidStateException; with the two lines swapped it
    // would use a reference to a store that is gone.
    const StoreChangeHold hold(storeChanges);
    Store().Commit(std::move(batch));
}

std::unique_ptr<TupleIterator> MetaStoreActor::GetIterator(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    // This iterator is destroyed on return, so the result must not refer to it; the wrapper reads
    // the records out of it here. With maxKeys 100 and 250 matching records, the caller gets at
    // most 100, or fewer if maxSize is reached first.
    const std::unique_ptr<TupleIterator> source = Store().GetIterator(query);
    return std::make_unique<IteratorTupleWrapper<Tuple>>(*source, query.maxKeys, query.maxSize);
}

std::optional<KeyValue> MetaStoreActor::GetFirstRecord(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    return Store().GetFirstRecord(query);
}

void MetaStoreActor::Flush()
{
    Store().Flush();
}

void MetaStoreActor::SetUp(MetaStoreSetupParams& params)
{
    Store().SetUp(params);
}

MetaStoreProcResult MetaStoreActor::InvokeProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    const StoreChangeHold hold(storeChanges);
    return Store().InvokeProc(params);
}

FetchResult MetaStoreActor::FetchData(const FetchQuery& query)
{
    const TraceScope trace(tracer, "MetaStoreActor::FetchData BEGIN",
                           "MetaStoreActor::FetchData END", query.traceNumber,
                           [&query] { return query.range.ToString(); });
    // Takes no hold on storeChanges, so fetches are still served while an ApplyData waits for a
    // resolution strategy.
    return Store().FetchData(query);
}

ApplyDataResult MetaStoreActor::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    // Declared before the hold, so BEGIN is recorded before the wait for the mutex and END after
    // its release. The traced span therefore includes the time spent queued behind another change.
    const TraceScope trace(tracer, "MetaStoreActor::ApplyData BEGIN",
                           "MetaStoreActor::ApplyData END", time.traceNumber,
                           [data] { return data != nullptr ? data->GetRange().ToString() : ""; });
    const StoreChangeHold hold(storeChanges);
    return Store().ApplyData(data, time);
}

StageProcResult MetaStoreActor::InvokeStageProc(const ProcParams& params)
{
    PROFILE_FUNCTION();
    const TraceScope trace(tracer, "MetaStoreActor::InvokeStageProc BEGIN",
                           "MetaStoreActor::InvokeStageProc END", params.traceNumber,
                           [&params] { return params.procName + params.args.ToString(); });
    return Store().InvokeStageProc(params);
}

std::uint32_t MetaStoreActor::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                               ActorRef observer, Scope scope)
{
    // Observers live in the actor's notifier, not in the store, so this needs an OnStart that got
    // as far as creating the notifier. Ids belong to that registry and mean nothing to one made by
    // a later start.
    return Notifier().RegisterObserver(filter, std::move(observer), scope);
}

void MetaStoreActor::DeregisterObserver(std::uint32_t id)
{
    Notifier().DeregisterObserver(id);
}

std::uint32_t
MetaStoreActor::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                           std::shared_ptr<ActorRefBase> strategy)
{
    // Unlike observers, strategies are registered with the store itself, so this works without a
    // notifier but fails once the store is released.
    return Store().RegisterResolutionStrategy(filter, std::move(strategy));
}

void MetaStoreActor::DeregisterResolutionStrategy(std::uint32_t id)
{
    Store().DeregisterResolutionStrategy(id);
}

void MetaStoreActor::RegisterView(const TupleRange& range, MetaStoreKvGeneratorFactory factory)
{
    Store().RegisterView(range, std::move(factory));
}

void MetaStoreActor::RegisterIndex(const MetaStoreIndexBuilder& index)
{
    Store().RegisterIndex(index);
}

void MetaStoreActor::RegisterProcedure(const std::string& name,
                                       const MetaStoreProcDefinition& definition)
{
    Store().RegisterProcedure(name, definition);
}

void MetaStoreActor::RegisterProcedure(const std::string& name,
                                       MetaStoreProcDefinition&& definition)
{
    // A named rvalue reference is an lvalue, so without std::move the definition would be passed
    // on as one and not be moved from.
    Store().RegisterProcedure(name, std::move(definition));
}

MetaStorePerf MetaStoreActor::GetPerf()
{
    return Store().GetPerf();
}

KeyStoreStats MetaStoreActor::GetKeyStoreStats() const
{
    return Store().GetKeyStoreStats();
}

MetaStoreInfo MetaStoreActor::GetInfo()
{
    return Store().GetInfo();
}

IntegrityCheckData MetaStoreActor::GetIntegrityCheckData() const
{
    return Store().GetIntegrityCheckData();
}

void MetaStoreActor::FlushAccessTimes()
{
    Store().FlushAccessTimes();
}

// Takes no hold on storeChanges, so commits and other changes go on while the copy runs. The
// member is read directly instead of through Store() because the worker needs a share, not a
// reference.
void MetaStoreActor::Backup(const boost::filesystem::path& destination)
{
    // The worker holds its own share of the store: whatever this actor does with its pointer
    // meanwhile, the store outlives the copy.
    std::shared_ptr<MetaStoreInterfaces> store = metaStore;
    if (!store)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata store is not available."));
    }
    ActorSystem* system = GetHost() != nullptr ? GetHost()->GetActorSystem() : nullptr;
    if (system == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("A backup needs the actor system's worker pool."));
    }
    // Raised only after both checks, so a refused backup never leaves the count up and never keeps
    // AwaitBackups waiting.
    ++runningBackups;
    // Runs however the method leaves, also when the backup throws, and on the actor's side, not
    // the worker's, so the plain counter needs no atomic. The count drops before the signal
    // because the woken loop tests it.
    const ScopedAction finished([this] {
        --runningBackups;
        backupsFinished.NotifyAll();
    });
    // The worker's share is dropped before the result is sent, so that a stop waiting for this
    // backup never leaves the store's last reference (and its close) to the worker thread.
    Await(CallAsync(*system, [store = std::move(store), destination]() mutable {
        const std::shared_ptr<MetaStoreInterfaces> held = std::move(store);
        held->Backup(destination);
    }));
}

void MetaStoreActor::DropKeys(const KeyRangeQuery& query)
{
    // Keeps the keys from being dropped in the middle of an ApplyData that is waiting for a
    // strategy.
    const StoreChangeHold hold(storeChanges);
    Store().DropKeys(query);
}

SnapshotList MetaStoreActor::CreateSnapshot(const std::string& name)
{
    return Store().CreateSnapshot(name);
}

SnapshotList MetaStoreActor::CreateScheduledSnapshot(const std::string& name,
                                                     const boost::uuids::uuid& scheduleId)
{
    return Store().CreateScheduledSnapshot(name, scheduleId);
}

SnapshotList MetaStoreActor::DeleteSnapshot(std::uint32_t id)
{
    return Store().DeleteSnapshot(id);
}

SnapshotList MetaStoreActor::ListSnapshots()
{
    return Store().ListSnapshots();
}

SnapshotStats MetaStoreActor::GetSnapshotStats() const
{
    return Store().GetSnapshotStats();
}

void MetaStoreActor::CleanupSnapshots()
{
    // Also reached through the message OnStart posts to this actor, where no caller waits for the
    // outcome.
    Store().CleanupSnapshots();
}

std::unique_ptr<TupleIterator>
MetaStoreActor::GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const
{
    return Store().GetPhysicalSnapshotIterator(query);
}

SnapshotObservable::SnapshotEntries
MetaStoreActor::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    return Store().RegisterSnapshotHandler(std::move(handler));
}

void MetaStoreActor::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    Store().DeregisterSnapshotHandler(std::move(handler));
}

void MetaStoreActor::OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry)
{
    Store().OnSnapshotChanged(std::move(entry));
}

bool MetaStoreActor::PerformGC(std::uint64_t value)
{
    return Store().PerformGC(value);
}

MetaStoreGCPerf MetaStoreActor::GetGCPerf() const
{
    return Store().GetGCPerf();
}

Version MetaStoreActor::GetModTime() const
{
    return Store().GetModTime();
}

Version MetaStoreActor::GetSynchronizerTime() const
{
    return Store().GetSynchronizerTime();
}

Version MetaStoreActor::GetHubTimeLocal() const
{
    return Store().GetHubTimeLocal();
}

void MetaStoreActor::SetFirstLoadValue(float value)
{
    Store().SetFirstLoadValue(value);
}

void MetaStoreActor::SetSecondLoadValue(float value)
{
    Store().SetSecondLoadValue(value);
}

void MetaStoreActor::ResetLoadValues()
{
    Store().ResetLoadValues();
}

void MetaStoreActor::Ping()
{
    // Does not touch the store, so it answers even when Store() would throw.
    DEBUG_POINT("MetaStoreActor.Ping.Delay");
}

void MetaStoreActor::OnConfigChanged(const Config::SettingList& changed)
{
    // Passed on under another name than the observer call. A change that arrives when the store is
    // gone throws InvalidStateException.
    Store().OnSettingsChanged(changed);
}

std::vector<TransactionUpdates>
MetaStoreActor::RequestResolution(TransactionConflictsProvider& conflicts,
                                  std::shared_ptr<ActorRefBase> strategy)
{
    if (!strategy)
    {
        THROW_EXCEPTION(InvalidArgumentException("No resolution strategy to ask."));
    }
    // The store can ask this from inside ApplyData, which holds storeChanges until the answer
    // arrives. A strategy must therefore not wait for a Commit, InvokeProc, DropKeys or ApplyData
    // on this same actor before it answers: that call would wait for the mutex, while the mutex
    // waits for the strategy.
    return AwaitResolutionStrategy(conflicts, strategy);
}
