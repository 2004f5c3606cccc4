/*
 * Collects puts and deletes of user keys in a map ordered by the store's comparator and, when
 * stamped, turns each into records of the versioned layout. Put and Delete touch only the map;
 * Stamp walks it twice and sends each entry through StampEntry, which looks up the previous
 * record, settles the creation time, merges a partial value and calls WriteVersion. Everything
 * written goes to one inner batch, which the update handler also receives, so what it adds there
 * shares the same commit.
 */
#include "KeyStore/V3/VersionedKeyStore/VersionedWriteBatch.h"

#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <utility>

namespace V3 {

VersionedWriteBatch::VersionedWriteBatch(const Logger& logger, ConsistentKeyStoreBase& store,
                                         bool duplicateRepair, bool mergeValues,
                                         KeyUpdateHandler updateHandler)
    : logger(logger)
    , store(store)
    , versionsHelper(logger, duplicateRepair, store.GetComparator())
    , inner(store.CreateWriteBatch())
    , updateHandler(std::move(updateHandler))
    , entries(KeyLess{store.GetComparator()})
    , mergeValues(mergeValues)
{}

void VersionedWriteBatch::Put(const ConstTuple& key, const ConstTuple& value)
{
    Tuple copy;
    copy.Assign(key);
    // A map keeps its existing key when an equal one is inserted, so the old entry has to go first
    // for the new key's bytes to be stored.
    entries.erase(copy);
    auto stored = std::make_shared<Tuple>();
    stored->Assign(value);
    entries.emplace(std::move(copy), std::move(stored));
}

void VersionedWriteBatch::Delete(const ConstTuple& key)
{
    Tuple copy;
    copy.Assign(key);
    // An earlier entry with an equal key keeps its key bytes and only loses its value: a Put and
    // then a Delete of one key leave a single entry, and GetSize returns 1.
    entries[std::move(copy)] = nullptr;
}

void VersionedWriteBatch::Visit(const Visitor& visitor) const
{
    // Checked ahead of the loop so that an empty batch rejects an empty visitor too.
    if (!visitor)
    {
        throw std::bad_function_call();
    }
    for (const auto& [key, value] : entries)
    {
        if (value)
        {
            visitor(KeyStoreOperation::Put, key, *value);
        }
        else
        {
            visitor(KeyStoreOperation::Delete, key, ConstTuple());
        }
    }
}

std::uint64_t VersionedWriteBatch::GetSize() const
{
    return entries.size();
}

void VersionedWriteBatch::AddRange(const TupleRange&)
{}

void VersionedWriteBatch::DeleteRange(const TupleRange&)
{}

void VersionedWriteBatch::Stamp(const Version& transactionVersion)
{
    version = transactionVersion;
    // One view for every key's previous record: the store does not change before the inner batch
    // commits, and a view per read costs a read transaction of a persistent store each time.
    const std::shared_ptr<const SnapshotHandle> snapshot = store.CreateSnapshot();
    for (auto& [key, value] : entries)
    {
        if (!value)
        {
            StampEntry(key, value, snapshot.get());
        }
    }
    for (auto& [key, value] : entries)
    {
        if (value)
        {
            StampEntry(key, value, snapshot.get());
        }
    }
}

void VersionedWriteBatch::StampEntry(const Tuple& key, std::shared_ptr<Tuple>& value,
                                     const SnapshotHandle* snapshot)
{
    const KeyStoreOperation operation = value ? KeyStoreOperation::Put : KeyStoreOperation::Delete;
    Tuple previousKey;
    Tuple previousValue;
    Version creationTime;
    versionsHelper.ReplacePreviousVersion(
        key, store, *inner,
        [&](const ConstTuple& recordKey, const ConstTuple& recordValue, bool) {
            previousKey.Assign(recordKey);
            previousValue.Assign(recordValue);
            creationTime = GetRecordCreationTime(recordKey);
            return true;
        },
        snapshot);
    // Still zero when no previous record was reported: the key comes into existence with this
    // transaction.
    if (creationTime == Version())
    {
        creationTime = version;
    }
    if (mergeValues && value)
    {
        // Replaces the entry in the map itself, which keeps the merged value alive for the view
        // taken below; a Visit after Stamp therefore shows the merged value, not the partial one.
        value = std::make_shared<Tuple>(MergePartialValue(previousValue, *value));
    }
    const ConstTuple written = value ? ConstTuple(*value) : ConstTuple();
    const Tuple recordKey = WriteVersion(operation, key, written, creationTime);
    if (updateHandler)
    {
        KeyUpdateInfo info;
        info.previousKey = previousKey;
        info.previousValue = previousValue;
        info.key = recordKey;
        info.value = written;
        info.operation = operation;
        info.version = version;
        updateHandler(info, inner.get());
    }
}

Tuple VersionedWriteBatch::WriteVersion(KeyStoreOperation operation, const ConstTuple& key,
                                        const ConstTuple& value, const Version& creationTime)
{
    const RecordKind kind =
        operation == KeyStoreOperation::Put ? RecordKind::Live : RecordKind::Deleted;
    Tuple recordKey = MakeRecordKey(kind, key, version, creationTime);
    inner->Put(recordKey.GetMemRange(), value.GetMemRange(), std::nullopt);
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Put new key=", recordKey, " creationTime=", creationTime,
                   " version=", version);
    }
    // Derived from the finished record key and put into the same batch, so record and index record
    // are committed together.
    const VersionIndexRecord index = MakeVersionIndexRecord(recordKey);
    inner->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
    return recordKey;
}

Tuple VersionedWriteBatch::MergePartialValue(const ConstTuple& previous, const ConstTuple& update)
{
    Tuple result;
    result.Assign(previous);
    bool keepTail = false;
    std::uint64_t index = 0;
    for (TupleElementIterator element(update); !element.IsEnd(); element.Next(), ++index)
    {
        const TupleElement current = element.Get();
        switch (current.GetType())
        {
        // The break leaves only the switch: elements after this one would still be applied at
        // their own positions.
        case TupleElementType::AnySuffix:
            keepTail = true;
            break;
        case TupleElementType::Any:
            if (index >= result.Count())
            {
                result.Set(index, TupleElement::Empty());
            }
            break;
        default:
            result.Set(index, current);
        }
    }
    // With previous (a, b, c), the update (x, __any__) ends at index 2 and is cut to (x, b), while
    // (x, __any__, __any_suffix__) skips the cut and gives (x, b, c).
    if (!keepTail)
    {
        result.SetCount(index);
    }
    return result;
}

} // namespace V3
