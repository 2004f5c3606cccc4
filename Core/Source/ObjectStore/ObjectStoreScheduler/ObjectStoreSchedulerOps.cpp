/*
 * Turns the scheduler's bucket, object and URL calls into operations of one pipeline. A call first
 * passes a state check, then opens a trace and hands AwaitScheduled a lambda that makes a single
 * attempt, which may run several times. Downloads, uploads and URL reads make their attempts
 * through a throttler, the others go straight to the store. The steps at the end share one
 * OperationRun: BeginOperation counts it in, ClassifyFailure turns an exception into an outcome,
 * and CompleteOperation counts it out and feeds the connection state before the congestion window.
 * Members may change while an attempt is awaited, so totals are added after the await, on success.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/CoalescingLogger.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreErrorText.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace ObjectStoreSchedulerOpsLocal {

// Shared by every operation of every scheduler in the process, so that trace ids never repeat.
std::atomic<std::uint64_t> lastTraceId{0};

// The trace events of one operation: its start with its arguments, and on leaving, however it
// leaves, its name followed by " exited" with the microseconds it took. Records nothing when the
// scheduler has no tracer or the tracer is off.
class OperationTrace
{
public:
    template <typename... Values>
    OperationTrace(EventTracer* tracer, std::string_view name, const Values&... values)
    {
        // Leaving here keeps the member tracer null, which is the destructor's sign to stay
        // silent. An operation that began while recording was off thus gets no lone exit event if
        // recording is switched on meanwhile.
        if (tracer == nullptr || !tracer->IsRecording())
        {
            return;
        }
        this->tracer = tracer;
        this->name = name;
        // fetch_add returns the old value, so the first operation gets id 1 and 0 stays the value
        // of an untraced one. Relaxed order is enough because the ids need to be unique, not to
        // order other memory.
        id = lastTraceId.fetch_add(1, std::memory_order_relaxed) + 1;
        start = std::chrono::steady_clock::now();
        tracer->Trace(id, name, values...);
    }

    ~OperationTrace()
    {
        if (tracer == nullptr)
        {
            return;
        }
        try
        {
            tracer->Trace(id, std::string(name) + " exited",
                          static_cast<std::uint64_t>(ElapsedMicrosecondsSince(start)));
        }
        catch (...)
        {
            // A trace that cannot be recorded must not end the process while an error leaves.
        }
    }

    // A copy would write a second exit event for the same id.
    OperationTrace(const OperationTrace&) = delete;
    OperationTrace& operator=(const OperationTrace&) = delete;

private:
    EventTracer* tracer = nullptr;
    // Does not own its text: the name must outlive the trace, which holds for the string literals
    // passed here.
    std::string_view name;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point start;
};

} // namespace ObjectStoreSchedulerOpsLocal

// Unknown passes, so the first operations after the start can run and bring the first report.
// Disconnect also sets Lost, so these calls stay refused after Connect until a success is
// reported.
void ObjectStoreScheduler::CheckFilesystemState() const
{
    if (connectionState == Lost)
    {
        THROW_EXCEPTION(ObjectStoreInaccessibleException());
    }
}

bool ObjectStoreScheduler::BucketExists(const std::string& bucket, const std::string& objectPrefix)
{
    // Checked ahead of the trace and the pipeline, so a refused call leaves no trace event, no
    // count and no error line. The same order holds in the operations below.
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "BucketExists", bucket);
    // The lambda captures by reference, which works because this call does not return before its
    // last attempt has ended. Null statistics and EmptyFunctor mean that the result is counted
    // nowhere and moves no window, though it still reaches the connection state.
    return AwaitScheduled(
        "BucketExists", bucket, ObjectStoreRetryStrategy::Retry,
        [&] { return AwaitDirect(&ObjectStore::BucketExists, bucket, objectPrefix); }, nullptr,
        EmptyFunctor());
}

void ObjectStoreScheduler::CreateBucket(const std::string& bucket, const std::string& objectPrefix)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "CreateBucket", bucket);
    AwaitScheduled(
        "CreateBucket", bucket, ObjectStoreRetryStrategy::Retry,
        [&] { AwaitDirect(&ObjectStore::CreateBucket, bucket, objectPrefix); }, nullptr,
        EmptyFunctor());
}

void ObjectStoreScheduler::EmptyBucket(const std::string& bucket)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "EmptyBucket", bucket);
    // A retry issues the whole EmptyBucket call again; no progress is kept here between attempts.
    AwaitScheduled(
        "EmptyBucket", bucket, ObjectStoreRetryStrategy::Retry,
        [&] { AwaitDirect(&ObjectStore::EmptyBucket, bucket); }, nullptr, EmptyFunctor());
}

void ObjectStoreScheduler::DeleteBucket(const std::string& bucket, const std::string& objectPrefix)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "DeleteBucket", bucket);
    AwaitScheduled(
        "DeleteBucket", bucket, ObjectStoreRetryStrategy::Retry,
        [&] { AwaitDirect(&ObjectStore::DeleteBucket, bucket, objectPrefix); }, nullptr,
        EmptyFunctor());
}

MemRange ObjectStoreScheduler::GetObject(const std::string& bucket, const std::string& key,
                                         BasicMutableBuffer* buffer, std::uint64_t offset,
                                         GetObjectOptions options)
{
    CheckFilesystemState();
    // The byte charge is the room in the buffer, since the object's size is not known yet. A 4 MiB
    // buffer that receives 1 MiB is charged 4 MiB, while totalGetBytes grows by 1 MiB. A null
    // buffer costs nothing but still queues in the throttler.
    const std::uint64_t size = buffer != nullptr ? buffer->GetSize() : 0;
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "GetObject", bucket, key, size,
                                                             offset);
    // Byte budgets are refilled by ClockTick, so a tick must be on its way before the request
    // queues; otherwise it could wait for bytes that nobody adds.
    StartRateLimiter();
    // Lives outside the lambda so that it survives from one attempt to the next: AwaitThrottled
    // sets it, and later attempts then queue at RetryPriority instead of 0. Inside the lambda,
    // each retry would look like a first attempt.
    bool earlierAttempt = false;
    // The window hears more than the statistics do. A download that fails twice and then succeeds
    // gives OnGetOutcome Failed, Failed, Succeeded, but CompleteOperation adds a single success to
    // getStats.
    const MemRange placed = AwaitScheduled(
        "GetObject", key, options.retry,
        [&] {
            return AwaitThrottled(getThrottler, earlierAttempt, size, &ObjectStore::GetObject,
                                  bucket, key, buffer, offset, options);
        },
        &getStats, [this](OperationOutcome outcome) { OnGetOutcome(outcome); });
    // Reached on success alone, because AwaitScheduled rethrows errors.
    totalGetBytes += placed.GetSize();
    return placed;
}

void ObjectStoreScheduler::PutObject(const std::string& bucket, const std::string& key,
                                     MemRange data, ObjectStoreRetryStrategy retry)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(
        tracer, "PutObject", bucket, key, static_cast<std::uint64_t>(data.GetSize()));
    DEBUG_POINT("ObjectStoreScheduler.PutObject");
    StartRateLimiter();
    bool earlierAttempt = false;
    // Each attempt is charged the full size again: 8 MiB sent in three attempts costs 24 MiB of
    // the upload budget, yet totalPutBytes grows by 8 MiB once the last one succeeds.
    AwaitScheduled(
        "PutObject", key, retry,
        [&] {
            AwaitThrottled(putThrottler, earlierAttempt, data.GetSize(), &ObjectStore::PutObject,
                           bucket, key, data, retry);
        },
        &putStats, [this](OperationOutcome outcome) { OnPutOutcome(outcome); });
    totalPutBytes += data.GetSize();
}

ObjectInfo ObjectStoreScheduler::HeadObject(const std::string& bucket, const std::string& key)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "HeadObject", bucket, key);
    // Goes past the throttlers, so a full GET window does not hold it back.
    return AwaitScheduled(
        "HeadObject", key, ObjectStoreRetryStrategy::Retry,
        [&] { return AwaitDirect(&ObjectStore::HeadObject, bucket, key); }, nullptr,
        EmptyFunctor());
}

void ObjectStoreScheduler::DeleteObject(const std::string& bucket, const std::string& key)
{
    CheckFilesystemState();
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "DeleteObject", bucket, key);
    // Counted in deleteStats, but with EmptyFunctor a failed delete shrinks neither window.
    AwaitScheduled(
        "DeleteObject", key, ObjectStoreRetryStrategy::Retry,
        [&] { AwaitDirect(&ObjectStore::DeleteObject, bucket, key); }, &deleteStats,
        EmptyFunctor());
}

std::vector<ObjectInfo> ObjectStoreScheduler::ListObjects(const std::string& bucket,
                                                          const std::string& prefix,
                                                          ListObjectsContext* context)
{
    CheckFilesystemState();
    // A null context is allowed here and traced as an empty marker; the pointer itself goes on to
    // the store as given.
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "ListObjects", bucket, prefix,
                                                             context != nullptr ? context->marker
                                                                                : std::string());
    // The context's paging state is the store's: it is handed on untouched and never read back.
    std::vector<ObjectInfo> listed = AwaitScheduled(
        "ListObjects", bucket, ObjectStoreRetryStrategy::Retry,
        [&] { return AwaitDirect(&ObjectStore::ListObjects, bucket, prefix, context); }, &listStats,
        EmptyFunctor());
    // Entries of the successful attempt alone are added, so a listing that was retried is not
    // counted twice.
    totalListEntries += listed.size();
    return listed;
}

// URL reads --------------------------------------------------------------------------------------

void ObjectStoreScheduler::CheckHttpStoreState() const
{
    // Only a disconnect refuses them: a read by URL goes to another host than the filespace's
    // store, so a lost store says nothing about it, and its success may report the way back.
    if (!enabled)
    {
        THROW_EXCEPTION(ObjectStoreInaccessibleException());
    }
}

MemRange ObjectStoreScheduler::GetObject(const std::string& url,
                                         const std::optional<std::string>& checksum,
                                         BasicMutableBuffer* buffer, std::uint64_t offset,
                                         GetObjectOptions options)
{
    CheckHttpStoreState();
    const std::string shortUrl = StripUrlQuery(url);
    const std::uint64_t size = buffer != nullptr ? buffer->GetSize() : 0;
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "GetObject", shortUrl, size,
                                                             offset);
    StartRateLimiter();
    bool earlierAttempt = false;
    // Shares getStats and the GET window with the object downloads, so failures of another host
    // also narrow the window for the filespace's own downloads. The counter name keeps the
    // numbering in the retry lines apart from the bucket overload, which is also called
    // "GetObject".
    const MemRange placed = AwaitScheduled(
        "GetObject", shortUrl, options.retry,
        [&] {
            return AwaitThrottled(getThrottler, earlierAttempt, size, &HttpObjectStore::GetObject,
                                  url, checksum, buffer, offset, options);
        },
        &getStats, [this](OperationOutcome outcome) { OnGetOutcome(outcome); }, "GetObject(url)");
    totalGetBytes += placed.GetSize();
    return placed;
}

HeadObjectResult ObjectStoreScheduler::HeadObject(const std::string& url)
{
    CheckHttpStoreState();
    const std::string shortUrl = StripUrlQuery(url);
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "HeadObject", shortUrl);
    StartRateLimiter();
    bool earlierAttempt = false;
    // Costs 0 bytes but still takes its turn in the GET throttler, so a full window delays it. Its
    // outcome does not move that window.
    return AwaitScheduled(
        "HeadObject", shortUrl, ObjectStoreRetryStrategy::Retry,
        [&] {
            return AwaitThrottled(getThrottler, earlierAttempt, 0, &HttpObjectStore::HeadObject,
                                  url);
        },
        nullptr, EmptyFunctor(), "HeadObject(url)");
}

HttpFileSizeResult ObjectStoreScheduler::FetchHttpFileSize(const std::string& url)
{
    CheckHttpStoreState();
    const std::string shortUrl = StripUrlQuery(url);
    const ObjectStoreSchedulerOpsLocal::OperationTrace trace(tracer, "FetchHttpFileSize", shortUrl);
    StartRateLimiter();
    bool earlierAttempt = false;
    // No counter name is needed, as no other operation here shares this one.
    return AwaitScheduled(
        "FetchHttpFileSize", shortUrl, ObjectStoreRetryStrategy::Retry,
        [&] {
            return AwaitThrottled(getThrottler, earlierAttempt, 0,
                                  &HttpObjectStore::FetchHttpFileSize, url);
        },
        nullptr, EmptyFunctor());
}

// Pipeline ---------------------------------------------------------------------------------------

void ObjectStoreScheduler::BeginOperation(OperationRun& run)
{
    // CompleteOperation undoes this under the same test, so `retrying` must not change during the
    // run, or retryableOpsInFlight would drift.
    if (run.retrying)
    {
        ++retryableOpsInFlight;
    }
    if (run.stats != nullptr)
    {
        // A gauge of operations under way, unlike the three outcome counters, which only grow.
        ++run.stats->scheduledRequests;
    }
}

// Rethrows the current exception to sort it by type; with none being handled, `throw;` would end
// the process. Handlers are tried from top to bottom, so the specific types must stay ahead of
// ObjectStoreException. An unknown exception keeps the defaults: Failed, and counted for the
// connection.
void ObjectStoreScheduler::ClassifyFailure(OperationRun& run) const
{
    run.outcome = OperationOutcome::Failed;
    try
    {
        throw;
    }
    catch (const ObjectStoreOperationCancelledException&)
    {
        run.outcome = OperationOutcome::Cancelled;
    }
    catch (const ActorStoppedException&)
    {
        // A stopping scheduler fails its queued requests this way: not evidence about the
        // store, so neither the windows nor the connection state may take it as a failure.
        run.outcome = OperationOutcome::Cancelled;
    }
    catch (const HttpStoreException&)
    {
        // Still a failure for the statistics and the window, but it must not mark the store as
        // lost.
        run.countsForConnection = false;
    }
    catch (const ObjectStoreException& error)
    {
        // The retry policy doubles as the test of reachability: an error it would not retry leaves
        // the connection state as it is.
        run.countsForConnection = errorRetryPolicy->ShouldRetry(error);
    }
    catch (...)
    {}
}

void ObjectStoreScheduler::CompleteOperation(OperationRun& run)
{
    if (run.retrying)
    {
        --retryableOpsInFlight;
    }
    if (run.stats != nullptr)
    {
        switch (run.outcome)
        {
        case OperationOutcome::Succeeded:
            ++run.stats->succeededRequests;
            break;
        case OperationOutcome::Failed:
            ++run.stats->failedRequests;
            break;
        case OperationOutcome::Cancelled:
            ++run.stats->canceledRequests;
            break;
        }
        --run.stats->scheduledRequests;
    }
    // Runs while an error may be leaving: nothing below may throw out of here.
    try
    {
        // With strategy None, a failed PutObject still narrows the window through `notify` below,
        // but says nothing about the connection.
        if (run.outcome == OperationOutcome::Succeeded || (run.retrying && run.countsForConnection))
        {
            lastConnectionReport = Now();
            // After Disconnect the state must remain Lost. A request that was still in flight and
            // now succeeds would otherwise set it to Established and open the bucket and object
            // calls again.
            if (enabled)
            {
                // Passes the generation of the operation's start, not the current one. A failure
                // begun under generation 4 and reported under 5 can still mark the store lost, but
                // does not move on to another proxy.
                SetConnectionState(run.outcome, run.generation);
            }
        }
        // Comes after the connection state because window changes are announced only while the
        // store is not lost. When a failure loses the store, the handlers have just been told 0,
        // and the narrowed window must not be announced over it.
        run.notify(run.onDone, run.outcome);
    }
    catch (...)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error, CurrentExceptionToString(
                                                 "Completing an object-store operation raised: "));
        }
    }
}

// Inaccessible and cancelled errors are dropped silently: losing the store fails all queued
// requests at once, and SetConnectionState has already logged that loss in one line.
void ObjectStoreScheduler::LogOperationFailure(const char* name, const std::string& argument) const
{
    try
    {
        throw;
    }
    catch (const ObjectStoreInaccessibleException&)
    {}
    catch (const ObjectStoreOperationCancelledException&)
    {}
    catch (const ObjectStoreException& error)
    {
        if (errorLogger && GetLogger().IsEnabled(LogLevel::Error))
        {
            // The argument is passed apart from the text, so equal errors on different keys carry
            // the same text.
            errorLogger->Log(LogLevel::Error,
                             std::string("Operation ") + name +
                                 " raised: " + ObjectStoreErrorText(error),
                             argument);
        }
    }
    catch (...)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error, name, " for ", argument,
                            " raised an unexpected exception: ", CurrentExceptionToString());
        }
    }
}

ScopedAction ObjectStoreScheduler::InstallCancelHook(const std::shared_ptr<Throttler>& throttler,
                                                     const std::shared_ptr<FutureMessage>& future)
{
    // Without a record there is nothing to hook, and the empty action returned does nothing.
    // Otherwise the caller must keep the returned action for as long as the request waits, since
    // its end removes the hook.
    CancelRecord* record = GetCurrentCancelRecord();
    if (record == nullptr)
    {
        return ScopedAction();
    }
    // Weak: the hook must do nothing to a request that has finished or to a stopped scheduler's
    // throttler, whichever outlives the other.
    record->cancelAction = [weakThrottler = std::weak_ptr<Throttler>(throttler),
                            weakFuture = std::weak_ptr<FutureMessage>(future)] {
        // Both locks hold strong references until the hook returns, so neither the throttler nor
        // the request can disappear during Fail.
        const std::shared_ptr<Throttler> owner = weakThrottler.lock();
        const std::shared_ptr<FutureMessage> request = weakFuture.lock();
        if (owner && request)
        {
            owner->Fail(request.get(), ObjectStoreOperationCancelledException());
        }
    };
    // Covers a call cancelled between two attempts: the next request is failed as soon as its hook
    // is installed instead of waiting in the queue. cancelStarted is set first, so the same
    // cancellation is not taken up twice.
    if (record->cancelled && !record->cancelStarted)
    {
        record->cancelStarted = true;
        record->cancelAction();
    }
    // The record outlives the attempt (it belongs to the call); the hook must not.
    return ScopedAction([record] { record->cancelAction = nullptr; });
}
