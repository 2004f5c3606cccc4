#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/EventHandlers.h"
#include "Actors/Throttler.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Time/TimeProvider.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"
#include "ObjectStore/ObjectStoreScheduler/CongestionControl.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRecords.h"
#include "ObjectStore/ObjectStoreScheduler/OperationObserver.h"
#include "ObjectStore/ObjectStoreScheduler/OperationOutcome.h"
#include "ObjectStore/ObjectStoreScheduler/OperationStats.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "ObjectStore/ObjectStoreScheduler/TimeoutRetryStrategy.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"
#include "ObjectStore/RemoteCache/RouterStats.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CoalescingLogger;
class EventTracer;
class ProxyObserver;
class ProxyResolverBase;
class ThresholdLogger;

// The actor "ObjectScheduler" of a filespace, between the log store and the object store. It
// serves the object-store interfaces itself, so that the layers above use it as they would use
// the store, and forwards every call to the store below after scheduling it:
// - per request kind (GET downloads, PUT uploads) a congestion window that grows on successes
//   and halves on failures, and a throttler that bounds the requests in flight by that window
//   and the bytes per second by the kind's rate limit;
// - failed requests retried within a time budget; statistics and latency alerts per kind;
// - one judgement of whether the store can be reached, kept by the outcomes of operations and
//   by a probe of a quiet store, with handlers told of its changes and of the windows;
// - the settings of section "ObjectScheduler", applied at once while running.
//
// Everything runs on the actor's own thread, one message at a time; an awaited call suspends
// only the operation that made it, so members may change across every await.
class ObjectStoreScheduler
    : public CallableActor<ObjectStore, ObjectStoreConfig, HttpObjectStore,
                           ObjectStoreSchedulerBase, RemoteCacheControl, StoreSchedulerEventSource,
                           RouterStatsProvider, Config::Configurable>
{
public:
    static constexpr const char* ActorName = "ObjectScheduler";
    static constexpr const char* SettingsSection = "ObjectScheduler";

    // The connection state: unknown until the first report.
    enum ConnectionState : int
    {
        Unknown = 0,
        Established = 1,
        Lost = 2,
    };

    // `objectStore`: the store below; `configManager`: the configuration manager that hands out
    // the settings of "ObjectScheduler" at start and their changes later; `proxyResolver` may be
    // empty (no proxy steps then); `pingInterval`: milliseconds between probes of a quiet store;
    // `aimdEnabled`: congestion windows that move (true) or stay at their maxima (false).
    // `clock` is the steady time of every measurement and timeout (the process's steady clock
    // when null; tests pass their virtual clock). Builds members only: the throttlers exist from
    // the start on.
    ObjectStoreScheduler(std::string bucketName, std::string objectPrefix, ActorRef objectStore,
                         ActorRef configManager, std::unique_ptr<ProxyResolverBase> proxyResolver,
                         std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy,
                         std::uint64_t pingInterval, bool aimdEnabled,
                         std::shared_ptr<TimeProvider> clock = nullptr);
    ~ObjectStoreScheduler() override;

    // ObjectStore. GetType and ConstructBucketName are handed to the store as they are. The
    // bucket and object operations run through the pipeline: refused while the store is lost
    // (ObjectStoreInaccessibleException "Object store is not accessible."), retried within the
    // budget, GetObject and PutObject through their kind's throttler. ListObjects goes straight
    // to the store with the caller's context, retried, and counts the entries it returns.
    Type GetType() override;
    std::string ConstructBucketName(const std::string& prefix,
                                    const std::string& filespaceId) override;
    bool BucketExists(const std::string& bucket, const std::string& objectPrefix) override;
    void CreateBucket(const std::string& bucket, const std::string& objectPrefix) override;
    void EmptyBucket(const std::string& bucket) override;
    void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) override;
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override;
    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override;
    void DeleteObject(const std::string& bucket, const std::string& key) override;
    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override;

    // ObjectStoreConfig. Reconfigure starts a new configuration generation, hands the
    // parameters to the store, probes it and logs what changed; the credentials, given as
    // "accessKeyId" and "secretKey" or as "serverAccessKeyId" and "serverSecretKey" (the last
    // pair wins, as the store reads them), are logged as "serverAccessKeyId" masked and
    // "serverSecretKey" always "xxx". ChangeConcurrency sets both maxima, hands the record
    // to the store and probes it. GetConnectionParams is the store's.
    void Reconfigure(const ConnectionParams& params) override;
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    // Also ObjectStoreSchedulerBase's: logs the network change and has the store drop its
    // connections.
    void ResetConnections() override;
    ConnectionParams GetConnectionParams() override;

    // HttpObjectStore: reads by URL, sharing the GET throttler (window and queues) with the
    // object downloads. Served while the store is lost, refused only while disconnected
    // (ObjectStoreInaccessibleException). The store below receives the whole URL; traces and
    // log lines carry it only up to its first "?", so a presigned URL's signature stays out of
    // them. GetObject retries as its options say, is counted in the GET statistics and moves the
    // GET window; HeadObject and FetchHttpFileSize retry always, cost no bytes and are counted
    // nowhere.
    MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    HeadObjectResult HeadObject(const std::string& url) override;
    HttpFileSizeResult FetchHttpFileSize(const std::string& url) override;

    // StoreSchedulerEventSource.
    void AddConnectionHandler(ConnectionHandler handler) override;
    void RemoveConnectionHandler(ConnectionHandler handler) override;
    void AddGetWindowHandler(WindowHandler handler) override;
    void RemoveGetWindowHandler(WindowHandler handler) override;
    void AddPutWindowHandler(WindowHandler handler) override;
    void RemovePutWindowHandler(WindowHandler handler) override;

    // ObjectStoreSchedulerBase.
    ObjectStorePerformance GetPerformance() const override;
    ObjectStoreInfo GetInfo() override;
    // Apply the maximum (when given) and the strategy values (when both are given), then set
    // the throttler's limit to the window and tell the window handlers unless the store is lost.
    // Values are checked before anything changes: InvalidArgumentException for a maximum of 0
    // ("Max requests cannot be smaller than min requests."), an addend that is not finite and
    // above 0, a factor that is not finite and above 1, and strategy values while congestion
    // control is off ("Congestion control strategy is not AIMD").
    void SetGetLimiterConfig(ObjectStoreSchedulerConfig config) override;
    void SetPutLimiterConfig(ObjectStoreSchedulerConfig config) override;
    void SetMaxRetryTime(std::uint64_t milliseconds) override;
    void Connect() override;
    void Disconnect() override;
    void TryReconfigureProxySettings() override;
    void ScheduleProxyReconfiguration() override;
    void Ping() override;
    void CheckConnectionState() override;
    void ClockTick() override;

    // Config::Configurable: applies the known settings of the list in order (a changed
    // connection count through ChangeConcurrency once the list is done); reports the windows
    // and the rates as "MaxDownloadConns", "MaxUploadConns", "MaxDownloadRate" and
    // "MaxUploadRate"; reports no apply status.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // RemoteCacheControl and RouterStatsProvider: handed to the store.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;
    RouterStats GetRouterStats() const override;

protected:
    // Reads the settings, builds the windows and throttlers, connects the latency alerts and the
    // observers, schedules the first Ping and starts the proxy resolution. Throws
    // InvalidArgumentException "Cannot set 0 parallel connections to the object store." for a
    // connection count of 0 (no throttler is built then), and what the configuration manager
    // throws.
    void OnStart() override;
    // Fails the requests queued in the throttlers (ActorStoppedException), stops the proxy
    // observer, then stops as every actor does.
    void StopChildren() override;

    // The settings of "ObjectScheduler" from the configuration manager (registering for their
    // changes).
    Config::SettingList FetchSettings();
    void Initialize(const Config::SettingList& settings);

    // Congestion feedback of one GET or PUT outcome (every final outcome, and Failed for every
    // failed attempt that is retried): moves the window; when its integer value changed, logs
    // it, sets the throttler's limit and, unless the store is lost, tells the window handlers.
    void OnGetOutcome(OperationOutcome outcome);
    void OnPutOutcome(OperationOutcome outcome);

    // The connection state after an operation's outcome, reported with the configuration
    // generation that the operation started under.
    void SetConnectionState(OperationOutcome outcome, std::uint64_t generation);
    void InitialAsyncProxyResolution();
    // Holds an operation back while the store's first proxies are being found, so that no
    // request goes direct around a proxy the machine prescribes. REQUIRES: called on a task of
    // this actor.
    void AwaitFirstProxy();
    void ReleaseFirstProxyWaiters();

    // Throws ObjectStoreInaccessibleException while the store is lost.
    void CheckFilesystemState() const;
    // Throws ObjectStoreInaccessibleException while the scheduler is disconnected; a lost store
    // does not matter here.
    void CheckHttpStoreState() const;
    // Makes sure a ClockTick is on its way.
    void StartRateLimiter();

    // Runs one operation: `op` makes one attempt (any number of times while it is retried);
    // `onDone` hears the final outcome and Failed for every failed attempt that is retried. A
    // strategy other than None retries within the budget. Counts the operation in `stats` (may
    // be null), reports its end to the connection state (a success always; a failure only when
    // retried and its error counts for the connection) and rethrows every error unchanged.
    // `counter` numbers the runs in the retry lines (the name when null), so that operations
    // sharing a name can keep apart counts. REQUIRES: called on a task of this actor.
    template <typename Op, typename OnDone>
    auto AwaitExecute(const char* name, ObjectStoreRetryStrategy strategy, const Op& op,
                      OperationStats* stats, const OnDone& onDone, const char* counter = nullptr)
        -> decltype(op());

    // The priority at which the throttlers queue an operation's later attempts.
    static constexpr MessagePriority RetryPriority = 5;

    // The state of one operation in the pipeline, on its fiber's stack.
    struct OperationRun
    {
        std::uint64_t generation = 0;
        bool retrying = false;
        OperationStats* stats = nullptr;
        OperationOutcome outcome = OperationOutcome::Succeeded;
        bool countsForConnection = true;
        // The operation's onDone, called through `notify`.
        const void* onDone = nullptr;
        void (*notify)(const void* onDone, OperationOutcome outcome) = nullptr;
    };
    void BeginOperation(OperationRun& run);
    // Sets the outcome from the exception being handled. REQUIRES: called inside a handler.
    void ClassifyFailure(OperationRun& run) const;
    // Counts the outcome, reports to the connection state, then calls onDone. Never throws.
    void CompleteOperation(OperationRun& run);

    // One attempt through a throttler: queued at priority 0 for the first attempt, at
    // RetryPriority for later ones (`earlierAttempt`, set here), charged `cost` bytes; while it
    // waits in the queue, cancelling the call fails it with ObjectStoreOperationCancelledException.
    template <typename Method, typename... Args>
    auto AwaitThrottled(const std::shared_ptr<Throttler>& throttler, bool& earlierAttempt,
                        std::uint64_t cost, Method method, const Args&... args) ->
        typename MethodTraits<Method>::Result;
    // One attempt straight to the store, at the priority of the call being served.
    template <typename Method, typename... Args>
    auto AwaitDirect(Method method, const Args&... args) -> typename MethodTraits<Method>::Result;
    // AwaitExecute, then the error line of a failure ("Operation <name> raised: ..." through the
    // coalescing error log, with `logArgument`, or the unexpected-exception line).
    template <typename Op, typename OnDone>
    auto AwaitScheduled(const char* name, const std::string& logArgument,
                        ObjectStoreRetryStrategy strategy, const Op& op, OperationStats* stats,
                        const OnDone& onDone, const char* counter = nullptr) -> decltype(op());
    // REQUIRES: called inside a handler.
    void LogOperationFailure(const char* name, const std::string& argument) const;
    // Lets a cancellation of the current call fail the queued request of `future`, until the
    // returned action ends. Runs at once when the cancellation came earlier and is unhandled.
    ScopedAction InstallCancelHook(const std::shared_ptr<Throttler>& throttler,
                                   const std::shared_ptr<FutureMessage>& future);

    // The steady time of the scheduler's clock.
    std::chrono::steady_clock::time_point Now() const;

    // Sends one of its own operations to itself, not awaited, at the priority of the call being
    // served: at once, or after `delayMs` milliseconds.
    using SelfOperation = void (ObjectStoreSchedulerBase::*)();
    void SendToSelf(SelfOperation operation);
    void SendToSelfAfter(SelfOperation operation, std::uint64_t delayMs);

    ActorRef configManager;
    std::unique_ptr<CongestionControl> getCongestion;
    std::unique_ptr<CongestionControl> putCongestion;
    EventTracer* tracer = nullptr;
    std::string bucketName;
    std::string objectPrefix;
    ActorRef objectStore;
    std::uint64_t pingInterval;
    std::uint64_t clockTickInterval = 10;
    bool aimdEnabled;
    EventHandlers<bool> connectionHandlers;
    EventHandlers<std::uint32_t> getWindowHandlers;
    EventHandlers<std::uint32_t> putWindowHandlers;
    bool enabled = true;
    ConnectionState connectionState = Unknown;
    std::int64_t retryableOpsInFlight = 0;
    std::chrono::steady_clock::time_point lastConnectionReport{};
    OperationStats getStats;
    OperationStats putStats;
    OperationStats deleteStats;
    OperationStats listStats;
    std::uint64_t totalGetBytes = 0;
    std::uint64_t totalPutBytes = 0;
    std::uint64_t totalListEntries = 0;
    std::uint64_t configGeneration = 0;
    std::shared_ptr<TimeProvider> clock;
    std::shared_ptr<ThresholdLogger> getLatencyLogger;
    std::shared_ptr<ThresholdLogger> putLatencyLogger;
    std::shared_ptr<OperationObserver> getObserver;
    std::shared_ptr<OperationObserver> putObserver;
    std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy;
    TimeoutRetryStrategy retryStrategy;
    std::shared_ptr<Throttler> getThrottler;
    std::shared_ptr<Throttler> putThrottler;
    bool rateLimiterStarted = false;
    bool clockTickScheduled = false;
    std::unique_ptr<ProxyResolverBase> proxyResolver;
    std::shared_ptr<ProxyObserver> proxyObserver;
    bool proxyReconfigurationPending = false;
    // Set from the start while the endpoint has no proxies yet and their resolution is under way;
    // cleared once a switch has looked at the answer.
    bool awaitingFirstProxy = false;
    CompletionSignal firstProxyAnswered;
    std::chrono::steady_clock::time_point lastProxyResolution{};
    std::unique_ptr<CoalescingLogger> errorLogger;

private:
    // Applies one limiter change to a kind's window (see SetGetLimiterConfig).
    void SetLimiterConfig(const char* name, CongestionControl& congestion,
                          const ObjectStoreSchedulerConfig& config);
    void SetLimiter(const char* name, CongestionControl& congestion, Throttler& throttler,
                    const EventHandlers<std::uint32_t>& handlers,
                    const ObjectStoreSchedulerConfig& config);
    void OnOutcome(const char* name, OperationOutcome outcome, CongestionControl& congestion,
                   Throttler& throttler, const EventHandlers<std::uint32_t>& handlers);
    // Sets a direction's rate ("Download" for GET, "Upload" for PUT) and logs it.
    void SetRateLimit(const char* direction, Throttler& throttler, std::uint64_t rate);
    // One latency alert setting applied while running; false for another name.
    bool ApplyLatencySetting(const Config::Setting& setting);
    void ConfigureLatencyAlerts(const Config::SettingList& settings);
    std::shared_ptr<Throttler> MakeThrottler(std::uint32_t window, std::uint64_t rate);
};

#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerPipeline.h"
