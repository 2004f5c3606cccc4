#include "MetaStore/MetaStore/MetaStoreAdapterCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/MetaStore/RawStageIterator.h"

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

void MetaStoreAdapterCommon::PrepareUpdatesCommon(MetaStoreUpdates& updates,
                                                  const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    if (updates.GetOrigin() == MetaStoreUpdates::UpdateOrigin::RemoteData)
    {
        PrepareRangeUpdates(updates, snapshot);
    }
    else
    {
        PrepareRandomUpdates(updates, snapshot);
    }
}

void MetaStoreAdapterCommon::PrepareRandomUpdates(MetaStoreUpdates& updates,
                                                  const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    for (MetaStoreUpdate& update : updates)
    {
        const auto stored = keyStore->GetIterator(ToStoreRange(update.key, update.key), snapshot);
        if (stored->IsValid())
        {
            update.previous.emplace(ConstBoxedValue(ConstTuple(stored->GetValue())));
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "PrepareUpdates[", static_cast<const void*>(&updates), "|",
                updates.GetOrigin(), "] for ", update);
        }
    }
}

void MetaStoreAdapterCommon::PrepareRangeUpdates(MetaStoreUpdates& updates,
                                                 const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    if (!updates.GetRange())
    {
        THROW_EXCEPTION(InvalidArgumentException("No range in updates"));
    }
    const BoxedRange& range = *updates.GetRange();
    RawStageIterator stored(keyStore->GetIterator(ToStoreRange(range.begin, range.end), snapshot));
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
            if (trace)
            {
                Log(LogLevel::Trace, "PrepareRangeUpdates[", address, "] keep ", *update);
            }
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
    for (; trace && update != updates.end(); ++update)
    {
        Log(LogLevel::Trace, "PrepareRangeUpdates[", address, "] keep ", *update);
    }
    updates.Merge(removed);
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
