#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/GetObjectOptions.h"
#include "ObjectStore/Common/ObjectInfo.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The contract of every object store (the cloud stores, the in-memory store, the router and the
// scheduler in front of them). Implementers are actors: callers reach the operations by
// method-call messages and await the result; failures travel back as ObjectStoreException and its
// subclasses (a missing bucket BucketNotFoundException, a missing object
// ObjectNotFoundException).
class ObjectStore
{
public:
    // The kind of the store below all forwarders.
    enum class Type : std::uint32_t
    {
        S3 = 0,
        Azure = 1,
        InMemory = 2,
    };

    // Whether a failure is retried (ErrorRetryPolicy.h).
    class ErrorRetryPolicy;
    class RetryAllErrors;
    class RetryOnlyRetriableErrors;

    // The shared retry policy of a filespace from its provider setting: RetryOnlyRetriableErrors
    // for "aws", "ibm", "azure", "gcp" and "wasabi" (exact comparison, after invalid UTF-8 is
    // replaced), RetryAllErrors for any other text. A filespace without a provider setting uses
    // RetryOnlyRetriableErrors.
    static std::shared_ptr<ErrorRetryPolicy> MakeErrorRetryPolicy(const std::string& provider);

    virtual ~ObjectStore() = default;

    virtual Type GetType() = 0;
    // The bucket (container) name of a filespace.
    virtual std::string ConstructBucketName(const std::string& prefix,
                                            const std::string& filespaceId) = 0;
    virtual bool BucketExists(const std::string& bucket, const std::string& objectPrefix) = 0;
    virtual void CreateBucket(const std::string& bucket, const std::string& objectPrefix) = 0;
    // Removes every object of the bucket.
    virtual void EmptyBucket(const std::string& bucket) = 0;
    virtual void DeleteBucket(const std::string& bucket, const std::string& objectPrefix) = 0;

    // Reads at most buffer->GetSize() bytes of the object from `offset` on into the start of the
    // buffer and returns the bytes placed, a range inside the buffer; it is shorter than asked
    // when the object ends first. The buffer belongs to the caller, who keeps it alive until the
    // result.
    virtual MemRange GetObject(const std::string& bucket, const std::string& key,
                               BasicMutableBuffer* buffer, std::uint64_t offset,
                               GetObjectOptions options) = 0;
    // Stores `data` as the object's whole content.
    virtual void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                           ObjectStoreRetryStrategy retry) = 0;
    virtual ObjectInfo HeadObject(const std::string& bucket, const std::string& key) = 0;
    virtual void DeleteObject(const std::string& bucket, const std::string& key) = 0;
    // One page of the objects whose keys begin with `prefix`, in ascending key order; `context`
    // (may be null) carries the paging state.
    virtual std::vector<ObjectInfo> ListObjects(const std::string& bucket,
                                                const std::string& prefix,
                                                ListObjectsContext* context) = 0;
};
