/*
 * Carries out object and bucket operations as an actor on top of S3LowLevelHelper and turns S3
 * errors into the store's exception types. An operation takes a Generation (client and reset flag)
 * from Current, awaits its request and passes an S3StoreException to a handler that throws the
 * final exception. Changed settings and connection resets go through RecreateClient, which
 * replaces client and flag together. OnStart must run first, since the constructor creates no
 * client. Whether a bucket exists is found by reading or writing a probe object, which ListObjects
 * filters from its pages.
 */
#include "ObjectStore/S3Store/S3Store.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/CallTrace.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/MaskSecret.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/BucketNameHelper.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/Common/StoreOperationEvents.h"

#include <algorithm>
#include <sstream>

namespace S3StoreLocal {

// Gives the storage class text sent with uploads, probe objects included. A new enumerator needs a
// case here, or uploads with it end in AssertionFailedException.
const char* ToAwsStorageClass(StorageClass storageClass)
{
    switch (storageClass)
    {
    case StorageClass::Standard:
        return "STANDARD";
    case StorageClass::IntelligentTiering:
        return "INTELLIGENT_TIERING";
    }
    THROW_EXCEPTION(AssertionFailedException("Unknown storage class"));
}

// The part of a key before its first '/': the prefix whose probe object tells the bucket exists.
std::string FirstComponent(const std::string& key)
{
    // "a/b/c" gives "a"; "x" and "/x" both give the empty text, so such keys are probed with the
    // empty prefix.
    const auto slash = key.find('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Works only while an actor is running, as it waits through CurrentActor. A failed request is
// thrown from here, which the try blocks below rely on.
template <typename T>
T Await(const FutureRef<T>& future)
{
    return static_cast<Actor&>(*CurrentActor()).Await(future);
}

// The call numbers of the event trace, shared by every traced operation of the process's S3
// stores.
std::atomic<std::uint64_t> eventCounter{0};

} // namespace S3StoreLocal

// Makes no client, so Current throws until OnStart has run. The reset flag exists from the start,
// so ResetConnections can set it without a null test.
S3Store::S3Store(ObjectStoreProviderConfig config, ObjectStoreConcurrency concurrency,
                 StorageClass storageClass, std::optional<RemoteCacheConfiguration> remoteCache,
                 S3StoreOptions options)
    : m_tracer(EventTracerManager::GetTracer("s3store"))
    , m_config(std::move(config))
    , m_concurrency(concurrency)
    , m_storageClass(storageClass)
    , m_remoteCache(std::move(remoteCache))
    , m_options(std::move(options))
    , m_resetFlag(std::make_shared<std::atomic<bool>>(false))
{}

ObjectStore::Type S3Store::GetType()
{
    return Type::S3;
}

std::string S3Store::ConstructBucketName(const std::string& prefix, const std::string& filespaceId)
{
    return BucketNameHelper::ConstructBucketName(prefix, filespaceId);
}

void S3Store::OnStart()
{
    RecreateClient();
}

// Drops the store's own reference before the base class stops the children. Requests still running
// hold their own reference, so the client outlives this reset while they run.
void S3Store::StopChildren()
{
    m_client.reset();
    CallableActor::StopChildren();
}

// Starts a new generation from the current members, so callers must update m_config, m_concurrency
// or m_remoteCache first. The old flag is dropped, not set: requests of the previous generation
// run on with their old client unless ResetConnections has set their flag.
void S3Store::RecreateClient()
{
    m_resetFlag = std::make_shared<std::atomic<bool>>(false);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Using access key: ", MaskSecret(m_config.accessKeyId));
    }
    // True when exactly one of the two is empty; with both empty a client is still built. After
    // the early return Current throws ObjectStoreAccessDeniedException until new settings bring a
    // full or an empty pair.
    if (m_config.accessKeyId.empty() != m_config.secretKey.empty())
    {
        // Half a key pair: no client at all, so that nothing runs unsigned or on old keys.
        m_client.reset();
        return;
    }
    S3ClientParams params;
    params.logger = log;
    params.config = m_config;
    params.concurrency = m_concurrency;
    params.remoteCache = m_remoteCache;
    params.verifyTls = m_options.verifyTls;
    params.trustAnchors = m_options.trustAnchors;
    params.connectTimeout = m_options.connectTimeout;
    params.requestTimeout = m_options.requestTimeout;
    m_client = CreateS3Client(std::move(params));
}

// Copies both pointers, so an operation keeps a matching client and flag even if RecreateClient
// replaces the members later.
S3Store::Generation S3Store::Current() const
{
    if (!m_client)
    {
        THROW_EXCEPTION(ObjectStoreAccessDeniedException(),
                        "Cannot connect to S3 store due to invalid configuration");
    }
    return Generation{m_client, m_resetFlag};
}

// A null flag passes, since it marks a request that no reset can abort.
void S3Store::ValidateRequestIsResetted(const S3ResetFlag& flag)
{
    if (flag && flag->load())
    {
        THROW_EXCEPTION(ObjectStoreConnectionResetException());
    }
}

void S3Store::Reconfigure(const ConnectionParams& params)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Reconfiguring S3Store");
    }
    // Parsing comes before any change: if it throws, the old settings and client stay in use.
    // Equal settings return early, so repeating a configuration does not cost the open
    // connections.
    ObjectStoreProviderConfig config = ObjectStoreSettings::Parse(params);
    if (config == m_config)
    {
        return;
    }
    m_config = std::move(config);
    RecreateClient();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "S3Store reconfigured.");
    }
}

void S3Store::ChangeConcurrency(const ObjectStoreConcurrency& concurrency)
{
    if (concurrency == m_concurrency)
    {
        return;
    }
    m_concurrency = concurrency;
    RecreateClient();
}

void S3Store::ResetConnections()
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Resetting S3 client connections");
    }
    // The order matters: this flag belongs to the running requests and must be set before
    // RecreateClient puts a new one in its place. The other way round, the new generation would be
    // aborted and the old one would run on.
    m_resetFlag->store(true);
    RecreateClient();
}

ConnectionParams S3Store::GetConnectionParams()
{
    // The same key pair is listed under the server names too. An empty endpoint is replaced by the
    // region's standard one, so the result can differ from what was configured.
    ConnectionParams params = {
        {"accessKeyId", m_config.accessKeyId},
        {"secretKey", m_config.secretKey},
        {"serverAccessKeyId", m_config.accessKeyId},
        {"serverSecretKey", m_config.secretKey},
        {"provider", m_config.provider},
        {"region", m_config.region},
        {"protocol", m_config.useHttps ? "https" : "http"},
        {"endpoint",
         m_config.endpoint.empty() ? StandardS3Endpoint(m_config.region) : m_config.endpoint},
    };
    // The two switches and the proxy are listed only when set, so a missing entry stands for off
    // or none.
    if (m_config.locationConstraint)
    {
        params.emplace_back("locationConstraint", "true");
    }
    if (m_config.virtualAddressing)
    {
        params.emplace_back("virtualAddressing", "true");
    }
    if (!m_config.proxy.host.empty())
    {
        params.emplace_back("proxy", std::string(m_config.proxy.UriText()));
    }
    return params;
}

void S3Store::ChangedRemoteCacheConfiguration(
    const std::optional<RemoteCacheConfiguration>& configuration)
{
    // Two empty optionals compare equal, so switching off a cache that is already off does not
    // rebuild the client.
    if (configuration == m_remoteCache)
    {
        return;
    }
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, configuration ? "Enabling RemoteCache" : "Disabling RemoteCache");
    }
    m_remoteCache = configuration;
    RecreateClient();
}

std::string S3Store::ErrorReport(const S3Error& error)
{
    std::ostringstream report;
    report << "S3 error: " << S3ErrorTypeToString(error.type) << "! Details: exceptionName == \""
           << error.exceptionName << "\"; message == \"" << error.message
           << "\"; shouldRetry: " << (error.retryable ? "True" : "False");
    // NETWORK_CONNECTION reports stop after shouldRetry. Another error with status 404 goes on
    // with "; httpCode: 404; responseHeaders: " and then each header as 'name' == 'value'.
    if (error.type != S3ErrorType::NETWORK_CONNECTION)
    {
        report << "; httpCode: " << error.httpCode << "; responseHeaders: ";
        for (const auto& [name, value] : error.responseHeaders)
        {
            report << "    '" << name << "' == '" << value << "'";
        }
    }
    return report.str();
}

// First step of the S3 error handlers: throws ObjectStoreAuthException when the credentials or
// rights are refused, otherwise returns the report for the caller's own exception. Callers must
// therefore still throw after it.
std::string S3Store::TryHandleCommonException(const S3StoreException& e,
                                              const std::string& operation, const std::string& key)
{
    const S3Error& error = e.GetError();
    std::string report = ErrorReport(error);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, operation, " for ", key,
                " throws an exception. Details: ", report);
    }
    // The name is tested as well as the type, so a refused key or signature is recognised even
    // when the error carries another type.
    if (error.type == S3ErrorType::ACCESS_DENIED ||
        error.type == S3ErrorType::INVALID_ACCESS_KEY_ID ||
        error.exceptionName == "InvalidAccessKeyId" ||
        error.exceptionName == "InvalidAccessKeyID" ||
        error.exceptionName == "SignatureDoesNotMatch")
    {
        THROW_EXCEPTION(ObjectStoreAuthException(report), operation, key);
    }
    return report;
}

// Never returns, and BucketExists relies on that by ending with this call instead of a return
// value. The S3Error is passed on unchanged, so callers can still read its type and retryable
// flag.
void S3Store::HandleS3Exception(const S3StoreException& e, const std::string& operation,
                                const std::string& bucket)
{
    const std::string report = TryHandleCommonException(e, operation, bucket);
    THROW_EXCEPTION(S3StoreException(e.GetError()), report, operation, bucket);
}

// Serves DeleteObject as well. Refused credentials are sorted out first, then a missing bucket
// gets its own exception, and the rest keeps its S3Error.
void S3Store::HandleS3PutException(const S3StoreException& e, const std::string& operation,
                                   const std::string& key, const std::string& bucket)
{
    const std::string report = TryHandleCommonException(e, operation, key);
    if (e.GetError().type == S3ErrorType::NO_SUCH_BUCKET)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket, report);
    }
    THROW_EXCEPTION(S3StoreException(e.GetError()), report, operation, key);
}

// Sorts a failed GET or HEAD into missing object, missing bucket, refused credentials or plain S3
// failure, and ends in a throw on every path. It may call BucketExists, which sends requests of
// its own, so a failed read can lead to an upload of the probe object.
void S3Store::AwaitHandleS3GetException(const S3StoreException& e, const std::string& operation,
                                        const std::string& bucket, const std::string& key)
{
    switch (e.GetError().type)
    {
    // S3 answers 403 instead of 404 for a missing key when the caller may not list the bucket. If
    // the probe for the key's first component succeeds, the key is reported as not found; if it
    // finds no bucket, the break leads to ObjectStoreAuthException below.
    case S3ErrorType::ACCESS_DENIED:
        if (BucketExists(bucket, S3StoreLocal::FirstComponent(key)))
        {
            THROW_EXCEPTION(ObjectNotFoundException(), key);
        }
        break;
    case S3ErrorType::RESOURCE_NOT_FOUND:
        // Throws in both of its outcomes, so control does not run on into the next case.
        AwaitHandleResourceNotFoundException(bucket, key);
    case S3ErrorType::NO_SUCH_BUCKET:
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    case S3ErrorType::NO_SUCH_KEY:
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    default:
        break;
    }
    const std::string report = TryHandleCommonException(e, operation, key);
    THROW_EXCEPTION(S3StoreException(e.GetError()), report, key);
}

// The answer to a HEAD has no body that could name what is missing, so a 404 may mean the key or
// the bucket. The probe decides which.
void S3Store::AwaitHandleResourceNotFoundException(const std::string& bucket,
                                                   const std::string& key)
{
    if (BucketExists(bucket, S3StoreLocal::FirstComponent(key)))
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    THROW_EXCEPTION(BucketNotFoundException(), bucket, key);
}

// Tries a HEAD of the probe object and, if that fails with an S3StoreException, uploads it without
// content. True means one of the two worked, so a check can leave the probe object behind. False
// is given only when the upload finds no bucket; its other S3 failures are thrown.
bool S3Store::BucketExists(const std::string& bucket, const std::string& objectPrefix)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    DEBUG_POINT("ObjectStore.BucketExists");
    const Generation generation = Current();
    const std::string probeKey = ProbeObjectKey(objectPrefix);
    // The probe carries no reset flag: a connection reset does not abort it.
    std::optional<S3StoreException> failure;
    try
    {
        S3StoreLocal::Await(S3LowLevelHelper::HeadObjectAsync(generation.client, bucket, probeKey,
                                                              GetSelf(), nullptr));
        return true;
    }
    catch (const S3StoreException&)
    {}
    // The HEAD's error is dropped because it cannot tell a missing probe from a missing bucket,
    // while the upload's error can.
    try
    {
        S3StoreLocal::Await(S3LowLevelHelper::PutObjectAsync(
            generation.client, bucket, probeKey, MemRange(),
            S3StoreLocal::ToAwsStorageClass(m_storageClass), GetSelf(), nullptr));
        return true;
    }
    catch (const S3StoreException& e)
    {
        failure = e;
    }
    const S3ErrorType type = failure->GetError().type;
    if (type == S3ErrorType::NO_SUCH_BUCKET || type == S3ErrorType::RESOURCE_NOT_FOUND)
    {
        return false;
    }
    HandleS3Exception(*failure, "BucketExists", bucket);
}

void S3Store::CreateBucket(const std::string& bucket, const std::string& objectPrefix)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    // Makes the call repeatable: an existing bucket is left as it is, and the check itself has
    // added the probe object if its HEAD failed.
    if (BucketExists(bucket, objectPrefix))
    {
        return;
    }
    const Generation generation = Current();
    try
    {
        S3StoreLocal::Await(S3LowLevelHelper::CreateBucketAsync(
            generation.client, m_config.provider, m_config.locationConstraint, m_config.region,
            bucket, GetSelf()));
    }
    catch (const S3StoreException& e)
    {
        HandleS3Exception(e, "CreateBucket", bucket);
    }
    // S3 creates buckets eventually: the first probe that sees the bucket also leaves the probe
    // object in it.
    WaitForOperation([&] { return BucketExists(bucket, objectPrefix); });
}

// Each round deletes one page and continues after the marker that ListObjects left in the context;
// S3 does not need the marker key to exist any more. The probe object of the empty prefix is
// filtered from the pages, so it survives, and the final wait does not see it either.
void S3Store::EmptyBucket(const std::string& bucket)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    ListObjectsContext context;
    do
    {
        for (const ObjectInfo& entry : ListObjects(bucket, std::string(), &context))
        {
            DeleteObject(bucket, entry.key);
        }
    } while (context.truncated);
    WaitForBucketToEmpty(bucket);
}

void S3Store::DeleteBucket(const std::string& bucket, const std::string& objectPrefix)
{
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket);
    // S3 refuses to delete a bucket that still holds objects, so the probe object goes first. This
    // step can already throw, for instance BucketNotFoundException.
    DeleteObject(bucket, ProbeObjectKey(objectPrefix));
    const Generation generation = Current();
    try
    {
        S3StoreLocal::Await(
            S3LowLevelHelper::DeleteBucketAsync(generation.client, bucket, GetSelf()));
    }
    catch (const S3StoreException& e)
    {
        // Compared in lower case so that the spelling "BucketNotEmpty" matches in any letter case.
        // The test must come before HandleS3Exception, which throws for every error.
        if (ToLowerUtf8(e.GetError().exceptionName) == "bucketnotempty")
        {
            THROW_EXCEPTION(BucketNotEmptyException(), bucket);
        }
        HandleS3Exception(e, "DeleteBucket", bucket);
    }
}

// Tests the condition at once and again after each sleep, and either returns true or throws; it
// never returns false. A limit of 3 would mean three tests and two sleeps. An exception from the
// condition ends the wait immediately.
bool S3Store::WaitForOperation(const std::function<bool()>& condition)
{
    for (int poll = 1;; ++poll)
    {
        if (condition())
        {
            return true;
        }
        if (poll == maxOperationPolls)
        {
            THROW_EXCEPTION(TimeoutException("The S3 operation did not finish in time"),
                            maxOperationPolls, " polls");
        }
        Sleep(operationPollIntervalMs);
        const Logger& log = GetLogger();
        // True after failed polls 10, 20, 30 and so on, as long as the limit has not ended the
        // wait.
        if (poll % 10 == 0 && log.IsEnabled(LogLevel::Warning))
        {
            // The count stays 10 however long the wait: operators grep for this exact line.
            log.Log(LogLevel::Warning, "Timeout in S3Store::WaitForOperation: waited ", 10,
                    " times for the operation to finish, but it's still going...");
        }
    }
}

bool S3Store::WaitForBucketToEmpty(const std::string& bucket)
{
    // Without a context each poll lists from the first key again instead of continuing where the
    // last one stopped.
    return WaitForOperation([&] { return ListObjects(bucket, std::string(), nullptr).empty(); });
}

// The returned range lies in the caller's buffer and may be shorter than it; an offset at or past
// the object's end gives an empty range, not an exception. The buffer must not be null, as its
// size is read before the request.
MemRange S3Store::GetObject(const std::string& bucket, const std::string& key,
                            BasicMutableBuffer* buffer, std::uint64_t offset,
                            GetObjectOptions options)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key, offset, buffer->GetSize());
    // A named local, so it lives until the function is left and also spans the error handling and
    // its probe.
    const StoreOperationEvents events(m_tracer, S3StoreLocal::eventCounter, "GetObject", key,
                                      offset, static_cast<std::uint64_t>(buffer->GetSize()));
    DEBUG_POINT("ObjectStore.GetObject");
    const Generation generation = Current();
    ValidateRequestIsResetted(generation.resetFlag);
    std::optional<S3StoreException> failure;
    try
    {
        return S3StoreLocal::Await(
            S3LowLevelHelper::GetObjectAsync(generation.client, bucket, key, buffer, offset,
                                             GetSelf(), options.cacheHit, generation.resetFlag));
    }
    catch (const S3StoreException& e)
    {
        failure = e;
    }
    // Handled outside the catch block: the handler awaits the probe.
    AwaitHandleS3GetException(*failure, "GetObject", bucket, key);
}

// A missing bucket comes out as BucketNotFoundException and refused credentials as
// ObjectStoreAuthException. Unlike in GetObject, the handler can run inside the catch block
// because it awaits nothing.
void S3Store::PutObject(const std::string& bucket, const std::string& key, MemRange data,
                        ObjectStoreRetryStrategy)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(m_tracer, S3StoreLocal::eventCounter, "PutObject", key,
                                      static_cast<std::uint64_t>(data.GetSize()));
    DEBUG_POINT("ObjectStore.PutObject");
    const Generation generation = Current();
    ValidateRequestIsResetted(generation.resetFlag);
    try
    {
        S3StoreLocal::Await(S3LowLevelHelper::PutObjectAsync(
            generation.client, bucket, key, data, S3StoreLocal::ToAwsStorageClass(m_storageClass),
            GetSelf(), generation.resetFlag));
    }
    catch (const S3StoreException& e)
    {
        HandleS3PutException(e, "PutObject", key, bucket);
    }
}

// Failures take the same route as those of GetObject, so a missing object can cost up to two more
// requests for the probe.
ObjectInfo S3Store::HeadObject(const std::string& bucket, const std::string& key)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(m_tracer, S3StoreLocal::eventCounter, "HeadObject", key);
    DEBUG_POINT("ObjectStore.HeadObject");
    const Generation generation = Current();
    ValidateRequestIsResetted(generation.resetFlag);
    std::optional<S3StoreException> failure;
    try
    {
        return S3StoreLocal::Await(S3LowLevelHelper::HeadObjectAsync(
            generation.client, bucket, key, GetSelf(), generation.resetFlag));
    }
    catch (const S3StoreException& e)
    {
        failure = e;
    }
    // Reached only after a failed request. The debug condition replaces whatever failed with a
    // 403, which sends the handler into its ACCESS_DENIED branch.
    if (IsDebugConditionSet("HeadObject.NotFoundToForbidden"))
    {
        S3Error forbidden;
        forbidden.type = S3ErrorType::ACCESS_DENIED;
        forbidden.httpCode = 403;
        failure = S3StoreException(forbidden);
    }
    AwaitHandleS3GetException(*failure, "HeadObject", bucket, key);
}

// S3 also answers the deletion of a missing key with success, so a repeated call does not fail for
// that reason.
void S3Store::DeleteObject(const std::string& bucket, const std::string& key)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, key);
    const StoreOperationEvents events(m_tracer, S3StoreLocal::eventCounter, "DeleteObject", key);
    DEBUG_POINT("ObjectStore.DeleteObject");
    const Generation generation = Current();
    ValidateRequestIsResetted(generation.resetFlag);
    try
    {
        S3StoreLocal::Await(S3LowLevelHelper::DeleteObjectAsync(generation.client, bucket, key,
                                                                GetSelf(), generation.resetFlag));
    }
    catch (const S3StoreException& e)
    {
        HandleS3PutException(e, "DeleteObject", key, bucket);
    }
}

std::vector<ObjectInfo> S3Store::ListObjects(const std::string& bucket, const std::string& prefix,
                                             ListObjectsContext* context)
{
    PROFILE_FUNCTION();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, bucket, prefix);
    DEBUG_POINT("ObjectStore.ListObjects");
    const Generation generation = Current();
    ValidateRequestIsResetted(generation.resetFlag);
    std::vector<ObjectInfo> page;
    try
    {
        page = S3StoreLocal::Await(S3LowLevelHelper::ListObjectsAsync(
            generation.client, bucket, prefix, context, GetSelf(), generation.resetFlag));
    }
    catch (const S3StoreException& e)
    {
        HandleS3Exception(e, "ListObjects", bucket);
    }
    const std::string probeKey = ProbeObjectKey(prefix);
    // Hides only the probe object of exactly this prefix; probes of other prefixes stay in the
    // page. The context was filled before this filter, so a page holding just the probe comes back
    // empty with truncated still set. Loops must therefore test truncated, as EmptyBucket does,
    // and not whether the page is empty.
    page.erase(std::remove_if(page.begin(), page.end(),
                              [&probeKey](const ObjectInfo& info) { return info.key == probeKey; }),
               page.end());
    return page;
}
