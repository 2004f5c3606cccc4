/*
 * Stamps application records with times from a counter kept in the store, turns deletes into
 * tombstones and hides those from readers. A commit goes through a fixed order: check, take or
 * follow times, rewrite deletes, hand down. Reads take the lower stage's records and filter out
 * what is not live. Open must load the counter before sets are stamped, and the reserved mark is
 * written straight to the stage below, ahead of the times it covers. Notifications are built from
 * update sets and report tombstones as deletes.
 */
#include "MetaStore/MetaStore/MetaStoreVersion.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageGCControl.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/Common/ZeroVersion.h"
#include "MetaStore/MetaStore/MetaStoreVersionIterator.h"

namespace {
// A set whose origin is in neither group is not stamped and its times are not followed, but its
// App deletes still become tombstones.
bool IsLocalOrigin(MetaStoreUpdates::UpdateOrigin origin)
{
    return origin == MetaStoreUpdates::UpdateOrigin::Local ||
           origin == MetaStoreUpdates::UpdateOrigin::ConflictResolution;
}

bool IsRemoteOrigin(MetaStoreUpdates::UpdateOrigin origin)
{
    return origin == MetaStoreUpdates::UpdateOrigin::RemoteTime ||
           origin == MetaStoreUpdates::UpdateOrigin::RemoteData;
}

// Throws BadValueException for the first malformed key or value of the sets.
void CheckWellFormed(const std::vector<MetaStoreUpdates*>& updates)
{
    for (const MetaStoreUpdates* set : updates)
    {
        for (const MetaStoreUpdate& update : *set)
        {
            update.key.CheckBadValue();
            update.value.CheckBadValue();
        }
    }
}
} // namespace

MetaStoreVersion::MetaStoreVersion(const Logger& parent, NodeId node, int stageFlags)
    : MetaStoreStage(parent, "Version", stageFlags)
    , nodeId(node)
    , defaultResolver(std::make_unique<DefaultConflictResolver>("Conflicts.Default"))
    , currentTime(node, 0)
{}

void MetaStoreVersion::Init()
{
    MetaStoreStage::Init();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
}

void MetaStoreVersion::Open()
{
    MetaStoreStage::Open();
    if (!IsReadOnly())
    {
        RegisterGCFilter();
        // Loading comes first because the mark is counted from the loaded time. With 500 stored,
        // the mark becomes 10500 and the next local set gets 501; after a crash at 730 the stage
        // loads 10500 and goes on with 10501, so 501 to 730 are not given out twice.
        LoadModTime();
        ReserveModTime(currentTime + ReservationStep);
    }
    RegisterKeyStateProcedure();
    // Set last, so after a failed first Open, Stop writes no mark and commits go down unstamped.
    opened = true;
}

void MetaStoreVersion::Stop()
{
    // Before an Open the current time was never loaded: writing it would lower the mark.
    if (!IsReadOnly() && opened)
    {
        // Written before the stages below stop. A mark of 730 instead of 10500 means no times are
        // skipped at the next Open.
        ReserveModTime(currentTime);
    }
    MetaStoreStage::Stop();
}

StageAccessor& MetaStoreVersion::RequireAccessor() const
{
    if (lowerAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The version stage has no stage below it to read."));
    }
    return *lowerAccessor;
}

MetaStoreUpdater& MetaStoreVersion::RequireUpdater() const
{
    if (lowerUpdater == nullptr)
    {
        THROW_EXCEPTION(
            InvalidStateException("The version stage has no stage below it to take updates."));
    }
    return *lowerUpdater;
}

std::unique_ptr<StageIterator> MetaStoreVersion::GetIterator(const StageQuery& query)
{
    std::unique_ptr<StageIterator> lower = RequireAccessor().GetIterator(query);
    if ((query.flags & StageQuery::Unfiltered) != 0)
    {
        return lower;
    }
    return std::make_unique<VersionSpace::MetaStoreVersionIterator>(std::move(lower));
}

std::unique_ptr<StageReverseIterator> MetaStoreVersion::GetReverseIterator(const StageQuery& query)
{
    return std::make_unique<VersionSpace::MetaStoreVersionReverseIterator>(
        RequireAccessor().GetReverseIterator(query));
}

bool MetaStoreVersion::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    StageAccessor& lower = RequireAccessor();
    if ((query.flags & StageQuery::Unfiltered) != 0)
    {
        return lowerRoad.FindFirst(lower, query, choose);
    }
    return lowerRoad.FindFirst(
        lower, query, [&choose](const ConstBoxedKey& key, const ConstBoxedValue& value) {
            // The liveness test comes first, so the caller's chooser never sees a tombstone or a
            // stage's own record.
            return VersionSpace::IsLiveKey::IsLiveRecord(key, value) && choose(key, value);
        });
}

void MetaStoreVersion::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    RequireUpdater().PrepareUpdates(updates);
}

void MetaStoreVersion::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    // Looked up before any set is changed, so a missing updater throws with the caller's sets
    // untouched and no time used up.
    MetaStoreUpdater& updater = RequireUpdater();
    if (opened)
    {
        CheckWellFormed(updates);
        for (MetaStoreUpdates* set : updates)
        {
            if (IsLocalOrigin(set->GetOrigin()))
            {
                // One time is taken per set, not per record: after 500, two local sets of three
                // puts get 501 and 502. A set whose values all have an mTime already still uses
                // one up.
                StampUpdates(*set, NextModTime());
            }
            else if (IsRemoteOrigin(set->GetOrigin()))
            {
                FollowRemoteTimes(*set);
            }
        }
        // Has to follow the stamping: a tombstone takes its version data from the delete's value,
        // and its DELETED state must replace the live state that stamping sets.
        FinalizeUpdates(updates);
    }
    updater.CommitUpdates(updates);
}

void MetaStoreVersion::Flush()
{
    RequireUpdater().Flush();
}

void MetaStoreVersion::RegisterGCFilter()
{
    if (auto* collector = FindLowerStage<StageGCControl>())
    {
        // The state is tested for presence before it is read; a record without one is not offered
        // for collection.
        collector->RegisterGCFilter([](const ConstBoxedKey& key, const ConstBoxedValue& value) {
            return VersionSpace::IsApplicationSpace(key.GetSpace()) && value.GetState() &&
                   *value.GetState() == ConstBoxedValue::DeletedState;
        });
    }
}

void MetaStoreVersion::RegisterKeyStateProcedure()
{
    auto* procedures = FindLowerStage<StageProcControl>();
    if (procedures == nullptr)
    {
        return;
    }
    // InternalErrorException is what the procedure registry throws for a name already taken, so
    // that refusal is tolerated; other kinds of exception leave Open through here.
    try
    {
        procedures->RegisterProcedure(
            KeyStateProcedure,
            [accessor = lowerAccessor](StageProcContext* context, const ProcParams& params) {
                GetKeyState(accessor, *context, params);
            });
    }
    catch (const InternalErrorException&)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Exception thrown when registering GetKeyState stoder proc",
                CurrentExceptionToString());
        }
    }
}

void MetaStoreVersion::GetKeyState(StageAccessor* accessor, StageProcContext& context,
                                   const ProcParams& params)
{
    if (params.args.IsEmpty() || params.args.Get(0).GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(InvalidArgumentException("GetKeyState takes the key as a sub-tuple."),
                        params.args);
    }
    if (accessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The version stage has no stage below it to read."));
    }
    const BoxedKey key(KeySpaces::App, ConstTuple(params.args.Get(0).AsMemRange()));
    // Reads from the stage below directly, because this stage's own iterator would hide the
    // tombstones whose state is asked for.
    const std::unique_ptr<StageIterator> iterator = accessor->GetIterator(StageQuery(key));
    if (iterator->IsValid())
    {
        context.SetStatus(MakeTuple(GetValueState(iterator->GetValue())));
    }
}

void MetaStoreVersion::LoadModTime()
{
    const StageQuery query(MakeModTimeKey(nodeId));
    const std::unique_ptr<StageIterator> iterator = RequireAccessor().GetIterator(query);
    if (iterator->IsValid())
    {
        currentTime = ParseModTimeValue(iterator->GetValue());
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Our time was not found in the database.");
    }
    currentTime = Version(nodeId, 0);
}

void MetaStoreVersion::ReserveModTime(const Version& mark)
{
    // Bypasses this stage's CommitUpdates, so the time record is not stamped and writing it cannot
    // call for another reservation. It is a commit of its own, stored before the set that needed
    // the new mark goes down.
    MetaStoreUpdater& updater = RequireUpdater();
    MetaStoreUpdates updates;
    updates.AddPut(MakeModTimeKey(nodeId), MakeModTimeValue(mark));
    const std::vector<MetaStoreUpdates*> list{&updates};
    updater.PrepareUpdates(list);
    updater.CommitUpdates(list);
    // Kept only once stored: after a failed write the next time handed out tries again.
    reservedMark = mark;
}

void MetaStoreVersion::ReserveWhenMarkReached()
{
    // Reaching the mark is not enough to test for: a remote time can carry the counter past it,
    // and a mark left behind would let a restart after a crash hand out those times again.
    if (!(currentTime < reservedMark))
    {
        // With the mark at 10500, a time of 10500 writes 20500, and a remote jump to 12000 writes
        // 22000.
        ReserveModTime(currentTime + ReservationStep);
    }
}

Version MetaStoreVersion::NextModTime()
{
    // Moved on before the mark is checked, so the check covers the time about to be returned. If
    // the reservation throws, this time stays used and the next call takes a later one.
    currentTime = currentTime + 1;
    ReserveWhenMarkReached();
    return currentTime;
}

void MetaStoreVersion::StampUpdates(MetaStoreUpdates& updates, const Version& time)
{
    for (MetaStoreUpdate& update : updates)
    {
        const std::optional<Version> mTime = update.value.GetMTime();
        // ZeroVersion counts as no time. A value that brings a real mTime keeps it together with
        // its state.
        if (!mTime || *mTime == ZeroVersion)
        {
            update.value.SetMTime(time);
            update.value.SetState(ConstBoxedValue::LiveState);
        }
    }
}

void MetaStoreVersion::FollowRemoteTimes(const MetaStoreUpdates& updates)
{
    for (const MetaStoreUpdate& update : updates)
    {
        if (update.kind == MetaStoreUpdate::UpdateKind::Delete)
        {
            continue;
        }
        const std::optional<Version> mTime = update.value.GetMTime();
        // Other nodes run their own counters, so only times of this node count. At 100, one of our
        // own records coming back with 140 moves the counter to 140, and the next local set gets
        // 141 instead of a time already used.
        if (mTime && mTime->GetNodeId() == currentTime.GetNodeId() &&
            mTime->GetCounter() > currentTime.GetCounter())
        {
            currentTime.SetCounter(mTime->GetCounter());
            ReserveWhenMarkReached();
        }
    }
}

void MetaStoreVersion::FinalizeUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    for (MetaStoreUpdates* set : updates)
    {
        for (MetaStoreUpdate& update : *set)
        {
            // Deletes in other key spaces go down as real deletes.
            if (update.key.GetSpace() == KeySpaces::App)
            {
                CreateDeletionRecord(set->GetOrigin(), update);
            }
        }
    }
}

void MetaStoreVersion::CreateDeletionRecord(MetaStoreUpdates::UpdateOrigin origin,
                                            MetaStoreUpdate& update)
{
    if (update.kind == MetaStoreUpdate::UpdateKind::Put)
    {
        return;
    }
    update.kind = MetaStoreUpdate::UpdateKind::Put;
    // The delete's value holds no content, only the version data it was stamped with; the
    // tombstone keeps the record's last content under that version data.
    if (IsLocalOrigin(origin) && update.previous && update.value.GetValue().IsEmpty())
    {
        // A local delete stamped 501 of a record with content (a) becomes (a) at 501 in state
        // DELETED. A remote delete keeps the value it came with.
        update.value = BoxedValue::FromValue(update.previous->GetValue(), &update.value);
    }
    update.value.SetState(ConstBoxedValue::DeletedState);
}

std::vector<std::shared_ptr<MetaStoreUpdate>>
MetaStoreVersion::GetNotifications(const MetaStoreUpdates& updates, bool withPrevious,
                                   const NotificationPredicate& predicate)
{
    std::vector<std::shared_ptr<MetaStoreUpdate>> notifications;
    notifications.reserve(updates.Size());
    for (const MetaStoreUpdate& update : updates)
    {
        if (VersionSpace::IsApplicationSpace(update.key.GetSpace()) &&
            (update.previous || update.key.HasKey()) && (!predicate || predicate(update)))
        {
            notifications.push_back(MakeNotification(update, withPrevious));
        }
    }
    return notifications;
}

std::shared_ptr<MetaStoreUpdate> MetaStoreVersion::MakeNotification(const MetaStoreUpdate& update,
                                                                    bool withPrevious) const
{
    // After CommitUpdates a delete of an App record is a put in state DELETED, so the kind alone
    // would report it as written. Testing the value as well gives a delete both before and after
    // that rewrite.
    const bool livePut =
        update.kind == MetaStoreUpdate::UpdateKind::Put && IsLiveValue(update.value);
    std::optional<BoxedValue> previous;
    if (withPrevious && update.previous)
    {
        previous = *update.previous;
    }
    return std::make_shared<MetaStoreUpdate>(
        livePut ? MetaStoreUpdate::UpdateKind::Put : MetaStoreUpdate::UpdateKind::Delete,
        BoxedKey(update.key), BoxedValue(update.value), std::move(previous));
}
