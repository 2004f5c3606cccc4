/*
 * Finds and removes superseded records of a user key, in the store and inside a pending write
 * batch. ReplacePreviousVersion reads the stored records, lets a callback decide on one of them,
 * and queues each delete together with the delete of its index record. For a batch,
 * CheckForDuplicates first lists the superseded puts, and RemoveDuplicates then copies the batch
 * without them, since the source batch is only ever read here. Nothing is committed in this code;
 * the caller's batch carries every change.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyVersionsHelper.h"

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <map>
#include <string>
#include <utility>

namespace V3 {

namespace {

// Snapshot and index records are excluded on purpose: one user key may have many of those, so they
// must not count as duplicates of each other.
bool IsCurrentRecordKind(std::uint8_t kind)
{
    return kind == static_cast<std::uint8_t>(RecordKind::Live) ||
           kind == static_cast<std::uint8_t>(RecordKind::Deleted);
}

} // namespace

KeyVersionsHelper::KeyVersionsHelper(const Logger& logger, bool duplicateRepair,
                                     std::shared_ptr<KeyComparator> comparator)
    : logger(&logger)
    , duplicateRepair(duplicateRepair)
    , comparator(std::move(comparator))
{}

void KeyVersionsHelper::ReplacePreviousVersion(const ConstTuple& key, ConsistentKeyStoreBase& store,
                                               ConsistentWriteBatchBase& batch,
                                               const ReplaceCallback& callback,
                                               const SnapshotHandle* snapshot) const
{
    std::vector<RawRecord> records = ReadUserKeyRecords(store, RecordKind::Live, key, snapshot);
    if (records.empty())
    {
        // Deletion records are read only when no live record exists, so a live record hides a
        // deletion record of the same key from this call.
        records = ReadUserKeyRecords(store, RecordKind::Deleted, key, snapshot);
    }
    if (records.empty())
    {
        return;
    }
    const RawRecord* reported = &records.front();
    const bool hadDuplicates = records.size() > 1;
    if (hadDuplicates)
    {
        if (logger->IsEnabled(LogLevel::Warning))
        {
            for (const RawRecord& record : records)
            {
                logger->Log(LogLevel::Warning, "Detected duplicate key: ", record.key);
            }
        }
        logger->Log(LogLevel::Fatal, "Found ", records.size(),
                    " key duplicates in previous versions!");
        if (duplicateRepair)
        {
            // The loop stops one short so that the last record is left for the callback. With
            // three records, 0 and 1 are deleted here and 2 is reported.
            for (std::size_t i = 0; i + 1 < records.size(); ++i)
            {
                DeleteVersion(records[i].key, records[i].value.GetMemRange(), batch);
            }
            reported = &records.back();
        }
    }
    // With repair, the older duplicates are already queued for deletion at this point, so a false
    // answer keeps the reported record but does not bring the others back.
    if (!callback(reported->key, reported->value, hadDuplicates))
    {
        return;
    }
    DeleteVersion(reported->key, reported->value.GetMemRange(), batch);
    if (hadDuplicates && duplicateRepair)
    {
        logger->Log(LogLevel::Warning, "All previous version duplicates for ", key,
                    " have been removed");
    }
}

std::vector<Tuple>
KeyVersionsHelper::CheckForDuplicates(const ConsistentWriteBatchBase& batch) const
{
    std::vector<Tuple> duplicates;
    if (!duplicateRepair)
    {
        return duplicates;
    }
    // Keys are compared with the store's comparator rather than as plain strings, so two encodings
    // that it calls equal share one entry in the map.
    const auto less = [this](const std::string& a, const std::string& b) {
        return comparator->Compare(MemRange(a.data(), a.size()), MemRange(b.data(), b.size())) < 0;
    };
    // Per user key (its encoded bytes) the surviving record so far.
    std::map<std::string, Tuple, decltype(less)> survivors(less);
    batch.Visit([&](KeyStoreOperation operation, const MemRange& rawKey, const OptionalValue&,
                    const OptionalValue&) {
        if (operation != KeyStoreOperation::Put)
        {
            return;
        }
        const ConstTuple recordKey(rawKey);
        if (!IsCurrentRecordKind(GetRecordKind(recordKey)))
        {
            return;
        }
        // The user key is only a view into the record key. Its bytes are copied into the map's
        // string and the whole record key into a Tuple, so the result does not lean on the batch's
        // memory.
        const ConstTuple userKey = GetRecordUserKey(recordKey);
        Tuple copy;
        copy.Assign(recordKey);
        // The copy is passed as an lvalue, which keeps it intact when the key is already present;
        // both branches below may still move it.
        auto [entry, inserted] =
            survivors.try_emplace(std::string(userKey.GetData(), userKey.GetSize()), copy);
        if (inserted)
        {
            return;
        }
        // The batch lists its keys in key order, which puts every live record before every
        // deletion record of the same user key: a put applied after a delete would lose to the
        // delete. The transactions of one batch are applied in version order, so the highest
        // version is the last write.
        if (GetRecordVersion(recordKey) > GetRecordVersion(entry->second))
        {
            duplicates.push_back(std::exchange(entry->second, std::move(copy)));
        }
        else
        {
            duplicates.push_back(std::move(copy));
        }
    });
    if (!duplicates.empty())
    {
        logger->Log(LogLevel::Fatal, "Found ", duplicates.size(),
                    " duplicates to remove from write batch:");
        LogWriteBatch(batch);
    }
    return duplicates;
}

void KeyVersionsHelper::RemoveDuplicates(const std::vector<Tuple>& duplicates,
                                         const ConsistentWriteBatchBase& source,
                                         ConsistentWriteBatchBase& target) const
{
    // This is a linear search for each put of a live, deletion or four-element index record, so
    // the cost grows with the number of duplicates times the number of such puts.
    const auto isDuplicate = [&](const ConstTuple& recordKey) {
        for (const Tuple& duplicate : duplicates)
        {
            if (comparator->Compare(duplicate.GetMemRange(), recordKey.GetMemRange()) == 0)
            {
                return true;
            }
        }
        return false;
    };
    source.Visit([&](KeyStoreOperation operation, const MemRange& rawKey,
                     const OptionalValue& value, const OptionalValue& oldValue) {
        // Deletes pass through untouched, because the record they remove from the store has to go
        // whichever put of the key survives.
        if (operation == KeyStoreOperation::Delete)
        {
            target.Delete(rawKey, oldValue);
            return;
        }
        const ConstTuple key(rawKey);
        const std::uint8_t kind = GetRecordKind(key);
        // An index put is matched by rebuilding the key of the record it points to: (255, v5, K,
        // c) with value byte 1 stands for (1, K, v5, c). Record and index are thereby dropped
        // together; dropping only one would leave an index entry without a record, or the reverse.
        const bool isIndex = kind == static_cast<std::uint8_t>(RecordKind::VersionIndex);
        // The index record of a snapshot record (five elements) never names a live or deletion
        // record.
        const bool duplicate =
            isIndex ? key.Count() == 4 &&
                          isDuplicate(MakeRecordKeyFromIndex(key, value.value_or(MemRange())))
                    : IsCurrentRecordKind(kind) && isDuplicate(key);
        if (duplicate)
        {
            logger->Log(LogLevel::Warning, "Removing duplicate", isIndex ? "'s version" : "",
                        " key ", key, " from the write batch.");
            return;
        }
        target.Put(rawKey, value.value_or(MemRange()), oldValue);
    });
}

void KeyVersionsHelper::LogWriteBatch(const ConsistentWriteBatchBase& batch) const
{
    // Checked before the visit, so that a large batch is not walked when tracing is off.
    if (!logger->IsEnabled(LogLevel::Trace))
    {
        return;
    }
    const std::uint64_t total = batch.GetCount();
    std::uint64_t i = 0;
    batch.Visit([&](KeyStoreOperation operation, const MemRange& key, const OptionalValue&,
                    const OptionalValue&) {
        ++i;
        logger->Log(LogLevel::Trace, "   | [", i, "/", total,
                    "] op=", operation == KeyStoreOperation::Put ? "Put" : "Delete",
                    ", key=", ConstTuple(key));
    });
}

void KeyVersionsHelper::DeleteVersion(const ConstTuple& recordKey, const MemRange& value,
                                      ConsistentWriteBatchBase& batch)
{
    batch.Delete(recordKey.GetMemRange(), value);
    // The index key and its kind byte are derived from the record key alone, so no read of the
    // store is needed. GetValue returns a view of the byte inside this local.
    const VersionIndexRecord index = MakeVersionIndexRecord(recordKey);
    batch.Delete(index.key.GetMemRange(), index.GetValue());
}

} // namespace V3
