#pragma once

// The object store of a filespace whose data lives in S3 or an S3-compatible service: one actor
// over the S3 request layer. Each call is one S3 request on the current connection generation
// (the client and its reset flag, replaced together); while a call awaits its answer the actor
// serves other calls. Failures leave as exceptions of the ObjectStoreException family whose
// retriable flag the scheduler above reads; the store never retries.
//
// Error mapping: reads tell a missing object from a missing bucket and from missing rights with
// the bucket's probe object (BucketExists); credentials refused give ObjectStoreAuthException
// with a one-line report of the S3 error; other S3 errors leave as S3StoreException.
//
// With exactly one of the access key id and the secret key configured the store builds no client
// and every request fails with ObjectStoreAccessDeniedException ("Cannot connect to S3 store due
// to invalid configuration"); it never falls back to an unsigned client or to old credentials.

#include "Actors/CallableActor.h"
#include "Common/Profile/EventTracer.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"
#include "ObjectStore/S3Store/S3LowLevelHelper.h"
#include "ObjectStore/S3Store/S3StoreException.h"
#include "ObjectStore/S3Store/StorageClass.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What a store's builder decides beside the filespace's settings: the local TLS switch and, for
// tests, trusted authorities and time limits.
struct S3StoreOptions
{
    bool verifyTls = true;
    std::vector<TrustAnchorSource> trustAnchors;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds requestTimeout{30000};
};

class S3Store : public CallableActor<ObjectStore, ObjectStoreConfig, RemoteCacheControl>
{
public:
    // Contacts nothing; the first generation is made at start.
    S3Store(ObjectStoreProviderConfig config, ObjectStoreConcurrency concurrency,
            StorageClass storageClass, std::optional<RemoteCacheConfiguration> remoteCache,
            S3StoreOptions options = {});

    // ObjectStore.
    Type GetType() override;
    std::string ConstructBucketName(const std::string& prefix,
                                    const std::string& filespaceId) override;
    // HEAD of the prefix's probe object; when that fails, a PUT of it (empty). True when either
    // succeeds, false when the PUT finds no bucket; other failures are mapped.
    bool BucketExists(const std::string& bucket, const std::string& objectPrefix) override;
    // Returns at once when BucketExists finds the bucket (leaving the prefix's probe object in
    // it); otherwise creates it (canned ACL "private") and waits until a probe sees it. Throws
    // TimeoutException when it is not seen within the wait's bound.
    void CreateBucket(const std::string& bucket, const std::string& objectPrefix) override;
    // Deletes every listed object, page by page and one at a time, then waits until a listing
    // comes back empty. The probe object at the root is never listed and stays. A failure ends
    // the call at once; what was deleted stays deleted.
    void EmptyBucket(const std::string& bucket) override;
    // Deletes the prefix's probe object (BucketNotFoundException when there is no bucket, before
    // any bucket request), then the bucket: BucketNotEmptyException while objects remain. Does
    // not empty the bucket.
    void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) override;
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    // `retry` has no effect: one request whatever its value.
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override;
    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override;
    void DeleteObject(const std::string& bucket, const std::string& key) override;
    // One page; the probe object of `prefix` is left out (a page may come back empty while
    // more follow).
    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override;

    // ObjectStoreConfig. A parameter set equal to the one held changes nothing; another starts a
    // new generation, letting requests in flight finish on their old client.
    void Reconfigure(const ConnectionParams& params) override;
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    // Marks the current generation reset (its transfers stop within one chunk and fail with
    // ObjectStoreConnectionResetException) and starts a new one.
    void ResetConnections() override;
    ConnectionParams GetConnectionParams() override;

    // RemoteCacheControl: a different configuration starts a new generation.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;

    void OnStart() override;
    // Drops the store's client (requests in flight keep theirs), then stops as actors do.
    void StopChildren() override;

    // Polls `condition` until it holds, pausing operationPollIntervalMs (on the actor system's
    // clock, serving other calls meanwhile) between polls and warning after every tenth pause.
    // Returns true once it holds; throws TimeoutException after maxOperationPolls polls that
    // failed; an exception of the condition propagates. REQUIRES: runs on this actor.
    bool WaitForOperation(const std::function<bool()>& condition);
    // WaitForOperation until an unprefixed listing of the bucket is empty.
    bool WaitForBucketToEmpty(const std::string& bucket);

    static constexpr int maxOperationPolls = 600;
    static constexpr std::int64_t operationPollIntervalMs = 1000;

    // Throws ObjectStoreConnectionResetException when the flag is set.
    static void ValidateRequestIsResetted(const S3ResetFlag& flag);

    // The one-line report of an S3 error that the handlers log and put into
    // ObjectStoreAuthException.
    static std::string ErrorReport(const S3Error& error);

private:
    struct Generation
    {
        S3ClientRef client;
        S3ResetFlag resetFlag;
    };

    void RecreateClient();
    // The current generation; throws ObjectStoreAccessDeniedException without a client.
    Generation Current() const;

    std::string TryHandleCommonException(const S3StoreException& e, const std::string& operation,
                                         const std::string& key);
    [[noreturn]] void HandleS3Exception(const S3StoreException& e, const std::string& operation,
                                        const std::string& bucket);
    [[noreturn]] void HandleS3PutException(const S3StoreException& e, const std::string& operation,
                                           const std::string& key, const std::string& bucket);
    [[noreturn]] void AwaitHandleS3GetException(const S3StoreException& e,
                                                const std::string& operation,
                                                const std::string& bucket, const std::string& key);
    [[noreturn]] void AwaitHandleResourceNotFoundException(const std::string& bucket,
                                                           const std::string& key);

    EventTracer* m_tracer;
    ObjectStoreProviderConfig m_config;
    ObjectStoreConcurrency m_concurrency;
    StorageClass m_storageClass;
    std::optional<RemoteCacheConfiguration> m_remoteCache;
    S3StoreOptions m_options;
    S3ClientRef m_client;
    S3ResetFlag m_resetFlag;
};
