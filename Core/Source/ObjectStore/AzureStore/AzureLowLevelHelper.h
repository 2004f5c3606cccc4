#pragma once

// The Azure request layer: each operation starts one Blob service request on the client's
// engine and returns at once the future the calling actor awaits. One call is one attempt. The
// answer completes the future on a thread of the layer's completion pool (InitApi), never on an
// actor thread, and only after the engine has let go of the caller's buffer:
//   - success: the operation's value;
//   - a refusal of the service or a transport failure: ExceptionWrapper<AzureException>;
//   - a request stopped through its cancellation token: ObjectStoreOperationCancelledException
//     "Operation was cancelled!";
//   - anything else: logged at error level ("Unknown Azure exception occurred: " and its text)
//     and passed on.
// Reads go straight into the caller's buffer and uploads straight from the caller's memory; the
// caller keeps those (and a listing's context) alive and untouched until the future completes.
// A failure while a request is being built (an invalid name) is thrown to the caller at once.

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Log/Logger.h"
#include "ObjectStore/AzureStore/AzureBlobClient.h"
#include "ObjectStore/AzureStore/AzureCancellation.h"
#include "ObjectStore/AzureStore/AzureException.h"
#include "ObjectStore/Common/Http/HttpResponse.h"
#include "ObjectStore/Common/ObjectInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A blob's properties as an answer gives them.
struct AzureBlobProperties
{
    // "Last-Modified": RFC 1123, or ISO 8601 with or without a fraction of a second.
    std::string lastModified;
    std::uint64_t contentLength = 0;
};

class AzureLowLevelHelper
{
public:
    AzureLowLevelHelper() = delete;

    // Sets up the process-wide completion pool with `threads` threads, once per process; a
    // later call with the same count does nothing. Throws InternalErrorException "The Azure SDK
    // thread pool is not resizable!" for another count.
    static void InitApi(std::uint32_t threads);
    // The count InitApi set the pool up with; 0 before.
    static std::uint32_t GetThreadCount();

    // Sets the process-wide level of the layer's own log lines from the program's level:
    // disabled 0; fatal, critical, error 1 (errors); warning 2; notice, info 3 (each request's
    // outcome); debug, trace 4 (also each request's start). A request keeps the level in force
    // when it starts. The layer writes nothing before the first call.
    static void SetLogLevel(LogLevel level);
    // The layer's level, 0 to 4.
    static int GetLibraryLogLevel();

    // Container operations. Only the existence check can be cancelled.
    // True when the container exists, false when the service reports it missing (404).
    static FutureRef<bool> ContainerExistsAsync(const AzureBlobClient& client,
                                                const std::string& container,
                                                const ActorRefWeak& actor,
                                                std::unique_ptr<AzureCancellationToken> token);
    // Creates the container without anonymous access; true when this call created it, false
    // when it existed ("ContainerAlreadyExists"). A container still being deleted fails (409).
    static FutureRef<bool> CreateContainerAsync(const AzureBlobClient& client,
                                                const std::string& container,
                                                const ActorRefWeak& actor);
    // Deletes the container and every blob in it.
    static FutureRef<void> DeleteContainerAsync(const AzureBlobClient& client,
                                                const std::string& container,
                                                const ActorRefWeak& actor);

    // Blob operations.
    // Reads buffer->GetSize() bytes (at least one) of the blob from `offset` into the buffer's
    // start and gives the bytes read: fewer when the blob ends first, none for a read at or past
    // its end. An answer for another range than asked, longer than the buffer, or cut short
    // fails with a retriable AzureException.
    static FutureRef<MemRange> GetBlobAsync(const AzureBlobClient& client,
                                            const std::string& container, const std::string& blob,
                                            BasicMutableBuffer* buffer, std::uint64_t offset,
                                            const ActorRefWeak& actor,
                                            std::unique_ptr<AzureCancellationToken> token);
    // One Put Blob request (a block blob) with the data's length; replaces an existing blob.
    static FutureRef<void> PutBlobAsync(const AzureBlobClient& client, const std::string& container,
                                        const std::string& blob, const MemRange& data,
                                        const ActorRefWeak& actor,
                                        std::unique_ptr<AzureCancellationToken> token);
    // The blob's size and modification time; the key is `blob` as given.
    static FutureRef<ObjectInfo> BlobPropertiesAsync(const AzureBlobClient& client,
                                                     const std::string& container,
                                                     const std::string& blob,
                                                     const ActorRefWeak& actor,
                                                     std::unique_ptr<AzureCancellationToken> token);
    // Deletes the blob (not its snapshots).
    static FutureRef<void> DeleteBlobAsync(const AzureBlobClient& client,
                                           const std::string& container, const std::string& blob,
                                           const ActorRefWeak& actor,
                                           std::unique_ptr<AzureCancellationToken> token);
    // One page of at most 1000 blobs under the prefix, at any depth, continuing from the
    // context's marker. With a context, `truncated` and `marker` (the service's next marker)
    // are written after the whole page has been read; a failed page leaves them as they were.
    static FutureRef<std::vector<ObjectInfo>>
    ListBlobsAsync(const AzureBlobClient& client, const std::string& container,
                   const std::string& prefix, ListObjectsContext* context,
                   const ActorRefWeak& actor, std::unique_ptr<AzureCancellationToken> token);

    // The ObjectInfo of a blob: its name, its size, and its modification time in whole seconds
    // since 1970 (a fraction dropped; 64-bit, so times past 2038 stay right). Throws
    // AzureException when the time does not parse or lies outside what the system clock holds
    // (ParseObjectTime).
    static ObjectInfo MakeObjectInfo(const std::string& name,
                                     const AzureBlobProperties& properties);

    // The failure an answer reports, or none for a success (status 200 to 299 without a
    // transport error).
    static std::optional<AzureRequestFailure> FailureOf(const HttpResponse& response);
};
