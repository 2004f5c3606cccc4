#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <chrono>

void ObjectStoreScheduler::Ping()
{
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(Now() - lastConnectionReport);
    // A retrying operation or a proxy switch under way reports soon enough by
    // itself; probing beside it would only add load to a store that may be
    // struggling.
    if (proxyReconfigurationPending || retryableOpsInFlight != 0 || quiet.count() < 0 ||
        static_cast<std::uint64_t>(quiet.count()) < pingInterval)
    {
        SendToSelfAfter(&ObjectStoreSchedulerBase::Ping, pingInterval);
        return;
    }
    const ScopedAction next(
        [this] { SendToSelfAfter(&ObjectStoreSchedulerBase::Ping, pingInterval); });
    CheckConnectionState();
}

void ObjectStoreScheduler::CheckConnectionState()
{
    if (!enabled)
    {
        return;
    }
    try
    {
        // Any answer proves the store reachable: whether the bucket exists is not
        // the question.
        AwaitExecute(
            "Ping", ObjectStoreRetryStrategy::Retry,
            [this] {
                return AwaitCall(GetCurrentPriority(), objectStore, &ObjectStore::BucketExists,
                                 bucketName, objectPrefix);
            },
            nullptr, EmptyFunctor());
    }
    catch (const InternalErrorException& error)
    {
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, "InternalErrorException: ", error.what());
        }
    }
    catch (...)
    {
        // The pipeline has reported the failure to the connection state; that is
        // all a probe is for.
    }
}
