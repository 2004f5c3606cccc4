#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRest.h"

#include "Actors/ExternalQuery.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Rest/StatisticsReply.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <utility>

namespace ObjectStoreSchedulerRestLocal {
namespace {

constexpr int QueryPriority = 0;

void WriteInfo(const ObjectStoreInfo& info, std::ostream& reply)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("accessible", info.accessible);
    // Widened: an 8-bit value would risk going out as a character.
    document.set("getLatencyThreshold", static_cast<unsigned>(info.getLatencyLevel));
    document.set("getRateLimit", info.getWindow);
    document.set("putLatencyThreshold", static_cast<unsigned>(info.putLatencyLevel));
    document.set("putRateLimit", info.putWindow);
    WriteStatisticsReply(document, &reply);
}

void WritePerformance(const ObjectStorePerformance& performance, std::ostream& reply)
{
    const OperationStats& get = performance.getStats;
    const OperationStats& put = performance.putStats;
    const OperationStats& remove = performance.deleteStats;
    const OperationStats& list = performance.listStats;
    // The canceled counts of DELETE and LIST stay out of the report.
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("activeDeleteObjectRequests", remove.activeRequests);
    document.set("activeGetObjectRequests", get.activeRequests);
    document.set("activeListObjectsRequests", list.activeRequests);
    document.set("activePutObjectRequests", put.activeRequests);
    document.set("canceledGetObjectRequests", get.canceledRequests);
    document.set("canceledPutObjectRequests", put.canceledRequests);
    document.set("deleteLatencies", BandedCountsArray(remove.latencies));
    document.set("deleteObjectRequests", remove.succeededRequests);
    document.set("failedDeleteObjectRequests", remove.failedRequests);
    document.set("failedGetObjectRequests", get.failedRequests);
    document.set("failedListObjectsRequests", list.failedRequests);
    document.set("failedPutObjectRequests", put.failedRequests);
    document.set("getLatencies", BandedCountsArray(get.latencies));
    document.set("getObjectRequests", get.succeededRequests);
    document.set("listLatencies", BandedCountsArray(list.latencies));
    document.set("listObjectsRequests", list.succeededRequests);
    document.set("putLatencies", BandedCountsArray(put.latencies));
    document.set("putObjectRequests", put.succeededRequests);
    document.set("scheduledDeleteObjectRequests", remove.scheduledRequests);
    document.set("scheduledGetObjectRequests", get.scheduledRequests);
    document.set("scheduledListObjectsRequests", list.scheduledRequests);
    document.set("scheduledPutObjectRequests", put.scheduledRequests);
    document.set("totalDeleteObjectTime", remove.totalTime);
    document.set("totalGetBytes", performance.totalGetBytes);
    document.set("totalGetObjectTime", get.totalTime);
    document.set("totalListEntries", performance.totalListEntries);
    document.set("totalListObjectsTime", list.totalTime);
    document.set("totalPutBytes", performance.totalPutBytes);
    document.set("totalPutObjectTime", put.totalTime);
    WriteStatisticsReply(document, &reply);
}

// A limiter change is worth sending when it sets the maximum or a whole congestion strategy;
// half a strategy alone would change nothing in the scheduler.
bool IsWorthSending(const ObjectStoreSchedulerConfig& config)
{
    return config.maxRequests || (config.increaseAddend && config.decreaseFactor);
}

} // namespace
} // namespace ObjectStoreSchedulerRestLocal

using namespace ObjectStoreSchedulerRestLocal;

ObjectStoreSchedulerRest::ObjectStoreSchedulerRest(ActorRef scheduler,
                                                   std::chrono::milliseconds answerLimit)
    : scheduler(std::move(scheduler))
    , answerLimit(answerLimit)
{}

void ObjectStoreSchedulerRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                       const HttpParameters& parameters, std::istream* body,
                                       std::ostream* reply)
{
    const ActorRef target = scheduler;
    if (path == "info")
    {
        WriteInfo(AwaitAnswerWithin(answerLimit, QueryPriority, target,
                                    &ObjectStoreSchedulerBase::GetInfo),
                  *reply);
        return;
    }
    if (path == "perf")
    {
        WritePerformance(AwaitAnswerWithin(answerLimit, QueryPriority, target,
                                           &ObjectStoreSchedulerBase::GetPerformance),
                         *reply);
        return;
    }
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void ObjectStoreSchedulerRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                                       const HttpParameters& parameters, std::istream* body,
                                       std::ostream* reply)
{
    const ActorRef target = scheduler;
    if (path == "up")
    {
        ExternalQuery<>::AwaitCall(QueryPriority, target, &ObjectStoreSchedulerBase::Connect);
        return;
    }
    if (path == "down")
    {
        ExternalQuery<>::AwaitCall(QueryPriority, target, &ObjectStoreSchedulerBase::Disconnect);
        return;
    }
    if (path == "config")
    {
        Configure(target, parameters);
        return;
    }
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void ObjectStoreSchedulerRest::Configure(const ActorRef& target, const HttpParameters& parameters)
{
    ObjectStoreSchedulerConfig getConfig;
    ObjectStoreSchedulerConfig putConfig;
    for (const auto& [name, value] : parameters)
    {
        if (name == "maxRetryTime")
        {
            const std::uint64_t milliseconds = boost::lexical_cast<std::uint32_t>(value);
            ExternalQuery<>::AwaitCall(QueryPriority, target,
                                       &ObjectStoreSchedulerBase::SetMaxRetryTime, milliseconds);
        }
        else if (name == "getMaxRequests")
        {
            getConfig.maxRequests = boost::lexical_cast<std::uint32_t>(value);
        }
        else if (name == "getCongestionIncreaseAddend")
        {
            getConfig.increaseAddend = boost::lexical_cast<double>(value);
        }
        else if (name == "getCongestionDecreaseFactor")
        {
            getConfig.decreaseFactor = boost::lexical_cast<double>(value);
        }
        else if (name == "putMaxRequests")
        {
            putConfig.maxRequests = boost::lexical_cast<std::uint32_t>(value);
        }
        else if (name == "putCongestionIncreaseAddend")
        {
            putConfig.increaseAddend = boost::lexical_cast<double>(value);
        }
        else if (name == "putCongestionDecreaseFactor")
        {
            putConfig.decreaseFactor = boost::lexical_cast<double>(value);
        }
    }
    // A GET change that fails leaves the PUT limits as they were.
    if (IsWorthSending(getConfig))
    {
        ExternalQuery<>::AwaitCall(QueryPriority, target,
                                   &ObjectStoreSchedulerBase::SetGetLimiterConfig, getConfig);
    }
    if (IsWorthSending(putConfig))
    {
        ExternalQuery<>::AwaitCall(QueryPriority, target,
                                   &ObjectStoreSchedulerBase::SetPutLimiterConfig, putConfig);
    }
}
