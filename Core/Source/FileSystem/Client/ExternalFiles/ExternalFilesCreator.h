#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "ObjectLayout/BasePointer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AdminCryptoConfig;
class HttpStoreClientException;
class Logger;
class PresignedUrlHelper;
class TupleKeyStore;
struct S3DataStore;

// What creating a single-object file needs for its layout: the pointer to store (URL and object
// id encrypted under the common configuration key) and the object's size.
struct SingleObjectFileLayout
{
    ObjectLayout::SingleObjectPointer pointer;
    std::uint64_t size = 0;
};

// What the file-system actor's external-file operations need beyond the file system: the
// filespace-admin check, presigned URLs of data-store objects, the size and checksum of such an
// object, the size of the content behind a URL, and the readable form of a stored single-object
// pointer. Writes nothing, so a failure leaves no state behind.
//
// The admin check reflects the group keys the user held when the creator was made. Every member
// runs on the fiber of the resumable actor that owns the creator (the file-system actor): the
// object-store calls suspend it at the priority of the call being served.
class ExternalFilesCreator
{
public:
    // Asks the identity service for the admin group's key and has a common-configuration-key
    // helper load the key through `configKeySource` (a missing key is not an error here: every
    // later encryption then fails with the helper's own error). `objectStore` serves
    // HttpObjectStore; empty when the filespace has no object-store access. `logger` and
    // `keyStore` must outlive the creator. REQUIRES: called on a resumable actor's fiber.
    static std::unique_ptr<ExternalFilesCreator>
    Create(const Logger* logger, TupleKeyStore* keyStore, const ActorRef& idService,
           const ActorRef& configKeySource, ActorRef objectStore);

    ExternalFilesCreator(std::shared_ptr<AdminCryptoConfig> adminCrypto,
                         std::unique_ptr<PresignedUrlHelper> urlBuilder, ActorRef objectStore);
    ~ExternalFilesCreator();

    ExternalFilesCreator(const ExternalFilesCreator&) = delete;
    ExternalFilesCreator& operator=(const ExternalFilesCreator&) = delete;

    // Throws WrongCredentialsException "Admin access required. The logged in user must be a
    // filespace admin to manage external files." unless the user holds the admin group's key.
    void ValidateAdminAccess() const;

    // The admin check, a presigned GET URL of the object, then its size and checksum
    // (ResolveMetadata). Empty when the data store has no URL generator; DataStoreNotFoundException
    // "Data store with name <name> does not exist" for an unknown name.
    std::optional<SingleObjectFileLayout>
    PrepareSingleObjectFile(const std::string& objectId, const std::string& dataStoreName,
                            const std::optional<SingleObjectFileMetadata>& metadata) const;

    // The given size and checksum when both are there (a checksum that is empty counts as not
    // given; the size is trusted, 0 too), else the object's Content-Length and ETag from a HEAD
    // of its presigned URL. Throws InvalidArgumentException without object-store access or
    // without a HEAD URL, DataStoreObjectAccessException when the HEAD fails or brings no ETag.
    SingleObjectFileMetadata
    ResolveMetadata(const std::optional<SingleObjectFileMetadata>& metadata,
                    const std::string& objectId, const std::string& dataStoreName) const;

    // The admin check, then the size of the content behind the URL. Throws
    // InvalidArgumentException without object-store access, HttpLinkFileUnavailableException,
    // HttpLinkFileTransportErrorException or HttpLinkFileException "Could not determine the
    // size of the HTTP file." by the answer's status; the object store's own errors pass.
    std::uint64_t FetchHttpFileSize(const std::string& url) const;

    // The admin check, then the object id, presigned URL and current data-store name that the
    // pointer holds.
    ExternalFileInfo GetExternalFileInfo(const ObjectLayout::SingleObjectPointer& pointer) const;

private:
    std::shared_ptr<AdminCryptoConfig> adminCrypto;
    // Not const-correct by nature (it caches URL generators), hence held by pointer.
    std::unique_ptr<PresignedUrlHelper> urlBuilder;
    ActorRef objectStore;
};

// The secret access key of an S3 data store from the copy encrypted for the administrators,
// opened with the admin group's key: the first element of the decrypted tuple. Throws
// WrongCredentialsException without that key, and what the decryption throws.
std::function<std::string(const S3DataStore&)>
MakeAdminSecretReader(std::shared_ptr<AdminCryptoConfig> adminCrypto);

// Whether the text begins with "http://" or "https://" in any letter case; nothing else of the
// URL is looked at.
bool IsHttpUrl(const std::string& url);

// The text of a failed HEAD of a data-store object: "Object not found through the given data
// store (HTTP 404[, detail])", "Cannot access object through the given data store (HTTP
// 403[, detail])", otherwise "Failed to access object through the given data store (HTTP
// <status>[, detail])".
std::string FormatObjectAccessError(const HttpStoreClientException& error);
