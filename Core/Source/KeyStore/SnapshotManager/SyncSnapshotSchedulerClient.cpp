#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "MetaStore/Common/BlockingTupleKeyStore.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <exception>
#include <memory>
#include <utility>

namespace {

// Lock calls travel ahead of ordinary traffic at the locking service.
constexpr MessagePriority LockPriority = 5;
constexpr std::uint64_t LockRetentionSeconds = 60;
constexpr std::int64_t LockRetryWindowSeconds = 30;

} // namespace

SyncSnapshotSchedulerClient::SyncSnapshotSchedulerClient(const ActorRef& metaStore,
                                                         ActorRef keyRangeLocking, NodeId nodeId)
    : SnapshotSchedulerClient(std::make_shared<BlockingTupleKeyStore>(metaStore, 0))
    , metaStore(metaStore)
    , keyRangeLocking(std::move(keyRangeLocking))
    , nodeId(nodeId)
{}

void SyncSnapshotSchedulerClient::LockSchedulesRange() const
{
    KeyRangeLocking::LockParams params;
    params.ranges.push_back({KeyRangeLocking::LockOwner{nodeId, lockId},
                             KeyRangeLocking::LockType::Exclusive, MakeSchedulesRange(),
                             LockRetentionSeconds});
    params.waitTime = LockRetryWindowSeconds;
    params.requestTimeout = 0;
    const KeyRangeLocking::LockResult result = ExternalQuery<>::AwaitCall(
        LockPriority, keyRangeLocking, &KeyRangeLocking::KeyRangeLockingBase::Lock, params);
    if (!result.acquired)
    {
        THROW_EXCEPTION(LockingException("Failed to lock the schedules range!"));
    }
}

void SyncSnapshotSchedulerClient::UnlockSchedulesRange()
{
    const std::vector<KeyRangeLocking::UnlockRangeParams> ranges = {
        {KeyRangeLocking::LockOwner{nodeId, lockId}, MakeSchedulesRange()}};
    ExternalQuery<>::AwaitCall(LockPriority, keyRangeLocking, KeyRangeLocking::UnlockRanges,
                               ranges);
}

void SyncSnapshotSchedulerClient::Create(const SnapshotSchedule& schedule)
{
    LockSchedulesRange();
    // Released by hand rather than by a scoped action: a release that throws from a destructor
    // while the creation's error unwinds would end the process.
    try
    {
        // The lock alone keeps no label unique: the label check reads this node's store, which
        // must first hold what another node created under its own hold, and the new record must
        // be at the hub before the next holder looks.
        SynchronizeStore();
        SnapshotSchedulerClient::Create(schedule);
        SynchronizeStore();
    }
    catch (...)
    {
        try
        {
            UnlockSchedulesRange();
        }
        catch (const std::exception& error)
        {
            GetDefaultLogger().Log(
                LogLevel::Error,
                "Failed to unlock the schedules range after a failed creation: ", error.what());
        }
        catch (...)
        {
            GetDefaultLogger().Log(LogLevel::Error,
                                   "Failed to unlock the schedules range after a failed creation");
        }
        throw;
    }
    UnlockSchedulesRange();
}

void SyncSnapshotSchedulerClient::SynchronizeStore()
{
    ExternalQuery<>::AwaitCall(0, metaStore, &SynchronizerControl::Synchronize);
}

void SyncSnapshotSchedulerClient::Delete(const std::string& label)
{
    SnapshotSchedulerClient::Delete(label);
}

std::vector<SnapshotSchedule> SyncSnapshotSchedulerClient::List()
{
    return SnapshotSchedulerClient::List();
}

std::vector<SnapshotSchedule>
SyncSnapshotSchedulerClient::List(std::chrono::milliseconds answerLimit) const
{
    // Only the listing is bounded: the store calls of a creation or a deletion wait for their
    // answer, since a time-out would report as failed a change that then happens.
    const ActorTupleKeyStore<TupleKeyStoreWait::BlockWithin> bounded(
        metaStore, 0, TupleKeyStoreWait::BlockWithin{answerLimit});
    return ListIn(bounded);
}
