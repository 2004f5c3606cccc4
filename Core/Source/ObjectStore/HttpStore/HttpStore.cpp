/*
 * Runs URL reads, HEADs and size probes as tasks on a request pool while the actor awaits them. An
 * operation is first admitted by the settings switch, then packed into a task with copies of the
 * current accessor and reset flag, and RunExchange maps failures after a reset to the reset
 * exception. The configuration calls change the shared settings, accessor factory, accessor and
 * flag on the actor's side; tasks already created hold their own accessor and flag, so swapping
 * these members does not redirect them.
 */
#include "ObjectStore/HttpStore/HttpStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/CallTrace.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/Common/StoreOperationEvents.h"
#include "ObjectStore/HttpStore/HttpRequestBuilder.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpUrl.h"
#include "ObjectStore/HttpStore/S3HttpErrorHandler.h"

#include <boost/asio/ip/tcp.hpp>

#include <utility>

namespace HttpStoreLocal {

// The call numbers of the event trace, shared by every traced operation of the process's HTTP
// stores.
std::atomic<std::uint64_t> eventCounter{0};

// Null marks a value without a name; OnConfigChanged still stores such a value but writes no log
// line for it.
const char* SwitchText(std::uint8_t value)
{
    switch (value)
    {
    case 0:
        return "Unset";
    case 1:
        return "True";
    case 2:
        return "False";
    default:
        return nullptr;
    }
}

// Runs one exchange of a request of the generation whose flag is given: a request of a reset
// generation reports the reset, also when the reset made its exchange fail.
template <typename Exchange>
HttpStore::TaskResult RunExchange(const HttpStore::ResetFlag& flag, Exchange&& exchange)
{
    // A task that was still queued when the reset came ends here, before it starts an exchange.
    HttpStore::ValidateRequestIsResetted(flag);
    try
    {
        return exchange();
    }
    catch (...)
    {
        // An aborted transfer surfaces as an ordinary HTTP failure; if the flag was set meanwhile,
        // the reset exception replaces it, otherwise the original error goes on unchanged.
        HttpStore::ValidateRequestIsResetted(flag);
        throw;
    }
}

} // namespace HttpStoreLocal

HttpStore::HttpStore(const ObjectStoreConcurrency& concurrency, const TcpProxyConfig& proxy,
                     const std::optional<RemoteCacheConfiguration>& remoteCache, bool verifyTls,
                     const ActorRef& configManager, std::vector<TrustAnchorSource> trustAnchors)
    : configManager(configManager)
    , concurrency(concurrency)
    , tracer(EventTracerManager::GetTracer("httpstore"))
    , resetFlag(std::make_shared<std::atomic<bool>>(false))
{
    settings.proxy = proxy;
    settings.verifyTls = verifyTls;
    settings.trustAnchors = std::move(trustAnchors);
    // The settings must be complete before the factory is called below, because the accessor's
    // client is built from them.
    accessorFactory = MakeAccessorFactory(remoteCache);
    accessor = accessorFactory();

    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        const auto endpoint = settings.proxy.Endpoint();
        // An unspecified address is how the settings express that there is no proxy.
        if (!endpoint.address().is_unspecified())
        {
            log.Log(LogLevel::Info, "Build HttpStore with proxy endpoint ",
                    endpoint.address().to_string(), ":", endpoint.port());
        }
        else
        {
            log.Log(LogLevel::Info, "Build HttpStore with no proxy");
        }
    }
}

HttpStore::AccessorFactory
HttpStore::MakeAccessorFactory(const std::optional<RemoteCacheConfiguration>& configuration)
{
    // Captures this, not a copy of the settings: an accessor made at a later reset picks up the
    // proxy set by Reconfigure in between. The cache configuration, in contrast, is copied and
    // fixed for this factory. The factory must not outlive the store.
    return [this, configuration]() -> std::shared_ptr<HttpObjectAccessorBase> {
        return std::make_shared<HttpObjectAccessor>(S3HttpErrorHandler(), settings,
                                                    MakeRequestBuilder(configuration));
    };
}

void HttpStore::OnStart()
{
    const ActorRef self = GetSelf().lock();
    // Registration returns the section's present values, which are applied like any later change;
    // until then the switch is 0 and requests are refused.
    const Config::SettingList current =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterObserver,
                  self->GetName(), std::string(SettingsSection));
    OnConfigChanged(current);
}

void HttpStore::StopChildren()
{
    // There is no pool if no request was ever admitted.
    if (threadPool)
    {
        threadPool->Shutdown();
    }
    CallableActor::StopChildren();
}

void HttpStore::OnConfigChanged(const Config::SettingList& changed)
{
    for (const Config::Setting& setting : changed)
    {
        if (setting.name != ExternalFilesEnabledName)
        {
            continue;
        }
        externalFilesEnabled = setting.AsUint8();
        const Logger& log = GetLogger();
        const char* text = HttpStoreLocal::SwitchText(externalFilesEnabled);
        if (text != nullptr && log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "ExternalFilesEnabled set to: ", text);
        }
        return;
    }
}

void HttpStore::AdmitRequest()
{
    // Both 0 (unset) and 2 (disabled) are refused. The test is made only on admission, so turning
    // the switch off does not stop requests already handed to the pool.
    if (externalFilesEnabled != 1)
    {
        THROW_EXCEPTION(ObjectStoreOperationCancelledException());
    }
    // Made on first use with the count in force now, so earlier calls of ChangeConcurrency are
    // honoured.
    if (!threadPool)
    {
        threadPool = std::make_unique<RequestPool>(concurrency.downloadConnections);
    }
}

MemRange HttpStore::GetObject(const std::string& url, const std::optional<std::string>& checksum,
                              BasicMutableBuffer* buffer, std::uint64_t offset,
                              GetObjectOptions options)
{
    PROFILE_FUNCTION();
    AdmitRequest();
    const std::string shownUrl = StripUrlQuery(url);
    const std::uint64_t length = buffer->GetSize();
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, shownUrl, offset, length);
    const StoreOperationEvents events(tracer, HttpStoreLocal::eventCounter, "GetObject", shownUrl,
                                      offset, length);
    DEBUG_POINT("HttpStore.GetObject");
    // The buffer is passed to the task as a plain pointer and must stay valid until the await
    // ends. Other actor calls may replace the accessor or flag during the wait; the task took its
    // copies before it began.
    const HttpObject object =
        std::get<HttpObject>(threadPool->AwaitTask(FetchRangeAsync(url, buffer, offset)));
    // Runs after the body is already in the buffer; on a mismatch it throws before the option
    // outputs are written, so those keep their former values.
    VerifyChecksum(checksum, object.etag);
    if (options.cacheHit != nullptr)
    {
        *options.cacheHit = object.cacheStatus == CacheStatus::Hit;
    }
    if (options.contentSize != nullptr)
    {
        *options.contentSize = object.contentSize;
    }
    return object.data;
}

HeadObjectResult HttpStore::HeadObject(const std::string& url)
{
    PROFILE_FUNCTION();
    AdmitRequest();
    const std::string shownUrl = StripUrlQuery(url);
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, shownUrl);
    const StoreOperationEvents events(tracer, HttpStoreLocal::eventCounter, "HeadObject", shownUrl);
    DEBUG_POINT("HttpStore.HeadObject");
    return std::get<HeadObjectResult>(threadPool->AwaitTask(FetchHeadAsync(url)));
}

HttpFileSizeResult HttpStore::FetchHttpFileSize(const std::string& url)
{
    PROFILE_FUNCTION();
    AdmitRequest();
    const std::string shownUrl = StripUrlQuery(url);
    TRACE_CALL_TO(GetLogger(), LogLevel::Debug, shownUrl);
    const StoreOperationEvents events(tracer, HttpStoreLocal::eventCounter, "FetchHttpFileSize",
                                      shownUrl);
    return std::get<HttpFileSizeResult>(threadPool->AwaitTask(FetchHttpFileSizeAsync(url)));
}

std::shared_ptr<HttpStore::RequestPool::Task>
HttpStore::FetchRangeAsync(const std::string& url, BasicMutableBuffer* buffer, std::uint64_t offset)
{
    return threadPool->CreateTask(
        GetSelf(), [url, buffer, offset, accessor = accessor, flag = resetFlag]() {
            return HttpStoreLocal::RunExchange(flag, [&] {
                return TaskResult(std::in_place_index<0>,
                                  accessor->GetRange(ParseUrl(url), buffer, offset));
            });
        });
}

std::shared_ptr<HttpStore::RequestPool::Task> HttpStore::FetchHeadAsync(const std::string& url)
{
    return threadPool->CreateTask(GetSelf(), [url, accessor = accessor, flag = resetFlag]() {
        return HttpStoreLocal::RunExchange(flag, [&] {
            return TaskResult(std::in_place_index<1>, accessor->Head(ParseUrl(url)));
        });
    });
}

std::shared_ptr<HttpStore::RequestPool::Task>
HttpStore::FetchHttpFileSizeAsync(const std::string& url)
{
    return threadPool->CreateTask(GetSelf(), [url, accessor = accessor, flag = resetFlag]() {
        TaskResult result = HttpStoreLocal::RunExchange(flag, [&] {
            return TaskResult(std::in_place_index<2>, accessor->FetchFileSize(ParseUrl(url)));
        });
        // The probe reports a failed exchange in its result, not by throwing: a reset that
        // aborted it shows only here.
        ValidateRequestIsResetted(flag);
        return result;
    });
}

void HttpStore::ValidateRequestIsResetted(const ResetFlag& flag)
{
    if (flag && flag->load())
    {
        THROW_EXCEPTION(ObjectStoreConnectionResetException());
    }
}

void HttpStore::VerifyChecksum(const std::optional<std::string>& expected,
                               const std::optional<std::string>& actual)
{
    // Without an expected value, an answer that has no entity tag is accepted too.
    if (!expected)
    {
        return;
    }
    if (!actual)
    {
        THROW_EXCEPTION(HttpStoreInvalidChecksumException());
    }
    if (*expected != *actual)
    {
        THROW_EXCEPTION(HttpStoreInvalidChecksumException(*expected, *actual));
    }
}

void HttpStore::Reconfigure(const ConnectionParams& params)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Changing connection params...");
    }
    // Work on a copy: the settings are replaced only after the accessor has taken the new ones, so
    // an exception from parsing or from building the client leaves them as they were. The accessor
    // and flag stay, so this starts no new generation.
    HttpClientSettings changed = settings;
    changed.proxy = ObjectStoreSettings::Parse(params).proxy;
    accessor->Reconfigure(changed);
    settings = std::move(changed);
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Connection params changed.");
    }
}

void HttpStore::ChangeConcurrency(const ObjectStoreConcurrency& changed)
{
    const std::uint32_t previousCount = concurrency.downloadConnections;
    concurrency = changed;
    // An unchanged count must not reach the pool, since a resize fails its registered requests:
    // going from 8 to 8 does nothing, 8 to 16 resizes.
    if (threadPool && previousCount != concurrency.downloadConnections)
    {
        threadPool->ChangeThreadCount(concurrency.downloadConnections);
    }
}

void HttpStore::ResetConnections()
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Resetting HTTP store connections");
    }
    // Made first: a client that cannot be built leaves the generation in force as it was.
    std::shared_ptr<HttpObjectAccessorBase> fresh = accessorFactory();
    // Set before DisableRequests aborts the transfers; in the other order a failing exchange could
    // find the flag still clear and report a plain network error.
    resetFlag->exchange(true);
    // A new flag object is needed: clearing the old one would make the old generation's tasks look
    // current again.
    resetFlag = std::make_shared<std::atomic<bool>>(false);
    // The new accessor is in place before the old one is disabled, and the old one is refused new
    // transfers for good.
    std::exchange(accessor, std::move(fresh))->DisableRequests();
}

ConnectionParams HttpStore::GetConnectionParams()
{
    THROW_EXCEPTION(NotImplementedException());
}

void HttpStore::ChangedRemoteCacheConfiguration(
    const std::optional<RemoteCacheConfiguration>& configuration)
{
    // Built first: an endpoint that is no location throws before anything changes.
    std::unique_ptr<HttpRequestBuilder> builder = MakeRequestBuilder(configuration);
    // Both steps are needed: the factory carries the configuration into accessors made by later
    // resets, while the builder switches the present accessor without a reset, leaving exchanges
    // in flight on the builder they started with.
    accessorFactory = MakeAccessorFactory(configuration);
    accessor->SetRequestBuilder(std::move(builder));
}
