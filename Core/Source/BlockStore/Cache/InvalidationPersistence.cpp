/*
 * Keeps each pending invalidation as a pair of records in the shared key store, one found by file
 * and one by time, with their number in memory. Add and Remove change both records and the count
 * together, which is why they need a transaction around them. Get reads the by-file record, while
 * GetNext and GetOldestTime walk the by-time records in order. LoadCount has to run before
 * GetCount tells of records that were stored earlier.
 */
#include "BlockStore/Cache/InvalidationPersistence.h"

#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/ModTimeProvider.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace BlockStore {

namespace InvalidationRecords {

Tuple ByFileKey(const FileId& fileId)
{
    return MakeTuple(CacheRecords::invalidationPrefix, byFileIndex, fileId);
}

Tuple ByTimeKey(std::uint64_t modTime)
{
    return MakeTuple(CacheRecords::invalidationPrefix, byTimeIndex, modTime);
}

KeyRange AllByFile()
{
    return CacheRecords::MakeRange(
        MakeTuple(CacheRecords::invalidationPrefix, byFileIndex, TupleElement::Min()),
        MakeTuple(CacheRecords::invalidationPrefix, byFileIndex, TupleElement::Max()));
}

KeyRange AllByTime()
{
    // Zero is the smallest time, so this range leaves out no by-time record.
    return ByTimeFrom(0);
}

KeyRange ByTimeFrom(std::uint64_t modTime)
{
    // The upper bound keeps the by-time index as its second element, so an iteration stops before
    // records of another kind.
    return CacheRecords::MakeRange(ByTimeKey(modTime), MakeTuple(CacheRecords::invalidationPrefix,
                                                                 byTimeIndex, TupleElement::Max()));
}

} // namespace InvalidationRecords

namespace InvalidationPersistenceLocal {

constexpr const char* inconsistency = "Inconsistency in persisted invalidations";

// A record that does not have the layout of its kind is as damaged as a missing partner.
TupleElement ElementOf(const ConstTuple& tuple, std::uint64_t index, TupleElementType type)
{
    // Checked before Get, so that a malformed record ends in InvalidStateException and is not read
    // as the wrong type.
    if (!CacheRecords::HasElement(tuple, index, type))
    {
        THROW_EXCEPTION(InvalidStateException(inconsistency), tuple.ToString());
    }
    return tuple.Get(index);
}

FileId FileOf(const ConstTuple& tuple, std::uint64_t index)
{
    return ElementOf(tuple, index, TupleElementType::Version).AsFileId();
}

std::uint64_t TimeOf(const ConstTuple& tuple, std::uint64_t index)
{
    return ElementOf(tuple, index, TupleElementType::UInt64).GetWord();
}

} // namespace InvalidationPersistenceLocal

using InvalidationPersistenceLocal::FileOf;
using InvalidationPersistenceLocal::TimeOf;

InvalidationPersistence::InvalidationPersistence(std::shared_ptr<TransactionKeyStore> store,
                                                 ModTimeProviderBase* modTimes,
                                                 CacheTransactionContext* transaction)
    : store(std::move(store))
    , modTimes(modTimes)
    , transaction(transaction)
{
    // The count takes part in the transaction as a listener, so a rollback restores it along with
    // the records. The context is given the address of a member, hence the removal in the
    // destructor.
    if (transaction != nullptr)
    {
        transaction->AddListener(&count);
    }
}

InvalidationPersistence::~InvalidationPersistence()
{
    if (transaction != nullptr)
    {
        transaction->RemoveListener(&count);
    }
}

// Walks the by-file records and looks up each one's partner, then counts the by-time records. The
// first failure found ends the check with an exception.
void InvalidationPersistence::PerformConsistencyCheck()
{
    std::uint64_t byFile = 0;
    for (auto entry = store->GetIterator(InvalidationRecords::AllByFile()); entry->IsValid();
         entry->MoveNext())
    {
        // The file is the third element of the key, after the prefix and the index; the value
        // holds the time alone.
        const FileId fileId = FileOf(ConstTuple(entry->GetKey()), 2);
        const std::uint64_t modTime = TimeOf(ConstTuple(entry->GetValue()), 0);
        const Tuple partnerKey = InvalidationRecords::ByTimeKey(modTime);
        // A missing partner is reported as the store's miss, without the store raising it: an
        // open cache's store would end the process, and the recovery that runs this check
        // handles the failure itself.
        if (!store->Exists(partnerKey.GetMemRange()))
        {
            THROW_EXCEPTION(std::out_of_range("Key not found."), partnerKey.ToString());
        }
        if (FileOf(CacheRecords::ReadValue(*store, partnerKey), 0) != fileId)
        {
            THROW_EXCEPTION(InvalidStateException(InvalidationPersistenceLocal::inconsistency),
                            fileId.ToString());
        }
        ++byFile;
    }
    std::uint64_t byTime = 0;
    for (auto entry = store->GetIterator(InvalidationRecords::AllByTime()); entry->IsValid();
         entry->MoveNext())
    {
        ++byTime;
    }
    // Each by-file record was shown to have a by-time partner naming its own file, so no two share
    // one. A differing number therefore means by-time records without a by-file record: 3 against
    // 4 is one such leftover.
    if (byFile != byTime)
    {
        THROW_EXCEPTION(InvalidStateException(InvalidationPersistenceLocal::inconsistency), byFile,
                        byTime);
    }
}

std::uint64_t InvalidationPersistence::LoadCount()
{
    std::uint64_t entries = 0;
    for (auto entry = store->GetIterator(InvalidationRecords::AllByFile()); entry->IsValid();
         entry->MoveNext())
    {
        ++entries;
    }
    // Assigned, not added to, so a repeated call does not count the records twice.
    count.value = entries;
    return entries;
}

// There is nothing to release here: the store is shared with the cache.
void InvalidationPersistence::Close()
{}

// Replaces the file's earlier entry, if any. For a file pending at time 5 that gets the new time
// 9, the by-time record of 5 is deleted, the by-file value becomes 9, a by-time record of 9 is
// added, and the count goes down and up again by one.
PersistedInvalidation InvalidationPersistence::Add(const FileId& fileId)
{
    const PersistedInvalidation added{fileId, modTimes->NextModTime()};
    const Tuple byFileKey = InvalidationRecords::ByFileKey(fileId);
    Tuple earlier;
    if (CacheRecords::TryReadValue(*store, byFileKey, earlier))
    {
        // The by-file record is overwritten below under the same key, but the old by-time record
        // has another key. Left in place, it would still be handed out by GetNext and would fail
        // the consistency check.
        store->Delete(InvalidationRecords::ByTimeKey(TimeOf(earlier, 0)).GetMemRange());
        --count.value;
    }
    store->Put(byFileKey.GetMemRange(), MakeTuple(added.modTime).GetMemRange());
    store->Put(InvalidationRecords::ByTimeKey(added.modTime).GetMemRange(),
               MakeTuple(fileId).GetMemRange());
    ++count.value;
    return added;
}

void InvalidationPersistence::Remove(const PersistedInvalidation& invalidation)
{
    const Tuple byFileKey = InvalidationRecords::ByFileKey(invalidation.fileId);
    Tuple stored;
    // The time tells one invalidation of a file from the next: removing the one of time 5 does
    // nothing once the file is pending at 9.
    if (!CacheRecords::TryReadValue(*store, byFileKey, stored) ||
        TimeOf(stored, 0) != invalidation.modTime)
    {
        // None pending, or the file was invalidated again since: the newer one stays.
        return;
    }
    store->Delete(InvalidationRecords::ByTimeKey(invalidation.modTime).GetMemRange());
    store->Delete(byFileKey.GetMemRange());
    --count.value;
}

std::optional<PersistedInvalidation> InvalidationPersistence::GetNext(std::uint64_t startTime)
{
    // The start time is included. With entries at 5 and 9, a start of 5 gives the first and a
    // start of 6 the second, so a caller moves on by passing the last time plus one.
    const auto entry = store->GetIterator(InvalidationRecords::ByTimeFrom(startTime));
    if (!entry->IsValid())
    {
        return std::nullopt;
    }
    return PersistedInvalidation{FileOf(ConstTuple(entry->GetValue()), 0),
                                 TimeOf(ConstTuple(entry->GetKey()), 2)};
}

std::optional<PersistedInvalidation> InvalidationPersistence::Get(const FileId& fileId)
{
    Tuple stored;
    if (!CacheRecords::TryReadValue(*store, InvalidationRecords::ByFileKey(fileId), stored))
    {
        return std::nullopt;
    }
    return PersistedInvalidation{fileId, TimeOf(stored, 0)};
}

std::uint64_t InvalidationPersistence::GetCount()
{
    return count.value;
}

std::uint64_t InvalidationPersistence::GetOldestTime()
{
    const std::optional<PersistedInvalidation> oldest = GetNext(0);
    // With nothing pending the result is the largest value, which a search for the smallest time
    // can use without a special case.
    return oldest ? oldest->modTime : std::numeric_limits<std::uint64_t>::max();
}

} // namespace BlockStore
