/*
 * Lets callers read a snapshot with plain keys: a query with a snapshot id is rewritten to wrapped
 * keys for the lower store and its records are unwrapped on the way back, while live queries and
 * updates pass down as they are. Index builders and procedures are wrapped when registered. Open
 * must come first because it finds the lower stages. The snapshot list is read separately through
 * LoadSnapshots, and handlers get it on registration and later changes by notification.
 */
#include "MetaStore/MetaStoreSnapshot/MetaStoreSnapshot.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/SnapshotManager/SnapshotConfigBase.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/Common/StageSnapshotParams.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotIteratorAdapter.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotProcContext.h"

#include <algorithm>
#include <utility>

namespace {
MetaStoreSnapshot::SnapshotFilter MakeSnapshotFilter(const MetaStoreSnapshotParams& params)
{
    return WrapSnapshotParams(params).filter;
}

// Reports a missing lower stage when it is used and not in Open, so a stack without, say, a
// StageStoredProc still opens and only the calls that need it throw.
template <typename Interface>
Interface& RequireLower(Interface* lower, const char* name)
{
    if (lower == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(std::string("No ") + name + " under snapshots!"));
    }
    return *lower;
}
} // namespace

MetaStoreSnapshot::MetaStoreSnapshot(const Logger& parent,
                                     std::unique_ptr<SnapshotConfigBase> snapshotConfig,
                                     const MetaStoreSnapshotParams& params)
    : MetaStoreStage(parent, "Snapshot", 0)
    , config(std::move(snapshotConfig))
    , filter(MakeSnapshotFilter(params))
{
    // Tests the member, since the parameter has been moved from by now.
    if (!config)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The snapshot stage needs a snapshot configuration"));
    }
}

MetaStoreSnapshot::~MetaStoreSnapshot() = default;

void MetaStoreSnapshot::Open()
{
    // Found before the base Open, so that a RegisterIndex arriving during that call already
    // reaches the index control. With the pointer still null, it would return without registering
    // anything.
    lowerIndexControl = FindLowerStage<StageIndexControl>();
    MetaStoreStage::Open();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
    lowerStoredProc = FindLowerStage<StageStoredProc>();
    lowerUpgrade = FindLowerStage<StageUpgradeProcedure>();
}

std::unique_ptr<StageIterator> MetaStoreSnapshot::GetIterator(const StageQuery& query)
{
    StageAccessor& lower = RequireLower(lowerAccessor, "StageAccessor");
    if (query.snapshotId == StageQuery::LiveSnapshot)
    {
        return lower.GetIterator(query);
    }
    // The snapshot's records are read whole: the caller's limits, filter and resume key are in
    // plain keys and do not apply to the wrapped range.
    const StageQuery wrapped(SnapshotKeyWrap::WrapRange(query.snapshotId, query.range));
    auto adapter = std::make_unique<SnapshotIteratorAdapter>(lower.GetIterator(wrapped));
    adapter->MoveFirst();
    return adapter;
}

std::unique_ptr<StageReverseIterator> MetaStoreSnapshot::GetReverseIterator(const StageQuery& query)
{
    // Only the live store can be read backwards; a snapshot query is refused before the lower
    // stage is touched.
    if (query.snapshotId != StageQuery::LiveSnapshot)
    {
        THROW_EXCEPTION(NotImplementedException("Reverse iterator not implemented for snapshots!"),
                        query.range.ToString());
    }
    return RequireLower(lowerAccessor, "StageAccessor").GetReverseIterator(query);
}

bool MetaStoreSnapshot::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    StageAccessor& lower = RequireLower(lowerAccessor, "StageAccessor");
    if (query.snapshotId == StageQuery::LiveSnapshot)
    {
        return lowerRoad.FindFirst(lower, query, choose);
    }
    // Passes this stage and not the lower one: the query is in plain keys, and a snapshot's
    // records are reached through the wrapping in GetIterator.
    return WalkToFirstChosen(*this, query, choose);
}

void MetaStoreSnapshot::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    // Handed down unchanged; no update's keys are wrapped on this path.
    RequireLower(lowerUpdater, "MetaStoreUpdater").PrepareUpdates(updates);
}

void MetaStoreSnapshot::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    RequireLower(lowerUpdater, "MetaStoreUpdater").CommitUpdates(updates);
}

void MetaStoreSnapshot::Flush()
{
    RequireLower(lowerUpdater, "MetaStoreUpdater").Flush();
}

void MetaStoreSnapshot::RegisterIndex(const StageIndexBuilder& index)
{
    // Without an index control the registration is dropped quietly, and IsIndexedRange then
    // answers false for every range.
    if (lowerIndexControl == nullptr)
    {
        return;
    }
    StageIndexBuilder wrapped;
    // The index's own filter sees plain keys in both cases, so it needs no knowledge of snapshots.
    // The lambda holds a copy of it and does not depend on `index` after this call.
    wrapped.filter = [keyFilter = index.filter](const ConstBoxedKey& key) {
        return SnapshotKeyWrap::IsSnapshotKey(key) ? keyFilter(SnapshotKeyWrap::Unwrap(key))
                                                   : keyFilter(key);
    };
    // Example: for the copy of record K in snapshot 7, the maker is given K and returns entry E.
    // If E lies in the App space and passes the snapshot filter, it is stored as E wrapped for
    // snapshot 7; otherwise no entry is made. The filter is captured by copy, so the lambda does
    // not refer back to this stage.
    wrapped.builder = [maker = index.builder, snapshotFilter = filter](
                          const ConstBoxedKey& key, const ConstBoxedValue& value) {
        if (!SnapshotKeyWrap::IsSnapshotKey(key))
        {
            return maker(key, value);
        }
        BoxedKeyValue entry = maker(SnapshotKeyWrap::Unwrap(key), value);
        // A snapshot copies the user's records only, so only their index entries are copied.
        if (entry.key.HasNoKey() || entry.key.GetSpace() != KeySpaces::App ||
            !snapshotFilter(entry.key, entry.value))
        {
            return BoxedKeyValue();
        }
        // Keeps the space of the source key, so entries made from SnapPhys and SnapView copies of
        // one record do not share a key.
        entry.key =
            SnapshotKeyWrap::Wrap(SnapshotKeyWrap::GetSnapshotId(key), entry.key, key.GetSpace());
        return entry;
    };
    // The copies of the records live in the snapshot spaces, and the builder indexes them too.
    wrapped.sourceSpaces = index.sourceSpaces;
    // An absent set is passed on as absent; only a given one is widened.
    if (wrapped.sourceSpaces)
    {
        wrapped.sourceSpaces->set(KeySpaces::SnapPhys);
        wrapped.sourceSpaces->set(KeySpaces::SnapView);
    }
    lowerIndexControl->RegisterIndex(wrapped);
}

bool MetaStoreSnapshot::IsIndexedRange(const BoxedRange& range)
{
    return lowerIndexControl != nullptr && lowerIndexControl->IsIndexedRange(range);
}

void MetaStoreSnapshot::LoadSnapshots()
{
    if (loaded)
    {
        return;
    }
    ReadSnapshots();
    // Set only after the read has succeeded, so a call that threw is tried again by the next one.
    loaded = true;
}

SnapshotObservable::SnapshotEntries
MetaStoreSnapshot::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    // The current list goes back as the return value and not through Notify. It is whatever has
    // been read so far, as this call does not load it.
    handlers.Add(std::move(handler));
    SnapshotEntries entries;
    entries.reserve(snapshots.size());
    for (const SnapshotInfo& info : snapshots)
    {
        entries.push_back(SnapshotEntry{info, true});
    }
    return entries;
}

void MetaStoreSnapshot::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    handlers.Remove(handler);
}

StageProcResult MetaStoreSnapshot::InvokeProc(const ProcParams& params, ProcOrigin origin)
{
    StageProcResult result =
        RequireLower(lowerStoredProc, "StageStoredProc").InvokeProc(params, origin);
    // The synchroniser gets the data as stored, with wrapped keys; other callers get plain ones.
    // The first range decides for the whole answer, so its ranges must be either all snapshot or
    // all plain.
    if (origin == ProcOrigin::Synchronizer || result.data.empty() ||
        !SnapshotKeyWrap::IsSnapshotRange(result.data.front().GetRange()))
    {
        return result;
    }
    // Status and result are moved out of the lower answer, so from here on only `mapped` may be
    // returned.
    StageProcResult mapped;
    mapped.status = std::move(result.status);
    mapped.result = std::move(result.result);
    mapped.storeTime = result.storeTime;
    mapped.data.reserve(result.data.size());
    for (const StageKeyRangeData& data : result.data)
    {
        mapped.data.push_back(SnapshotKeyWrap::UnwrapRangeData(data));
    }
    return mapped;
}

void MetaStoreSnapshot::RegisterProcedure(const std::string& name, const StageProcDefinition& body)
{
    // Looked up on each call, unlike the stages that Open keeps.
    StageProcControl* procedures = FindLowerStage<StageProcControl>();
    if (procedures == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No StageProcControl under snapshots!"));
    }
    procedures->RegisterProcedure(name, SnapshotProcContext::WrapProcedure(body));
}

void MetaStoreSnapshot::DropKeys(const StageQuery& query)
{
    // The filter takes a value as well as a key and a range has none, so the bounds are tested
    // with an empty value. A refusal comes before anything is dropped.
    const ConstBoxedValue noValue;
    if (filter(query.range.begin, noValue) || filter(query.range.end, noValue))
    {
        THROW_EXCEPTION(
            NotImplementedException("DropKeys for snapshotted keys is not implemented"));
    }
    RequireLower(lowerUpgrade, "StageUpgradeProcedure").DropKeys(query);
}

void MetaStoreSnapshot::ReadSnapshots()
{
    // Replaces the whole list; if the configuration throws, the old list stays.
    snapshots = config->ListSnapshots();
    // The hub's counter orders snapshots by when they were taken; ids need not.
    std::sort(snapshots.begin(), snapshots.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
        // Example: snapshot 9 with counter 100 comes before snapshot 4 with counter 200.
        return a.version.Get(0) < b.version.Get(0);
    });
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Loaded ", snapshots.size(), " snapshots");
    }
}

void MetaStoreSnapshot::AddOrUpdateSnapshot(const SnapshotInfo& info)
{
    const auto found = FindSnapshotById(info.id, snapshots);
    if (found != snapshots.end())
    {
        // The search gives a const iterator, so its distance from the start is used as a writable
        // index. The record keeps its place in the list.
        snapshots[static_cast<std::size_t>(found - snapshots.cbegin())] = info;
        Log(LogLevel::Debug, "Snapshot ", info.id, " updated");
        return;
    }
    // Appended without sorting, so the order by counter holds while snapshots arrive in the order
    // they were taken; the next ReadSnapshots sorts again.
    snapshots.push_back(info);
    Log(LogLevel::Debug, "Snapshot ", info.id, " added");
}

SnapshotInfo MetaStoreSnapshot::RemoveSnapshot(SnapshotList::const_iterator position)
{
    // Copied before the erase, which invalidates `position`. The caller must have checked that it
    // is not the end, since it is dereferenced here.
    SnapshotInfo removed = *position;
    snapshots.erase(position);
    Log(LogLevel::Debug, "Snapshot ", removed.id, " removed");
    // Only the returned copy is marked; the list never holds this record as deleted through this
    // call.
    removed.state = SnapshotState::Deleted;
    return removed;
}

// Leaves the list alone: callers change it first, then pass the record with `exists` false for a
// removal and true for an addition or update.
void MetaStoreSnapshot::NotifySnapshotHandlers(const SnapshotInfo& info, bool exists)
{
    handlers.Notify(SnapshotEntry{info, exists});
}
