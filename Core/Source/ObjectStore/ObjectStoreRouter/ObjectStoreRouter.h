#pragma once

// The object store that the scheduler of a filespace talks to, so that the filespace can read its
// objects through the shared remote cache proxy. It owns four store actors, created at its start
// as root actors named after its own name N:
//   N".Direct"         object store built without a remote cache configuration
//   N".Cache"          object store built with the configuration (reads through the proxy)
//   "Http"N".Direct"   URL store without the configuration
//   "Http"N".Cache"    URL store with the configuration
// Reads go to a cache store while the policy prefers the cache and the cache store is healthy,
// and a cache read that fails with an ObjectStoreException is repeated on the direct store;
// every other operation goes to the direct stores. A health check probes the stores
// (BucketExists) in a loop that re-arms itself `healthCheckInterval` milliseconds after each
// check ends. The router has no retries and no time limits of its own.
//
// One resumable actor: its operations interleave only where they wait for a store, so its
// states, policy and counters need no lock.

#include "Actors/ActorEvent.h"
#include "Actors/CallableActor.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/ObjectStoreRouter/HealthBase.h"
#include "ObjectStore/ObjectStoreRouter/RoutingPolicy.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"
#include "ObjectStore/RemoteCache/RouterStats.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ObjectStoreRouter : public CallableActor<ObjectStore, HttpObjectStore, ObjectStoreConfig,
                                               HealthBase, RemoteCacheControl, RouterStatsProvider>
{
public:
    // Builds a new store actor; with a configuration the store reads through the proxy.
    using StoreFactory =
        std::function<std::unique_ptr<Actor>(const std::optional<RemoteCacheConfiguration>&)>;

    enum class StoreType
    {
        Direct,
        Cache,
    };

    // Time limit of each store's stop, in seconds.
    static constexpr std::uint64_t StoreStopTimeoutSeconds = 300;

    // Keeps the arguments; nothing else happens until start. The policy is PreferCache when a
    // configuration is given, else DirectOnly.
    ObjectStoreRouter(StoreFactory objectStoreFactory, StoreFactory httpStoreFactory,
                      const std::optional<RemoteCacheConfiguration>& remoteCache,
                      const std::string& bucketName, const std::string& objectPrefix,
                      std::uint64_t healthCheckInterval);
    ~ObjectStoreRouter() override;

    // ObjectStore. All but GetObject go to the direct store whatever the health states.
    Type GetType() override;
    std::string ConstructBucketName(const std::string& prefix,
                                    const std::string& filespaceId) override;
    bool BucketExists(const std::string& bucket, const std::string& objectPrefix) override;
    void CreateBucket(const std::string& bucket, const std::string& objectPrefix) override;
    void EmptyBucket(const std::string& bucket) override;
    void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) override;
    // Waits for the first health check, then reads from the store that SelectStoreForGet picks
    // (see the class comment for the fallback). Throws ObjectStoreInaccessibleException when no
    // store is selectable: the cache is not, and `cacheOnly` is set or the direct store is not
    // established.
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override;
    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override;
    void DeleteObject(const std::string& bucket, const std::string& key) override;
    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override;

    // ObjectStoreConfig. Reconfigure, ChangeConcurrency and ResetConnections go to all four
    // stores, whatever the policy (a cache store left out would keep stale credentials and
    // proxies); every call is sent before any answer is awaited, and failures are not reported.
    // GetConnectionParams is the direct store's.
    void Reconfigure(const ConnectionParams& params) override;
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    void ResetConnections() override;
    ConnectionParams GetConnectionParams() override;

    // HttpObjectStore. GetObject is routed like a read by key, but the direct store's state does
    // not count; HeadObject and FetchHttpFileSize go to the HTTP direct store.
    MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    HeadObjectResult HeadObject(const std::string& url) override;
    HttpFileSizeResult FetchHttpFileSize(const std::string& url) override;

    // HealthBase: probes the direct store (and the cache store under PreferCache), then re-arms
    // itself. Under DirectOnly a failed probe fails the call, after the state was updated.
    void CheckHealth() override;

    // RemoteCacheControl: tells the cache store, then the HTTP cache store; a failure of either
    // ends the call with it and keeps the policy. Then the policy follows the configuration's
    // presence. The health states stay as they are.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;

    // RouterStatsProvider: a copy of the counters.
    RouterStats GetRouterStats() const override;

    RoutingPolicy GetPolicy() const { return policy; }
    ObjectStoreConnectionState GetDirectState() const { return directState; }
    ObjectStoreConnectionState GetCacheState() const { return cacheState; }

protected:
    // Creates the four stores and sends the first health check.
    void OnStart() override;
    // Logs the counters at debug level, stops the four stores in order, then stops as actors do.
    void StopChildren() override;

private:
    // The store kind that serves a read now; throws ObjectStoreInaccessibleException when none.
    StoreType SelectStoreForGet(const GetObjectOptions& options, bool useDirectState);

    // The read algorithm shared by both kinds of read: `read` performs the read on a store.
    MemRange RouteGet(GetObjectOptions options, bool useDirectState, RoutedGetStats& stats,
                      const char* fallbackWarning,
                      const std::function<MemRange(const ActorRef&, GetObjectOptions)>& read,
                      const ActorRef& cacheStore, const ActorRef& directStore);

    // Sends BucketExists to the store; the reply updates `state` (logging a change once).
    FutureRef<bool> CheckStoreHealth(const ActorRef& store, const char* storeName,
                                     ObjectStoreConnectionState& state);
    void SetState(ObjectStoreConnectionState& state, ObjectStoreConnectionState next,
                  const char* storeName);
    void ScheduleNextCheck();

    // Sends the call to all four stores, then waits for every answer, ignoring failures.
    template <typename Method, typename... Args>
    void Broadcast(Method method, const Args&... args);

    bool IsStarted() const;

    StoreFactory objectStoreFactory;
    StoreFactory httpStoreFactory;
    std::optional<RemoteCacheConfiguration> remoteCache;
    ActorRef directStore;
    ActorRef cacheStore;
    ActorRef httpDirectStore;
    ActorRef httpCacheStore;
    ObjectStoreConnectionState directState = ObjectStoreConnectionState::NotChecked;
    ObjectStoreConnectionState cacheState = ObjectStoreConnectionState::NotChecked;
    RoutingPolicy policy;
    std::uint64_t healthCheckInterval;
    RouterStats stats;
    std::string bucketName;
    std::string objectPrefix;
    ActorEvent firstCheckDone;
};
