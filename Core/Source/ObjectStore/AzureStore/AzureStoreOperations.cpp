/*
 * Turns object store calls into requests of AzureLowLevelHelper, waits for each on the running
 * actor and translates Azure failures into the store's own exceptions. Reads, listings and single
 * deletes copy the reset flag and client, then hand the future and a mapping to AwaitRequest;
 * CreateBucket, DeleteBucket and PutObject catch failures themselves. HandleCommonException holds
 * the shared mapping, so an operation tests its special statuses before calling it. Other calls
 * run during a wait and may replace the generation, so whatever belongs to a request is copied
 * before its wait.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/CallTrace.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/Common/StoreOperationEvents.h"

#include <optional>

namespace AzureStoreOperationsLocal {

// Lets the free functions here wait through the actor now running, so it must be called on an
// actor. Members of the store may have changed by the time it returns.
template <typename T>
T Await(const FutureRef<T>& future)
{
    return static_cast<Actor&>(*CurrentActor()).Await(future);
}

// The call numbers of the event trace, shared by every traced operation of the process's Azure
// stores.
std::atomic<std::uint64_t> eventCounter{0};

constexpr std::int64_t emulatorRetryDelayMs = 1000;
// Counts repetitions, not requests: the first attempt plus ten more make at most eleven requests,
// with 10 x 1000 ms = ten seconds of waits between them.
constexpr int emulatorRetries = 10;

// Awaits one request of the common request steps: a cancellation of a reset generation becomes
// ObjectStoreConnectionResetException, an AzureException goes to the operation's mapping `map`
// (which throws), anything else passes unchanged.
template <typename R, typename Map>
R AwaitRequest(const FutureRef<R>& future, const std::shared_ptr<std::atomic<bool>>& resetFlag,
               Map&& map)
{
    // A copy, because the caught exception ends with its handler while the mapping runs after it.
    std::optional<AzureException> failure;
    try
    {
        return Await(future);
    }
    catch (const ObjectStoreOperationCancelledException&)
    {
        // Throws if this request's own generation was reset. Otherwise the cancellation had
        // another cause, and the bare throw below passes it on as it came.
        AzureStore::ValidateRequestIsReset(resetFlag);
        throw;
    }
    catch (const AzureException& e)
    {
        failure = e;
    }
    // Mapped outside the handler: a mapping may log and build texts at leisure.
    map(*failure);
    // Reached only if a mapping returns instead of throwing; the function has no result to give
    // then.
    THROW_EXCEPTION(AssertionFailedException("An Azure failure was left unmapped"));
}

} // namespace AzureStoreOperationsLocal

// Never returns. The tests go from the narrowest to the widest, so a new case belongs above the
// first test that would also match it.
void AzureStore::HandleCommonException(const AzureException& e, const std::string& operation,
                                       const std::string& bucket, const std::string& key) const
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, operation, " for ", key.empty() ? "" : key + " against ", bucket,
                " throws an exception.\n    Error code: ", e.ErrorCode,
                "\n    Details: ", e.Details);
    }
    // Must precede the 404 test: the service reports a missing container with status 404 too, and
    // the other order would present it as a missing object.
    if (e.ErrorCode == "ContainerNotFound")
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    if (e.HttpStatusCode == 404)
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    // The two codes are tested by name because they can arrive with a status other than 403.
    if (e.ErrorCode == "AccountBeingCreated" || e.ErrorCode == "InvalidAuthenticationInfo" ||
        e.HttpStatusCode == 403)
    {
        THROW_EXCEPTION(ObjectStoreAuthException(e.ErrorCode), e.Details);
    }
    // Whatever is left counts as retriable, a 503 as well as a 400 or 409 that no caller singled
    // out. A failure that repetition cannot cure therefore needs its own branch, here or in the
    // operation.
    THROW_EXCEPTION(
        ObjectStoreException("Azure error: " + e.ErrorCode + "! Details: " + e.Details, true));
}

bool AzureStore::BucketExists(const std::string& bucket, const std::string&)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    DEBUG_POINT("ObjectStore.BucketExists");
    // Copied before the wait because a reset replaces the member: read afterwards, it would be the
    // new generation's flag, which is not set, and the reset would look like a plain cancellation.
    const auto resetFlag = ResetFlag;
    // The local reference keeps the client alive until the answer is in, even if the store drops
    // or replaces its own meanwhile.
    const auto client = GetClientRef();
    return AzureStoreOperationsLocal::AwaitRequest(
        AzureLowLevelHelper::ContainerExistsAsync(*client->BlobClient, bucket, GetSelf(),
                                                  CurrentToken()),
        resetFlag,
        [&](const AzureException& e) { HandleCommonException(e, "BucketExists", bucket, ""); });
}

void AzureStore::CreateBucket(const std::string& bucket, const std::string& objectPrefix)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    if (BucketExists(bucket, objectPrefix))
    {
        return;
    }
    // Fetched after the existence check, not before: that check waits, and the client may have
    // been replaced during it.
    const auto client = GetClientRef();
    std::optional<AzureException> failure;
    try
    {
        // No cancellation token goes with this request, so a reset does not cancel it and no
        // handler for cancellation is needed here.
        AzureStoreOperationsLocal::Await(
            AzureLowLevelHelper::CreateContainerAsync(*client->BlobClient, bucket, GetSelf()));
        return;
    }
    catch (const AzureException& e)
    {
        failure = e;
    }
    // The check above found no container, so a conflict is taken to mean that one of this name is
    // still being deleted. It is marked retriable because the name becomes free once that ends.
    if (failure->HttpStatusCode == 409)
    {
        THROW_EXCEPTION(ObjectStoreException(
                            "Cannot create bucket because it's currently being deleted.", true),
                        bucket);
    }
    HandleCommonException(*failure, "CreateBucket", bucket, "");
}

// The context carries the listing's position from page to page: 2500 blobs come as pages of 1000,
// 1000 and 500 and take 2500 single deletes, one after another. An empty container costs one
// listing. A failed delete leaves the remaining blobs in place; a new call lists from the start
// again.
void AzureStore::EmptyBucket(const std::string& bucket)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    ListObjectsContext context;
    do
    {
        for (const ObjectInfo& info : ListObjects(bucket, "", &context))
        {
            DeleteObject(bucket, info.key);
        }
    } while (context.truncated);
}

// Runs up to three requests in order: existence, one listing, delete. The listing passes a null
// context because a single page settles whether any blob exists. The client for the delete is
// fetched after both waits, as in CreateBucket.
void AzureStore::DeleteBucket(const std::string& bucket, const std::string& objectPrefix)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    const Logger& log = GetLogger();
    if (!BucketExists(bucket, objectPrefix))
    {
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "DeleteBucket for ", bucket,
                    " throws an exception (BucketNotFoundException).");
        }
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    // Any blob at all refuses the delete, not only those under the prefix: deleting the
    // container deletes every blob in it, other prefixes' included.
    if (!ListObjects(bucket, "", nullptr).empty())
    {
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "DeleteBucket for ", bucket,
                    " throws an exception (BucketNotEmptyException).");
        }
        THROW_EXCEPTION(BucketNotEmptyException(), bucket);
    }
    const auto client = GetClientRef();
    std::optional<AzureException> failure;
    try
    {
        AzureStoreOperationsLocal::Await(
            AzureLowLevelHelper::DeleteContainerAsync(*client->BlobClient, bucket, GetSelf()));
        return;
    }
    catch (const AzureException& e)
    {
        failure = e;
    }
    HandleCommonException(*failure, "DeleteBucket", bucket, "");
}

std::vector<ObjectInfo> AzureStore::ListObjects(const std::string& bucket,
                                                const std::string& prefix,
                                                ListObjectsContext* context)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, prefix);
    DEBUG_POINT("ObjectStore.ListObjects");
    const auto resetFlag = ResetFlag;
    const auto client = GetClientRef();
    // No object is involved, so the mapping gets an empty key; a missing container surfaces as
    // BucketNotFoundException.
    return AzureStoreOperationsLocal::AwaitRequest(
        AzureLowLevelHelper::ListBlobsAsync(*client->BlobClient, bucket, prefix, context, GetSelf(),
                                            CurrentToken()),
        resetFlag,
        [&](const AzureException& e) { HandleCommonException(e, "ListObjects", bucket, ""); });
}

MemRange AzureStore::GetObject(const std::string& bucket, const std::string& key,
                               BasicMutableBuffer* buffer, std::uint64_t offset, GetObjectOptions)
{
    PROFILE_FUNCTION();
    // Serves only the trace and the events, where a null buffer counts as 0; the request gets the
    // buffer itself.
    const std::uint64_t size = buffer == nullptr ? 0 : buffer->GetSize();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key, offset, size);
    const StoreOperationEvents events(Tracer, AzureStoreOperationsLocal::eventCounter, "GetObject",
                                      key, offset, size);
    DEBUG_POINT("ObjectStore.GetObject");
    const auto resetFlag = ResetFlag;
    const auto client = GetClientRef();
    return AzureStoreOperationsLocal::AwaitRequest(
        AzureLowLevelHelper::GetBlobAsync(*client->BlobClient, bucket, key, buffer, offset,
                                          GetSelf(), CurrentToken()),
        resetFlag, [&](const AzureException& e) {
            // Tested before the common mapping, which would turn a missing container into
            // BucketNotFoundException. The error code is passed along so that the two cases can
            // still be told apart.
            if (e.HttpStatusCode == 404)
            {
                THROW_EXCEPTION(ObjectNotFoundException(), key, e.ErrorCode);
            }
            HandleCommonException(e, "GetObject", bucket, key);
        });
}

void AzureStore::PutObject(const std::string& bucket, const std::string& key, MemRange data,
                           ObjectStoreRetryStrategy)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(Tracer, AzureStoreOperationsLocal::eventCounter, "PutObject",
                                      key, static_cast<std::uint64_t>(data.GetSize()));
    DEBUG_POINT("ObjectStore.PutObject");
    // PutBlobWithRetry takes its client and token before its first wait, so this flag belongs to
    // the same generation as they do.
    const auto resetFlag = ResetFlag;
    std::optional<AzureException> failure;
    try
    {
        PutBlobWithRetry(bucket, key, data);
        return;
    }
    catch (const ObjectStoreOperationCancelledException&)
    {
        ValidateRequestIsReset(resetFlag);
        throw;
    }
    catch (const AzureException& e)
    {
        failure = e;
    }
    // Must come before the common mapping, which would mark the failure retriable although the
    // same blob would be refused again.
    if (failure->HttpStatusCode == 413)
    {
        THROW_EXCEPTION(InternalErrorException("Blob too large!"), failure->ErrorCode);
    }
    HandleCommonException(*failure, "PutObject", bucket, key);
}

void AzureStore::PutBlobWithRetry(const std::string& bucket, const std::string& key,
                                  const MemRange& data)
{
    // Client and token are taken once for all attempts. After a reset during a pause, the next
    // attempt still carries the cancelled token instead of moving to the new generation, and
    // PutObject then reports the reset through its flag.
    const auto client = GetClientRef();
    const AzureToken token = CancellationSource->GetToken();
    for (int attempt = 0;; ++attempt)
    {
        std::optional<AzureException> failure;
        try
        {
            // The request takes ownership of this wrapper, so each attempt needs a new one around
            // the same token.
            auto attemptToken = std::make_unique<AzureCancellationToken>();
            attemptToken->token = token;
            AzureStoreOperationsLocal::Await(AzureLowLevelHelper::PutBlobAsync(
                *client->BlobClient, bucket, key, data, GetSelf(), std::move(attemptToken)));
            return;
        }
        catch (const AzureException& e)
        {
            // Failures not worth repeating leave unchanged, for PutObject to map by status.
            if (!IsRetryableEmulatorError(e, attempt))
            {
                throw;
            }
            failure = e;
        }
        // Outside the handler: the sleep suspends the fiber.
        if (Options.retrySleep)
        {
            Options.retrySleep(AzureStoreOperationsLocal::emulatorRetryDelayMs);
        }
        else
        {
            Sleep(AzureStoreOperationsLocal::emulatorRetryDelayMs);
        }
    }
}

bool AzureStore::IsRetryableEmulatorError(const AzureException& e, int attempt) const
{
    // Attempts 0 to 9 may be repeated and attempt 10 may not. A failure without an inner
    // condition, such as an error status the service answered with, is not repeated either.
    if (!UseDevelopmentStorage || !e.InnerErrorCondition ||
        e.InnerErrorCondition->category() != std::generic_category() ||
        attempt >= AzureStoreOperationsLocal::emulatorRetries)
    {
        return false;
    }
    return *e.InnerErrorCondition == std::errc::broken_pipe ||
           *e.InnerErrorCondition == std::errc::connection_reset;
}

ObjectInfo AzureStore::HeadObject(const std::string& bucket, const std::string& key)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(Tracer, AzureStoreOperationsLocal::eventCounter, "HeadObject",
                                      key);
    DEBUG_POINT("ObjectStore.HeadObject");
    const auto resetFlag = ResetFlag;
    const auto client = GetClientRef();
    // Uses the common mapping alone: unlike in GetObject, the code ContainerNotFound gives
    // BucketNotFoundException, and any other 404 ObjectNotFoundException.
    return AzureStoreOperationsLocal::AwaitRequest(
        AzureLowLevelHelper::BlobPropertiesAsync(*client->BlobClient, bucket, key, GetSelf(),
                                                 CurrentToken()),
        resetFlag,
        [&](const AzureException& e) { HandleCommonException(e, "HeadObject", bucket, key); });
}

void AzureStore::DeleteObject(const std::string& bucket, const std::string& key)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(Tracer, AzureStoreOperationsLocal::eventCounter,
                                      "DeleteObject", key);
    DEBUG_POINT("ObjectStore.DeleteObject");
    const auto resetFlag = ResetFlag;
    const auto client = GetClientRef();
    // A 404 that reaches the mapping becomes ObjectNotFoundException rather than a silent success,
    // and EmptyBucket lets it through.
    AzureStoreOperationsLocal::AwaitRequest(
        AzureLowLevelHelper::DeleteBlobAsync(*client->BlobClient, bucket, key, GetSelf(),
                                             CurrentToken()),
        resetFlag,
        [&](const AzureException& e) { HandleCommonException(e, "DeleteObject", bucket, key); });
}
