#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"

#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "Platform/Unix/ProcessTermination.h"
#include "Service/ServiceBase/Heartbeat.h"

#include <exception>
#include <limits>
#include <string>

namespace V3 {

namespace {

// The interval in seconds, refused when its milliseconds do not fit the signed delay of a
// delayed message: the delay would wrap negative and the runs follow each other without pause.
std::uint64_t ReadSyncInterval(const ConfigurationAccessor& configuration)
{
    const std::uint64_t seconds =
        ReadUnsignedSetting(configuration, KeyStoreSynchronizer::SyncIntervalKey,
                            KeyStoreSynchronizer::DefaultSyncIntervalSeconds);
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000)
    {
        THROW_EXCEPTION(
            InvalidArgumentException(std::string("Sync interval too large: setting \"") +
                                     KeyStoreSynchronizer::SyncIntervalKey +
                                     "\" = " + std::to_string(seconds) + " seconds"));
    }
    return seconds;
}

TupleRange MakeKeySpaceRange(std::uint8_t keySpace)
{
    return TupleRange(MakeTuple(keySpace, TupleElement::Min()),
                      MakeTuple(keySpace, TupleElement::Max()));
}

} // namespace

KeyStoreSynchronizer::KeyStoreSynchronizer(ActorRef localStore, ActorRef hubStore, NodeId ownNodeId,
                                           const ConfigurationAccessor& configuration,
                                           std::vector<std::uint8_t> prioritySpaces,
                                           std::vector<Tuple> fetchPrefixes)
    : localStore(std::move(localStore))
    , hubStore(std::move(hubStore))
    , ownNodeId(ownNodeId)
    , runFinished(ActorEvent::ForContext(this))
    , maxFetchSize(ReadUnsignedSetting(configuration, MaxFetchSizeKey, DefaultMaxFetchSize))
    , syncInterval(ReadSyncInterval(configuration))
    , runMutex(this)
    , fetchPrefixes(std::move(fetchPrefixes))
    , fullSync(ownNodeId)
    , fullSyncMutex(this)
{
    for (const std::uint8_t keySpace : prioritySpaces)
    {
        priorityRanges.push_back(MakeKeySpaceRange(keySpace));
    }
    priorityStrategy = std::make_unique<PrioritySpacesConflicts>(std::move(prioritySpaces));
    progress =
        std::make_unique<SyncStatusTracker>(static_cast<std::int32_t>(ownNodeId), this->hubStore);
}

KeyStoreSynchronizer::~KeyStoreSynchronizer() = default;

std::uint64_t KeyStoreSynchronizer::GetMaxFetchSize() const
{
    if (IsDebugConditionSet("SyncOneTransactionAtATime"))
    {
        return 1;
    }
    return maxFetchSize;
}

void KeyStoreSynchronizer::Synchronize()
{
    runMutex.Lock();
    const ScopedAction unlock([this] { runMutex.Unlock(); });
    if (suspended)
    {
        THROW_EXCEPTION(InvalidStateException("Metadata synchronization is currently turned off"));
    }
    running = true;
    const ScopedAction endOfRun([this] {
        running = false;
        if (suspended)
        {
            runFinished.Set();
        }
    });
    try
    {
        SynchronizeLocal();
        SynchronizeRemote();
    }
    catch (const ClientVersionException& error)
    {
        GetLogger().Log(LogLevel::Fatal, error.what(), " Terminating the current process.");
        TerminateProcessOnce("");
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Warning, "Synchronization failed: ", error.what());
        throw;
    }
}

void KeyStoreSynchronizer::SuspendSync()
{
    GetLogger().Log(LogLevel::Info, "Suspending sync...");
    suspended = true;
    if (running)
    {
        runFinished.Await();
    }
    GetLogger().Log(LogLevel::Info, "Sync suspended.");
}

void KeyStoreSynchronizer::ResumeSync()
{
    suspended = false;
    runFinished = ActorEvent::ForContext(this);
    GetLogger().Log(LogLevel::Info, "Sync resumed.");
    SynchronizeAndScheduleNext();
}

SynchronizerControl::SyncStatus KeyStoreSynchronizer::GetSyncStatus() const
{
    return SyncStatus{fullSync.IsActive(), progress->status};
}

void KeyStoreSynchronizer::SynchronizeAndScheduleNext()
{
    scheduled = false;
    ExecuteSafe([this] { Synchronize(); });
    ScheduleNext();
}

void KeyStoreSynchronizer::ScheduleNext()
{
    if (suspended || scheduled || !connected || !syncAllKeyspaces)
    {
        return;
    }
    scheduled = true;
    auto call = MakeMethodCall(&SynchronizerInternal::SynchronizeAndScheduleNext);
    call->SetPriority(GetCurrentPriority());
    SendDelayed(static_cast<std::int64_t>(syncInterval * 1000), GetSelf().lock(),
                std::make_unique<ExternalQuery<void>>(std::move(call)));
}

void KeyStoreSynchronizer::OnStart()
{
    runFinished = ActorEvent::ForContext(this);
    RegisterWithSession();
    RegisterPriorityStrategies();
    fullSync.Resume();
}

void KeyStoreSynchronizer::StopChildren()
{
    suspended = true;
    if (running)
    {
        ExecuteSafe([this] { runFinished.Await(); });
    }
    ExecuteSafe([this] { DeregisterPriorityStrategies(); });
    ExecuteSafe([this] { DeregisterFromSession(); });
    CallableActor::StopChildren();
}

void KeyStoreSynchronizer::RegisterWithSession()
{
    if (ActorRef session = FindActor(ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::RegisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void KeyStoreSynchronizer::DeregisterFromSession()
{
    if (ActorRef session = FindActor(ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::DeregisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void KeyStoreSynchronizer::OnHeartbeatChanged(bool online)
{
    connected = online;
    if (online)
    {
        ScheduleNext();
    }
}

void KeyStoreSynchronizer::ResetSyncProgress()
{
    progress->Reset();
}

void KeyStoreSynchronizer::StoreFullSyncLimit(const VersionVector& limit)
{
    AwaitCall(GetCurrentPriority(), localStore, &KeyStoreControl::StoreNodeVersionVector, limit);
}

VersionVector KeyStoreSynchronizer::LoadFullSyncLimit()
{
    return AwaitCall(GetCurrentPriority(), localStore, &KeyStoreControl::LoadNodeVersionVector);
}

bool KeyStoreSynchronizer::IsFullSyncModeActive()
{
    return fullSync.IsActive();
}

SynchronizerPerformanceParams KeyStoreSynchronizer::GetPerformance()
{
    return performance;
}

} // namespace V3
