#pragma once

// A stand-in object store for the block chain's tests and benchmarks: an actor serving
// ObjectStore (ranged GetObject, short at the object's end), HttpObjectStore (reads from the
// storage's URL table) and ObjectStoreConfig (Reconfigure and the other settings recorded) over a
// StandInObjectStorage. Through its control a test delays calls (virtual time on a
// TestActorSystem), fails the Nth call of an operation or every call naming a key, and counts the
// calls; a query cancelled before it is served fails with ObjectStoreOperationCancelledException.
//
//     StandInObjectStore store(system);               // in memory, bucket "bucket" created
//     store.Control().SetDelay(StandInOperation::PutObject, 50);
//     store.Control().FailNthCall(StandInOperation::GetObject, 2);
//     ... actors call store.GetActor() ...
//     EXPECT_EQ(store.Storage().Keys("bucket").size(), 1u);

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "Support/ObjectStore/StandInObjectStorage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The operations the control tells apart; Any matches every one.
enum class StandInOperation
{
    Any,
    GetObject,
    PutObject,
    HeadObject,
    DeleteObject,
    ListObjects,
    BucketOperation,
    UrlRead,
};

// What a test sets and reads. Thread-safe; shared by the actor and the test.
class StandInObjectStoreControl
{
public:
    // Throws the failure to inject (wrapped, as a store throws).
    using ErrorThrower = std::function<void()>;

    // ObjectStoreException "Stand-in object store failure", retriable.
    static ErrorThrower DefaultError();

    // Every call of the operation waits this long before it is served (virtual time on a
    // TestActorSystem); 0 removes the delay. A key's delay adds to the operation's.
    void SetDelay(StandInOperation operation, std::int64_t delayMs);
    void SetKeyDelay(const std::string& key, std::int64_t delayMs);

    // The `n`th call of the operation from now on (1: the next one) fails with `error`.
    void FailNthCall(StandInOperation operation, std::uint64_t n,
                     ErrorThrower error = DefaultError());
    // Every call of the operation that names `key` (object key or URL) fails with `error`.
    void FailKey(const std::string& key, ErrorThrower error = DefaultError(),
                 StandInOperation operation = StandInOperation::Any);
    // Drops the delays and the failures still armed.
    void ClearFaults();

    // Calls of the operation received so far (failed and cancelled ones included).
    std::uint64_t Calls(StandInOperation operation) const;
    // Bytes placed by GetObject and URL reads, and bytes stored by PutObject.
    std::uint64_t BytesRead() const;
    std::uint64_t BytesWritten() const;

    // Every Reconfigure's parameters, in order; the concurrency changes; the connection resets.
    std::vector<ConnectionParams> Reconfigurations() const;
    std::vector<ObjectStoreConcurrency> ConcurrencyChanges() const;
    std::uint64_t ConnectionResets() const;

private:
    friend class StandInObjectStoreActor;

    struct NthFailure
    {
        StandInOperation operation;
        std::uint64_t callNumber;
        ErrorThrower error;
    };
    struct KeyFailure
    {
        std::string key;
        StandInOperation operation;
        ErrorThrower error;
    };

    // Counts the call and answers its delay and the failure it must end in (empty: none).
    std::int64_t BeginCall(StandInOperation operation, const std::string& key,
                           ErrorThrower& failure);
    void AddBytesRead(std::uint64_t bytes);
    void AddBytesWritten(std::uint64_t bytes);
    void RecordReconfigure(const ConnectionParams& params);
    void RecordConcurrency(const ObjectStoreConcurrency& concurrency);
    void RecordReset();

    mutable std::mutex mutex;
    std::map<StandInOperation, std::int64_t> delays;
    std::map<std::string, std::int64_t> keyDelays;
    std::vector<NthFailure> nthFailures;
    std::vector<KeyFailure> keyFailures;
    std::map<StandInOperation, std::uint64_t> calls;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::vector<ConnectionParams> reconfigurations;
    std::vector<ObjectStoreConcurrency> concurrencyChanges;
    std::uint64_t resets = 0;
};

class StandInObjectStoreActor
    : public CallableActor<ObjectStore, HttpObjectStore, ObjectStoreConfig>
{
public:
    StandInObjectStoreActor(std::shared_ptr<StandInObjectStorage> storage,
                            std::shared_ptr<StandInObjectStoreControl> control);

    // ObjectStore. GetType answers InMemory; ConstructBucketName is not served
    // (NotImplementedException). Missing buckets and objects fail as the contract says; a
    // GetObject from past the object's end answers an empty range and leaves the buffer alone;
    // ListObjects pages by 25.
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

    // HttpObjectStore over the storage's URL table: a URL not in it fails with
    // ObjectNotFoundException; a checksum given that differs from the entry's fails with
    // HttpStoreInvalidChecksumException. `cacheHit`, when given, is set to false.
    MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override;
    HeadObjectResult HeadObject(const std::string& url) override;
    HttpFileSizeResult FetchHttpFileSize(const std::string& url) override;

    // ObjectStoreConfig: recorded in the control; GetConnectionParams answers the last
    // Reconfigure's parameters.
    void Reconfigure(const ConnectionParams& params) override;
    void ChangeConcurrency(const ObjectStoreConcurrency& concurrency) override;
    void ResetConnections() override;
    ConnectionParams GetConnectionParams() override;

private:
    // Counts, delays, then fails a cancelled query or a call armed to fail.
    void BeginCall(StandInOperation operation, const std::string& key);
    void RequireBucket(const std::string& bucket) const;

    std::shared_ptr<StandInObjectStorage> storage;
    std::shared_ptr<StandInObjectStoreControl> control;
    ConnectionParams connectionParams;
};

// Builds the storage's bucket and starts the actor on the system's default dispatcher.
class StandInObjectStore
{
public:
    static constexpr const char* DefaultBucket = "bucket";

    // The actor `name` over `storage` (in memory when null); `bucket` is created unless empty.
    explicit StandInObjectStore(ActorSystem& system,
                                std::shared_ptr<StandInObjectStorage> storage = nullptr,
                                const std::string& name = "StandInObjectStore",
                                const std::string& bucket = DefaultBucket);

    const ActorRef& GetActor() const { return actor; }
    StandInObjectStorage& Storage() { return *storage; }
    const std::shared_ptr<StandInObjectStorage>& SharedStorage() const { return storage; }
    StandInObjectStoreControl& Control() { return *control; }

private:
    std::shared_ptr<StandInObjectStorage> storage;
    std::shared_ptr<StandInObjectStoreControl> control;
    ActorRef actor;
};
