#pragma once

// The object store of a filespace whose data lives in Azure Blob Storage: one actor over the
// Azure request layer (AzureLowLevelHelper). A bucket is a blob container, an object a block
// blob. Each call is one request on the current connection generation (the client, its reset
// flag and its cancellation source, replaced together); while a call awaits its answer the actor
// serves other calls. Failures leave as exceptions of the ObjectStoreException family whose
// retriable flag the scheduler above reads; the store never retries, except uploads to the
// storage emulator whose connection broke (up to ten repetitions, one second apart).
//
// With `useDevelopmentStorage` the store talks to the storage emulator at the endpoint, account
// and key of its AzureEmulatorSettings (the emulator's published values by default); the
// emulator is accepted only on a loopback address. Otherwise requests go to
// "<account>.blob.<endpoint suffix>" signed with the account key (Shared Key).
//
// With `publishSasTokens` and a filespace of version 7 or later, the store publishes an account
// SAS token (read and create on every blob, HTTP and HTTPS) as the global setting
// "FilespaceConfig.accessTokenConfig" through the actor "ServerConfigManager", and renews it
// every ten minutes. The account key, signatures and tokens are never logged nor put into an
// exception's text.

#include "Actors/CallableActor.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "Common/Profile/EventTracer.h"
#include "ObjectStore/AzureStore/AzureLowLevelHelper.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The store's own scheduled work, sent by the store to itself.
class AzureStoreInternal
{
public:
    virtual ~AzureStoreInternal() = default;

    // Publishes a fresh SAS token and schedules the next run (see AzureStore).
    virtual void ScheduledGenerateSasToken() = 0;
};

// What a store's builder decides beside the filespace's settings: the emulator's coordinates
// and, for tests, time limits and the wait between emulator upload attempts.
struct AzureStoreOptions
{
    AzureEmulatorSettings emulator;
    std::chrono::milliseconds connectTimeout{10000};
    // No-activity limit of one exchange.
    std::chrono::milliseconds noActivityTimeout{60000};
    // The most one request may take in all; also sent to the service as its server time-out.
    std::chrono::milliseconds maximumExecutionTime{30000};
    // The certificate authorities the blob client trusts; empty: the system's.
    std::vector<TrustAnchorSource> trustAnchors;
    // Waits between two attempts of an emulator upload; null: the actor's own sleep, which
    // serves other calls meanwhile.
    std::function<void(std::int64_t delayMs)> retrySleep;
};

class AzureStore
    : public CallableActor<ObjectStore, ObjectStoreConfig, AzureStoreInternal, RemoteCacheControl>
{
public:
    // The account and blob client of one generation; requests in flight keep their own copy.
    struct AzureClient
    {
        std::unique_ptr<AzureStorageAccount> Account;
        std::unique_ptr<AzureBlobClient> BlobClient;
    };

    // Contacts nothing; the client is built at start. Throws InternalErrorException "The Azure
    // SDK thread pool is not resizable!" when the request layer was set up with another pool.
    AzureStore(bool useDevelopmentStorage, ObjectStoreProviderConfig settings,
               bool publishSasTokens, AzureStoreOptions options = {});

    // ObjectStore.
    Type GetType() override;
    std::string ConstructBucketName(const std::string& prefix,
                                    const std::string& filespaceId) override;
    // Whether the container exists; the prefix is not used.
    bool BucketExists(const std::string& bucket, const std::string& objectPrefix) override;
    // Creates the container, private (no anonymous access), unless it exists. Throws
    // ObjectStoreException "Cannot create bucket because it's currently being deleted." while
    // the service still deletes a container of that name.
    void CreateBucket(const std::string& bucket, const std::string& objectPrefix) override;
    // Deletes every blob of the container, page by page.
    void EmptyBucket(const std::string& bucket) override;
    // Deletes the container. Refuses with BucketNotFoundException when it is missing and with
    // BucketNotEmptyException when it holds any blob at all (under the prefix or not): deleting
    // a container deletes every blob in it.
    void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) override;
    // Every 404 is ObjectNotFoundException (a missing container included).
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    // One Put Blob request; a blob larger than the service takes gives InternalErrorException
    // "Blob too large!".
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override;
    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override;
    void DeleteObject(const std::string& bucket, const std::string& key) override;
    // One page of at most 1000 blobs under the prefix, at any depth.
    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override;

    // ObjectStoreConfig. Parameters equal to those held change nothing; others build a new
    // generation, letting requests in flight finish on their old client. A failed build leaves
    // the store without a client (every operation then fails with
    // ObjectStoreAccessDeniedException) until a later one succeeds.
    void Reconfigure(const ConnectionParams& params) override;
    // Changes nothing: the Azure client has no connection counts to change.
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    // Marks the current generation reset and cancels its requests (they fail with
    // ObjectStoreConnectionResetException), then builds a new generation.
    void ResetConnections() override;
    // The settings as pairs, the secret key among them: never to be logged.
    ConnectionParams GetConnectionParams() override;

    // AzureStoreInternal.
    void ScheduledGenerateSasToken() override;

    // RemoteCacheControl: always NotImplementedException; an Azure store never reads through
    // the remote cache.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;

    void OnStart() override;
    // Drops the client (requests in flight keep theirs), then stops as actors do.
    void StopChildren() override;

    // A copy of the current client; ObjectStoreAccessDeniedException when there is none.
    std::shared_ptr<AzureClient> GetClientRef() const;
    // Throws ObjectStoreConnectionResetException when the flag exists and is set.
    static void ValidateRequestIsReset(const std::shared_ptr<std::atomic<bool>>& flag);

    // Whether an emulator upload that failed on attempt `attempt` (from 0) is tried again: only
    // with the emulator, for a broken pipe or a reset connection, below ten repetitions.
    bool IsRetryableEmulatorError(const AzureException& e, int attempt) const;

    // The token's lifetime and the delay of the next publication: 3600 s and 600 s, or 15 s and
    // 5 s with the debug condition "AzureStore.FastSasTokenRefresh".
    struct SasSchedule
    {
        std::chrono::seconds lifetime;
        std::chrono::seconds refreshPeriod;
    };
    static SasSchedule GetSasSchedule();

private:
    void CreateClient();
    std::unique_ptr<AzureStorageAccount> CreateAccount() const;
    void GenerateSasToken();
    void PutBlobWithRetry(const std::string& bucket, const std::string& key, const MemRange& data);
    [[noreturn]] void HandleCommonException(const AzureException& e, const std::string& operation,
                                            const std::string& bucket,
                                            const std::string& key) const;
    std::unique_ptr<AzureCancellationToken> CurrentToken() const;

    EventTracer* Tracer;
    ObjectStoreProviderConfig Settings;
    std::shared_ptr<AzureClient> Client;
    std::unique_ptr<AzureCancellationSource> CancellationSource;
    std::shared_ptr<std::atomic<bool>> ResetFlag;
    bool UseDevelopmentStorage;
    bool PublishSasTokens;
    ActorRef ConfigManagerRef;
    AzureStoreOptions Options;
};
