/*
 * Builds, takes apart and reads the raw keys of the versioned layout. The builders fix the element
 * order for each record kind, and the getters look up the same positions, so both sides must
 * change together. MakeVersionIndexRecord and MakeRecordKeyFromIndex are inverses: one derives the
 * index entry from a record key, the other recovers the record key from the entry. The readers at
 * the end return records that own their bytes, so their results outlive the iterators they came
 * from.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <string>

namespace V3 {

namespace {

// Being constexpr, it can serve in the case labels of the switches below.
constexpr std::uint8_t KindByte(RecordKind kind)
{
    return static_cast<std::uint8_t>(kind);
}

// Kinds 1 and 2 keep (user key, version, creationTime) at elements 1 to 3, kind 3 at 2 to 4 and
// the index at 2, 1 and 3.
struct RecordFields
{
    std::uint64_t userKey;
    std::uint64_t version;
    std::uint64_t creationTime;
};

// Kind 0 and unknown kinds throw here, which is how the user key and creation time getters reject
// them.
RecordFields FieldsOf(const ConstTuple& rawKey)
{
    switch (GetRecordKind(rawKey))
    {
    case KindByte(RecordKind::Live):
    case KindByte(RecordKind::Deleted):
        return {1, 2, 3};
    case KindByte(RecordKind::Snapshot):
        return {2, 3, 4};
    case KindByte(RecordKind::VersionIndex):
        return {2, 1, 3};
    default:
        THROW_EXCEPTION(
            InvalidArgumentException("Not a record of the versioned layout: " + rawKey.ToString()));
    }
}

// The element's type is tested first because its pointer and word are then taken as the start and
// length of the sub-tuple. The result is a view and is valid only as long as the bytes of rawKey.
ConstTuple SubTupleAt(const ConstTuple& rawKey, std::uint64_t index)
{
    const TupleElement element = rawKey.Get(index);
    if (element.GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(InvalidArgumentException("The user key of a record is no sub-tuple: " +
                                                 rawKey.ToString()));
    }
    return ConstTuple(element.GetPointer(), element.GetWord());
}

Version VersionAt(const ConstTuple& rawKey, std::uint64_t index)
{
    const TupleElement element = rawKey.Get(index);
    if (element.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Element " + std::to_string(index) +
                                     " of a record is no Version: " + rawKey.ToString()));
    }
    return element.AsVersion();
}

// Both parts are copied, since the iterator moves on while the record is kept.
RawRecord CopyRecord(const KeyStoreIterator& iterator)
{
    RawRecord record;
    record.key.Assign(ConstTuple(iterator.GetKey()));
    record.value.Assign(ConstTuple(iterator.GetValue()));
    return record;
}

// The range of every record of the user key in the kind.
KeyRange UserKeyRange(RecordKind kind, const ConstTuple& userKey)
{
    return MakePrefixKeyRange(MakeTuple(KindByte(kind), userKey));
}

bool IsLiveOrDeletedKind(std::uint8_t kind)
{
    return kind == KindByte(RecordKind::Live) || kind == KindByte(RecordKind::Deleted);
}

} // namespace

Tuple MakeKeySpaceBeginKey(RecordKind kind)
{
    return MakeTuple(KindByte(kind), TupleElement::Min());
}

Tuple MakeKeySpaceEndKey(RecordKind kind)
{
    // The end marker sorts after every real element, so together with the begin marker it encloses
    // all keys of the kind, whatever their second element.
    return MakeTuple(KindByte(kind), TupleElement::Max());
}

Tuple MakeUserKeyBeginKey(RecordKind kind, const ConstTuple& userKey)
{
    return MakeTuple(KindByte(kind), userKey, TupleElement::Min());
}

Tuple MakeUserKeyEndKey(RecordKind kind, const ConstTuple& userKey)
{
    return MakeTuple(KindByte(kind), userKey, TupleElement::Max());
}

Tuple MakeSnapshotBeginKey(std::uint32_t snapshotId)
{
    return MakeTuple(KindByte(RecordKind::Snapshot), snapshotId, TupleElement::Min());
}

Tuple MakeSnapshotEndKey(std::uint32_t snapshotId)
{
    return MakeTuple(KindByte(RecordKind::Snapshot), snapshotId, TupleElement::Max());
}

Tuple MakeRecordKey(RecordKind kind, const ConstTuple& userKey, const Version& version,
                    const Version& creationTime)
{
    return MakeTuple(KindByte(kind), userKey, version, creationTime);
}

Tuple MakeVersionIndexKey(const ConstTuple& userKey, const Version& version,
                          const Version& creationTime, std::uint32_t snapshotId)
{
    // The number of elements tells the two forms apart later: MakeRecordKeyFromIndex takes four as
    // a live or deletion record and five as a snapshot record.
    if (snapshotId == NoSnapshotId)
    {
        return MakeTuple(KindByte(RecordKind::VersionIndex), version, userKey, creationTime);
    }
    return MakeTuple(KindByte(RecordKind::VersionIndex), version, userKey, creationTime,
                     snapshotId);
}

std::uint8_t GetRecordKind(const ConstTuple& rawKey)
{
    return static_cast<std::uint8_t>(rawKey.Get(0).ScalarAsUint64());
}

Version GetRecordVersion(const ConstTuple& rawKey)
{
    switch (GetRecordKind(rawKey))
    {
    case KindByte(RecordKind::Live):
    case KindByte(RecordKind::Deleted):
        return VersionAt(rawKey, 2);
    case KindByte(RecordKind::Snapshot):
        return VersionAt(rawKey, 3);
    case KindByte(RecordKind::VersionIndex):
        return VersionAt(rawKey, 1);
    default:
        // Unlike the other getters this one does not throw on a foreign kind. ReadTransaction
        // therefore groups neighbouring records of such kinds under the zero Version.
        return Version();
    }
}

ConstTuple GetRecordUserKey(const ConstTuple& rawKey)
{
    return SubTupleAt(rawKey, FieldsOf(rawKey).userKey);
}

Version GetRecordCreationTime(const ConstTuple& rawKey)
{
    return VersionAt(rawKey, FieldsOf(rawKey).creationTime);
}

std::uint8_t GetRecordKindByte(const ConstTuple& rawKey)
{
    const std::uint8_t kind = GetRecordKind(rawKey);
    // A snapshot record carries the kind of the record it preserved as its last element: (3, 7, K,
    // v, c, 2) gives 2, not 3.
    if (kind == KindByte(RecordKind::Snapshot))
    {
        return static_cast<std::uint8_t>(rawKey.Get(5).ScalarAsUint64());
    }
    return kind;
}

VersionIndexRecord MakeVersionIndexRecord(const ConstTuple& recordKey)
{
    const std::uint8_t kind = GetRecordKind(recordKey);
    // The explicit test is needed because FieldsOf also accepts index keys, and an index key must
    // not get an index entry of its own.
    if (!IsLiveOrDeletedKind(kind) && kind != KindByte(RecordKind::Snapshot))
    {
        THROW_EXCEPTION(InvalidArgumentException("Only records of kinds 1, 2 and 3 are indexed: " +
                                                 recordKey.ToString()));
    }
    const RecordFields fields = FieldsOf(recordKey);
    const std::uint32_t snapshotId =
        kind == KindByte(RecordKind::Snapshot)
            ? static_cast<std::uint32_t>(recordKey.Get(1).ScalarAsUint64())
            : NoSnapshotId;
    VersionIndexRecord index;
    // The version moves ahead of the user key, so index entries sort by version first. For example
    // (3, 7, K, v9, c4, 1) becomes the key (255, v9, K, c4, 7) with the value byte 1.
    index.key = MakeVersionIndexKey(SubTupleAt(recordKey, fields.userKey),
                                    VersionAt(recordKey, fields.version),
                                    VersionAt(recordKey, fields.creationTime), snapshotId);
    index.kindByte = static_cast<char>(GetRecordKindByte(recordKey));
    return index;
}

Tuple MakeRecordKeyFromIndex(const ConstTuple& indexKey, const MemRange& indexValue)
{
    if (GetRecordKind(indexKey) != KindByte(RecordKind::VersionIndex))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Not a version-index key: " + indexKey.ToString()));
    }
    // The value is one raw byte; a tuple here means a writer got the layout wrong, and taking
    // its type code for the kind would point at a record that does not exist.
    if (indexValue.GetSize() != 1)
    {
        THROW_EXCEPTION(InvalidArgumentException("A version-index value is one byte, not " +
                                                 std::to_string(indexValue.GetSize()) + ": " +
                                                 indexKey.ToString()));
    }
    const auto kind = static_cast<std::uint8_t>(indexValue.GetData()[0]);
    // Kind 3 is refused even for a snapshot's entry, because the byte holds the kind of the
    // preserved record, which is live or deleted.
    if (!IsLiveOrDeletedKind(kind))
    {
        THROW_EXCEPTION(InvalidArgumentException("A version-index value names kind " +
                                                 std::to_string(kind) + ": " +
                                                 indexKey.ToString()));
    }
    const ConstTuple userKey = SubTupleAt(indexKey, 2);
    const Version version = VersionAt(indexKey, 1);
    const Version creationTime = VersionAt(indexKey, 3);
    // The reverse of MakeVersionIndexRecord: (255, v9, K, c4, 7) with byte 1 gives back (3, 7, K,
    // v9, c4, 1), and without the 7 it gives (1, K, v9, c4).
    switch (indexKey.Count())
    {
    case 4:
        return MakeRecordKey(static_cast<RecordKind>(kind), userKey, version, creationTime);
    case 5:
        return MakeTuple(KindByte(RecordKind::Snapshot),
                         static_cast<std::uint32_t>(indexKey.Get(4).ScalarAsUint64()), userKey,
                         version, creationTime, kind);
    default:
        THROW_EXCEPTION(InvalidArgumentException("A version-index key has 4 or 5 elements: " +
                                                 indexKey.ToString()));
    }
}

std::vector<RawRecord> ReadUserKeyRecords(ConsistentKeyStoreBase& store, RecordKind kind,
                                          const ConstTuple& userKey, const SnapshotHandle* snapshot)
{
    std::vector<RawRecord> records;
    // Within one kind and user key the version is the next element, so the records arrive in
    // ascending version order. ReplacePreviousVersion relies on this when it treats the last one
    // as the newest.
    for (auto iterator = store.GetIterator(UserKeyRange(kind, userKey), snapshot);
         iterator->IsValid(); iterator->MoveNext())
    {
        records.push_back(CopyRecord(*iterator));
    }
    return records;
}

std::optional<RawRecord> ReadLiveRecord(ConsistentKeyStoreBase& store, const ConstTuple& userKey)
{
    // Only the first record is looked at, so duplicates go unnoticed here; ReadUserKeyRecords
    // returns them all.
    const auto iterator = store.GetIterator(UserKeyRange(RecordKind::Live, userKey));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return CopyRecord(*iterator);
}

std::vector<RawRecord> ReadTransaction(TupleIterator& records,
                                       const std::function<void(const ConstTuple&)>& check)
{
    std::vector<RawRecord> deletions;
    std::vector<RawRecord> others;
    if (!records.IsValid())
    {
        return deletions;
    }
    // The check has to run before GetRecordVersion, which can throw on a malformed key. The loop
    // starts on the same record, so the check sees the first key twice and must tolerate that.
    if (check)
    {
        check(records.GetKey());
    }
    const Version version = GetRecordVersion(records.GetKey());
    while (records.IsValid())
    {
        const ConstTuple key = records.GetKey();
        if (check)
        {
            // This runs before the version comparison, so the key that ends the transaction is
            // checked too, although its record is not taken.
            check(key);
        }
        if (GetRecordVersion(key) != version)
        {
            break;
        }
        // Key and value are copied before MoveNext, and the record that ends the loop is not
        // consumed, so the next call can start from it.
        RawRecord record;
        record.key.Assign(key);
        record.value.Assign(records.GetValue());
        (GetRecordKind(key) == KindByte(RecordKind::Deleted) ? deletions : others)
            .push_back(std::move(record));
        records.MoveNext();
    }
    deletions.reserve(deletions.size() + others.size());
    // Appending the rest after the deletions keeps the order inside each group: arrivals L1, D1,
    // L2, D2 come back as D1, D2, L1, L2.
    for (RawRecord& record : others)
    {
        deletions.push_back(std::move(record));
    }
    return deletions;
}

} // namespace V3
