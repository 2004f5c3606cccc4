/*
 * Derives secondary index entries from a set of record updates and adds them to that set before
 * the stage below writes it. CommitUpdates hands each set to SetUpIndices, which runs the updates
 * through the registered builders, on the new and on the previous value, and compares the two
 * entries to choose a put, a replacement, a delete or nothing. The choices gather in a scratch
 * IndexUpdates, where a second change to one index key is either combined with the first or raised
 * as a collision. PrepareUpdates must have run on the same sets first, because the previous values
 * come from there. DropKeys runs both steps itself on deletes it makes from a range read.
 */
#include "MetaStore/MetaStore/MetaStoreIndex.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/Settings.h"

namespace {
// A builder reports that a record has no entry in its index by returning a pair without a key; the
// value is not looked at.
bool HasEntry(const BoxedKeyValue& entry)
{
    return entry.key.HasKey();
}
} // namespace

MetaStoreUpdate* MetaStoreIndex::IndexUpdates::Find(const ConstBoxedKey& key)
{
    return set.Find(key);
}

void MetaStoreIndex::IndexUpdates::Add(MetaStoreUpdate&& update)
{
    set.Add(std::move(update));
}

MetaStoreIndex::MetaStoreIndex(const Logger& parent)
    : MetaStoreStage(parent, "Index", 0)
{}

void MetaStoreIndex::Init()
{
    MetaStoreStage::Init();
    // Reset first, so that a repeated Init without settings does not keep the earlier answer.
    extraChecks = false;
    if (const Settings* settings = GetSettings())
    {
        extraChecks = settings->Get("keyStore.ExtraChecks", false).convert<bool>();
    }
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
}

void MetaStoreIndex::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->PrepareUpdates(updates);
    }
}

void MetaStoreIndex::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    for (MetaStoreUpdates* set : updates)
    {
        SetUpIndices(*set);
    }
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->CommitUpdates(updates);
    }
}

void MetaStoreIndex::Flush()
{
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->Flush();
    }
}

void MetaStoreIndex::RegisterIndex(const StageIndexBuilder& index)
{
    // Nothing is built here for records already stored; they get an entry only when a later update
    // touches them.
    indexes.push_back(index);
}

bool MetaStoreIndex::IsIndexRange(const BoxedRange& range) const
{
    for (const StageIndexBuilder& index : indexes)
    {
        // One index must accept both bounds: a range whose begin suits one index and whose end
        // suits another gives false. Keys between the bounds are not tested.
        if (index.filter(range.begin) && index.filter(range.end))
        {
            return true;
        }
    }
    return false;
}

void MetaStoreIndex::DropKeys(const StageQuery& query)
{
    if (lowerAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the index stage answers reads"));
    }
    MetaStoreUpdates drop;
    {
        // The inner block releases the iterator before the prepare and commit below, so the stages
        // are not changed while this read is still open.
        const std::unique_ptr<StageIterator> iterator = lowerAccessor->GetIterator(query);
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const MetaStoreUpdate& added = drop.AddDelete(BoxedKey(iterator->GetKey()));
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "Dropping key: ", added.key);
            }
        }
    }
    if (drop.IsEmpty())
    {
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Dropping keys in range: ", query.range);
    }
    // The prepare below fills in the dropped records' values, so their index entries go too.
    const std::vector<MetaStoreUpdates*> sets{&drop};
    PrepareUpdates(sets);
    CommitUpdates(sets);
}

void MetaStoreIndex::SetUpIndices(MetaStoreUpdates& updates)
{
    PROFILE_FUNCTION();
    const bool trace = IsEnabled(LogLevel::Trace);
    if (trace)
    {
        Log(LogLevel::Trace, "SetUpIndices entered");
    }
    // Collected apart from the record updates, since adding to the set while the loop walks it
    // would disturb the iteration and could feed index entries back to the builders.
    IndexUpdates indexUpdates;
    if (!indexes.empty())
    {
        for (const MetaStoreUpdate& update : updates)
        {
            AddIndexUpdates(update, indexUpdates);
        }
    }
    // Runs before the merge, so it sees index updates only, and a collision leaves this set as it
    // was.
    if (extraChecks)
    {
        CheckForDuplicates(indexUpdates.set);
    }
    if (trace)
    {
        Log(LogLevel::Trace, "SetUpIndices exited");
    }
    updates.Merge(indexUpdates.set);
}

// Example: a put whose builder gives key A for the previous value and key B for the new one
// deletes A and puts B. With A on both sides, one put replaces the entry; with only B it is a
// plain put, with only A a delete.
void MetaStoreIndex::AddIndexUpdates(const MetaStoreUpdate& update, IndexUpdates& indexUpdates)
{
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Setting up indices for ", update);
    }
    const bool isPut = update.kind == MetaStoreUpdate::UpdateKind::Put;
    // A bad key goes to every builder, whose reading of it fails as it always has.
    const bool everyIndex = update.key.IsBad();
    // Empty is a placeholder for a bad key: everyIndex short-circuits the MayIndex test, so this
    // space is then never consulted.
    const KeySpace space = everyIndex ? KeySpaces::Empty : update.key.GetSpace();
    for (const StageIndexBuilder& index : indexes)
    {
        if (!everyIndex && !index.MayIndex(space))
        {
            continue;
        }
        // Stays without a key unless the update is a put, so a delete can only remove entries
        // below.
        BoxedKeyValue newEntry;
        if (isPut)
        {
            newEntry = index.builder(update.key, update.value);
        }
        // Without a previous value there is no old entry to give up: a put may add one, and a
        // delete changes no index.
        if (!update.previous)
        {
            if (HasEntry(newEntry))
            {
                UpdateIndexKey(std::move(newEntry), indexUpdates);
            }
            continue;
        }
        BoxedKeyValue oldEntry = index.builder(update.key, *update.previous);
        if (!HasEntry(oldEntry))
        {
            if (HasEntry(newEntry))
            {
                UpdateIndexKey(std::move(newEntry), indexUpdates);
            }
        }
        else if (!isPut || !HasEntry(newEntry))
        {
            DeleteIndexKey(std::move(oldEntry), indexUpdates);
        }
        else if (newEntry.key != oldEntry.key)
        {
            DeleteIndexKey(std::move(oldEntry), indexUpdates);
            UpdateIndexKey(std::move(newEntry), indexUpdates);
        }
        else
        {
            // Passing the old value along matters: as a put without one, CheckForDuplicates would
            // take the key for new and report the record's own stored entry as a collision
            // whenever the entry's value changed.
            ReplaceIndexKey(std::move(newEntry), oldEntry.value, indexUpdates);
        }
    }
}

void MetaStoreIndex::ReplaceIndexKey(BoxedKeyValue&& entry, const BoxedValue& oldValue,
                                     IndexUpdates& indexUpdates)
{
    // Another record of the same set that already claims the key collides with this one, in
    // whichever order the two are met.
    const MetaStoreUpdate* planned = indexUpdates.Find(entry.key);
    if (planned != nullptr && planned->kind == MetaStoreUpdate::UpdateKind::Put)
    {
        THROW_EXCEPTION(IndexKeyCollision(), entry.ToString());
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Replace existing index: ", entry.key, " -> ", entry.value, " / ",
            oldValue);
    }
    indexUpdates.Add(MetaStoreUpdate::MakePut(std::move(entry.key), std::move(entry.value),
                                              BoxedValue(oldValue)));
}

// Example with DeleteIndexKey: X moves from K1 to K2 and Y from K2 to K1. X plans a delete of K1
// and a put of K2. Y's old K2 becomes the previous value of that put, and Y's new K1 turns the
// delete into a put. Two replacements remain, and no collision is raised.
void MetaStoreIndex::UpdateIndexKey(BoxedKeyValue&& entry, IndexUpdates& indexUpdates)
{
    MetaStoreUpdate* planned = indexUpdates.Find(entry.key);
    if (planned == nullptr)
    {
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Put new index: ", entry);
        }
        indexUpdates.Add(MetaStoreUpdate::MakePut(std::move(entry.key), std::move(entry.value)));
        return;
    }
    if (planned->kind == MetaStoreUpdate::UpdateKind::Put)
    {
        THROW_EXCEPTION(IndexKeyCollision(), entry.ToString());
    }
    // Another record gives the key up in this set: the key passes to this record, and the
    // stored entry the deletion knew stays the previous value.
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Overwrite previous index deletion with a put: ", entry);
    }
    // Edited in place under an unchanged key, so later lookups still find this update.
    planned->kind = MetaStoreUpdate::UpdateKind::Put;
    planned->value = std::move(entry.value);
}

void MetaStoreIndex::DeleteIndexKey(BoxedKeyValue&& entry, IndexUpdates& indexUpdates)
{
    MetaStoreUpdate* planned = indexUpdates.Find(entry.key);
    if (planned == nullptr)
    {
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Delete index: ", entry);
        }
        indexUpdates.Add(MetaStoreUpdate::MakeDelete(std::move(entry.key), BoxedValue(),
                                                     std::move(entry.value)));
        return;
    }
    // A planned delete, or a put that already has a previous value, means another record has given
    // this key up; one stored entry cannot have had two owners.
    if (planned->kind == MetaStoreUpdate::UpdateKind::Delete || planned->previous)
    {
        THROW_EXCEPTION(IndexKeyCollision(), entry.ToString());
    }
    // A record met earlier claims the key this record gives up: its put replaces this entry.
    planned->previous = std::move(entry.value);
}

void MetaStoreIndex::CheckForDuplicates(const MetaStoreUpdates& indexUpdates)
{
    for (const MetaStoreUpdate& update : indexUpdates)
    {
        // A put with a previous value replaces an entry known to be stored for its record.
        if (update.kind != MetaStoreUpdate::UpdateKind::Put || update.previous)
        {
            continue;
        }
        // Tested only once a new key needs a lookup, so commits without one pass even when no
        // stage answers reads.
        if (lowerAccessor == nullptr)
        {
            THROW_EXCEPTION(InvalidStateException("No stage below the index stage answers reads"));
        }
        const std::unique_ptr<StageIterator> stored =
            lowerAccessor->GetIterator(StageQuery(static_cast<const ConstBoxedKey&>(update.key)));
        // An equal stored value is accepted: with K -> 5 stored, a new put of K -> 5 passes and K
        // -> 7 throws.
        if (stored->IsValid() && stored->GetValue() != update.value)
        {
            THROW_EXCEPTION(IndexKeyCollision(),
                            update.key.ToString() + " -> " + update.value.ToString(),
                            stored->GetValue().ToString());
        }
    }
}
