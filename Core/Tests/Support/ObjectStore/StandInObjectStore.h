#pragma once

// A stand-in object store for the tests and benchmarks of the block chain and the object-store
// scheduler (the fault store: tests that need only a plain store use MemObjectStore): an actor
// serving ObjectStore (ranged GetObject, short at the object's end), HttpObjectStore (reads from
// the storage's URL table) and ObjectStoreConfig (Reconfigure and the other settings recorded)
// over a StandInObjectStorage. Through its control a test delays calls (virtual time on a
// TestActorSystem), fails the Nth call of an operation, the next N calls or every call naming a
// key, holds calls until it releases them, counts the calls and logs them in order, and plays the
// misbehaviours a permission probe must catch (a bucket that appears late, changed bytes, a
// phantom listed object, deletes that change nothing); a query cancelled before it is served
// fails with ObjectStoreOperationCancelledException.
//
//     StandInObjectStore store(system);               // in memory, bucket "bucket" created
//     store.Control().SetDelay(StandInOperation::PutObject, 50);
//     store.Control().FailNthCall(StandInOperation::GetObject, 2);
//     store.Control().FailNextCalls(StandInOperation::Any, StandInObjectStoreControl::Forever,
//                                   StandInObjectStoreControl::ConnectionReset());
//     ... actors call store.GetActor() ...
//     EXPECT_EQ(store.Storage().Keys("bucket").size(), 1u);

#include "Actors/ActorEvent.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "Support/ObjectStore/StandInObjectStorage.h"

#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

    // A count of FailNextCalls that never runs out: the store fails until ClearFaults.
    static constexpr std::uint64_t Forever = std::numeric_limits<std::uint64_t>::max();

    // ObjectStoreException "Stand-in object store failure", retriable.
    static ErrorThrower DefaultError();
    // The failures a store can end a call in: ObjectStoreException "Stand-in object store
    // failure" with the flag given, ObjectStoreConnectionResetException,
    // ObjectStoreInaccessibleException, and std::runtime_error "Stand-in failure outside the
    // object store" (not an object-store error).
    static ErrorThrower StoreError(bool retriable);
    static ErrorThrower ConnectionReset();
    static ErrorThrower Inaccessible();
    static ErrorThrower NonStoreError();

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
    // Each of the next `count` calls of the operation fails with `error` (Forever: every call
    // until ClearFaults). Checked after FailNthCall's failures and before FailKey's.
    void FailNextCalls(StandInOperation operation, std::uint64_t count,
                       ErrorThrower error = DefaultError());
    // The `n`th PutObject from now on (1: the next one) creates `bucket` before it is served: a
    // bucket that becomes visible only a while after it was made. Until then it is missing.
    void CreateBucketAtWrite(const std::string& bucket, std::uint64_t n);
    // Every GetObject answer long enough has its byte at `index` changed (one bit flipped).
    void ChangeReadByte(std::size_t index);
    // Every ListObjects answer that lists something (on its last page) also lists an object that
    // is not there: the prefix followed by `suffix`, size 0.
    void ListPhantomObject(const std::string& suffix);
    // DeleteObject of an object that is there answers success and leaves it in place.
    void KeepDeletedObjects();
    // Drops the delays, the failures and the misbehaviours still armed; held calls stay held.
    void ClearFaults();

    // From now on every call of the operation waits at the store, after its delay and before it
    // is served, until StandInObjectStore::ReleaseHeld lets it go.
    void Hold(StandInOperation operation);
    // Calls waiting at the store now.
    std::uint64_t HeldCalls() const;

    // Calls of the operation received so far (failed and cancelled ones included).
    std::uint64_t Calls(StandInOperation operation) const;

    // One call as the store received it: ObjectStore's method name (HttpObjectStore's reads as
    // "UrlRead"), the bucket (the name prefix for ConstructBucketName, empty for URL reads), the
    // key (the listing prefix for ListObjects, the bucket for the bucket operations, the URL for
    // URL reads, the filespace id for ConstructBucketName), and the retry strategy a PutObject or
    // GetObject carried (None for the others).
    struct CallRecord
    {
        std::string method;
        std::string bucket;
        std::string key;
        ObjectStoreRetryStrategy retry = ObjectStoreRetryStrategy::None;
    };
    // Every call received so far, in order of arrival (failed and cancelled ones included).
    std::vector<CallRecord> CallLog() const;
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
    struct RepeatedFailure
    {
        StandInOperation operation;
        std::uint64_t remaining;
        ErrorThrower error;
    };

    // Counts and logs the call and answers its delay, the failure it must end in (empty: none)
    // and whether it is to be held.
    std::int64_t BeginCall(StandInOperation operation, const CallRecord& record,
                           ErrorThrower& failure, bool& hold);
    void RecordCall(const CallRecord& record);
    // The bucket the PutObject being served must create first; empty when none.
    std::optional<std::string> TakeBucketDue();
    std::optional<std::size_t> ReadByteToChange() const;
    std::optional<std::string> PhantomSuffix() const;
    bool KeepsDeletedObjects() const;
    // Stops holding the operation's calls (Any: every operation's).
    void Unhold(StandInOperation operation);
    void CountHeld(std::int64_t change);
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
    std::vector<RepeatedFailure> repeatedFailures;
    std::vector<StandInOperation> holds;
    std::uint64_t heldCalls = 0;
    std::map<StandInOperation, std::uint64_t> calls;
    std::vector<CallRecord> callLog;
    // The bucket and the PutObject call number that creates it.
    std::optional<std::pair<std::string, std::uint64_t>> bucketAtWrite;
    std::optional<std::size_t> readByteToChange;
    std::optional<std::string> phantomSuffix;
    bool keepDeletedObjects = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::vector<ConnectionParams> reconfigurations;
    std::vector<ObjectStoreConcurrency> concurrencyChanges;
    std::uint64_t resets = 0;
};

// How a test lets held calls go on (through StandInObjectStore::ReleaseHeld).
class StandInObjectStoreHolds
{
public:
    virtual ~StandInObjectStoreHolds() = default;
    // Stops holding the operation's calls (Any: every operation's) and lets the calls held for it
    // go on, in their order of arrival.
    virtual void ReleaseHeld(StandInOperation operation) = 0;
};

class StandInObjectStoreActor
    : public CallableActor<ObjectStore, HttpObjectStore, ObjectStoreConfig, StandInObjectStoreHolds>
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

    void ReleaseHeld(StandInOperation operation) override;

private:
    struct HeldCall
    {
        StandInOperation operation;
        std::shared_ptr<ActorEvent> released;
    };

    // Counts, logs, delays, holds, then fails a cancelled query or a call armed to fail (matched
    // on the record's key).
    void BeginCall(StandInOperation operation, const StandInObjectStoreControl::CallRecord& record);
    void RequireBucket(const std::string& bucket) const;

    std::shared_ptr<StandInObjectStorage> storage;
    std::shared_ptr<StandInObjectStoreControl> control;
    ConnectionParams connectionParams;
    std::vector<HeldCall> heldCalls;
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

    // Sends the actor the release of the operation's held calls (Any: all); the future is ready
    // once the actor has taken it (after RunUntilIdle on a TestActorSystem).
    std::future<void> ReleaseHeld(StandInOperation operation) const;

private:
    std::shared_ptr<StandInObjectStorage> storage;
    std::shared_ptr<StandInObjectStoreControl> control;
    ActorRef actor;
};
