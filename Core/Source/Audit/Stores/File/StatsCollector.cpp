#include "Audit/Stores/File/StatsCollector.h"

#include "Actors/CallActor.h"
#include "Actors/ResumableActor.h"
#include "Audit/Utils/Json/Detail.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Telemetry/TelemetryClientBase.h"

#include <Poco/JSON/Object.h>

#include <chrono>
#include <sstream>
#include <utility>

StatsCollector::StatsCollector(const std::string& loggerName, ActorRef telemetryClient,
                               std::uint64_t statisticsPeriod)
    : logger(loggerName)
    , telemetryClient(std::move(telemetryClient))
    , statisticsPeriod(statisticsPeriod)
{
    if (statisticsPeriod < 1000)
    {
        THROW_EXCEPTION(InvalidArgumentException("The audit statistics period must be at least "
                                                 "1000 microseconds"),
                        statisticsPeriod);
    }
}

StatsCollector::~StatsCollector()
{
    if (timers != nullptr)
    {
        timers->RemoveTimer(timer);
    }
}

void StatsCollector::Init(TimerDispatcher* timers)
{
    this->timers = timers;
    timer = timers->RegisterTimer(
        [this] {
            Send();
            for (auto& [type, count] : counts)
            {
                count = 0;
            }
        },
        std::chrono::milliseconds(statisticsPeriod / 1000));
}

void StatsCollector::Count(AuditOperation::Type type)
{
    ++counts[static_cast<std::uint8_t>(type)];
}

void StatsCollector::Stop()
{
    Send();
    if (timers != nullptr)
    {
        timers->RemoveTimer(timer);
        timers = nullptr;
    }
}

void StatsCollector::Send()
{
    V6::TelemetryRecords records = MakeTelemetryRecords();
    if (records.empty())
    {
        return;
    }
    const ResumableActor* actor = TryCurrentActor();
    CallActorNoWait(actor != nullptr ? actor->GetCurrentPriority() : 0, telemetryClient,
                    &V6::TelemetryClientBase::UpdateRecords, std::move(records));
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Send telemetry records");
    }
}

V6::TelemetryRecords StatsCollector::MakeTelemetryRecords() const
{
    V6::TelemetryRecords records;
    // Without insertion order the object keeps its keys sorted, so equal counts give equal text.
    Poco::JSON::Object object;
    for (const auto& [type, count] : counts)
    {
        if (count != 0)
        {
            object.set(std::string(Detail::AuditOperationTypeToString(
                           static_cast<AuditOperation::Type>(type))),
                       Poco::UInt64(count));
        }
    }
    if (object.size() != 0)
    {
        std::ostringstream text;
        object.stringify(text, 0);
        records.insert_or_assign("Audit", MakeTuple(text.str()));
    }
    return records;
}
