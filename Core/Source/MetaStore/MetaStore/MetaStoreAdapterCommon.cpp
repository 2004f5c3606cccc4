#include "MetaStore/MetaStore/MetaStoreAdapterCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/MetaStore/RawStageIterator.h"

#include <algorithm>

namespace {
KeyRange ToStoreRange(const ConstBoxedKey& begin, const ConstBoxedKey& end)
{
    return KeyRange{MutableBuffer(begin.GetBoxedKey().GetMemRange()),
                    MutableBuffer(end.GetBoxedKey().GetMemRange())};
}

bool IsTombstone(const ConstBoxedValue& value)
{
    const std::optional<std::uint8_t> state = value.GetState();
    return state.has_value() && *state != ConstBoxedValue::LiveState;
}
} // namespace

MetaStoreAdapterCommon::MetaStoreAdapterCommon(const Logger& parent,
                                               std::shared_ptr<KeyStore> store, int stageFlags)
    : MetaStoreStage(parent, "Adapter", stageFlags)
    , keyStore(std::move(store))
{}

std::unique_ptr<StageIterator> MetaStoreAdapterCommon::GetIterator(const StageQuery& query)
{
    return std::make_unique<RawStageIterator>(
        keyStore->GetIterator(ToStoreRange(query.range.begin, query.range.end)));
}

std::unique_ptr<StageReverseIterator>
MetaStoreAdapterCommon::GetReverseIterator(const StageQuery& query)
{
    return std::make_unique<RawStageReverseIterator>(
        keyStore->GetReverseIterator(ToStoreRange(query.range.begin, query.range.end)));
}

std::optional<std::uint64_t> MetaStoreAdapterCommon::GetRecordStamp(const ConstBoxedKey& key) const
{
    return keyStore->GetWriteSequence(key.GetBoxedKey().GetMemRange());
}

bool MetaStoreAdapterCommon::VisitFirst(KeySpace space, const TupleRange& range,
                                        const TupleKeyStore::RecordVisitor& visit)
{
    // The bytes BoxedRange::FromTupleRange would make, without two heap tuples a read.
    const MemRange prefix = BoxedKey::GetSpacePrefix(space);
    const MemRange begin = range.begin.GetMemRange();
    const MemRange end = range.end.GetMemRange();
    boxedBounds.clear();
    boxedBounds.append(prefix.GetBegin(), prefix.GetSize());
    boxedBounds.append(begin.GetBegin(), begin.GetSize());
    boxedBounds.append(prefix.GetBegin(), prefix.GetSize());
    boxedBounds.append(end.GetBegin(), end.GetSize());
    const std::size_t beginSize = prefix.GetSize() + begin.GetSize();
    return keyStore->VisitFirst(
        MemRange(boxedBounds.data(), beginSize),
        MemRange(boxedBounds.data() + beginSize, boxedBounds.size() - beginSize),
        [&visit](const MemRange& key, const MemRange& value) {
            const ConstBoxedKey boxedKey{ConstTuple(key)};
            const ConstBoxedValue boxedValue{ConstTuple(value)};
            const ConstTuple unboxedKey = boxedKey.GetKey();
            visit(unboxedKey, boxedValue.GetValue());
        });
}

bool MetaStoreAdapterCommon::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    return keyStore->VisitUntilChosen(
        query.range.begin.GetBoxedKey().GetMemRange(), query.range.end.GetBoxedKey().GetMemRange(),
        [&choose](const MemRange& key, const MemRange& value) {
            return choose(ConstBoxedKey{ConstTuple(key)}, ConstBoxedValue{ConstTuple(value)});
        });
}

void MetaStoreAdapterCommon::PrepareUpdatesCommon(MetaStoreUpdates& updates,
                                                  const SnapshotHandle* snapshot,
                                                  PendingValues* pending)
{
    PROFILE_FUNCTION();
    if (updates.GetOrigin() == MetaStoreUpdates::UpdateOrigin::RemoteData)
    {
        PrepareRangeUpdates(updates, snapshot, pending);
    }
    else
    {
        PrepareRandomUpdates(updates, snapshot, pending);
    }
    if (pending != nullptr)
    {
        for (const MetaStoreUpdate& update : updates)
        {
            std::optional<BoxedValue> after;
            if (update.kind == MetaStoreUpdate::UpdateKind::Put)
            {
                after.emplace(update.value);
            }
            (*pending)[update.key] = std::move(after);
        }
    }
}

namespace {
// The stored values of a set's keys, asked for in the set's (ascending) order. A lookup per key
// searches the store from its root each time; one iterator over a run of the set's keys instead
// steps from key to key, one comparison a step, as long as few stored records lie between the
// keys. Each key space of the set is a run of its own: a set's spaces (records and their
// bookkeeping) lie far apart in the store, and one walk across them would pass over every stored
// record between. Keys are compared by the store's own order, so the walk finds exactly what a
// lookup finds; where the walk cannot answer (too many records passed over, keys out of the
// store's order, a run of one key) the caller looks the key up alone. A space whose walks ran out
// in the last sets is not walked (the walk would only pay for an iterator and its steps before
// the lookups), except once in a while, which finds a space whose keys came closer together.
class StoredValueWalk
{
public:
    // Passing over more than this many unasked records per key costs more than the lookups.
    static constexpr std::uint64_t StepsPerKey = 8;
    // Walks of a space that ran out in a row before its keys are looked up alone, and the sets
    // whose keys of the space are then looked up alone before the next walk is tried.
    static constexpr std::uint8_t SpentWalksBeforeLookups = 2;
    static constexpr std::uint8_t SetsBetweenTries = 32;

    StoredValueWalk(KeyStore& store, const SnapshotHandle* snapshot,
                    const MetaStoreUpdates& updates, std::array<std::uint8_t, 256>& spentWalks,
                    std::array<std::uint8_t, 256>& setsSinceWalk)
        : store(store)
        , snapshot(snapshot)
        , order(*store.GetComparator())
        , spentWalks(spentWalks)
        , setsSinceWalk(setsSinceWalk)
    {
        if (updates.Size() < 2)
        {
            return;
        }
        for (const MetaStoreUpdate& update : updates)
        {
            if (update.key.IsBad())
            {
                // Its own read throws; no walk is needed past it.
                break;
            }
            const KeySpace space = update.key.GetSpace();
            const MemRange key = update.key.GetBoxedKey().GetMemRange();
            if (runs.empty() || runs.back().space != space)
            {
                runs.push_back(Run{space, key, 0});
            }
            runs.back().last = key;
            ++runs.back().keys;
        }
    }

    // The key's stored value (outer value set), or nothing when the walk cannot tell.
    std::optional<std::optional<BoxedValue>> Read(const MemRange& key)
    {
        // Every key asked for must lie after the previous one; once one does not, the walk
        // answers no more.
        if (previous.GetData() != nullptr && order.Compare(previous, key) >= 0)
        {
            next = runs.size();
        }
        previous = key;
        while (next < runs.size() && order.Compare(key, runs[next].last) > 0)
        {
            ++next;
        }
        if (next >= runs.size())
        {
            stored.reset();
            return std::nullopt;
        }
        if (!walking || walked != next)
        {
            Open(key);
        }
        if (!stored)
        {
            return std::nullopt;
        }
        for (; stored->IsValid(); stored->MoveNext())
        {
            const int position = order.Compare(stored->GetKey(), key);
            if (position > 0)
            {
                Answered(key);
                return std::optional<BoxedValue>();
            }
            if (position == 0)
            {
                std::optional<BoxedValue> value(
                    BoxedValue(ConstBoxedValue(ConstTuple(stored->GetValue()))));
                stored->MoveNext();
                Answered(key);
                return value;
            }
            if (budget == 0)
            {
                stored.reset();
                std::uint8_t& spent = spentWalks[runs[next].space];
                spent = std::min<std::uint8_t>(spent + 1, SpentWalksBeforeLookups);
                return std::nullopt;
            }
            --budget;
        }
        Answered(key);
        return std::optional<BoxedValue>();
    }

private:
    // Keys of one space, in a row of the set.
    struct Run
    {
        KeySpace space;
        MemRange last;
        std::uint64_t keys;
    };

    // Walks the current run from the key on; a key that is the run's last is looked up alone,
    // and so are the keys of a space whose last walks ran out, until its next try.
    void Open(const MemRange& key)
    {
        walking = true;
        walked = next;
        stored.reset();
        const Run& run = runs[next];
        if (order.Compare(key, run.last) >= 0)
        {
            return;
        }
        if (spentWalks[run.space] >= SpentWalksBeforeLookups &&
            ++setsSinceWalk[run.space] < SetsBetweenTries)
        {
            return;
        }
        setsSinceWalk[run.space] = 0;
        budget = StepsPerKey * run.keys;
        stored = store.GetIterator(KeyRange{MutableBuffer(key), MutableBuffer(run.last)}, snapshot);
    }

    // The walk that answers its run's last key went through the run: the space's keys lie close
    // enough together for walks to pay.
    void Answered(const MemRange& key)
    {
        if (key.GetData() == runs[next].last.GetData())
        {
            spentWalks[runs[next].space] = 0;
        }
    }

    KeyStore& store;
    const SnapshotHandle* snapshot;
    const KeyComparator& order;
    std::vector<Run> runs;
    std::size_t next = 0;
    bool walking = false;
    std::size_t walked = 0;
    std::uint64_t budget = 0;
    MemRange previous;
    std::unique_ptr<KeyStoreIterator> stored;
    std::array<std::uint8_t, 256>& spentWalks;
    std::array<std::uint8_t, 256>& setsSinceWalk;
};
} // namespace

void MetaStoreAdapterCommon::PrepareRandomUpdates(MetaStoreUpdates& updates,
                                                  const SnapshotHandle* snapshot,
                                                  const PendingValues* pending)
{
    PROFILE_FUNCTION();
    StoredValueWalk walk(*keyStore, snapshot, updates, spentWalks, setsSinceWalk);
    for (MetaStoreUpdate& update : updates)
    {
        std::optional<std::optional<BoxedValue>> walked;
        if (pending == nullptr || pending->find(update.key) == pending->end())
        {
            walked = walk.Read(update.key.GetBoxedKey().GetMemRange());
        }
        update.previous =
            walked ? std::move(*walked) : ReadCurrentValue(update.key, snapshot, pending);
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "PrepareUpdates[", static_cast<const void*>(&updates), "|",
                updates.GetOrigin(), "] for ", update);
        }
    }
}

namespace {
// The current content of a key range during a prepare: the snapshot's records under the values
// that earlier sets of the same commit leave (a pending key hides the stored one; a pending
// delete hides the key altogether).
class CurrentContent
{
public:
    using PendingValues = std::map<BoxedKey, std::optional<BoxedValue>, std::less<>>;

    CurrentContent(RawStageIterator& stored, const PendingValues* pending, const BoxedRange& range)
        : stored(stored)
    {
        if (pending != nullptr)
        {
            next = pending->lower_bound(static_cast<const ConstBoxedKey&>(range.begin));
            end = pending->upper_bound(static_cast<const ConstBoxedKey&>(range.end));
            if (range.end < range.begin)
            {
                end = next;
            }
        }
        Settle();
    }

    bool IsValid() const { return fromPending || stored.IsValid(); }
    ConstBoxedKey GetKey() const
    {
        return fromPending ? ConstBoxedKey(next->first) : stored.GetKey();
    }
    ConstBoxedValue GetValue() const
    {
        return fromPending ? ConstBoxedValue(*next->second) : stored.GetValue();
    }

    void MoveNext()
    {
        if (fromPending)
        {
            if (stored.IsValid() && stored.GetKey() == next->first)
            {
                stored.MoveNext();
            }
            ++next;
        }
        else
        {
            stored.MoveNext();
        }
        Settle();
    }

private:
    // Skips pending deletes (and the stored keys they hide), then chooses the smaller key.
    void Settle()
    {
        while (next != end && !next->second)
        {
            if (stored.IsValid() && stored.GetKey() == next->first)
            {
                stored.MoveNext();
            }
            else if (stored.IsValid() && stored.GetKey() < next->first)
            {
                break;
            }
            else
            {
                ++next;
            }
        }
        fromPending = next != end && next->second &&
                      (!stored.IsValid() || next->first.Compare(stored.GetKey()) <= 0);
    }

    RawStageIterator& stored;
    PendingValues::const_iterator next;
    PendingValues::const_iterator end;
    bool fromPending = false;
};
} // namespace

void MetaStoreAdapterCommon::PrepareRangeUpdates(MetaStoreUpdates& updates,
                                                 const SnapshotHandle* snapshot,
                                                 const PendingValues* pending)
{
    PROFILE_FUNCTION();
    if (!updates.GetRange())
    {
        THROW_EXCEPTION(InvalidArgumentException("No range in updates"));
    }
    const BoxedRange& range = *updates.GetRange();
    RawStageIterator storedIterator(
        keyStore->GetIterator(ToStoreRange(range.begin, range.end), snapshot));
    CurrentContent stored(storedIterator, pending, range);
    MetaStoreUpdates removed(updates.GetOrigin());
    const void* address = &updates;
    const bool trace = IsEnabled(LogLevel::Trace);

    auto update = updates.begin();
    while (stored.IsValid())
    {
        const ConstBoxedKey key = stored.GetKey();
        const int order = update == updates.end() ? -1 : key.Compare(update->key);
        if (order < 0)
        {
            const MetaStoreUpdate& added = removed.AddDelete(
                BoxedKey(key), std::optional<BoxedValue>(BoxedValue(stored.GetValue())));
            if (trace)
            {
                Log(LogLevel::Trace, "PrepareRangeUpdates[", address, "] add ", added);
            }
            stored.MoveNext();
        }
        else if (order > 0)
        {
            KeepUnstored(*update, range, snapshot, pending, address, trace);
            ++update;
        }
        else
        {
            update->previous.emplace(stored.GetValue());
            if (trace)
            {
                Log(LogLevel::Trace, "PrepareRangeUpdates[", address, "] update ", *update);
            }
            stored.MoveNext();
            ++update;
        }
    }
    for (; update != updates.end(); ++update)
    {
        KeepUnstored(*update, range, snapshot, pending, address, trace);
    }
    updates.Merge(removed);
}

std::optional<BoxedValue> MetaStoreAdapterCommon::ReadCurrentValue(const ConstBoxedKey& key,
                                                                   const SnapshotHandle* snapshot,
                                                                   const PendingValues* pending)
{
    if (pending != nullptr)
    {
        const auto changed = pending->find(key);
        if (changed != pending->end())
        {
            return changed->second;
        }
    }
    // A point read finds what an iterator over [key, key] finds (the store's own order decides
    // both), without the iterator's view of the store and its copies of the bounds.
    MutableBuffer stored;
    const std::optional<MemRange> value =
        keyStore->TryGet(key.GetBoxedKey().GetMemRange(), &stored, snapshot);
    if (!value)
    {
        return std::nullopt;
    }
    return BoxedValue(ConstBoxedValue(ConstTuple(*value)));
}

void MetaStoreAdapterCommon::KeepUnstored(MetaStoreUpdate& update, const BoxedRange& range,
                                          const SnapshotHandle* snapshot,
                                          const PendingValues* pending, const void* address,
                                          bool trace)
{
    // Only values read here are handed up: a caller's previous value for a key that holds
    // nothing would count a new record as a replaced one. A key outside the range was not walked
    // over, so it is looked up: it may well hold a value that the update replaces.
    if (update.key < range.begin || range.end < update.key)
    {
        update.previous = ReadCurrentValue(update.key, snapshot, pending);
    }
    else
    {
        update.previous.reset();
    }
    if (trace)
    {
        Log(LogLevel::Trace, "PrepareRangeUpdates[", address, "] keep ", update);
    }
}

void MetaStoreAdapterCommon::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    const std::shared_ptr<WriteBatch> batch = keyStore->CreateWriteBatch();
    for (const MetaStoreUpdates* set : updates)
    {
        PrepareWriteBatch(*set, *batch);
    }
    keyStore->CommitWrites(batch);
}

void MetaStoreAdapterCommon::PrepareWriteBatch(const MetaStoreUpdates& updates, WriteBatch& batch)
{
    PROFILE_FUNCTION();
    for (const MetaStoreUpdate& update : updates)
    {
        CountUpdate(update);
        const MemRange key = update.key.GetBoxedKey().GetMemRange();
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Commiting[", static_cast<const void*>(&updates), "|",
                updates.GetOrigin(), "] ", update);
        }
        if (update.kind == MetaStoreUpdate::UpdateKind::Put)
        {
            batch.Put(key, update.value.GetBoxedValue().GetMemRange());
        }
        else
        {
            batch.Delete(key);
        }
    }
}

void MetaStoreAdapterCommon::CountUpdate(const MetaStoreUpdate& update)
{
    const bool put = update.kind == MetaStoreUpdate::UpdateKind::Put;
    if (update.key.GetSpace() != KeySpaces::App)
    {
        ++(put ? counters.internalPuts : counters.internalDeletes);
    }
    else if (!put)
    {
        ++counters.appDeletes;
    }
    else if (!IsTombstone(update.value))
    {
        ++counters.appLiveKeys;
    }
    else
    {
        ++(update.previous ? counters.appDeletedKeys : counters.appNonProductiveDeletes);
    }
}
