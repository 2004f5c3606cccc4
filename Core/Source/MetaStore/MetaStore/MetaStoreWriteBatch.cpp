#include "MetaStore/MetaStore/MetaStoreWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <utility>

void MetaStoreWriteBatch::Put(const ConstTuple& key, const ConstTuple& value)
{
    updates.AddPut(BoxedKey(KeySpaces::App, key), BoxedValue::FromValue(value));
}

void MetaStoreWriteBatch::Delete(const ConstTuple& key)
{
    updates.AddDelete(BoxedKey(KeySpaces::App, key));
}

void MetaStoreWriteBatch::Visit(const Visitor&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void MetaStoreWriteBatch::AddRange(const TupleRange& range)
{
    rangeUpdates.push_back(RangeUpdate{RangeUpdate::AddKind, BoxedRange::FromTupleRange(range)});
}

void MetaStoreWriteBatch::DeleteRange(const TupleRange& range)
{
    rangeUpdates.push_back(RangeUpdate{RangeUpdate::DeleteKind, BoxedRange::FromTupleRange(range)});
}

bool MetaStoreWriteBatch::RequireAbsent(const ConstTuple& key)
{
    absentKeys.emplace_back(key, key);
    return true;
}

void MetaStoreWriteBatch::MarkCommitted()
{
    if (!committed)
    {
        committed = true;
        return;
    }
    const Logger& logger = GetDefaultLogger();
    if (!logger.IsEnabled(LogLevel::Warning))
    {
        return;
    }
    logger.Log(LogLevel::Warning, "Received already committed write batch in the metastore!");
    if (updates.IsEmpty())
    {
        return;
    }
    // Values hold file names and wrapped keys: the whole value only at trace level.
    const MetaStoreUpdate& first = *updates.begin();
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Warning,
                   "First KeyValue in already committed write batch: ", first.key, " -> ",
                   first.value);
    }
    else
    {
        logger.Log(LogLevel::Warning,
                   "First KeyValue in already committed write batch: ", first.key, " -> ",
                   GetUpdateKindName(first.kind), " of ",
                   first.value.IsBad() ? 0 : first.value.GetBoxedValue().GetSize(), " bytes");
    }
}

void MetaStoreWriteBatch::SwapUpdates(MetaStoreUpdates& other) noexcept
{
    std::swap(updates, other);
}

void MetaStoreWriteBatch::SwapRangeUpdates(RangeUpdates& other) noexcept
{
    rangeUpdates.swap(other);
}

void MetaStoreWriteBatch::SwapAbsentKeys(std::vector<TupleRange>& other) noexcept
{
    absentKeys.swap(other);
}
