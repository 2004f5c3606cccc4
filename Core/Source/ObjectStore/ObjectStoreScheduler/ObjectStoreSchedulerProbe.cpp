#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <algorithm>
#include <chrono>

namespace ObjectStoreSchedulerProbeLocal {

// While the store is lost every operation is refused before it is sent, so only the probe can
// see the store answer again: it goes this often then, one attempt each, so that work resumes
// within this long of the first answer instead of after a retry delay grown to its cap.
constexpr std::uint64_t LostProbeIntervalMs = 1000;

std::uint64_t ProbeInterval(std::uint64_t pingInterval, bool lost)
{
    return lost ? std::min(pingInterval, LostProbeIntervalMs) : pingInterval;
}

} // namespace ObjectStoreSchedulerProbeLocal

void ObjectStoreScheduler::Ping()
{
    const std::uint64_t interval =
        ObjectStoreSchedulerProbeLocal::ProbeInterval(pingInterval, connectionState == Lost);
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(Now() - lastConnectionReport);
    // A retrying operation or a proxy switch under way reports soon enough by
    // itself; probing beside it would only add load to a store that may be
    // struggling.
    if (proxyReconfigurationPending || retryableOpsInFlight != 0 || quiet.count() < 0 ||
        static_cast<std::uint64_t>(quiet.count()) < interval)
    {
        SendToSelfAfter(&ObjectStoreSchedulerBase::Ping, interval);
        return;
    }
    // The state may change during the probe: the next one goes at the interval of the new state.
    const ScopedAction next([this] {
        SendToSelfAfter(
            &ObjectStoreSchedulerBase::Ping,
            ObjectStoreSchedulerProbeLocal::ProbeInterval(pingInterval, connectionState == Lost));
    });
    CheckConnectionState();
}

void ObjectStoreScheduler::CheckConnectionState()
{
    if (!enabled)
    {
        return;
    }
    // A lost store is asked once per probe: a retry loop would sleep through its return.
    const bool lost = connectionState == Lost;
    const std::uint64_t generation = configGeneration;
    try
    {
        // Any answer proves the store reachable: whether the bucket exists is not
        // the question.
        AwaitExecute(
            "Ping", lost ? ObjectStoreRetryStrategy::None : ObjectStoreRetryStrategy::Retry,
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
    catch (const ObjectStoreOperationCancelledException&)
    {
        // Not evidence about the store.
    }
    catch (const ObjectStoreException& error)
    {
        // The pipeline reports the failures of retrying runs only: the single attempt of a lost
        // store's probe reports its own, so that the proxy steps of a lost store go on.
        if (lost && enabled && errorRetryPolicy->ShouldRetry(error))
        {
            SetConnectionState(OperationOutcome::Failed, generation);
        }
    }
    catch (...)
    {
        // The pipeline has reported the failure to the connection state; that is
        // all a probe is for.
    }
}
