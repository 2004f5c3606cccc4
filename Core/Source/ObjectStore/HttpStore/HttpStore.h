#pragma once

// The store that reads objects addressed by a URL (presigned URLs of external data stores, the
// web addresses of HTTP link files): an actor whose every request runs as one exchange of an
// HTTP object accessor on a request pool of its own, so that the actor's fiber suspends while the
// exchange runs and the actor serves other calls meanwhile. With a remote cache configuration its
// ranged reads go through the cache proxy; HEADs and size probes always go to the URL's host.
//
// The whole service follows the setting "FileSystem.ExternalFilesEnabled" (observed through the
// configuration manager from the start on): only while it is 1 are requests served; otherwise
// every operation fails with ObjectStoreOperationCancelledException and no pool is made.
//
// Connection generations: each request keeps the accessor and the reset flag in force when it
// started. ResetConnections sets the old flag, so that the old generation's requests end with
// ObjectStoreConnectionResetException, and starts a new one. A resize of the pool fails the
// registered requests with ObjectStoreConnectionResetException too (the scheduler repeats them at
// once); a running one is answered only after its exchange has let go of the caller's buffer.
// URLs appear in log lines, events and exception texts only up to their first "?": a presigned
// URL's query holds its signature.

#include "Actors/CallableActor.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "ConfigManager/ConfigObserver.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/HttpStore/Helpers/AwsThreadPool.h"
#include "ObjectStore/HttpStore/HttpClientSettings.h"
#include "ObjectStore/HttpStore/HttpObject.h"
#include "ObjectStore/HttpStore/HttpObjectAccessor.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class HttpStore : public CallableActor<HttpObjectStore, ObjectStoreConfig, RemoteCacheControl,
                                       Config::ConfigObserver>
{
public:
    // The outcome of one pool task: a ranged read, a HEAD or a size probe.
    using TaskResult = std::variant<HttpObject, HeadObjectResult, HttpFileSizeResult>;
    using RequestPool = AwsThreadPool<TaskResult>;
    using ResetFlag = std::shared_ptr<std::atomic<bool>>;

    // The settings section the store observes and the setting it follows there.
    static constexpr const char* SettingsSection = "FileSystem";
    static constexpr const char* ExternalFilesEnabledName = "ExternalFilesEnabled";

    // Builds the first accessor (and its HTTP client); contacts nothing. Throws
    // InvalidArgumentException for a remote cache endpoint that is no location.
    HttpStore(const ObjectStoreConcurrency& concurrency, const TcpProxyConfig& proxy,
              const std::optional<RemoteCacheConfiguration>& remoteCache, bool verifyTls,
              const ActorRef& configManager, std::vector<TrustAnchorSource> trustAnchors = {});

    // HttpObjectStore. GetObject reads the buffer's length from `offset` into the buffer and
    // returns the bytes read; with a checksum, the answer's entity tag must equal it exactly
    // (HttpStoreInvalidChecksumException otherwise; the buffer's bytes are then not to be used).
    // A `cacheHit` pointer in the options is set to whether the cache proxy reported a hit.
    MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    HeadObjectResult HeadObject(const std::string& url) override;
    // Never fails for the server's or the network's sake: the result's status says why there is
    // no size.
    HttpFileSizeResult FetchHttpFileSize(const std::string& url) override;

    // ObjectStoreConfig. Reconfigure takes only the proxy of the parameters (none without a
    // "proxy" entry); a parameter set it cannot read throws and changes nothing. Requests in
    // flight finish on the client they started with.
    void Reconfigure(const ConnectionParams& params) override;
    // A new first count resizes a pool that exists (see above); without a pool it only takes
    // effect when the pool is made. The second count is not used.
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    void ResetConnections() override;
    // Not served: NotImplementedException.
    ConnectionParams GetConnectionParams() override;

    // RemoteCacheControl: ranged reads started afterwards go through the new configuration's
    // proxy, or directly without one.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;

    // Config::ConfigObserver: the first "ExternalFilesEnabled" of the list, whatever its section,
    // sets the switch; a list without one leaves it as it was.
    void OnConfigChanged(const Config::SettingList& settings) override;

    // Registers as the observer of "FileSystem" and applies that section's settings.
    void OnStart() override;
    // Waits for the requests that are running and fails the queued ones ("Dropped."), then
    // stops as actors do.
    void StopChildren() override;

    // Throws ObjectStoreConnectionResetException when the flag exists and is set.
    static void ValidateRequestIsResetted(const ResetFlag& flag);
    // Nothing to check without an expected checksum; throws HttpStoreInvalidChecksumException
    // when the entity tag is missing or differs (bytes and letter case count).
    static void VerifyChecksum(const std::optional<std::string>& expected,
                               const std::optional<std::string>& actual);

protected:
    using AccessorFactory = std::function<std::shared_ptr<HttpObjectAccessorBase>()>;

    // Throws ObjectStoreOperationCancelledException unless the switch is 1, then makes the pool
    // when there is none.
    void AdmitRequest();
    std::shared_ptr<RequestPool::Task>
    FetchRangeAsync(const std::string& url, BasicMutableBuffer* buffer, std::uint64_t offset);
    std::shared_ptr<RequestPool::Task> FetchHeadAsync(const std::string& url);
    std::shared_ptr<RequestPool::Task> FetchHttpFileSizeAsync(const std::string& url);
    // A factory of accessors whose ranged reads follow `configuration`, built from the settings
    // in force when it is called.
    AccessorFactory
    MakeAccessorFactory(const std::optional<RemoteCacheConfiguration>& configuration);

    HttpClientSettings settings;
    AccessorFactory accessorFactory;
    std::shared_ptr<HttpObjectAccessorBase> accessor;
    // Shut down at the stop but kept until the store goes: parked calls still await its tasks.
    std::unique_ptr<RequestPool> threadPool;
    ActorRef configManager;
    ObjectStoreConcurrency concurrency;
    EventTracer* tracer;
    // 0 unset, 1 enabled, 2 disabled after having been enabled.
    std::uint8_t externalFilesEnabled = 0;
    ResetFlag resetFlag;
};
