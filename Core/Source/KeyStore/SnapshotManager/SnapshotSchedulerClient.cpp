#include "KeyStore/SnapshotManager/SnapshotSchedulerClient.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"

#include <algorithm>
#include <utility>

namespace {

KeyRangeQuery AllSchedulesQuery()
{
    KeyRangeQuery query(MakeSchedulesRange());
    query.maxKeys = KeyRangeQuery::Unlimited;
    query.maxSize = KeyRangeQuery::Unlimited;
    return query;
}

} // namespace

SnapshotSchedulerClient::SnapshotSchedulerClient(std::shared_ptr<TupleKeyStore> store)
    : store(std::move(store))
{}

std::unique_ptr<TupleIterator> SnapshotSchedulerClient::FindSchedule(std::string label) const
{
    const std::string wanted = ToLowerUtf8(label);
    std::unique_ptr<TupleIterator> iterator = store->GetIterator(AllSchedulesQuery());
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        if (ToLowerUtf8(ParseSchedule(iterator->GetValue()).label) == wanted)
        {
            break;
        }
    }
    return iterator;
}

void SnapshotSchedulerClient::Create(const SnapshotSchedule& schedule)
{
    if (FindSchedule(schedule.label)->IsValid())
    {
        THROW_EXCEPTION(InvalidArgumentException("Schedule with that label already exists!"));
    }
    const Tuple key = MakeScheduleKey(GenerateRandomUuid(uuidGenerator));
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Put(key, MakeScheduleValue(schedule));
    store->Commit(std::move(batch));
    GetDefaultLogger().Log(LogLevel::Notice, "Created snapshot schedule '", schedule.label, "'");
}

void SnapshotSchedulerClient::Delete(const std::string& label) const
{
    std::shared_ptr<TupleWriteBatch> batch;
    {
        const std::unique_ptr<TupleIterator> found = FindSchedule(label);
        if (!found->IsValid())
        {
            THROW_EXCEPTION(InvalidArgumentException("Schedule with that label does not exist!"));
        }
        batch = store->CreateWriteBatch();
        batch->Delete(found->GetKey());
    }
    store->Commit(std::move(batch));
    GetDefaultLogger().Log(LogLevel::Notice, "Deleted snapshot schedule '", label, "'");
}

std::vector<SnapshotSchedule> SnapshotSchedulerClient::List() const
{
    return ListIn(*store);
}

std::vector<SnapshotSchedule> SnapshotSchedulerClient::ListIn(const TupleKeyStore& store)
{
    std::vector<SnapshotSchedule> schedules;
    for (const std::unique_ptr<TupleIterator> iterator = store.GetIterator(AllSchedulesQuery());
         iterator->IsValid(); iterator->MoveNext())
    {
        schedules.push_back(ParseSchedule(iterator->GetValue()));
    }
    std::sort(schedules.begin(), schedules.end(),
              [](const SnapshotSchedule& first, const SnapshotSchedule& second) {
                  return first.label < second.label;
              });
    return schedules;
}
