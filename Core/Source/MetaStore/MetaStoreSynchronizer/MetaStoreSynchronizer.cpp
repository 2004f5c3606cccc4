/*
 * Links a store to another node: it passes reads and local commits to the stage below, serves
 * ranges to a peer and applies the data a peer sends. ApplyData splits the work: sync-time index
 * ranges are regrouped into transactions, checked for conflicts and committed through the top of
 * the chain, while other ranges go to ApplyDataUpdates, which a derived class must supply. Init
 * finds the neighbouring stages and makes the GC object, so it must precede Open, which registers
 * the index and loads the GC time. Derived classes also supply conflict detection and the hub time
 * update.
 */
#include "MetaStore/MetaStoreSynchronizer/MetaStoreSynchronizer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/BriefTexts.h"
#include "MetaStore/Common/Iterators/FilteredIterator.h"
#include "MetaStore/Common/Iterators/StageFetchIterator.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreConflictResolver.h"
#include "MetaStore/Common/MetaStoreNotifierBase.h"
#include "MetaStore/Common/MetaStoreRangeUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageObserver.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGC.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCTimeAccessor.h"
#include "MetaStore/MetaStoreSynchronizer/SingleTransactionIterator.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "MetaStore/MetaStoreSynchronizer/TransactionIteratorLimiter.h"

#include <algorithm>
#include <sstream>

namespace {

// Spaces above this one hold the stages' own records, which only some of them may apply.
constexpr KeySpace LastAppliedDataSpace = 50;

// Space number and single element are the same value, so the space holds one fixed record.
BoxedKey MakeGCTimeKey()
{
    return BoxedKey(KeySpaces::GcTime, MakeTuple(std::uint8_t{KeySpaces::GcTime}));
}

[[noreturn]] void ThrowInvalidRange(const BoxedRange& range)
{
    THROW_EXCEPTION(InternalErrorException("Invalid range"), range.ToString());
}

} // namespace

MetaStoreSynchronizer::MetaStoreSynchronizer(const Logger& parent, const std::string& stageName,
                                             NodeId node, int stageFlags, std::uint32_t batchSize)
    : MetaStoreStage(parent, stageName, stageFlags)
    , nodeId(node)
    , batchSize(batchSize)
{}

MetaStoreSynchronizer::~MetaStoreSynchronizer() = default;

// Missing stages are left null here, and most are reported only when a call needs them.
void MetaStoreSynchronizer::Init()
{
    MetaStoreStage::Init();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
    lowerRangeUpdater = FindLowerStage<MetaStoreRangeUpdater>();
    lowerStoredProc = FindLowerStage<StageStoredProc>();
    lowerConfigObserver = FindLowerStage<StageConfigObserver>();
    MetaStoreStage* top = GetTopStage();
    topUpdater = FindStage<MetaStoreUpdater>(top);
    observer = FindStage<StageObserver>(top);
    notificationProvider = FindStage<MetaStoreNotificationProvider>(top);
    // A further Init after Open refreshes the stage pointers but keeps the GC object, with its
    // loaded time and registered filters.
    if (opened)
    {
        return;
    }
    // Only the low eight flag bits decide: 0x100 still gives the collecting object, 0x01 the one
    // that just reads the time.
    if ((GetStageFlags() & 0xFF) != 0)
    {
        gc = std::make_unique<MetaStoreGCTimeAccessor>(*this);
    }
    else
    {
        // The collector reads from the stage below but writes through this object, so its batches
        // pass CommitUpdates and its counters.
        gc = std::make_unique<MetaStoreGC>(*this, *this, RequireLowerAccessor(), *this);
    }
}

void MetaStoreSynchronizer::Open()
{
    MetaStoreStage::Open();
    // A second Open must not register the index again.
    if (opened)
    {
        return;
    }
    auto* indexControl = FindLowerStage<StageIndexControl>();
    if (indexControl == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the synchroniser keeps indexes"));
    }
    indexControl->RegisterIndex(CreateIndexBuilder());
    opened = true;
    gc->Load();
}

void MetaStoreSynchronizer::Stop()
{
    // The GC goes first, because a running collection may still commit a part through this stage
    // before it ends.
    if (gc)
    {
        gc->Stop();
    }
    MetaStoreStage::Stop();
}

void MetaStoreSynchronizer::OnUnresolvableConflict(const std::string& message)
{
    Log(LogLevel::Error, "Unresolvable conflict detected: ", message);
}

std::unique_ptr<StageIterator> MetaStoreSynchronizer::GetIterator(const StageQuery& query)
{
    return RequireLowerAccessor().GetIterator(query);
}

std::unique_ptr<StageReverseIterator>
MetaStoreSynchronizer::GetReverseIterator(const StageQuery& query)
{
    return RequireLowerAccessor().GetReverseIterator(query);
}

bool MetaStoreSynchronizer::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    return lowerRoad.FindFirst(RequireLowerAccessor(), query, choose);
}

void MetaStoreSynchronizer::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    RequireLowerUpdater().PrepareUpdates(updates);
}

// Counts the sets, then hands them down unchanged. The counters move before the commit, so a
// commit that throws has been counted too.
void MetaStoreSynchronizer::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    MetaStoreUpdater& lower = RequireLowerUpdater();
    for (const MetaStoreUpdates* set : updates)
    {
        // Every origin but Local counts as remote, conflict resolutions included.
        if (set->GetOrigin() != MetaStoreUpdates::UpdateOrigin::Local)
        {
            ++performance.totalRemoteUpdates;
            performance.totalRemoteUpdateKeys += set->Size();
            continue;
        }
        // A local set of three keys outside the App space adds 3 to the key counter and nothing to
        // the update counter.
        if (set->ContainsAppUpdates())
        {
            ++performance.totalLocalUpdates;
        }
        performance.totalLocalUpdateKeys += set->Size();
    }
    lower.CommitUpdates(updates);
}

void MetaStoreSynchronizer::Flush()
{
    RequireLowerUpdater().Flush();
}

// Reads the range through a chain of filters into a persistent iterator bounded by the limits.
// When the limits cut the read short, the result names the shorter range and a cursor for
// resuming.
FetchResult MetaStoreSynchronizer::FetchData(const FetchQuery& query)
{
    PROFILE_FUNCTION();
    const bool resumed = !query.resumeKey.IsEmpty();
    StageQuery stageQuery(resumed ? BoxedRange(BoxedKey(query.resumeKey), BoxedKey(query.range.end))
                                  : query.range);
    stageQuery.snapshotId = static_cast<std::uint32_t>(query.snapshotId);
    stageQuery.limits = IteratorLimits{query.maxKeys, query.maxSize};
    stageQuery.flags |= StageQuery::ReturnIterator;
    // The start time applies to the first fetch only; a resumed one is placed by its key.
    if (!resumed)
    {
        stageQuery.startTime = query.startTime;
    }

    std::unique_ptr<StageIterator> source = RequireLowerAccessor().GetIterator(stageQuery);
    const bool timeIndex = query.range.begin.GetSpace() == KeySpaces::SyncTimeIndex;
    std::unique_ptr<IteratorLimiter> limiter;
    // Index entries are counted by the transaction limiter and skip the version filter, which
    // applies to plain keys only.
    if (timeIndex)
    {
        limiter = std::make_unique<TransactionIteratorLimiter>(stageQuery.limits);
    }
    else
    {
        limiter = std::make_unique<IteratorLimiter>(stageQuery.limits);
        source = std::make_unique<FilteredIterator<StageIterator>>(
            std::move(source), VersionSpace::FetchFilter(query.version));
    }
    const ConstTuple filterPart = query.filter;
    auto fetchable = FilteredIterator<StageIterator>(
        std::move(source), [this, filterPart](StageIterator* entry) {
            const ConstBoxedKey key = entry->GetKey();
            // An index entry is judged by the key it points to, so one rule decides for both forms
            // of a fetch.
            return key.GetSpace() == KeySpaces::SyncTimeIndex
                       ? IsFetchableKey(SyncTimeIndex::GetIndexedKey(key), filterPart)
                       : IsFetchableKey(key, filterPart);
        });
    // The limiter moves into `kept`, and this plain pointer reads its counts later. It is valid
    // only as long as `kept` holds the limiter, so the counts are taken before `kept` is handed
    // on.
    IteratorLimiter* counted = limiter.get();
    auto kept = std::make_unique<StagePersistentIterator>(fetchable, std::move(limiter));
    Log(LogLevel::Debug, "FetchData requested for range: ", stageQuery.range,
        ", maxKeys=", query.maxKeys, ", maxSize=", query.maxSize);

    BoxedRange resultRange = stageQuery.range;
    Tuple cursor;
    // With keys a, b, c, d in the range and room for three, the result ends at c and the cursor is
    // c. When all was read, or nothing was kept, the range stays as queried and the cursor is
    // empty.
    if (kept->GetCount() > 0 && kept->HasMore())
    {
        kept->MoveLast();
        resultRange.end = BoxedKey(kept->GetKey());
        cursor.Assign(resultRange.end.GetBoxedKey());
        // The receiver reads from the current position, so the iterator must go back to the first
        // entry.
        kept->MoveFirst();
    }
    // The GC time is the start of the store time; a client passes it to its stale-metadata check.
    FetchResult result{StageStoreTime{gc->GetGCTime(), GetCurrentTime(), 0},
                       StageKeyRangeData(query.range, nullptr, Tuple())};
    Log(LogLevel::Debug, "FetchData returned range: ", resultRange, ", cursor=", cursor,
        ", time=", result.time);
    performance.totoalFetchDataKeys += counted->GetCount();
    performance.totalFetchDataSize += counted->GetSize();
    result.data.SetData(std::move(kept));
    result.data.SetCursor(cursor);
    // A resumed fetch that starts past the requested begin also gets here, even if it read to the
    // end.
    if (resultRange != query.range)
    {
        Log(LogLevel::Debug, "Result range is not the same as request range!");
        result.data.SetResultRange(resultRange);
    }
    return result;
}

ApplyDataResult MetaStoreSynchronizer::ApplyData(StageKeyRangeData* data,
                                                 const StageStoreTime& time)
{
    PROFILE_FUNCTION();
    const BoxedRange& range = data->GetRange();
    const KeySpace space = range.begin.GetSpace();
    // Both ends must lie in one key space and in order; a range whose ends are equal passes.
    if (space != range.end.GetSpace() || range.end < range.begin)
    {
        ThrowInvalidRange(range);
    }
    if (space == KeySpaces::SyncTimeIndex)
    {
        ApplyTimeUpdates(data, time);
        return MakeApplyDataResult();
    }
    // Space 50 is applied and 51 refused, with the SnapView space as the one exception above the
    // limit.
    if (space > LastAppliedDataSpace && space != KeySpaces::SnapView)
    {
        ThrowInvalidRange(range);
    }
    return ApplyDataUpdates(data);
}

ApplyDataResult MetaStoreSynchronizer::ApplyDataUpdates(StageKeyRangeData* /*data*/)
{
    THROW_EXCEPTION(
        NotImplementedException("ApplyData for range updates has no common implementation"));
}

// Cuts the index data into transactions, one set each, and applies them in batches of at least
// batchSize keys. After each batch the hub time moves to the version of the last transaction read,
// so a batch must never end inside one.
void MetaStoreSynchronizer::ApplyTimeUpdates(StageKeyRangeData* data, const StageStoreTime& time)
{
    PROFILE_FUNCTION();
    Version lastRemoteTime = time.current;
    std::vector<MetaStoreUpdates> pending;
    std::vector<MetaStoreUpdates*> pendingSets;
    std::uint64_t sum = 0;
    StageIterator* iterator = data->GetData();
    // No entries means nothing to apply up to time.current, so the hub time moves there directly.
    if (iterator == nullptr || !iterator->IsValid())
    {
        ApplyTimeUpdatesBatch(pendingSets, lastRemoteTime, false);
        return;
    }
    // The whole data is searched before anything is applied, because one offline update decides
    // for all batches.
    const bool ignore = HasOfflineUpdates(*iterator);
    if (ignore)
    {
        Log(LogLevel::Info,
            "Detected offline updates! Updates batch with lastRemoteTime: ", lastRemoteTime,
            " will be ignored! Update range is ", data->GetRange());
    }
    // Sets are kept in a vector of their own so that the pointers handed down stay valid while
    // more transactions are read.
    pending.reserve(batchSize + 1);
    while (iterator->IsValid())
    {
        lastRemoteTime = SyncTimeIndex::GetTransactionVersion(iterator->GetKey());
        // Works on the shared iterator and moves it past this transaction; the outer loop has no
        // step of its own.
        SingleTransactionIterator transaction(*iterator, lastRemoteTime);
        MetaStoreUpdates set;
        FillTimeUpdates(transaction, set);
        // A transaction holding only our own writes leaves an empty set. It is skipped, but
        // lastRemoteTime has already moved to it.
        if (set.IsEmpty())
        {
            continue;
        }
        sum += set.Size();
        pending.push_back(std::move(set));
        // With a batch size of 100, transactions of 60, 30 and 50 keys give sums of 60, 90 and
        // 140, so all three go together. Each kept set has at least one key, so no more than
        // batchSize sets ever wait and the reserved space suffices.
        if (sum >= batchSize)
        {
            pendingSets.clear();
            for (MetaStoreUpdates& each : pending)
            {
                pendingSets.push_back(&each);
            }
            ApplyTimeUpdatesBatch(pendingSets, lastRemoteTime, ignore);
            pending.clear();
            sum = 0;
        }
    }
    pendingSets.clear();
    for (MetaStoreUpdates& each : pending)
    {
        pendingSets.push_back(&each);
    }
    // Called even with no sets left, so that the hub time also passes trailing transactions that
    // were skipped as our own.
    ApplyTimeUpdatesBatch(pendingSets, lastRemoteTime, ignore);
}

void MetaStoreSynchronizer::ApplyTimeUpdatesBatch(std::vector<MetaStoreUpdates*>& sets,
                                                  const Version& lastRemoteTime, bool ignore)
{
    PROFILE_FUNCTION();
    // Transactions come before the hub time: if applying them throws, the stored time still lies
    // before the batch. An ignored batch leaves the time unchanged.
    ApplyRemoteTransactions(sets, ignore ? 1 : 0);
    if (!ignore)
    {
        UpdateHubTimeLocal(lastRemoteTime);
    }
}

// Looks for a value whose sync time is the default Version(), the stamp of an offline write. A
// value without a sync time does not count.
bool MetaStoreSynchronizer::HasOfflineUpdates(StageIterator& iterator)
{
    bool found = false;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        const std::optional<Version> syncTime =
            SyncTimeIndex::GetIndexedValue(iterator.GetValue()).GetSTime();
        if (syncTime && *syncTime == Version())
        {
            found = true;
            break;
        }
    }
    // The caller reads the same iterator next, so it must stand at the first entry again.
    iterator.MoveFirst();
    return found;
}

// Drops values this node wrote itself, which come back through the peer. For node 7, a value by
// node 7 in space 10 is dropped, one by node 3 is kept, and one in space 61 is kept whoever wrote
// it.
void MetaStoreSynchronizer::FillTimeUpdates(StageIterator& transaction, MetaStoreUpdates& set)
{
    PROFILE_FUNCTION();
    for (; transaction.IsValid(); transaction.MoveNext())
    {
        const ConstBoxedKey indexedKey = SyncTimeIndex::GetIndexedKey(transaction.GetKey());
        const ConstBoxedValue indexedValue = SyncTimeIndex::GetIndexedValue(transaction.GetValue());
        const std::optional<Version> writer = indexedValue.GetMTime();
        // A value without modification version names no writer: it is taken as another node's.
        if (!writer || writer->GetNodeId() != nodeId || indexedKey.GetSpace() > 60)
        {
            set.AddPut(BoxedKey(indexedKey), BoxedValue(indexedValue));
        }
    }
}

// Applies the sets in order, collecting those without conflicts into one commit. For A, B, C with
// a conflict in B: A is committed, B goes to HandleConflicts, C is prepared again, and C is
// committed, together with B if B was kept. In mode 1 conflicts are still handled but no incoming
// set is committed.
void MetaStoreSynchronizer::ApplyRemoteTransactions(std::vector<MetaStoreUpdates*>& sets, int mode)
{
    PrepareFrom(sets, 0);
    std::vector<MetaStoreUpdates*> toCommit;
    for (std::size_t index = 0; index < sets.size(); ++index)
    {
        // Besides finding conflicts, this erases the updates that lose to local data, so even a
        // set without conflicts may shrink.
        std::vector<ConflictedKeyPair> conflicts = CollectConflicts(*sets[index]);
        if (conflicts.empty())
        {
            toCommit.push_back(sets[index]);
            continue;
        }
        // Earlier transactions must be in the store before the conflict is handled, since the
        // resolution builds on them.
        if (!toCommit.empty() && mode == 0)
        {
            CommitRemote(toCommit);
        }
        toCommit.clear();
        const bool keep = HandleConflicts(conflicts, sets[index]);
        // The commits and resolutions just made may have changed stored values, which would leave
        // the `previous` values of the remaining sets outdated.
        PrepareFrom(sets, index + 1);
        if (keep)
        {
            toCommit.push_back(sets[index]);
        }
    }
    if (!toCommit.empty() && mode == 0)
    {
        CommitRemote(toCommit);
    }
}

// Sets the origin and fills in the previous values of the sets from `first` on; an index past the
// end is allowed and does nothing.
void MetaStoreSynchronizer::PrepareFrom(const std::vector<MetaStoreUpdates*>& sets,
                                        std::size_t first)
{
    if (first >= sets.size())
    {
        return;
    }
    const std::vector<MetaStoreUpdates*> rest(sets.begin() + static_cast<std::ptrdiff_t>(first),
                                              sets.end());
    for (MetaStoreUpdates* set : rest)
    {
        set->SetOrigin(MetaStoreUpdates::UpdateOrigin::RemoteTime);
    }
    RequireLowerUpdater().PrepareUpdates(rest);
}

std::vector<ConflictedKeyPair> MetaStoreSynchronizer::CollectConflicts(MetaStoreUpdates& set)
{
    std::vector<ConflictedKeyPair> conflicts;
    for (auto position = set.begin(); position != set.end();)
    {
        const MetaStoreUpdate& update = *position;
        Version ourVersion;
        switch (DetectConflict(update, &ourVersion))
        {
        case UpdateKeyComparison::KeepLocal:
            // Erase returns the following position, so this case skips the increment below.
            // `update` refers to the erased element and must not be used after this.
            position = set.Erase(position);
            continue;
        case UpdateKeyComparison::ConflictDetected:
            // A key with no local value enters the pair with an empty value on our side.
            conflicts.push_back(ConflictedKeyPair{
                ourVersion,
                BoxedKeyValue(update.key, update.previous ? *update.previous : BoxedValue()),
                BoxedKeyValue(update.key, update.value)});
            break;
        case UpdateKeyComparison::ApplyIncoming:
            break;
        }
        ++position;
    }
    return conflicts;
}

// Commits through the top of the chain and wraps the commit in notifications. Those in `before`
// must be collected first, as the commit replaces the values they describe; the lists match the
// sets by index.
void MetaStoreSynchronizer::CommitRemote(const std::vector<MetaStoreUpdates*>& sets)
{
    std::vector<std::vector<std::shared_ptr<MetaStoreUpdate>>> before;
    before.reserve(sets.size());
    for (MetaStoreUpdates* set : sets)
    {
        before.push_back(CollectNotifications(set, false, nullptr));
        set->SetOrigin(MetaStoreUpdates::UpdateOrigin::RemoteTime);
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Committing ", BriefTexts::Updates(*set));
        }
    }
    if (topUpdater == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage of the chain takes updates"));
    }
    topUpdater->CommitUpdates(sets);
    for (std::size_t index = 0; index < sets.size(); ++index)
    {
        DeliverNotifications(before[index], CollectNotifications(sets[index], true, nullptr));
    }
}

// Gathers both whole transactions, lets the chain's resolver decide and commits what it returns.
// True means that the resolver did not resolve the conflict and the incoming set is to be
// committed as it is.
bool MetaStoreSynchronizer::HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                                            MetaStoreUpdates* theirs)
{
    const Version ourVersion = FindConflictedTransaction(conflicts);

    std::vector<BoxedKeyValue> ours;
    // Equal bounds select every index entry of our transaction, so the resolver also sees its keys
    // that are not in conflict.
    for (auto entry = RequireLowerAccessor().GetIterator(
             StageQuery(SyncTimeIndex::MakeRange(ourVersion, ourVersion)));
         entry->IsValid(); entry->MoveNext())
    {
        BoxedKeyValue pair(SyncTimeIndex::GetIndexedKey(entry->GetKey()),
                           SyncTimeIndex::GetIndexedValue(entry->GetValue()));
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "HandleConflicts |  our transaction: ",
                MetaStoreUpdate::MakePut(BoxedKey(pair.key), BoxedValue(pair.value)));
        }
        ours.push_back(std::move(pair));
    }

    // Becomes the latest sync time in their set: counters 5, none and 9 of one node give 9.
    // Without any sync time it is Version().
    std::optional<Version> theirTime;
    std::vector<BoxedKeyValue> theirsList;
    for (const MetaStoreUpdate& update : *theirs)
    {
        const std::optional<Version> syncTime = update.value.GetSTime();
        if (!theirTime)
        {
            theirTime = syncTime.value_or(Version());
        }
        else if (syncTime && *theirTime < *syncTime)
        {
            theirTime = syncTime;
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "HandleConflicts |  their transaction: ", update);
        }
        theirsList.emplace_back(update.key, update.value);
    }

    // The report needs both lists, and the Resolve call below moves them away.
    OnConflictReportBegin(ours, theirsList);
    auto* resolver = FindStage<MetaStoreConflictResolver>(GetTopStage());
    if (resolver == nullptr || topUpdater == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage of the chain resolves conflicts"));
    }
    std::vector<MetaStoreUpdates> resolutions;
    const bool resolved = resolver->Resolve(std::move(conflicts), std::move(ours),
                                            std::move(theirsList), conflictPolicy, &resolutions);
    for (MetaStoreUpdates& resolution : resolutions)
    {
        resolution.SetOrigin(MetaStoreUpdates::UpdateOrigin::ConflictResolution);
        const std::vector<MetaStoreUpdates*> single{&resolution};
        topUpdater->PrepareUpdates(single);
        // The resolutions take their sync time, so they count as based on the incoming
        // transaction. This comes after preparation and before the commit that stores the values.
        for (const MetaStoreUpdate& update : resolution)
        {
            // The key of an update in a set stays; its value may change in place.
            const_cast<MetaStoreUpdate&>(update).value.SetSTime(theirTime.value_or(Version()));
        }
        const auto before = CollectNotifications(&resolution, false, nullptr);
        topUpdater->CommitUpdates(single);
        DeliverNotifications(before, CollectNotifications(&resolution, true, nullptr));
    }
    OnConflictReportEnd(resolutions);
    return !resolved;
}

// Returns the local transaction to resolve against. Conflict versions 5, 5, 8 reduce to 5 and 8:
// both are named in a reported message, and 5, the first met, is returned. No conflicts give
// Version().
Version
MetaStoreSynchronizer::FindConflictedTransaction(const std::vector<ConflictedKeyPair>& conflicts)
{
    std::vector<Version> versions;
    for (const ConflictedKeyPair& conflict : conflicts)
    {
        if (std::find(versions.begin(), versions.end(), conflict.version) == versions.end())
        {
            versions.push_back(conflict.version);
        }
    }
    if (versions.size() >= 2)
    {
        std::ostringstream message;
        message << "Multiple transactions: detected conflict hit multiple transactions on our "
                   "side!  Incoming transaction: ";
        if (const auto incoming = conflicts.front().theirs.value.GetMTime())
        {
            message << *incoming;
        }
        message << ".  Corresponding transactions on our side: ";
        for (std::size_t index = 0; index < versions.size(); ++index)
        {
            message << (index == 0 ? "" : ", ") << versions[index];
        }
        message << ".  Conflicted keys: " << BriefTexts::Conflicts(conflicts);
        OnUnresolvableConflict(message.str());
    }
    return versions.empty() ? Version() : versions.front();
}

void MetaStoreSynchronizer::OnConflictReportBegin(const std::vector<BoxedKeyValue>& /*ours*/,
                                                  const std::vector<BoxedKeyValue>& /*theirs*/)
{}

void MetaStoreSynchronizer::OnConflictReportEnd(
    const std::vector<MetaStoreUpdates>& /*resolutions*/)
{}

std::vector<std::shared_ptr<MetaStoreUpdate>>
MetaStoreSynchronizer::CollectNotifications(MetaStoreUpdates* set, bool afterCommit,
                                            const NotificationPredicate& filter)
{
    if (notificationProvider == nullptr)
    {
        return {};
    }
    return notificationProvider->GetNotifications(*set, afterCommit, filter);
}

// The observer hears only of the `before` list. The notifier gets both lists in one call, which is
// left out when both are empty.
void MetaStoreSynchronizer::DeliverNotifications(
    const std::vector<std::shared_ptr<MetaStoreUpdate>>& before,
    const std::vector<std::shared_ptr<MetaStoreUpdate>>& after)
{
    if (observer != nullptr && !before.empty())
    {
        observer->OnAppliedUpdates(before);
    }
    if (notifier != nullptr && (!before.empty() || !after.empty()))
    {
        notifier->Notify(before, after);
    }
}

ApplyDataResult MetaStoreSynchronizer::MakeApplyDataResult()
{
    ApplyDataResult result;
    result.time = StageStoreTime{gc->GetGCTime(), GetCurrentTime(), 0};
    return result;
}

StageProcResult MetaStoreSynchronizer::InvokeStageProc(const ProcParams& params)
{
    // The GC time procedure is answered here, from the GC object, and needs no procedure stage
    // below.
    if (params.procName == GCTimeProcedure)
    {
        StageProcResult result;
        result.result = MakeTuple(gc->GetGCTime());
        result.storeTime = StageStoreTime{gc->GetGCTime(), GetCurrentTime(), 0};
        return result;
    }
    if (lowerStoredProc == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the synchroniser runs procedures"));
    }
    StageProcResult result = lowerStoredProc->InvokeProc(params, ProcOrigin::Synchronizer);
    // Replaces whatever store time the lower stage returned with this stage's own.
    result.storeTime = StageStoreTime{gc->GetGCTime(), GetCurrentTime(), 0};
    return result;
}

void MetaStoreSynchronizer::SetNotifier(MetaStoreNotifierBase* newNotifier)
{
    notifier = newNotifier;
    // Lower stages that send notifications themselves must switch to the same notifier.
    if (auto* client = FindLowerStage<MetaStoreNotifierClient>())
    {
        client->SetNotifier(newNotifier);
    }
}

void MetaStoreSynchronizer::RegisterGCFilter(StageGCFilter filter)
{
    gc->RegisterGCFilter(filter);
}

bool MetaStoreSynchronizer::PerformGC(std::uint64_t /*value*/)
{
    return false;
}

MetaStoreGCPerf MetaStoreSynchronizer::GetGCPerf() const
{
    // Before Init there is no GC object, and the counters read as defaults.
    return gc ? gc->GetGCPerf() : MetaStoreGCPerf{};
}

Version MetaStoreSynchronizer::GetGCTime()
{
    const BoxedKey key = MakeGCTimeKey();
    const auto entry = RequireLowerAccessor().GetIterator(StageQuery(key));
    // The query may leave the iterator on another key, so the key is compared before the value is
    // read.
    if (entry->IsValid() && entry->GetKey() == key)
    {
        return entry->GetValue().GetValue().Get(0).AsVersion();
    }
    return Version::MinOfNode(nodeId);
}

void MetaStoreSynchronizer::SetGCTime(const Version& time, MetaStoreUpdates* updates)
{
    updates->AddPut(MakeGCTimeKey(), BoxedValue::FromValue(MakeTuple(time)));
}

// Init accepts a chain without a lower accessor, so the check is made at each use and gives a
// clear error instead of a null dereference.
StageAccessor& MetaStoreSynchronizer::RequireLowerAccessor() const
{
    if (lowerAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the synchroniser answers reads"));
    }
    return *lowerAccessor;
}

MetaStoreUpdater& MetaStoreSynchronizer::RequireLowerUpdater() const
{
    if (lowerUpdater == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the synchroniser takes updates"));
    }
    return *lowerUpdater;
}
