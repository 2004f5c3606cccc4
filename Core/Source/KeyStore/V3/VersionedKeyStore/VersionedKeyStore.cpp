/*
 * Keeps versioned records in a plain key store and exchanges them with peers. Local batches are
 * stamped with the next counter of this node and committed; remote updates are read transaction by
 * transaction, gathered in a shared batch, committed, and then announced to observers, with
 * conflicts settled through registered strategies or a default resolver. The in-memory sync time,
 * one counter per node, ties this together: it supplies new versions, bounds fetches and grows as
 * updates are committed. Start has to load it before the first Commit, Flush writes it to the
 * store at intervals, and Stop releases the key store, after which no other call can work.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "KeyStore/V3/VersionedKeyStore/ClientMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/FullSyncUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateBatch.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedWriteBatch.h"
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/MetaStore/MetaStoreNotifierCall.h"
#include "MetaStore/MetaStore/ResolutionStrategyCall.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

namespace V3 {

namespace VersionedKeyStoreLocal {

// Used when the parameters give 0. The apply loop compares the limit with the batch only after a
// whole transaction has been added, so a commit can exceed it.
constexpr std::uint32_t DefaultMaxApplyBatchOps = 256;

MutableBuffer ToBuffer(const Tuple& tuple)
{
    return MutableBuffer(tuple.GetMemRange());
}

KeyRange ToKeyRange(const Tuple& begin, const Tuple& end)
{
    return KeyRange{ToBuffer(begin), ToBuffer(end)};
}

// (255, Version (node, 0), begin marker) and (255, Version (node, largest counter), end marker):
// the bounds of the node's index records.
Tuple MakeNodeIndexBeginKey(NodeId node)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), Version::MinOfNode(node),
                     TupleElement::Min());
}

Tuple MakeNodeIndexEndKey(NodeId node)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), Version::MaxOfNode(node),
                     TupleElement::Max());
}

// The key of the last record between the bounds, both included; empty when there is none.
std::optional<std::pair<MutableBuffer, MutableBuffer>>
FindLast(ConsistentKeyStoreBase& store, const Tuple& begin, const Tuple& end)
{
    // A reverse iterator stands on the greatest key first, so a single seek finds the last record
    // without walking the range.
    const auto iterator = store.GetReverseIterator(ToKeyRange(begin, end));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return std::make_pair(MutableBuffer(iterator->GetKey()), MutableBuffer(iterator->GetValue()));
}

// Asks Exists before Get, so that an absent key (nullopt) stays distinct from a key that holds an
// empty value.
std::optional<MutableBuffer> Read(const ConsistentKeyStoreBase& store, const Tuple& key)
{
    if (!store.Exists(key.GetMemRange()))
    {
        return std::nullopt;
    }
    MutableBuffer value;
    store.Get(key.GetMemRange(), &value);
    return value;
}

// Removes the registration with the id; false when there is none.
bool Erase(std::vector<VersionedKeyStoreRegistration>& registrations, std::uint32_t id)
{
    const auto found =
        std::find_if(registrations.begin(), registrations.end(),
                     [id](const VersionedKeyStoreRegistration& entry) { return entry.id == id; });
    if (found == registrations.end())
    {
        return false;
    }
    registrations.erase(found);
    return true;
}

// Runs inside the constructor's initializer list: a check in the constructor's body would come too
// late, because the initializer of keyVersions already dereferences the store for its comparator.
std::shared_ptr<ConsistentKeyStoreBase> RequireStore(std::shared_ptr<ConsistentKeyStoreBase> store)
{
    if (store == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("A versioned key store needs a key store."));
    }
    return store;
}

// Chains handlers in the order they were added: after A, B and C the result calls (A, B) and then
// C. If one throws, those behind it are not called.
KeyUpdateHandler CombineHandlers(KeyUpdateHandler existing, KeyUpdateHandler added)
{
    if (!existing)
    {
        return added;
    }
    return [existing = std::move(existing),
            added = std::move(added)](const KeyUpdateInfo& info, ConsistentWriteBatchBase* batch) {
        existing(info, batch);
        added(info, batch);
    };
}

// Given to the list wrappers as their limits, so that they take over a source whole; where a fetch
// has to be bounded, the walk beneath the wrapper does that.
constexpr std::uint64_t NoLimit = std::numeric_limits<std::uint64_t>::max();

// Rejects a broken precondition of a public call before the call changes any state.
void Require(bool condition, const char* message)
{
    if (!condition)
    {
        THROW_EXCEPTION(InvalidArgumentException(message));
    }
}

// The store's clock in the nanoseconds of the update iterator's time budget.
class WalkClock final : public KeyStoreUpdateIterator::SteadyClock
{
public:
    explicit WalkClock(MonotonicClockBase& clock)
        : clock(clock)
    {}
    // The wrapped clock counts microseconds, so a reading of 2,500 becomes 2,500,000 ns. Flush
    // divides the same unit by 1000 to get milliseconds.
    std::int64_t Now() const override { return clock.Now() * 1000; }

private:
    // Borrowed from the store. The walk that uses this adapter lives within one FetchUpdates call,
    // so the store's clock outlasts it.
    MonotonicClockBase& clock;
};

// Orders user keys as the store orders its records, so that keys its comparator deems equal
// count as one.
struct UserKeyLess
{
    // Shared ownership lets a set ordered by this type keep its comparator alive on its own.
    std::shared_ptr<KeyComparator> comparator;
    bool operator()(const Tuple& left, const Tuple& right) const
    {
        return comparator->Compare(left.GetMemRange(), right.GetMemRange()) < 0;
    }
};

// No entry with a non-zero counter.
bool HasNoChange(const VersionVector& vector)
{
    // An empty vector passes too, since all_of holds for an empty range. FetchUpdates reads either
    // form, no entries or zeros alone, as a caller that named no end.
    return std::all_of(vector.begin(), vector.end(),
                       [](const Version& version) { return version.GetCounter() == 0; });
}

// Compares against the raw record key, which begins with the record kind, so the prefixes have to
// be in raw form as well and not bare user keys. An empty list skips nothing.
bool IsSkipped(const ConstTuple& rawKey, const std::vector<Tuple>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const Tuple& prefix) { return StartsWithPrefix(rawKey, prefix); });
}

// Starts at the iterator's present position, without rewinding, and leaves it invalid. That is
// what ends the apply loop after one round in range mode.
std::vector<RawRecord> ReadAll(TupleIterator& records)
{
    std::vector<RawRecord> all;
    for (; records.IsValid(); records.MoveNext())
    {
        RawRecord& record = all.emplace_back();
        record.key.Assign(records.GetKey());
        record.value.Assign(records.GetValue());
    }
    return all;
}

// The pairs refer to the records instead of owning copies, so the vector must outlive them and
// stay unchanged. The apply loop keeps it const next to the source for the length of one round.
IteratorTupleWrapper<ConstTuple>::Pairs Views(const std::vector<RawRecord>& records)
{
    IteratorTupleWrapper<ConstTuple>::Pairs views;
    views.reserve(records.size());
    for (const RawRecord& record : records)
    {
        views.emplace_back(record.key, record.value);
    }
    return views;
}

// Both kinds can be the present state of a user key, so a deletion counts as a write of its key
// just like a new value does.
bool IsCurrentRecord(const ConstTuple& rawKey)
{
    const std::uint8_t kind = GetRecordKind(rawKey);
    return kind == static_cast<std::uint8_t>(RecordKind::Live) ||
           kind == static_cast<std::uint8_t>(RecordKind::Deleted);
}

// Snapshot records look no previous record up, so only live and deletion records count.
bool WritesAnyOf(const std::vector<RawRecord>& records, const std::set<Tuple, UserKeyLess>& keys)
{
    // The set is empty at the start of an apply and after each commit, which spares the walk over
    // the records.
    if (keys.empty())
    {
        return false;
    }
    // Declared outside the loop so that one tuple serves for all lookups; the set's key type needs
    // a Tuple, not a view.
    Tuple userKey;
    for (const RawRecord& record : records)
    {
        if (!IsCurrentRecord(record.key))
        {
            continue;
        }
        userKey.Assign(GetRecordUserKey(record.key));
        if (keys.count(userKey) != 0)
        {
            return true;
        }
    }
    return false;
}

// Notes which keys the shared batch now writes, for the next round's WritesAnyOf. Call it only for
// records that have moved into that batch; a key that is already in the set changes nothing.
void AddUserKeys(const std::vector<RawRecord>& records, std::set<Tuple, UserKeyLess>& keys)
{
    for (const RawRecord& record : records)
    {
        if (IsCurrentRecord(record.key))
        {
            Tuple userKey;
            userKey.Assign(GetRecordUserKey(record.key));
            keys.insert(std::move(userKey));
        }
    }
}

// Rewinds the source first and leaves it at its end, so whoever walks it next has to rewind it
// too, as BuildNotifications does.
void MergeVersions(TupleIterator& source, VersionVector& applied)
{
    for (source.MoveFirst(); source.IsValid(); source.MoveNext())
    {
        applied.Merge(GetRecordVersion(source.GetKey()));
    }
}

// Leaves value and previousValue unset for the caller to fill in where they exist. The result is
// shared because several observers may receive the same object.
std::shared_ptr<MetaStoreRemoteUpdate> MakeNotification(std::uint8_t kind, const ConstTuple& key)
{
    auto notification = std::make_shared<MetaStoreRemoteUpdate>();
    notification->kind = kind;
    notification->key.Assign(key);
    return notification;
}

// What observers hear of one applied transaction: a put per live record, a delete per deletion
// record of a key that had a value. Snapshot records, and records that did not take effect (a
// range record skipped over a local change), tell nobody.
NotificationsTransaction BuildNotifications(TupleIterator& source,
                                            const std::vector<std::optional<Tuple>>& previous,
                                            const std::vector<bool>& applied)
{
    // Both vectors hold one slot per source record, skipped ones included, so the index advances
    // in the loop header where a continue cannot bypass it. For a live record, a snapshot record
    // and a deletion of a key without a value, one notification results, from slot 0.
    NotificationsTransaction notifications;
    std::size_t index = 0;
    for (source.MoveFirst(); source.IsValid(); source.MoveNext(), ++index)
    {
        const ConstTuple key = source.GetKey();
        const std::uint8_t kind = GetRecordKind(key);
        if (!IsCurrentRecord(key) || !applied[index])
        {
            continue;
        }
        if (kind == static_cast<std::uint8_t>(RecordKind::Deleted) && !previous[index])
        {
            continue;
        }
        auto notification = MakeNotification(kind, GetRecordUserKey(key));
        if (kind == static_cast<std::uint8_t>(RecordKind::Live))
        {
            notification->value.emplace();
            notification->value->Assign(source.GetValue());
        }
        // Stays empty for a put of a key that had no value before, which lets an observer tell a
        // new key from a changed one.
        notification->previousValue = previous[index];
        notifications.push_back(std::move(notification));
    }
    return notifications;
}

// What observers hear of one update of a resolution, against the key's current live value; a
// delete of a key without one tells nobody (null).
std::shared_ptr<MetaStoreRemoteUpdate> ResolutionNotification(ConsistentKeyStoreBase& store,
                                                              const KeyValueUpdate& update)
{
    // Reads stored data, so this has to run before the resolution is committed; afterwards the
    // lookup would find the new value and report it as the previous one.
    const std::optional<RawRecord> live = ReadLiveRecord(store, update.key);
    // Any kind other than Delete counts as a put, in line with the loop that later writes the
    // resolution.
    const bool put = update.kind != KeyStoreOperation::Delete;
    if (!put && !live)
    {
        return nullptr;
    }
    // 1 marks a put and 2 a delete.
    auto notification = MakeNotification(put ? 1 : 2, update.key);
    if (put)
    {
        notification->value = update.value;
    }
    if (live)
    {
        notification->previousValue = live->value;
    }
    return notification;
}

} // namespace VersionedKeyStoreLocal

// Builds the store without reading any data; the sync time stays empty until Start loads it. A
// node id of 0 is what tells keyVersions that this store is the authority.
VersionedKeyStore::VersionedKeyStore(VersionedKeyStoreParams params,
                                     std::unique_ptr<MonotonicClockBase> clock)
    : Logger("VersionedKeyStore")
    , keyStore(VersionedKeyStoreLocal::RequireStore(std::move(params.keyStore)))
    , nodeId(params.nodeId)
    , keyVersions(*this, params.nodeId == 0, keyStore->GetComparator())
    , maxApplyBatchOps(params.maxApplyBatchOps == 0
                           ? VersionedKeyStoreLocal::DefaultMaxApplyBatchOps
                           : params.maxApplyBatchOps)
    , prefixLists(std::move(params.optionalKeyPrefixes), std::move(params.skippedKeyPrefixes),
                  std::move(params.skippedKeyPrefixesAlt))
    , gcMarkerPrefix(std::move(params.gcMarkerPrefix))
    , rejectUnresolvedConflicts(params.rejectUnresolvedConflicts)
    , fetchTimeThresholdMs(params.fetchTimeThresholdMs)
    , flushMonitor(60, 0.99)
    , mergeValues(params.mergeValues)
    , clock(std::move(clock))
{
    // The parameter of the same name was moved from in the initializer list and is null by now, so
    // the test has to name the member.
    if (this->clock == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("A versioned key store needs a clock."));
    }
    // Any kind other than 1 and 2 leaves metadataGC null, which is a valid setup: its users test
    // for null first.
    if (params.gcKind == 1)
    {
        metadataGC = std::make_unique<ClientMetadataGC>(gcMarkerPrefix, *keyStore);
    }
    else if (params.gcKind == 2)
    {
        metadataGC = MakeHubMetadataGC(*this, params.hubGcContext);
    }
    // The thresholds are in milliseconds, the unit that Flush records, so the lowest one stands
    // for ten seconds.
    flushMonitor.SetLowThreshold(10000);
    flushMonitor.SetMediumThreshold(20000);
    flushMonitor.SetHighThreshold(30000);
    flushMonitor.SetTexts("VersionedKeyStore flush duration went above %dms!",
                          "VersionedKeyStore flush duration dropped below %dms!");
    flushMonitor.SetLogger(this);
}

// A unique_ptr such as metadataGC needs the complete type where it is destroyed. The includes
// above provide it, so the header does not have to.
VersionedKeyStore::~VersionedKeyStore() = default;

// The batch carries no version until Commit stamps it, and Commit accepts no other concrete type
// than this one.
std::shared_ptr<TupleWriteBatch> VersionedKeyStore::CreateWriteBatch() const
{
    return std::make_shared<VersionedWriteBatch>(*this, *keyStore, IsAuthority(), mergeValues,
                                                 localUpdateHandler);
}

// Turns a batch into one transaction under a fresh version of this node. A batch can be committed
// once, since its stamp marks it as used.
void VersionedKeyStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    // The cast of a null pointer gives null, so a missing batch is refused with the same exception
    // as a foreign one.
    auto* versioned = dynamic_cast<VersionedWriteBatch*>(batch.get());
    if (versioned == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Not a batch of this store."));
    }
    // A stamped batch already holds its records: stamping it again would take a version for a
    // transaction that its inner batch then refuses, or repeat it.
    if (versioned->GetVersion() != Version())
    {
        THROW_EXCEPTION(InvalidArgumentException("The batch was committed already."),
                        versioned->GetVersion().ToString());
    }
    // Counted before the work starts: a commit that throws is included here but adds nothing to
    // totalCommitTime.
    ++stats.commits;
    const std::int64_t start = clock->Now();
    // With our own entry at 41, the batch becomes version 42 of this node. A sync time that lags
    // behind the stored records would hand out a used version, which is why Start rebuilds our
    // entry first.
    const Version version = Version(nodeId, syncTime.Get(nodeId)) + 1;
    // The counter is taken before the batch is stamped and written, so a failure further down
    // leaves a gap in the numbering instead of giving one version to two transactions.
    syncTime.Merge(version);
    // Stamping fills the inner batch with the versioned records, so it has to come before the
    // inner batch is committed.
    versioned->Stamp(version);
    keyStore->CommitWrites(versioned->GetInnerBatch());
    stats.totalCommitTime += static_cast<std::uint64_t>(clock->Now() - start);
}

std::unique_ptr<TupleIterator> VersionedKeyStore::GetIterator(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    ++stats.getIterators;
    const std::int64_t start = clock->Now();
    auto iterator = std::make_unique<VersionedKeyStoreIterator>();
    // The time measured covers this fetch, not what the caller later does with the iterator.
    VersionedKeyStoreIterator::FetchLiveRange(*iterator, *keyStore, query);
    stats.totalGetIteratorTime += static_cast<std::uint64_t>(clock->Now() - start);
    return iterator;
}

// The regular flush, also used by Stop. It brings the stored sync time up to date and records how
// long the whole step took.
void VersionedKeyStore::Flush()
{
    const std::int64_t start = clock->Now();
    // Goes first so that the flush after it covers the sync time record as well. Unforced, it
    // writes nothing when the sync time has not moved since the last time.
    PersistSyncTime(false);
    keyStore->Flush();
    const std::int64_t elapsed = clock->Now() - start;
    ++stats.flushes;
    stats.totalFlushTime += static_cast<std::uint64_t>(elapsed);
    // Microseconds to milliseconds: 2,500,000 becomes 2,500.
    flushMonitor.Record(elapsed / 1000);
}

// Returned by value, so a caller's copy stands still while later commits move the member. It can
// be ahead of the persisted one until the next flush.
VersionVector VersionedKeyStore::GetSyncTime()
{
    return syncTime;
}

// Collects the changes between two sync times. Both pointers are read and written: startTime comes
// in as what the caller has and goes out as how far the result reaches, so that it can be passed
// to the next call; an endTime without changes is filled with our sync time. If a limit stops the
// walk, startTime becomes the walk's progress instead of the upper bound.
std::unique_ptr<TupleIterator> VersionedKeyStore::FetchUpdates(VersionVector* startTime,
                                                               VersionVector* endTime,
                                                               std::uint64_t maxFetchSize,
                                                               VersionVector* gcTime,
                                                               const FetchUpdatesOptions& options)
{
    PROFILE_FUNCTION();
    VersionedKeyStoreLocal::Require(startTime != nullptr && endTime != nullptr,
                                    "A fetch of updates needs its start and end times.");
    if (metadataGC != nullptr)
    {
        // The GC is given the persisted sync time, the one that a restart would find, and not the
        // in-memory one, which may be ahead.
        metadataGC->OnFetchUpdates(*startTime, persistedSyncTime);
        // A caller that keeps no GC time passes none.
        if (gcTime != nullptr)
        {
            metadataGC->GetGCTime(gcTime);
        }
    }
    if (VersionedKeyStoreLocal::HasNoChange(*endTime))
    {
        *endTime = syncTime;
    }
    // The caller already has everything known here, so the walk is skipped and the list is empty.
    // startTime is then set to our sync time, even if it was ahead of it.
    if (syncTime.IsCoveredBy(*startTime))
    {
        *startTime = syncTime;
        return std::make_unique<IteratorTupleWrapper<ConstTuple>>(
            IteratorTupleWrapper<ConstTuple>::Pairs(), VersionedKeyStoreLocal::NoLimit,
            VersionedKeyStoreLocal::NoLimit, false, false);
    }
    // The requested end counts only if it lies wholly within our sync time. With {1:10, 2:5} here,
    // an end of {1:8, 2:5} is used as given, while {1:8, 2:6} claims a version unknown here and is
    // replaced as a whole by our sync time.
    const bool endBelowSyncTime = endTime->IsCoveredBy(syncTime) && !(*endTime == syncTime);
    const VersionVector upper = endBelowSyncTime ? *endTime : syncTime;
    // The size and time limits take effect in this walk, so it alone knows whether the result is
    // cut short.
    KeyStoreUpdateIterator walk(*this, *keyStore, *startTime, upper, maxFetchSize,
                                static_cast<std::int64_t>(fetchTimeThresholdMs),
                                prefixLists.GetFetchPrefixes(options),
                                std::make_unique<VersionedKeyStoreLocal::WalkClock>(*clock));
    // Drains the walk into tuples that the list owns, because the walk is local and ends with this
    // call. The walk's limit flag and progress describe the result only once this has run, so they
    // are read afterwards.
    auto list = std::make_unique<IteratorTupleWrapper<Tuple>>(walk, VersionedKeyStoreLocal::NoLimit,
                                                              VersionedKeyStoreLocal::NoLimit);
    *startTime = walk.IsLimitReached() ? walk.GetProgress() : upper;
    return list;
}

// Applies a peer's transactions in their order and returns the number of updates written. If the
// loop throws, the transactions committed so far remain and the sync time covers no more than
// those.
std::uint64_t VersionedKeyStore::ApplyUpdates(TupleIterator* updates,
                                              const VersionVector& updateTime, const VersionVector&)
{
    PROFILE_FUNCTION();
    VersionedKeyStoreLocal::Require(updates != nullptr, "An apply of updates needs updates.");
    const std::uint64_t count = RunApplyLoop(*updates, updateTime, false);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, count, " updates applied");
    }
    // Done only after the whole loop succeeded: updateTime may lie beyond the versions of the
    // records received, and from here on we claim all that it covers.
    syncTime.Merge(updateTime);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "New sync time after all updates: ", syncTime);
    }
    return count;
}

// Copies the live records of the ranges together with the sync time, which is noted before the
// first read. Ranges that overlap deliver the shared records twice.
std::unique_ptr<TupleIterator> VersionedKeyStore::FetchRanges(const std::vector<TupleRange>& ranges,
                                                              VersionVector* peerSyncTime,
                                                              const FetchRangesOptions& options)
{
    VersionedKeyStoreLocal::Require(peerSyncTime != nullptr,
                                    "A fetch of ranges needs a sync time to fill.");
    *peerSyncTime = syncTime;
    const std::vector<Tuple> skipped = prefixLists.GetPrefixes(options.useAltSkippedPrefixes);
    std::vector<RawRecord> records;
    for (const TupleRange& range : ranges)
    {
        // Only live records are walked, so a deleted key shows up at the receiver as absent and
        // not as a deletion.
        const auto iterator = keyStore->GetIterator(VersionedKeyStoreLocal::ToKeyRange(
            MakeUserKeyBeginKey(RecordKind::Live, ConstTuple(range.begin.GetMemRange())),
            MakeUserKeyEndKey(RecordKind::Live, ConstTuple(range.end.GetMemRange()))));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple key(iterator->GetKey());
            if (VersionedKeyStoreLocal::IsSkipped(key, skipped))
            {
                continue;
            }
            // Each record is assigned into storage of its own, since the iterator moves on and
            // ends with its range while the result is handed to the caller.
            RawRecord& record = records.emplace_back();
            record.key.Assign(key);
            record.value.Assign(ConstTuple(iterator->GetValue()));
        }
    }
    return std::make_unique<RawRecordListIterator>(std::move(records));
}

// Applies records fetched by key range. Unlike ApplyUpdates it does not merge the peer's sync
// time, because the ranges are only a part of what that time covers.
void VersionedKeyStore::ApplyRanges(TupleIterator* pairs, const VersionVector& peerSyncTime)
{
    VersionedKeyStoreLocal::Require(pairs != nullptr, "An apply of ranges needs records.");
    const std::uint64_t theirs = peerSyncTime.Get(nodeId);
    const std::uint64_t ours = syncTime.Get(nodeId);
    // Counters of our node are handed out by Commit here, so a peer that knows 12 while we stand
    // at 10 has seen versions that this store does not know. It is logged and the apply goes on.
    if (theirs > ours)
    {
        Log(LogLevel::Warning, "Remote has more recent value of our version (", theirs,
            ") than us (", ours, ")");
    }
    const std::uint64_t count = RunApplyLoop(*pairs, peerSyncTime, true);
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, count, " updates applied (range updates)");
    }
}

// What the apply loop carries from one transaction to the next. The batch, the pending
// notifications and the written keys start afresh once committed; the count and the applied
// versions run on to the end.
struct VersionedKeyStore::ApplyState
{
    explicit ApplyState(VersionedKeyStore& store)
        : batch(store.keyStore->CreateWriteBatch())
        , writtenKeys(VersionedKeyStoreLocal::UserKeyLess{store.keyStore->GetComparator()})
    {}

    std::shared_ptr<ConsistentWriteBatchBase> batch;
    // Collected apart from the sync time, which must not claim a version before its records are
    // committed. It is not cleared, as merging the same versions again changes nothing.
    VersionVector applied;
    std::uint64_t count = 0;
    // Held back until the batch is committed, so that observers do not hear of data that could
    // still fail to be written.
    std::vector<NotificationsTransaction> pending;
    // The user keys that the uncommitted batch writes.
    std::set<Tuple, VersionedKeyStoreLocal::UserKeyLess> writtenKeys;
};

// Applies one transaction per round, or all that is left in range mode. Transactions without
// conflict gather in a shared batch; a conflict first forces that batch out and is then resolved
// and committed by itself. An exception leaves earlier commits in place.
std::uint64_t VersionedKeyStore::RunApplyLoop(TupleIterator& updates,
                                              const VersionVector& theirTime, bool rangeMode)
{
    ApplyState state(*this);
    while (updates.IsValid())
    {
        // Range mode takes what is left as one source. Either way the source is a list over
        // owned copies, so that it can be walked again from its first record whatever the
        // caller's iterator allows.
        const std::vector<RawRecord> records =
            rangeMode ? VersionedKeyStoreLocal::ReadAll(updates)
                      : ReadTransaction(updates, &KeyStoreUpdateBatch::CheckIncomingRecord);
        IteratorTupleWrapper<ConstTuple> source(VersionedKeyStoreLocal::Views(records),
                                                VersionedKeyStoreLocal::NoLimit,
                                                VersionedKeyStoreLocal::NoLimit, false, false);
        // Each transaction finds a key's previous record in stored data only: a second write of
        // a key that the uncommitted batch already wrote would replace the same stored record
        // again, and the key would keep two records.
        if (VersionedKeyStoreLocal::WritesAnyOf(records, state.writtenKeys))
        {
            // Brings the earlier write into stored data, where this transaction's lookup of the
            // previous record will find it.
            CommitPending(state, rangeMode);
        }
        KeyStoreUpdateBatch update(*this, *keyStore, metadataGC.get(), rangeMode, IsAuthority(),
                                   gcMarkerPrefix, remoteUpdateHandler);
        std::vector<std::optional<Tuple>> previousValues;
        std::vector<bool> applied;
        // Fills one slot per source record in both vectors, in source order, which
        // BuildNotifications relies on.
        const std::uint64_t written =
            update.ApplyTransaction(theirTime, source, previousValues, &applied);
        if (update.GetConflicts().empty())
        {
            update.MoveUpdates(state.batch.get());
            // The versions wait in the state, not in the sync time, since the records have so far
            // only moved into the shared batch.
            VersionedKeyStoreLocal::MergeVersions(source, state.applied);
            NotificationsTransaction notifications =
                VersionedKeyStoreLocal::BuildNotifications(source, previousValues, applied);
            if (!notifications.empty())
            {
                state.pending.push_back(std::move(notifications));
            }
            VersionedKeyStoreLocal::AddUserKeys(records, state.writtenKeys);
            state.count += written;
            // With a limit of 256, a transaction of 200 operations waits and the next one of 100
            // brings the batch to 300 and commits both. The second test commits the remainder,
            // because nothing runs after the last round.
            if (state.batch->GetCount() >= maxApplyBatchOps || !updates.IsValid())
            {
                CommitPending(state, rangeMode);
            }
            continue;
        }
        // The versions of the conflicting transaction join the sync time only with its
        // resolution: the commit before must not claim them.
        CommitPending(state, rangeMode);
        VersionedKeyStoreLocal::MergeVersions(source, state.applied);
        // The resolver holds pointers to the sync time and to locals of this round, so it must not
        // be kept beyond it.
        ConflictResolver resolver(this, &syncTime, &theirTime, source, &update.GetConflicts());
        NotificationsTransaction notifications;
        try
        {
            state.count += AwaitProcessAndCommitConflicts(&resolver, &notifications);
        }
        catch (...)
        {
            if (IsEnabled(LogLevel::Debug))
            {
                Log(LogLevel::Debug, CurrentExceptionToString());
                for (const TransactionConflict& pair : update.GetConflicts())
                {
                    Log(LogLevel::Debug, "ourSide=", FormatKeyValueUpdateBrief(pair.first),
                        ", theirSide=", FormatKeyValueUpdateBrief(pair.second));
                }
            }
            if (IsEnabled(LogLevel::Trace))
            {
                for (const TransactionConflict& pair : update.GetConflicts())
                {
                    Log(LogLevel::Trace, "ourSide=", FormatKeyValueUpdateRaw(pair.first),
                        ", theirSide=", FormatKeyValueUpdateRaw(pair.second));
                }
            }
            // The state ends here with its applied versions unmerged, so the sync time does not
            // claim the failed transaction and a later fetch can still bring it.
            throw;
        }
        if (!notifications.empty())
        {
            state.pending.push_back(std::move(notifications));
        }
        // The resolution has already committed batches of its own and the shared batch is empty,
        // so delivery is called directly; CommitPending would return early and leave the
        // notifications waiting.
        DeliverAndAdvance(state, rangeMode);
    }
    return state.count;
}

// Writes the shared batch and readies the state for the next one. The order matters: commit, then
// tell observers and move the sync time, then let other work run.
void VersionedKeyStore::CommitPending(ApplyState& state, bool rangeMode)
{
    // Versions of transactions that wrote nothing stay in the state here; they join the sync time
    // with a later commit, or through the updateTime that ApplyUpdates merges at its end.
    if (state.batch->GetCount() == 0)
    {
        return;
    }
    const std::vector<Tuple> duplicates = keyVersions.CheckForDuplicates(*state.batch);
    if (!duplicates.empty())
    {
        // Bounds the subtraction because the count is unsigned: 3 minus 5 would wrap to a huge
        // number, and gives 0 this way.
        state.count -= std::min<std::uint64_t>(state.count, duplicates.size());
        auto repaired = keyStore->CreateWriteBatch();
        // The batch is not edited in place: an empty one is filled from it without the duplicates
        // and then takes its place.
        keyVersions.RemoveDuplicates(duplicates, *state.batch, *repaired);
        state.batch = std::move(repaired);
    }
    keyStore->CommitWrites(state.batch);
    state.batch = keyStore->CreateWriteBatch();
    // The keys are in stored data now, so a further write of one of them no longer needs a commit
    // first.
    state.writtenKeys.clear();
    DeliverAndAdvance(state, rangeMode);
    // Gives other work of the actor a turn between the commits of a long apply. It stands last so
    // that such work meets a sync time that matches the stored records.
    CurrentActor()->Sleep(0);
}

// Must follow a commit of the data it announces. Clearing the pending list at the end keeps the
// next commit from announcing the same transactions twice.
void VersionedKeyStore::DeliverAndAdvance(ApplyState& state, bool rangeMode)
{
    DeliverNotifications(state.pending);
    // A range record of version (3, 9) does not show that (3, 8), on a key outside the ranges, has
    // arrived. Merging it would make later fetches leave that change out.
    if (!rangeMode)
    {
        syncTime.Merge(state.applied);
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "New sync time after commit: ", syncTime);
        }
    }
    state.pending.clear();
}

// Asks the strategies in the order of their registration and takes the first answer that is not
// empty, then commits it as local transactions. Returns the number of operations written. The
// notifications are only collected; the caller delivers them after the commit.
std::uint64_t
VersionedKeyStore::AwaitProcessAndCommitConflicts(ConflictResolver* resolver,
                                                  NotificationsTransaction* notifications)
{
    const TransactionConflicts conflicts = resolver->GetConflicts();
    if (conflicts.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("No conflict to resolve."));
    }
    // The key of the first conflict chooses the strategies for the whole transaction, even when
    // other keys conflict too.
    const Tuple& key = conflicts.front().first.key;
    std::vector<TransactionUpdates> resolved;
    // A strategy's answer suspends this fiber, and registrations may change meanwhile: walk a
    // copy so that they cannot move the entries under the loop.
    const std::vector<VersionedKeyStoreRegistration> current = strategies;
    for (const VersionedKeyStoreRegistration& strategy : current)
    {
        // A strategy without a filter is asked about any key.
        if (strategy.filter && !strategy.filter(key))
        {
            continue;
        }
        resolved = AwaitResolutionStrategy(*resolver, strategy.actor);
        if (!resolved.empty())
        {
            break;
        }
    }
    if (resolved.empty())
    {
        // No strategy gave an answer. The value 1 fails the apply; any other leaves the decision
        // to the default resolver.
        if (rejectUnresolvedConflicts == 1)
        {
            THROW_EXCEPTION(ConflictException("Conflict resolution rejected!"));
        }
        resolved = defaultResolver.ResolveConflict(*resolver);
    }
    // Built in full before the first commit below, since each notification looks up the value that
    // its update is about to replace.
    for (const TransactionUpdates& transaction : resolved)
    {
        for (const KeyValueUpdate& update : transaction)
        {
            auto notification = VersionedKeyStoreLocal::ResolutionNotification(*keyStore, update);
            if (notification)
            {
                notifications->push_back(std::move(notification));
            }
        }
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Resolved conflicts:");
        for (std::size_t i = 0; i < resolved.size(); ++i)
        {
            Log(LogLevel::Debug, "Transaction(", i, "): ", FormatTransactionUpdates(resolved[i]));
        }
    }
    if (IsEnabled(LogLevel::Trace))
    {
        for (std::size_t i = 0; i < resolved.size(); ++i)
        {
            Log(LogLevel::Trace, "Transaction(", i,
                "): ", FormatTransactionUpdates(resolved[i], true));
        }
    }
    std::uint64_t operations = 0;
    for (const TransactionUpdates& transaction : resolved)
    {
        // Each transaction of the resolution gets a batch and so a version of its own: with our
        // counter at 41, two of them become 42 and 43. As new versions of this node they are part
        // of what peers can fetch.
        const std::shared_ptr<TupleWriteBatch> batch = CreateWriteBatch();
        for (const KeyValueUpdate& update : transaction)
        {
            if (update.kind == KeyStoreOperation::Delete)
            {
                batch->Delete(update.key);
            }
            else
            {
                batch->Put(update.key, update.value);
            }
        }
        operations += batch->GetSize();
        Commit(batch);
    }
    return operations;
}

void VersionedKeyStore::FlushAndReschedule()
{
    Flush();
    // Queued only after the flush has ended, so the periodic flushes do not overlap and the
    // interval counts from the end of one to the start of the next.
    SendToOwnerDelayed(FlushIntervalMs, &KeyStoreControl::FlushAndReschedule);
}

// Carries the value unread to PerformGCIteration, so its meaning stays with the GC that asked for
// the iteration.
void VersionedKeyStore::ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value)
{
    SendToOwnerDelayed(static_cast<std::int64_t>(delayMs), &KeyStoreControl::PerformGCIteration,
                       value);
    Log(LogLevel::Debug, "Scheduled GC iteration: ", delayMs, " ms.");
}

void VersionedKeyStore::PerformGCIteration(std::uint64_t value)
{
    if (metadataGC == nullptr)
    {
        return;
    }
    // A failing iteration ends as a warning in the log and does not reach the caller, so it cannot
    // bring down the actor that runs it.
    ExecuteGuarded([&] { metadataGC->PerformGCIteration(value); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Warning,
                           "Metadata GC iteration failure: ", ExceptionToString(error, "*** "));
                   });
}

void VersionedKeyStore::UpdateGCSettings(Settings* settings)
{
    if (metadataGC != nullptr)
    {
        metadataGC->UpdateSettings(settings);
    }
}

// Hands the work to RunFullSyncUpdate and returns the version to resume from, which fits the
// progress argument of a next call. Observers are told of the deletions alone, and the sync time
// is not changed here.
Version VersionedKeyStore::ApplyFullSyncUpdates(TupleIterator* updates,
                                                const VersionVector& updateTime,
                                                const Version& progress, const VersionVector& limit,
                                                FullSyncStats* stats)
{
    VersionedKeyStoreLocal::Require(updates != nullptr, "A full-sync apply needs the hub's keys.");
    FullSyncUpdaterParams params;
    params.store = keyStore.get();
    params.stats = stats;
    params.nodeId = nodeId;
    params.progress = progress;
    // Borrowed like the store and stats pointers: the parameters must not outlive this call.
    params.limit = &limit;
    KeyValuePairs deleted;
    const Version resume = RunFullSyncUpdate(params, updates, updateTime, &deleted);
    NotificationsTransaction notifications;
    for (const auto& [recordKey, value] : deleted)
    {
        // The list holds record keys, so the user key has to be extracted before observers can
        // match it against their filters.
        auto notification = VersionedKeyStoreLocal::MakeNotification(
            static_cast<std::uint8_t>(RecordKind::Deleted), GetRecordUserKey(recordKey));
        notification->previousValue = value;
        notifications.push_back(std::move(notification));
    }
    if (!notifications.empty())
    {
        DeliverNotifications({std::move(notifications)});
    }
    return resume;
}

// Replaces the vector stored under this node's id and flushes at once instead of waiting for the
// periodic flush.
void VersionedKeyStore::StoreNodeVersionVector(const VersionVector& vector)
{
    const Tuple key = KeySpaceMeta::MakeNodeVersionVectorKey(nodeId);
    const std::optional<MutableBuffer> current = VersionedKeyStoreLocal::Read(*keyStore, key);
    const MutableBuffer value = KeySpaceMeta::SerializeVersionVector(vector);
    // The old value has to match what is stored, hence the read above; without a record there is
    // none to name.
    keyStore->Put(key.GetMemRange(), value.GetMemRange(),
                  current ? OptionalValue(current->GetMemRange()) : std::nullopt);
    keyStore->Flush();
}

VersionVector VersionedKeyStore::LoadNodeVersionVector() const
{
    return KeySpaceMeta::ReadVersionVector(*keyStore,
                                           KeySpaceMeta::MakeNodeVersionVectorKey(nodeId));
}

// The version sits in the record's key, not in its value. A key that is missing or deleted has no
// live record and yields the default version.
Version VersionedKeyStore::GetKeyVersion(const ConstTuple& key)
{
    const std::optional<RawRecord> live = ReadLiveRecord(*keyStore, key);
    return live ? GetRecordVersion(live->key) : Version();
}

KeyStoreStats VersionedKeyStore::GetStats()
{
    return keyStore->GetKeyStoreStats();
}

// The counters of this layer, copied; GetStats reports those of the key store beneath.
VersionedKeyStoreStats VersionedKeyStore::GetVersionedStats()
{
    return stats;
}

// Both buffers are empty when the range holds no record. A found record has a key with at least
// its kind in it, so the key tells the two cases apart.
std::pair<MutableBuffer, MutableBuffer>
VersionedKeyStore::GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const
{
    auto last = VersionedKeyStoreLocal::FindLast(
        *keyStore,
        MakeUserKeyBeginKey(static_cast<RecordKind>(kind), ConstTuple(range.begin.GetMemRange())),
        MakeUserKeyEndKey(static_cast<RecordKind>(kind), ConstTuple(range.end.GetMemRange())));
    if (!last)
    {
        return {};
    }
    return std::move(*last);
}

// Passed to batches from CreateWriteBatch, which includes the ones that commit a conflict
// resolution.
void VersionedKeyStore::AddLocalUpdateHandler(KeyUpdateHandler handler)
{
    localUpdateHandler =
        VersionedKeyStoreLocal::CombineHandlers(std::move(localUpdateHandler), std::move(handler));
}

// Passed to the update batch of each transaction in the apply loop; a full-sync apply does not
// receive it.
void VersionedKeyStore::AddRemoteUpdateHandler(KeyUpdateHandler handler)
{
    remoteUpdateHandler =
        VersionedKeyStoreLocal::CombineHandlers(std::move(remoteUpdateHandler), std::move(handler));
}

// Removes records without a new version, a deletion record or a notification, so neither peers nor
// observers learn of it. The sync time keeps covering the dropped versions. Of the query, only the
// range is used.
void VersionedKeyStore::ClearLocalRange(const KeyRangeQuery& query)
{
    const auto batch = keyStore->CreateWriteBatch();
    const ConstTuple begin(query.range.begin.GetMemRange());
    const ConstTuple end(query.range.end.GetMemRange());
    for (const RecordKind kind : {RecordKind::Live, RecordKind::Deleted})
    {
        const auto iterator = keyStore->GetIterator(VersionedKeyStoreLocal::ToKeyRange(
            MakeUserKeyBeginKey(kind, begin), MakeUserKeyEndKey(kind, end)));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple key(iterator->GetKey());
            batch->Delete(key.GetMemRange(), iterator->GetValue());
            // The index entry is derived from the record's key and goes in the same batch; left
            // behind, it would lead a walk over the index to a record that is gone.
            const VersionIndexRecord index = MakeVersionIndexRecord(key);
            batch->Delete(index.key.GetMemRange(), index.GetValue());
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "Dropping key: ", key);
            }
        }
    }
    if (batch->GetCount() == 0)
    {
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Dropping keys in range: [", begin, ", ", end, "]");
    }
    keyStore->CommitWrites(batch);
}

void VersionedKeyStore::RegisterConfigManager(ActorRef)
{}

void VersionedKeyStore::Backup(const boost::filesystem::path& destination)
{
    keyStore->Backup(destination);
}

// Ids come from the counter that strategies use too, so an observer's id is not found among the
// strategies or the other way round. The filter must be callable, because delivery invokes it
// without a test.
std::uint32_t
VersionedKeyStore::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                    ActorRef observer, Scope)
{
    const std::uint32_t id = nextRegistrationId++;
    observers.push_back({id, filter, std::move(observer)});
    return id;
}

void VersionedKeyStore::DeregisterObserver(std::uint32_t id)
{
    if (!VersionedKeyStoreLocal::Erase(observers, id))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

// Sends an observer one message per transaction that has at least one matching update, keeping
// transactions apart and in order: three transactions mean up to three messages. Observers with
// overlapping filters share the same update objects.
void VersionedKeyStore::DeliverNotifications(
    const std::vector<NotificationsTransaction>& pending) const
{
    for (const VersionedKeyStoreRegistration& observer : observers)
    {
        for (const NotificationsTransaction& transaction : pending)
        {
            NotificationsTransaction selection;
            for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
            {
                if (observer.filter(update->key))
                {
                    selection.push_back(update);
                }
            }
            if (!selection.empty())
            {
                SendRemoteUpdates(observer.actor, std::move(selection));
            }
        }
    }
}

// The order of registration is the order in which a conflict is offered to the strategies, so an
// earlier one with a wide filter can answer before a later, narrower one.
std::uint32_t
VersionedKeyStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                              std::shared_ptr<ActorRefBase> strategy)
{
    const std::uint32_t id = nextRegistrationId++;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Conflict resolution strategy registered: \n    Actor: ",
            strategy != nullptr ? strategy->GetName() : std::string());
    }
    strategies.push_back({id, filter, std::move(strategy)});
    return id;
}

void VersionedKeyStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    if (!VersionedKeyStoreLocal::Erase(strategies, id))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

// Has to run within an actor, which becomes the target of the delayed calls, and before the first
// Commit. The sync time is loaded before the flush timer and the GC are set going, as both work
// with it.
void VersionedKeyStore::Start()
{
    LoadSyncTime();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Starting up with sync time: ", syncTime,
            ", fetchTimeThreshold=", fetchTimeThresholdMs, "ms.");
    }
    SendToOwnerDelayed(FlushIntervalMs, &KeyStoreControl::FlushAndReschedule);
    if (metadataGC != nullptr)
    {
        metadataGC->StartGC();
    }
}

// Without the flush, the latest sync time is not written here, and the next Start recovers what it
// can from the index records. Pending work of the key store is awaited before it is released.
void VersionedKeyStore::Stop(bool flush)
{
    if (flush)
    {
        Flush();
    }
    keyStore->WaitForIdle();
    keyStore.reset();
}

// Writes the in-memory sync time and names the value it replaces in one of three ways: none when
// forced, the remembered one when the record is known, or the one read back from the store.
void VersionedKeyStore::PersistSyncTime(bool forced)
{
    if (!forced && syncTime == persistedSyncTime)
    {
        return;
    }
    const MutableBuffer value = KeySpaceMeta::SerializeVersionVector(syncTime);
    const Tuple key = KeySpaceMeta::MakeSyncTimeKey();
    if (forced)
    {
        // LoadSyncTime forces the write when it has found no record, so there is no old value to
        // name.
        keyStore->Put(key.GetMemRange(), value.GetMemRange(), std::nullopt);
    }
    else if (persistedSyncTimeStored)
    {
        // Relies on serialization giving the same bytes for the same vector, so that the
        // remembered value equals the stored one without a read.
        const MutableBuffer old = KeySpaceMeta::SerializeVersionVector(persistedSyncTime);
        keyStore->Put(key.GetMemRange(), value.GetMemRange(), old.GetMemRange());
    }
    else
    {
        // Before Start nothing says what the record holds, and a wrong old value breaks the
        // checksum layer, whose next open then reports the database corrupt: name what is there.
        const std::optional<MutableBuffer> old = VersionedKeyStoreLocal::Read(*keyStore, key);
        keyStore->Put(key.GetMemRange(), value.GetMemRange(),
                      old ? OptionalValue(old->GetMemRange()) : std::nullopt);
    }
    // Updated after the write has returned: if it throws, the two vectors still differ and the
    // next flush tries again.
    persistedSyncTime = syncTime;
    persistedSyncTimeStored = true;
}

// Reads the stored sync time, then raises it by what the index shows, since commits after the last
// flush are in the records but not in the stored vector.
void VersionedKeyStore::LoadSyncTime()
{
    const std::optional<MutableBuffer> stored =
        VersionedKeyStoreLocal::Read(*keyStore, KeySpaceMeta::MakeSyncTimeKey());
    if (!stored)
    {
        PersistSyncTime(true);
        return;
    }
    syncTime = VersionVector::Deserialize(stored->GetMemRange());
    // Keeps the stored value while the rebuild below may raise syncTime; the difference is what
    // makes the next flush write.
    persistedSyncTime = syncTime;
    persistedSyncTimeStored = true;
    if (!IsAuthority())
    {
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Reconstructing our sync time based on ", syncTime);
        }
        // Only our own entry matters here. With 40 stored and (node, 43) in the index, the next
        // commit must take 44 and not 41. An entry of another node that lags merely widens the
        // next fetch.
        RebuildNodeEntry(nodeId, syncTime);
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "New sync time is: ", syncTime);
        }
        return;
    }
    // Every node from 0 to the highest one in the index is rebuilt, but only nodes that have index
    // records can change, and node ids reach 2^32 - 1: walk down from node to node with one seek
    // each, then raise the entries in ascending node order.
    std::vector<Version> lastOfNodes;
    Tuple below = MakeKeySpaceEndKey(RecordKind::VersionIndex);
    for (;;)
    {
        const auto last = VersionedKeyStoreLocal::FindLast(
            *keyStore, MakeKeySpaceBeginKey(RecordKind::VersionIndex), below);
        if (!last)
        {
            break;
        }
        const Version version = GetRecordVersion(ConstTuple(last->first.GetMemRange()));
        lastOfNodes.push_back(version);
        // Node 0 is the lowest id, so nothing can lie below it and a further seek is spared.
        if (version.GetNodeId() == 0)
        {
            break;
        }
        // The begin marker of this node sorts before its records, so the next seek lands on the
        // next lower node. With records of nodes 0, 3 and 7, three seeks find 7, 3 and 0.
        below = VersionedKeyStoreLocal::MakeNodeIndexBeginKey(version.GetNodeId());
    }
    VersionVector rebuilt = syncTime;
    for (auto last = lastOfNodes.rbegin(); last != lastOfNodes.rend(); ++last)
    {
        RaiseEntry(*last, rebuilt);
    }
    syncTime = std::move(rebuilt);
}

// Index keys sort by node and then counter, so the last record between the node's bounds carries
// its highest counter. A node without index records keeps its entry.
void VersionedKeyStore::RebuildNodeEntry(NodeId node, VersionVector& vector)
{
    const auto last = VersionedKeyStoreLocal::FindLast(
        *keyStore, VersionedKeyStoreLocal::MakeNodeIndexBeginKey(node),
        VersionedKeyStoreLocal::MakeNodeIndexEndKey(node));
    if (last)
    {
        RaiseEntry(GetRecordVersion(ConstTuple(last->first.GetMemRange())), vector);
    }
}

// Raises and does not lower: with 40 in the vector and 38 as the last indexed counter, 40 stays,
// because the index may have lost newer records while their versions were used.
void VersionedKeyStore::RaiseEntry(const Version& last, VersionVector& vector)
{
    const std::uint64_t old = vector.Get(last.GetNodeId());
    if (last.GetCounter() <= old)
    {
        return;
    }
    vector.Merge(last);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Reconstructed version[", last.GetNodeId(), "] from ", old, " to ",
            last.GetCounter());
    }
}

// Queues a call of one of the actor's own methods, so that it runs later as an ordinary message.
// The arguments are taken by value because they must outlast this call.
template <typename Method, typename... Args>
void VersionedKeyStore::SendToOwnerDelayed(std::int64_t delayMs, Method operation, Args... args)
{
    ResumableActor* owner = CurrentActor();
    const ActorRef self = owner->GetSelf().lock();
    owner->SendDelayed(delayMs, self,
                       owner->MakeCallQuery(owner->GetCurrentPriority(), self, operation, args...));
}

} // namespace V3
