#pragma once

#include "Actors/AwaitOnWorker.h"
#include "Actors/CallableActor.h"
#include "Common/Buffers/MutableBuffer.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An object store in the process's memory: buckets of keyed objects, nothing survives the
// process. It serves the filespaces whose object store is in-memory, with the scheduler in front
// of it exactly as in front of a cloud store, and holds and checks no credentials. Every
// operation runs on the actor's turn, and only a GetObject's large copy out of an object may wait
// beside it (objects are never changed in place), so the store takes no lock.
//
// A missing bucket fails every operation but BucketExists and CreateBucket with
// BucketNotFoundException; a missing object fails GetObject, HeadObject and DeleteObject with
// ObjectNotFoundException. A failed operation changes nothing.
//
// It also serves the scheduler's own interface, so that a filespace may talk to it as to a
// scheduler: there is nothing to schedule, probe or limit, and it reports itself with every
// field zero (not accessible) and with no operations.
class MemObjectStore : public CallableActor<ObjectStore, ObjectStoreConfig,
                                            ObjectStoreSchedulerBase, RemoteCacheControl>
{
public:
    // One stored object: its bytes and the time it was created, reported as lastModified.
    class Object : public MutableBuffer
    {
    public:
        // A copy of `data`, into memory mapped in one call rather than faulted in page by page
        // (every put takes fresh memory, the store keeps it). Throws std::bad_alloc.
        Object(const MemRange& data, std::chrono::system_clock::time_point created);

        std::chrono::system_clock::time_point created;
    };

    // At most this many entries per ListObjects page.
    static constexpr std::size_t ListPageSize = 25;

    // An empty store; a bucket of that name, empty, when the name is not empty.
    explicit MemObjectStore(const std::string& bucketName);
    ~MemObjectStore() override;

    // ObjectStore.
    Type GetType() override;
    std::string ConstructBucketName(const std::string& prefix,
                                    const std::string& filespaceId) override;
    // The object prefix is not looked at by any bucket operation.
    bool BucketExists(const std::string& bucket, const std::string& objectPrefix) override;
    // An existing bucket is kept as it is, objects and all.
    void CreateBucket(const std::string& bucket, const std::string& objectPrefix) override;
    void EmptyBucket(const std::string& bucket) override;
    // Throws BucketNotEmptyException while the bucket holds an object.
    void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) override;
    // From an offset past the object's end: an empty range at the buffer's start, the buffer
    // untouched. A BorrowingBuffer target gets the object's bytes lent (the returned range is
    // theirs, the buffer untouched); any other gets them copied. `options` are ignored.
    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    // A key that holds an object gets a new one in its place (new bytes, size and creation time),
    // as cloud stores replace objects; `retry` is ignored.
    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override;
    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override;
    void DeleteObject(const std::string& bucket, const std::string& key) override;
    // Pages of ListPageSize entries; a key equal to the prefix is listed.
    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override;

    // ObjectStoreConfig: the parameters are kept as given, neither parsed nor checked; the
    // concurrency and the connections mean nothing here.
    void Reconfigure(const ConnectionParams& params) override;
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    // Also ObjectStoreSchedulerBase's.
    void ResetConnections() override;
    ConnectionParams GetConnectionParams() override;

    // ObjectStoreSchedulerBase: every operation does nothing, but for the two reports.
    void Ping() override;
    void CheckConnectionState() override;
    void ClockTick() override;
    // Four empty statistics with the latency bands, all totals 0.
    ObjectStorePerformance GetPerformance() const override;
    // Every field 0: not accessible.
    ObjectStoreInfo GetInfo() override;
    void SetGetLimiterConfig(ObjectStoreSchedulerConfig config) override;
    void SetPutLimiterConfig(ObjectStoreSchedulerConfig config) override;
    void SetMaxRetryTime(std::uint64_t milliseconds) override;
    void Connect() override;
    void Disconnect() override;
    void TryReconfigureProxySettings() override;
    void ScheduleProxyReconfiguration() override;

    // RemoteCacheControl: no remote cache in front of memory; throws NotImplementedException.
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override;

    // The object of that key, null when the bucket holds none. Throws BucketNotFoundException
    // when the bucket is missing.
    std::shared_ptr<Object> GetObject(const std::string& bucket, const std::string& key) const;

private:
    // One bucket's objects (in the source file).
    class Bucket;

    // The bucket, null when missing.
    Bucket* FindBucket(const std::string& bucket) const;

    // The operation's trace line: the name cut from `signature`, then the parts.
    template <typename... Parts>
    void Trace(std::string_view signature, const Parts&... parts) const;

    std::map<std::string, std::unique_ptr<Bucket>> buckets;
    ConnectionParams connectionParams;
    // Runs the large copies of GetObject beside the actor while other callers want it.
    ActorCopier copier;
};
