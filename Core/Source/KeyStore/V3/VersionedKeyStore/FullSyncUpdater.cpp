/*
 * Walks our version index beside the hub's sorted keys, one received batch at a time, and deletes
 * the local records that the hub did not send. HandleUpdates drives the merge; each deletion goes
 * through DeleteLocalKey to OurKeys, which holds both the open index iterator and the pending
 * write batch. The two are tied together: the iterator is closed before a flush commits and
 * reopened after it. Finish has to end the walk, as it commits what is still pending and gives the
 * position from which the next batch resumes.
 */
#include "KeyStore/V3/VersionedKeyStore/FullSyncUpdater.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

namespace FullSyncUpdaterLocal {

// A deleted record normally adds two operations, its index record and itself, so a flush comes
// after 500 records. An index record without its record adds one, so a count of 999 can grow to
// 1,001 before it is checked.
constexpr std::uint64_t MaxBatchOperations = 1000;

Tuple IndexEndKey()
{
    return MakeKeySpaceEndKey(RecordKind::VersionIndex);
}

// Lets the constructor check a pointer before it binds a reference to it. The checks run in member
// order: a missing store is reported ahead of missing statistics or a missing limit.
template <typename T>
T& Required(T* pointer, const char* message)
{
    if (pointer == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException(message));
    }
    return *pointer;
}

} // namespace FullSyncUpdaterLocal

FullSyncUpdater::OurKeys::OurKeys(const Version& progress, ConsistentKeyStoreBase& store)
    : Logger("OurKeys")
    , store(store)
    , batch(store.CreateWriteBatch())
{
    // Min sorts before whatever follows the version in an index key, so the walk starts at the
    // first record of `progress` itself, not after it.
    Open(MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), progress,
                   TupleElement::Min()));
}

FullSyncUpdater::OurKeys::~OurKeys() = default;

void FullSyncUpdater::OurKeys::Open(const ConstTuple& begin)
{
    const Tuple end = FullSyncUpdaterLocal::IndexEndKey();
    inner = store.GetIterator(
        KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
}

bool FullSyncUpdater::OurKeys::IsValid() const
{
    return inner != nullptr && inner->IsValid();
}

bool FullSyncUpdater::OurKeys::HasMore() const
{
    return inner != nullptr && inner->HasMore();
}

ConstTuple FullSyncUpdater::OurKeys::GetKey() const
{
    return ConstTuple(inner->GetKey());
}

ConstTuple FullSyncUpdater::OurKeys::GetValue() const
{
    return ConstTuple(inner->GetValue());
}

// Goes back to where the index was last opened: after a flush that is the resume key, not the
// start of the walk.
void FullSyncUpdater::OurKeys::MoveFirst()
{
    if (inner != nullptr)
    {
        inner->MoveFirst();
    }
}

void FullSyncUpdater::OurKeys::MoveNext()
{
    if (inner != nullptr)
    {
        inner->MoveNext();
    }
}

void FullSyncUpdater::OurKeys::DeleteCurrent(KeyValuePairs* out)
{
    const ConstTuple indexKey = GetKey();
    const MemRange indexValue = inner->GetValue();
    // Has to be built before the walk moves on, since it derives from the current index key and
    // value.
    const Tuple recordKey = MakeRecordKeyFromIndex(indexKey, indexValue);

    // The range from the key to itself reads the record and tells an absent one from an empty
    // value, which a plain Get does not.
    auto reader = store.GetIterator(
        KeyRange{MutableBuffer(recordKey.GetMemRange()), MutableBuffer(recordKey.GetMemRange())});
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Deleting ourVersionKey=", indexKey.ToString(),
            ", ourKey=", recordKey.ToString());
    }
    batch->Delete(indexKey.GetMemRange(), indexValue);
    if (reader->IsValid())
    {
        Tuple value;
        value.Assign(ConstTuple(reader->GetValue()));
        batch->Delete(recordKey.GetMemRange(), reader->GetValue());
        out->emplace_back(recordKey, std::move(value));
    }
    // An index record without its record breaks the layout; the index record still goes, and
    // no deletion is reported for a record that was not there.
    reader.reset();

    // Moving on before the flush makes the next record the resume key. In the other order the
    // index would reopen behind the deleted record, and this move would then skip a record
    // unexamined.
    inner->MoveNext();
    if (batch->GetCount() >= FullSyncUpdaterLocal::MaxBatchOperations)
    {
        FlushBatch();
    }
}

void FullSyncUpdater::OurKeys::FlushBatch()
{
    if (batch->GetCount() == 0)
    {
        return;
    }
    if (!IsValid())
    {
        // Nothing is left to walk, so the index stays closed and HasInner turns false, which ends
        // the merge loop.
        store.CommitWrites(batch);
        inner.reset();
        batch = store.CreateWriteBatch();
        return;
    }
    Tuple resumeKey;
    // A copy, because the key is a view into the iterator that is closed next.
    resumeKey.Assign(GetKey());
    inner.reset();
    store.CommitWrites(batch);
    Open(resumeKey);
    batch = store.CreateWriteBatch();
}

Version FullSyncUpdater::OurKeys::Finish()
{
    // Read while the index is still open. Only the version is kept, not the whole key, so the next
    // batch starts at the first index record of that version.
    const Version result = IsValid() ? GetRecordVersion(GetKey()) : Version();
    inner.reset();
    if (batch != nullptr && batch->GetCount() != 0)
    {
        store.CommitWrites(batch);
    }
    batch.reset();
    return result;
}

FullSyncUpdater::FullSyncUpdater(const FullSyncUpdaterParams& params)
    : Logger("FullSyncUpdater")
    , store(FullSyncUpdaterLocal::Required(params.store, "A full sync needs a store."))
    , stats(FullSyncUpdaterLocal::Required(params.stats, "A full sync needs its statistics."))
    , nodeId(params.nodeId)
    , progress(params.progress)
    , limit(FullSyncUpdaterLocal::Required(params.limit, "A full sync needs its limit."))
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Created full sync updater, progress == ", progress.ToString(),
            " (nodeId: ", nodeId, ").");
    }
}

// The limit itself is included: with 7 as the limit of node 3, version (3, 7) is within it and (3,
// 8) is after it.
bool FullSyncUpdater::IsWithinLimit(const Version& version) const
{
    return limit.Get(version.GetNodeId()) >= version.GetCounter();
}

// Versions sort by node id first, so the keys after the limit are spread over the index, at the
// end of each node's part. With limits 1:7 and 2:4, a walk at (1, 8) moves on to (2, 3) and stops
// there.
void FullSyncUpdater::SkipAfterLimit(TupleIterator& keys, const char* name) const
{
    while (keys.IsValid())
    {
        const ConstTuple key = keys.GetKey();
        if (IsWithinLimit(GetRecordVersion(key)))
        {
            return;
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Skipping ", name, ": ", key.ToString(),
                " (after the limit, nodeId: ", nodeId, ")");
        }
        keys.MoveNext();
    }
}

// `keyText` is made by the caller before the iterator moves, and is empty unless tracing is on,
// which spares the formatting.
void FullSyncUpdater::SkipKey(TupleIterator& keys, const char* name,
                              const std::string& keyText) const
{
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Skipping ", name, ": ", keyText, " (nodeId: ", nodeId, ")");
    }
    keys.MoveNext();
    SkipAfterLimit(keys, name);
}

Version FullSyncUpdater::HandleUpdates(TupleIterator* theirs, const VersionVector& updateTime,
                                       KeyValuePairs* out)
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Applying full sync updates: updateTime == ", updateTime.ToString());
    }
    const bool tracing = IsEnabled(LogLevel::Trace);
    // Index order is the store's own order, the one the hub's keys arrive in: comparing with the
    // store's comparator keeps the merge in step whatever the case of the user keys.
    const std::shared_ptr<KeyComparator> comparator = store.GetComparator();
    OurKeys ours(progress, store);
    SkipAfterLimit(ours, "our key");
    SkipAfterLimit(*theirs, "their key");

    Version lastVersion;
    while (theirs->IsValid() && ours.HasInner() && ours.IsValid())
    {
        const ConstTuple ourKey = ours.GetKey();
        const ConstTuple theirKey = theirs->GetKey();
        const VersionIndexRecord theirIndex = MakeVersionIndexRecord(theirKey);
        lastVersion = GetRecordVersion(theirIndex.key);
        if (!IsWithinLimit(lastVersion))
        {
            THROW_EXCEPTION(
                InternalErrorException("Full sync tries to process key after the limit!"));
        }
        if (tracing)
        {
            Log(LogLevel::Trace, "Analyzing: our key == ", ourKey.ToString(),
                "; their key == ", theirIndex.key.ToString());
        }
        // With all versions within the limit, let theirs be (1, 3), (1, 5) and ours (1, 3), (1,
        // 4), (1, 6), with otherwise equal keys. The first two match, our (1, 4) is deleted, their
        // (1, 5) counts as locally updated, and the next batch resumes at (1, 6).
        const int order = comparator->Compare(theirIndex.key.GetMemRange(), ourKey.GetMemRange());
        if (order < 0)
        {
            // The hub has an index record that we lack: our key was updated locally since.
            SkipKey(*theirs, "their key", tracing ? theirKey.ToString() : std::string());
            ++stats.locallyUpdatedKeys;
        }
        else if (order > 0 || theirIndex.key.Compare(ourKey) != 0)
        {
            // Either our key sorts first, or the comparator calls the two equal though their
            // contents differ. Their key stays where it is and is compared with our next one.
            DeleteLocalKey(&ours, out);
        }
        else
        {
            if (tracing)
            {
                Log(LogLevel::Trace, "Skipping both (equal) keys...");
            }
            SkipKey(ours, "our key", tracing ? ourKey.ToString() : std::string());
            SkipKey(*theirs, "their key", tracing ? theirKey.ToString() : std::string());
            ++stats.matchingKeys;
        }
    }
    // Our records that share the last compared version but sort after the hub's last key had no
    // partner in the loop, so they go now. The walk then stands at another version, which Finish
    // returns.
    DeleteKeysFromVersion(lastVersion, &ours, out);
    if (updateTime == limit)
    {
        DeleteAllKeysUntilTheLimit(&ours, out);
    }
    return ours.Finish();
}

void FullSyncUpdater::DeleteLocalKey(OurKeys* ours, KeyValuePairs* out) const
{
    const ConstTuple ourKey = ours->GetKey();
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Deleting key: ", ourKey.ToString(), " (nodeId: ", nodeId, ").");
    }
    // Checked before DeleteCurrent, so a refused key never enters the pending batch.
    if (!IsWithinLimit(GetRecordVersion(ourKey)))
    {
        THROW_EXCEPTION(InternalErrorException(
            "Trying to delete a local key during full sync after the limit!"));
    }
    ours->DeleteCurrent(out);
    ++stats.deletedKeys;
    SkipAfterLimit(*ours, "our key");
}

void FullSyncUpdater::DeleteKeysFromVersion(const Version& version, OurKeys* ours,
                                            KeyValuePairs* out)
{
    while (ours->IsValid() && GetRecordVersion(ours->GetKey()) == version)
    {
        DeleteLocalKey(ours, out);
    }
}

// Both branches move the walk on, so it ends with the index exhausted and Finish then returns the
// zero Version.
void FullSyncUpdater::DeleteAllKeysUntilTheLimit(OurKeys* ours, KeyValuePairs* out)
{
    while (ours->IsValid())
    {
        if (IsWithinLimit(GetRecordVersion(ours->GetKey())))
        {
            DeleteLocalKey(ours, out);
        }
        else
        {
            SkipAfterLimit(*ours, "our key");
        }
    }
}

Version RunFullSyncUpdate(const FullSyncUpdaterParams& params, TupleIterator* theirs,
                          const VersionVector& updateTime, KeyValuePairs* out)
{
    FullSyncUpdater updater(params);
    return updater.HandleUpdates(theirs, updateTime, out);
}

} // namespace V3
