/*
 * Checks the records of an incoming transaction and merges them into a private write batch. Each
 * record is validated first, because the later steps read its kind, version and user key by
 * position. The local predecessor is then looked up, and a callback decides whether it is deleted
 * or kept because of a conflict. A record without a conflict goes on to the handler, the GC policy
 * and finally the puts of the record and its index entry. Results pile up in `inner` and
 * `conflicts` across records, so the conflicts have to be examined after the last record and
 * before MoveUpdates.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"
#include "KeyStore/V3/VersionedKeyStore/MetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace V3 {

namespace KeyStoreUpdateBatchLocal {

constexpr std::uint8_t LiveKind = static_cast<std::uint8_t>(RecordKind::Live);
constexpr std::uint8_t DeletedKind = static_cast<std::uint8_t>(RecordKind::Deleted);
constexpr std::uint8_t SnapshotKind = static_cast<std::uint8_t>(RecordKind::Snapshot);

bool IsDeletion(const ConstTuple& recordKey)
{
    return GetRecordKind(recordKey) == DeletedKind;
}

// Comparing the sizes first keeps memcmp within both buffers. Two empty tuples count as equal
// without calling memcmp, which must not be given null pointers even for a length of zero.
bool SameBytes(const ConstTuple& left, const ConstTuple& right)
{
    return left.GetSize() == right.GetSize() &&
           (left.GetSize() == 0 ||
            std::memcmp(left.GetData(), right.GetData(), left.GetSize()) == 0);
}

// The element types a record of the kind has, in order.
const std::vector<TupleElementType>& ExpectedElements(std::uint8_t kind)
{
    static const std::vector<TupleElementType> current = {
        TupleElementType::UInt8, TupleElementType::Tuple, TupleElementType::Version,
        TupleElementType::Version};
    static const std::vector<TupleElementType> snapshot = {
        TupleElementType::UInt8,   TupleElementType::UInt32,  TupleElementType::Tuple,
        TupleElementType::Version, TupleElementType::Version, TupleElementType::UInt8};
    // Live and deleted records share one layout, so the fallback serves both. Any other kind would
    // land there too, which is why the caller checks the kind before asking.
    return kind == SnapshotKind ? snapshot : current;
}

[[noreturn]] void RefuseRecord(const std::string& reason, const ConstTuple& key)
{
    // The key's text form may itself fail on corrupt bytes; its size still tells what came.
    THROW_EXCEPTION(InvalidArgumentException("Refused an incoming record: " + reason),
                    key.GetSize());
}

} // namespace KeyStoreUpdateBatchLocal

KeyValueUpdate MakeKeyValueUpdate(const ConstTuple& recordKey, const ConstTuple& value)
{
    KeyValueUpdate update;
    // Just the deleted kind maps to a delete; every other kind, a snapshot included, comes out as
    // a put.
    update.kind = GetRecordKind(recordKey) == KeyStoreUpdateBatchLocal::DeletedKind
                      ? KeyStoreOperation::Delete
                      : KeyStoreOperation::Put;
    update.version = GetRecordVersion(recordKey);
    update.key.Assign(GetRecordUserKey(recordKey));
    update.value.Assign(value);
    return update;
}

void KeyStoreUpdateBatch::CheckIncomingRecord(const ConstTuple& key)
{
    using namespace KeyStoreUpdateBatchLocal;
    std::uint64_t count = 0;
    std::uint8_t kind = 0;
    try
    {
        count = key.Count();
        // The order matters: the count guards Get(0), and the type check guards the GetWord call
        // and the narrowing to one byte below.
        if (count == 0 || key.Get(0).GetType() != TupleElementType::UInt8)
        {
            RefuseRecord("no record kind", key);
        }
        kind = static_cast<std::uint8_t>(key.Get(0).GetWord());
        if (kind != LiveKind && kind != DeletedKind && kind != SnapshotKind)
        {
            RefuseRecord("kind " + std::to_string(kind) + " is not a record a peer sends", key);
        }
        const std::vector<TupleElementType>& expected = ExpectedElements(kind);
        // The count must match exactly before the loop indexes `expected`. A live key with 5
        // elements would otherwise read past the 4 listed types, and one with 3 would pass without
        // its second version.
        if (count != expected.size())
        {
            RefuseRecord("kind " + std::to_string(kind) + " with " + std::to_string(count) +
                             " elements",
                         key);
        }
        for (std::uint64_t index = 1; index < count; ++index)
        {
            if (key.Get(index).GetType() != expected[index])
            {
                RefuseRecord("element " + std::to_string(index) + " of kind " +
                                 std::to_string(kind) + " has the wrong type",
                             key);
            }
        }
        // A snapshot key carries its snapshot id at index 1, which moves the user key to index 2.
        const std::uint64_t userKeyIndex = kind == SnapshotKind ? 2 : 1;
        // The user key is stored and compared as a tuple of its own: it must decode whole.
        ConstTuple(key.Get(userKeyIndex).AsMemRange()).Count();
        if (kind == SnapshotKind)
        {
            // Element 5 is known to exist and to be a UInt8, since the count and type checks above
            // have passed for the snapshot layout.
            const std::uint64_t kept = key.Get(5).GetWord();
            if (kept != LiveKind && kept != DeletedKind)
            {
                RefuseRecord("a snapshot record keeping kind " + std::to_string(kept), key);
            }
        }
    }
    catch (const std::out_of_range&)
    {
        // Decoding errors leave as the same exception type as the other refusals, so the caller
        // has one type to handle for a bad record. Exceptions of other types are not converted
        // here.
        RefuseRecord("malformed tuple", key);
    }
}

KeyStoreUpdateBatch::KeyStoreUpdateBatch(const Logger& logger, ConsistentKeyStoreBase& store,
                                         MetadataGC* gcPolicy, bool rangeMode, bool prefixConflicts,
                                         const Tuple& gcMarkerPrefix,
                                         KeyUpdateHandler remoteUpdateHandler)
    : prefixConflicts(prefixConflicts)
    , gcMarkerPrefix(gcMarkerPrefix)
    , logger(logger)
    , store(store)
    , versionsHelper(logger, prefixConflicts, store.GetComparator())
    , gcPolicy(gcPolicy)
    , inner(store.CreateWriteBatch())
    , rangeMode(rangeMode)
    , remoteUpdateHandler(std::move(remoteUpdateHandler))
{}

std::uint64_t
KeyStoreUpdateBatch::ApplyTransaction(const VersionVector& theirSyncTime, TupleIterator& updates,
                                      std::vector<std::optional<Tuple>>& previousValues,
                                      std::vector<bool>* applied)
{
    std::uint64_t count = 0;
    for (; updates.IsValid(); updates.MoveNext())
    {
        const ConstTuple key = updates.GetKey();
        // Runs before ApplyUpdate so that a refused record adds nothing to the batch. Records
        // accepted earlier in the same call are already in `inner` at that point.
        CheckIncomingRecord(key);
        std::optional<Tuple> previous;
        bool took = false;
        count += ApplyUpdate(key, updates.GetValue(), theirSyncTime, previous, took);
        // One entry is appended per record, also for a conflicting one, so entry i here and in
        // `applied` belongs to the i-th record walked.
        previousValues.push_back(std::move(previous));
        if (applied != nullptr)
        {
            applied->push_back(took);
        }
    }
    return count;
}

std::uint64_t KeyStoreUpdateBatch::ApplyUpdate(const ConstTuple& key, const ConstTuple& value,
                                               const VersionVector& theirSyncTime,
                                               std::optional<Tuple>& previousValue, bool& applied)
{
    Tuple previousKey;
    // On a conflict `applied` keeps the caller's false and neither the handler nor the batch sees
    // the record.
    if (DeletePreviousVersion(key, value, theirSyncTime, &previousKey, &previousValue))
    {
        return 0;
    }
    applied = true;
    const bool deletion = KeyStoreUpdateBatchLocal::IsDeletion(key);
    // The handler gets the inner batch after the predecessor's delete was queued and before the
    // record's own puts. It is also told of a deletion that the GC policy drops just below.
    if (remoteUpdateHandler)
    {
        KeyUpdateInfo info;
        info.previousKey = previousKey;
        info.previousValue = previousValue;
        info.key = key;
        info.value = value;
        info.operation = deletion ? KeyStoreOperation::Delete : KeyStoreOperation::Put;
        remoteUpdateHandler(info, inner.get());
    }
    // The predecessor's delete is already queued, so dropping the deletion record leaves the key
    // with neither a record nor an index entry from this update. The record counts as applied but
    // not as written.
    if (deletion && gcPolicy != nullptr && gcPolicy->SkipDeletionRecord(key))
    {
        return 0;
    }
    inner->Put(key.GetMemRange(), value.GetMemRange(), std::nullopt);
    // The index entry must accompany the record: KeyStoreUpdateIterator finds records through the
    // version index alone. The two puts still count as one record written.
    const VersionIndexRecord index = MakeVersionIndexRecord(key);
    inner->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
    return 1;
}

bool KeyStoreUpdateBatch::DeletePreviousVersion(const ConstTuple& key, const ConstTuple& value,
                                                const VersionVector& theirSyncTime,
                                                Tuple* previousKey,
                                                std::optional<Tuple>* previousValue)
{
    // A snapshot record replaces nothing and cannot conflict, so the lookup is skipped and both
    // previous outputs stay empty.
    if (GetRecordKind(key) == KeyStoreUpdateBatchLocal::SnapshotKind)
    {
        return false;
    }
    // Stays false when the callback does not run, so a key without a local predecessor is
    // accepted.
    bool conflict = false;
    versionsHelper.ReplacePreviousVersion(
        GetRecordUserKey(key), store, *inner,
        [&](const ConstTuple& ours, const ConstTuple& ourValue, bool hadDuplicates) {
            conflict = DetectConflict(ours, ourValue, key, value, theirSyncTime);
            if (conflict)
            {
                // Returning false makes the helper keep our record; the outputs are left unset
                // because nothing was replaced.
                return false;
            }
            if (hadDuplicates && logger.IsEnabled(LogLevel::Warning))
            {
                logger.Log(LogLevel::Warning, "Incoming key ", key,
                           " had previous version duplicates!");
            }
            previousKey->Assign(ours);
            previousValue->emplace();
            (*previousValue)->Assign(ourValue);
            return true;
        });
    return conflict;
}

bool KeyStoreUpdateBatch::DetectConflict(const ConstTuple& ours, const ConstTuple& ourValue,
                                         const ConstTuple& theirs, const ConstTuple& theirValue,
                                         const VersionVector& theirSyncTime)
{
    using namespace KeyStoreUpdateBatchLocal;
    const bool ourDeletion = IsDeletion(ours);
    const bool theirDeletion = IsDeletion(theirs);
    // Two deletions agree on the outcome, so the incoming one may replace ours whatever the sender
    // had seen. This comes before the prefix rule, which therefore does not apply to them.
    if (ourDeletion && theirDeletion)
    {
        return false;
    }
    const Version ourVersion = GetRecordVersion(ours);
    // Tells whether the sender had seen our record when it wrote its own. If our version is
    // counter 7 of node 3, a sync time of 9 for node 3 covers it and theirs is a successor; a sync
    // time of 6 means the two changes were made independently.
    if (theirSyncTime.Get(ourVersion.GetNodeId()) >= ourVersion.GetCounter())
    {
        return DetectPrefixConflict(ours, ourValue, theirs, theirValue);
    }
    // Reports a conflict without recording a pair: our unseen change stays in place, and there is
    // nothing to hand to conflict resolution.
    if (rangeMode)
    {
        return true;
    }
    // Independent writes of identical bytes need no resolution, so theirs may replace ours unless
    // the prefix rule objects. A deletion against a live record never takes this path, even if
    // both values are empty.
    if (!ourDeletion && !theirDeletion && SameBytes(ourValue, theirValue))
    {
        return DetectPrefixConflict(ours, ourValue, theirs, theirValue);
    }
    AddConflict(ours, ourValue, theirs, theirValue);
    return true;
}

bool KeyStoreUpdateBatch::DetectPrefixConflict(const ConstTuple& ours, const ConstTuple& ourValue,
                                               const ConstTuple& theirs,
                                               const ConstTuple& theirValue)
{
    using namespace KeyStoreUpdateBatchLocal;
    // In range mode this rule is off, so a record that passed the sync time test is accepted even
    // under the marker prefix.
    if (!prefixConflicts || rangeMode)
    {
        return false;
    }
    if (!StartsWithPrefix(GetRecordUserKey(ours), gcMarkerPrefix))
    {
        return false;
    }
    // Rewriting a marker key with the value it already has changes nothing and passes. A deletion
    // on either side is a change and goes on to become a conflict.
    if (!IsDeletion(ours) && !IsDeletion(theirs) && SameBytes(ourValue, theirValue))
    {
        return false;
    }
    AddConflict(ours, ourValue, theirs, theirValue);
    return true;
}

void KeyStoreUpdateBatch::AddConflict(const ConstTuple& ours, const ConstTuple& ourValue,
                                      const ConstTuple& theirs, const ConstTuple& theirValue)
{
    // The order within the pair is fixed: our update first, theirs second.
    conflicts.emplace_back(MakeKeyValueUpdate(ours, ourValue),
                           MakeKeyValueUpdate(theirs, theirValue));
}

void KeyStoreUpdateBatch::MoveUpdates(ConsistentWriteBatchBase* target) const
{
    // Replays the operations in the order Visit yields them. Kinds other than put and delete are
    // passed over, and `inner` keeps its content.
    inner->Visit([target](KeyStoreOperation operation, const MemRange& key,
                          const OptionalValue& value, const OptionalValue& oldValue) {
        if (operation == KeyStoreOperation::Delete)
        {
            target->Delete(key, oldValue);
        }
        else if (operation == KeyStoreOperation::Put)
        {
            // A put that carries no value is forwarded with an empty range.
            target->Put(key, value.value_or(MemRange()), oldValue);
        }
    });
}

} // namespace V3
