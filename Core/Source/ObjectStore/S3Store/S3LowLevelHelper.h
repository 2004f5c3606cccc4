#pragma once

// The S3 request layer: each operation starts one S3 request on the client's engine and returns
// at once the future the calling actor awaits; the engine's completion answers it with the
// result or the failure. One call is one attempt. Reads go straight into the caller's buffer
// and uploads straight from the caller's memory; the caller keeps those (and a listing's
// context) alive and untouched until the future completes. A request of a connection generation
// carries that generation's reset flag: once the flag is set the transfer stops within one chunk,
// and any failure is reported as ObjectStoreConnectionResetException "Connection was reset,
// retrying on new connection." (a success still delivers its result). Other failures are
// S3StoreException with the S3 error (S3Error.h). Every request keeps its client alive. An
// empty bucket name, or an object request's empty key, is refused with InvalidArgumentException
// before anything is sent: the request would address another resource.

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/Http/HttpResponse.h"
#include "ObjectStore/Common/ObjectInfo.h"
#include "ObjectStore/S3Store/S3Client.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using S3ResetFlag = std::shared_ptr<std::atomic<bool>>;
using S3ClientRef = std::shared_ptr<S3Client>;

class S3LowLevelHelper
{
public:
    S3LowLevelHelper() = delete;

    // Reads buffer->GetSize() bytes of the object from `offset` into the buffer (which must not
    // be empty) and gives the bytes read, from the buffer's start. The answer must be a 206 whose
    // Content-Range starts at `offset` and whose body is exactly as long as announced, or a 200
    // for a read from byte 0 of an object that fits the buffer; anything else (a body longer than
    // the buffer, cut short, without a length or for another range) fails as a retryable
    // NETWORK_CONNECTION error. A read at or past the object's end (416 naming its size) gives
    // no bytes. `cacheHit` (may be null) is set from the "x-amz-meta-cache-status" header when
    // the answer has it: true for "HIT" in any letter case.
    static FutureRef<MemRange> GetObjectAsync(const S3ClientRef& client, const std::string& bucket,
                                              const std::string& key, BasicMutableBuffer* buffer,
                                              std::uint64_t offset, const ActorRefWeak& caller,
                                              bool* cacheHit, S3ResetFlag resetFlag);
    // Stores the bytes as the object ("application/octet-stream", the storage class's text as
    // "x-amz-storage-class").
    static FutureRef<void> PutObjectAsync(const S3ClientRef& client, const std::string& bucket,
                                          const std::string& key, const MemRange& data,
                                          const std::string& storageClass,
                                          const ActorRefWeak& caller, S3ResetFlag resetFlag);
    // The object's key, last-modified time (whole seconds as the answer gives it) and size. An
    // answer without a Content-Length fails as a retryable NETWORK_CONNECTION error.
    static FutureRef<ObjectInfo> HeadObjectAsync(const S3ClientRef& client,
                                                 const std::string& bucket, const std::string& key,
                                                 const ActorRefWeak& caller, S3ResetFlag resetFlag);
    static FutureRef<void> DeleteObjectAsync(const S3ClientRef& client, const std::string& bucket,
                                             const std::string& key, const ActorRefWeak& caller,
                                             S3ResetFlag resetFlag);
    // One page of keys under `prefix`, continuing from the context's marker; with a context its
    // `truncated` and `marker` (the page's last key when truncated, else empty) are written
    // after the page has arrived. A truncated page without keys ends the listing.
    static FutureRef<std::vector<ObjectInfo>>
    ListObjectsAsync(const S3ClientRef& client, const std::string& bucket,
                     const std::string& prefix, ListObjectsContext* context,
                     const ActorRefWeak& caller, S3ResetFlag resetFlag);
    // Creates the bucket, canned ACL "private"; a location constraint (the region) only for
    // provider "aws" (any case) with a region other than "" and "us-east-1", or for another
    // provider with `locationConstraint` set and a region.
    static FutureRef<void> CreateBucketAsync(const S3ClientRef& client, const std::string& provider,
                                             bool locationConstraint, const std::string& region,
                                             const std::string& bucket, const ActorRefWeak& caller);
    static FutureRef<void> DeleteBucketAsync(const S3ClientRef& client, const std::string& bucket,
                                             const ActorRefWeak& caller);

    // The request of GetObjectAsync: "Range" from FormatByteRange(offset, buffer size) and the
    // body into the buffer's memory.
    static std::shared_ptr<HttpRequest> CreateGetObjectRequest(const S3Client& client,
                                                               const std::string& bucket,
                                                               const std::string& key,
                                                               BasicMutableBuffer* buffer,
                                                               std::uint64_t offset);

    // Throws the failure of an answer (see the class comment); returns for a success.
    static void ThrowIfFailed(const HttpResponse& response, const S3ResetFlag& resetFlag);
};
