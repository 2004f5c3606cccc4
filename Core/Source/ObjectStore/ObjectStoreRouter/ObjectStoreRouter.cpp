/*
 * Routes each object read to a cache store or a direct store and hands the other store operations
 * on. OnStart creates the stores and sends the first health check; reads wait for that check, then
 * RouteGet picks a store from the policy and the health states. Those states are written both by
 * the probes of CheckHealth and by the outcome of reads, so a failed cache read steers later reads
 * to the direct stores until the cache is seen to answer again. CheckHealth arms its own
 * successor, and the loop ends once the host is no longer running.
 */
#include "ObjectStore/ObjectStoreRouter/ObjectStoreRouter.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <exception>
#include <vector>

namespace ObjectStoreRouterLocal {

// The short form of a failure's report: its message and additional arguments, no throw site.
std::string BriefReport(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null instead of throwing when the error is not a
    // wrapped one, and it can cross from std::exception to a class that is not derived from it.
    // Other exceptions fall through to what().
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetBriefReport();
    }
    return error.what();
}

} // namespace ObjectStoreRouterLocal

const char* RoutingPolicyToString(RoutingPolicy policy) noexcept
{
    return policy == RoutingPolicy::PreferCache ? "PreferCache" : "DirectOnly";
}

// In the initialisers a bare name means the parameter, not the member it shadows, so the policy is
// derived from the configuration passed in. The factory parameters are moved from and must not be
// used in the body.
ObjectStoreRouter::ObjectStoreRouter(StoreFactory objectStoreFactory, StoreFactory httpStoreFactory,
                                     const std::optional<RemoteCacheConfiguration>& remoteCache,
                                     const std::string& bucketName, const std::string& objectPrefix,
                                     std::uint64_t healthCheckInterval)
    : objectStoreFactory(std::move(objectStoreFactory))
    , httpStoreFactory(std::move(httpStoreFactory))
    , remoteCache(remoteCache)
    , policy(remoteCache ? RoutingPolicy::PreferCache : RoutingPolicy::DirectOnly)
    , healthCheckInterval(healthCheckInterval)
    , bucketName(bucketName)
    , objectPrefix(objectPrefix)
    , firstCheckDone(ActorEvent::ForContext(this))
{}

ObjectStoreRouter::~ObjectStoreRouter() = default;

// Start and stop ---------------------------------------------------------------------------------

void ObjectStoreRouter::OnStart()
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Started with policy: ", RoutingPolicyToString(policy));
    }
    const std::string name = GetSelf().lock()->GetName();
    ActorSystem* system = GetHost()->GetActorSystem();
    Dispatcher* dispatcher = system->GetDefaultDispatcher();
    // One factory builds both stores of a kind. The configuration alone makes the difference, so
    // passing std::nullopt is what makes a store direct.
    const auto create = [&](const std::string& storeName, const StoreFactory& factory,
                            const std::optional<RemoteCacheConfiguration>& configuration) {
        return system->CreateActorOf(dispatcher, storeName,
                                     [&factory, &configuration] { return factory(configuration); });
    };
    try
    {
        directStore = create(name + ".Direct", objectStoreFactory, std::nullopt);
        cacheStore = create(name + ".Cache", objectStoreFactory, remoteCache);
        httpDirectStore = create("Http" + name + ".Direct", httpStoreFactory, std::nullopt);
        httpCacheStore = create("Http" + name + ".Cache", httpStoreFactory, remoteCache);
    }
    catch (...)
    {
        // The stores made so far are root actors: nobody else would ever stop them.
        for (ActorRef* store : {&httpCacheStore, &httpDirectStore, &cacheStore, &directStore})
        {
            system->StopActor(*store, StoreStopTimeoutSeconds);
            store->reset();
        }
        throw;
    }

    // This call starts the health loop; every later check is armed by the check before it. It also
    // releases the reads, which wait in RouteGet until firstCheckDone is set.
    auto firstCheck =
        CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(), &HealthBase::CheckHealth);
    // Set whether the check succeeded or failed: reads wait for the first states, not for a
    // healthy store.
    firstCheck->SetThen([this](FutureMessage*) { firstCheckDone.Set(); });
}

void ObjectStoreRouter::StopChildren()
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Stopping. Stats - Direct GETs: ", stats.objectStore.directGets,
                ", Cache GETs: ", stats.objectStore.cacheGets,
                ", Cache GET fallbacks: ", stats.objectStore.cacheGetFallbacks);
        log.Log(LogLevel::Debug, "Stopping. HTTP Stats - Direct GETs: ", stats.httpStore.directGets,
                ", Cache GETs: ", stats.httpStore.cacheGets,
                ", Cache GET fallbacks: ", stats.httpStore.cacheGetFallbacks);
    }
    // The stores are root actors, so they are stopped here by name of their references and before
    // the base class does its own stopping. The time limit applies to each stop separately: four
    // limits of 300 seconds add up to 1200.
    if (ActorSystem* system = GetHost() != nullptr ? GetHost()->GetActorSystem() : nullptr)
    {
        for (const ActorRef* store : {&directStore, &cacheStore, &httpDirectStore, &httpCacheStore})
        {
            system->StopActor(*store, StoreStopTimeoutSeconds);
        }
    }
    CallableActor::StopChildren();
}

// The host pointer is tested first because an actor without a host has no state to ask for.
// CheckHealth and ScheduleNextCheck both rely on this to end the loop.
bool ObjectStoreRouter::IsStarted() const
{
    return GetHost() != nullptr && GetHost()->GetState() == ActorState::Running;
}

// Operations handed to the direct stores ---------------------------------------------------------

ObjectStore::Type ObjectStoreRouter::GetType()
{
    // As in the other forwarding methods, only this call is suspended while the store works. The
    // router can take up other operations meanwhile, and a failure of the store reaches the caller
    // as an exception.
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::GetType);
}

std::string ObjectStoreRouter::ConstructBucketName(const std::string& prefix,
                                                   const std::string& filespaceId)
{
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::ConstructBucketName, prefix,
                     filespaceId);
}

bool ObjectStoreRouter::BucketExists(const std::string& bucket, const std::string& prefix)
{
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::BucketExists, bucket, prefix);
}

void ObjectStoreRouter::CreateBucket(const std::string& bucket, const std::string& prefix)
{
    AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::CreateBucket, bucket, prefix);
}

void ObjectStoreRouter::EmptyBucket(const std::string& bucket)
{
    AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::EmptyBucket, bucket);
}

void ObjectStoreRouter::DeleteBucket(const std::string& bucket, const std::string& prefix)
{
    AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::DeleteBucket, bucket, prefix);
}

void ObjectStoreRouter::PutObject(const std::string& bucket, const std::string& key, MemRange data,
                                  ObjectStoreRetryStrategy retry)
{
    // Writes bypass the cache store even when it is healthy. The retry strategy is passed through
    // for the store to apply.
    AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::PutObject, bucket, key, data, retry);
}

ObjectInfo ObjectStoreRouter::HeadObject(const std::string& bucket, const std::string& key)
{
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::HeadObject, bucket, key);
}

void ObjectStoreRouter::DeleteObject(const std::string& bucket, const std::string& key)
{
    AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::DeleteObject, bucket, key);
}

std::vector<ObjectInfo> ObjectStoreRouter::ListObjects(const std::string& bucket,
                                                       const std::string& prefix,
                                                       ListObjectsContext* context)
{
    // The context pointer is handed on as it is, so it must stay valid until the wait is over.
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStore::ListObjects, bucket, prefix,
                     context);
}

HeadObjectResult ObjectStoreRouter::HeadObject(const std::string& url)
{
    // Both store interfaces have a HeadObject. The class named in the member pointer decides which
    // one is called, and it has to match the kind of store that receives the call.
    return AwaitCall(GetCurrentPriority(), httpDirectStore, &HttpObjectStore::HeadObject, url);
}

HttpFileSizeResult ObjectStoreRouter::FetchHttpFileSize(const std::string& url)
{
    return AwaitCall(GetCurrentPriority(), httpDirectStore, &HttpObjectStore::FetchHttpFileSize,
                     url);
}

ConnectionParams ObjectStoreRouter::GetConnectionParams()
{
    // Broadcast ignores refusals, so after a partly failed Reconfigure these parameters describe
    // the direct store and need not match those of the other three.
    return AwaitCall(GetCurrentPriority(), directStore, &ObjectStoreConfig::GetConnectionParams);
}

// Broadcast --------------------------------------------------------------------------------------

template <typename Method, typename... Args>
void ObjectStoreRouter::Broadcast(Method method, const Args&... args)
{
    // The answers are kept so that all the calls are under way before the first wait; the stores
    // can then work side by side. This template is defined in the .cpp file, so its callers have
    // to be in this file too.
    std::vector<FutureRef<void>> answers;
    for (const ActorRef* store : {&directStore, &cacheStore, &httpDirectStore, &httpCacheStore})
    {
        answers.push_back(CallMethodAsync(*this, GetCurrentPriority(), *store, method, args...));
    }
    for (const FutureRef<void>& answer : answers)
    {
        // The try block is inside the loop so that one failure does not end the waiting for the
        // remaining answers.
        try
        {
            Await(answer);
        }
        catch (...)
        {
            // A store that refused keeps its former settings; the others have theirs.
        }
    }
}

void ObjectStoreRouter::Reconfigure(const ConnectionParams& params)
{
    Broadcast(&ObjectStoreConfig::Reconfigure, params);
}

void ObjectStoreRouter::ChangeConcurrency(const ObjectStoreConcurrency& concurrency)
{
    Broadcast(&ObjectStoreConfig::ChangeConcurrency, concurrency);
}

void ObjectStoreRouter::ResetConnections()
{
    Broadcast(&ObjectStoreConfig::ResetConnections);
}

// Remote cache configuration ---------------------------------------------------------------------

void ObjectStoreRouter::ChangedRemoteCacheConfiguration(
    const std::optional<RemoteCacheConfiguration>& configuration)
{
    // The policy changes only after both waits. Reads that interleave with them are still routed
    // by the old policy.
    AwaitCall(GetCurrentPriority(), cacheStore,
              &RemoteCacheControl::ChangedRemoteCacheConfiguration, configuration);
    AwaitCall(GetCurrentPriority(), httpCacheStore,
              &RemoteCacheControl::ChangedRemoteCacheConfiguration, configuration);
    const RoutingPolicy next =
        configuration ? RoutingPolicy::PreferCache : RoutingPolicy::DirectOnly;
    // Replacing one configuration with another gives PreferCache before and after, so nothing is
    // logged although both cache stores were told. Going from a configuration to none gives
    // DirectOnly and continues below.
    if (next == policy)
    {
        return;
    }
    policy = next;
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Changed policy to: ", RoutingPolicyToString(policy));
    }
}

RouterStats ObjectStoreRouter::GetRouterStats() const
{
    return stats;
}

// Health check -----------------------------------------------------------------------------------

void ObjectStoreRouter::CheckHealth()
{
    // This return comes before the scoped action exists, so a check that finds the router not
    // running arms no successor and the loop ends.
    if (!IsStarted())
    {
        return;
    }
    // The next check is timed from the end of this one, however it ends.
    const ScopedAction rearm([this] { ScheduleNextCheck(); });
    if (policy == RoutingPolicy::DirectOnly)
    {
        // A failed probe throws from here. The scoped action still runs during unwinding, so the
        // loop goes on even though this call fails.
        Await(CheckStoreHealth(directStore, "Direct", directState));
        return;
    }
    // Both probes are sent before either is awaited, so the check takes about as long as the
    // slower one. Both must be awaited: the end of the first check releases the reads, which then
    // depend on both states.
    const FutureRef<bool> direct = CheckStoreHealth(directStore, "Direct", directState);
    const FutureRef<bool> cache = CheckStoreHealth(cacheStore, "Cache", cacheState);
    for (const FutureRef<bool>& probe : {direct, cache})
    {
        try
        {
            Await(probe);
        }
        catch (...)
        {
            // The state took the failure; under PreferCache a failed probe fails nothing else.
        }
    }
}

FutureRef<bool> ObjectStoreRouter::CheckStoreHealth(const ActorRef& store, const char* storeName,
                                                    ObjectStoreConnectionState& state)
{
    // Only the two object stores are probed. The callback keeps references to `state` and
    // `storeName` beyond this call, so callers must pass a member of the router and a string
    // literal.
    FutureRef<bool> probe = CallMethodAsync(*this, GetCurrentPriority(), store,
                                            &ObjectStore::BucketExists, bucketName, objectPrefix);
    // Runs on this actor when the reply arrives, before the waiting check resumes. Only whether
    // the probe failed counts: a missing bucket still means the store answers.
    probe->SetThen([this, &state, storeName](FutureMessage* done) {
        SetState(state,
                 done->HasException() ? ObjectStoreConnectionState::Lost
                                      : ObjectStoreConnectionState::Established,
                 storeName);
    });
    return probe;
}

void ObjectStoreRouter::SetState(ObjectStoreConnectionState& state, ObjectStoreConnectionState next,
                                 const char* storeName)
{
    // Returning on an unchanged state keeps a lasting outage from being logged at every check.
    // Probe results Lost, Lost, Established after NotChecked give one warning and one notice.
    // RouteGet writes the states directly, so changes made by reads are not logged here.
    if (state == next)
    {
        return;
    }
    const Logger& log = GetLogger();
    if (next == ObjectStoreConnectionState::Lost && log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, storeName, " connection lost");
    }
    else if (next == ObjectStoreConnectionState::Established && log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, storeName, " connection established");
    }
    state = next;
}

void ObjectStoreRouter::ScheduleNextCheck()
{
    // The router may have begun to stop while CheckHealth waited for its probes, so the state is
    // tested again.
    if (!IsStarted())
    {
        return;
    }
    try
    {
        // The delay counts from the end of a check: with an interval of 30000, a check that starts
        // at 0 and takes 2000 ms is followed by one at about 32000. Checks therefore never overlap
        // through this loop. Since this runs as CheckHealth is left, possibly by an exception,
        // nothing may escape from it.
        const ActorRef self = GetSelf().lock();
        SendDelayed(static_cast<std::int64_t>(healthCheckInterval), self,
                    MakeCallQuery(GetCurrentPriority(), self, &HealthBase::CheckHealth));
    }
    catch (...)
    {
        // The system is going away: there is no loop left to keep.
    }
}

// Reads ------------------------------------------------------------------------------------------

ObjectStoreRouter::StoreType ObjectStoreRouter::SelectStoreForGet(const GetObjectOptions& options,
                                                                  bool useDirectState)
{
    // The one cacheState serves reads by key and by URL alike, so a failed URL read through the
    // cache also turns reads by key away from it.
    if (policy == RoutingPolicy::PreferCache &&
        cacheState == ObjectStoreConnectionState::Established)
    {
        return StoreType::Cache;
    }
    // Reached when the cache cannot be used. With the direct store Lost, a read by key throws,
    // while a read by URL passes useDirectState as false and still goes direct. A cacheOnly read
    // throws in either case, and so does every cacheOnly read under DirectOnly.
    if (options.cacheOnly ||
        (useDirectState && directState != ObjectStoreConnectionState::Established))
    {
        THROW_EXCEPTION(ObjectStoreInaccessibleException());
    }
    return StoreType::Direct;
}

MemRange
ObjectStoreRouter::RouteGet(GetObjectOptions options, bool useDirectState, RoutedGetStats& counters,
                            const char* fallbackWarning,
                            const std::function<MemRange(const ActorRef&, GetObjectOptions)>& read,
                            const ActorRef& cache, const ActorRef& direct)
{
    // Without this wait a read by key sent right after the start would find both states at
    // NotChecked, which does not count as Established, and would throw.
    firstCheckDone.Await();
    // The stores write through these pointers; a caller that passed none still gets its read
    // counted as a hit or a miss.
    bool cacheHit = false;
    bool servedByCache = false;
    // `options` is this call's own copy, so replacing its null pointers does not touch the
    // caller's. The locals outlive both possible reads because each is awaited before this method
    // returns.
    if (options.cacheHit == nullptr)
    {
        options.cacheHit = &cacheHit;
    }
    if (options.servedByCache == nullptr)
    {
        options.servedByCache = &servedByCache;
    }
    if (SelectStoreForGet(options, useDirectState) == StoreType::Cache)
    {
        // Carries the report out of the handler, where the exception itself is no longer
        // available.
        std::string failure;
        try
        {
            const MemRange range = read(cache, options);
            cacheState = ObjectStoreConnectionState::Established;
            // Each successful cache read counts as one hit or one miss, so hits plus misses equal
            // cacheGets. For a hit of 100 bytes, a miss of 50 and a failed cache read whose direct
            // repeat returns 70, cacheGets is 2 with 150 bytes, cacheGetFallbacks is 1 and
            // directGets is 1 with 70 bytes.
            ++counters.cacheGets;
            counters.cacheGetTotalBytes += range.GetSize();
            ++(*options.cacheHit ? counters.cacheHits : counters.cacheMisses);
            *options.servedByCache = true;
            return range;
        }
        catch (const ObjectStoreException& error)
        {
            // The same test as in SelectStoreForGet, made again because directState may have
            // changed while the cache read was awaited. When it rethrows, cacheState and the
            // counters stay as they were. Exceptions of other types are not caught and never fall
            // back.
            if (options.cacheOnly ||
                (useDirectState && directState != ObjectStoreConnectionState::Established))
            {
                throw;
            }
            failure = ObjectStoreRouterLocal::BriefReport(error);
        }
        // Outside the handler: the direct read below awaits.
        ++counters.cacheGetFallbacks;
        const Logger& log = GetLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, fallbackWarning, failure);
        }
        // Later reads skip the cache from here on instead of each failing first. The next
        // successful probe of the cache store brings it back.
        cacheState = ObjectStoreConnectionState::Lost;
    }
    // Serves both the direct route and the fallback. If it throws, the failure goes to the caller,
    // directGets is not raised and directState is left to the next probe; a fallback has already
    // been counted by then.
    const MemRange range = read(direct, options);
    ++counters.directGets;
    counters.directGetTotalBytes += range.GetSize();
    *options.servedByCache = false;
    if (useDirectState)
    {
        directState = ObjectStoreConnectionState::Established;
    }
    return range;
}

MemRange ObjectStoreRouter::GetObject(const std::string& bucket, const std::string& key,
                                      BasicMutableBuffer* buffer, std::uint64_t offset,
                                      GetObjectOptions options)
{
    return RouteGet(
        options, true, stats.objectStore, "Cache GetObject failed, falling back to direct: ",
        [&](const ActorRef& store, GetObjectOptions routed) {
            // Must pass `routed`, not the outer `options`: RouteGet has filled in its pointers and
            // reads the hit flag back through them. The lambda can run twice, with the same buffer
            // and offset each time.
            return AwaitCall(GetCurrentPriority(), store, &ObjectStore::GetObject, bucket, key,
                             buffer, offset, routed);
        },
        cacheStore, directStore);
}

MemRange ObjectStoreRouter::GetObject(const std::string& url,
                                      const std::optional<std::string>& checksum,
                                      BasicMutableBuffer* buffer, std::uint64_t offset,
                                      GetObjectOptions options)
{
    // Passing false keeps directState out of both the choice and the update, since that state
    // comes from probing the object store and not the HTTP direct store.
    return RouteGet(
        options, false, stats.httpStore, "Cache HTTP GetObject failed, falling back to direct: ",
        [&](const ActorRef& store, GetObjectOptions routed) {
            return AwaitCall(GetCurrentPriority(), store, &HttpObjectStore::GetObject, url,
                             checksum, buffer, offset, routed);
        },
        httpCacheStore, httpDirectStore);
}
