/*
 * Prepares what the layout of an external file needs and turns stored pointers back into readable
 * form. Create wires the admin key, the common configuration key and the data-store lookup into
 * one URL builder, which the later operations share. Creating a single-object file runs from the
 * admin check through a presigned URL to the size and checksum, taken from the caller or from a
 * HEAD request. HTTP link files need only the size behind their URL. Object-store calls are
 * awaited on the actor's fiber, and failures of the HEAD request are translated into data-store
 * exceptions that callers can tell apart.
 */
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Common/AdminCryptoConfig.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/PresignedUrl/PresignedUrlHelper.h"

#include <boost/algorithm/string/predicate.hpp>

#include <utility>

namespace ExternalFilesCreatorLocal {

// The call runs; an HTTP error of the store, or any other failure of the object store, becomes
// DataStoreObjectAccessException (DataStoreObjectNotFoundException for a 404). Only the exception's
// text is logged: the store keeps URLs in its texts up to their query, where a presigned URL's
// signature is.
template <typename Call>
auto HandleObjectStoreErrors(const char* operation, Call&& call)
{
    // Shared by both handlers below. The level is tested first so that the exception's text is not
    // put together when debug logging is off.
    const auto logFailure = [operation](const std::exception& error) {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, operation, " failed: ", PlainMessage(error));
        }
    };
    try
    {
        // The call has to run inside the try block, and its result is handed through unchanged.
        // Exceptions of types other than the two below pass untranslated.
        return call();
    }
    catch (const HttpStoreClientException& error)
    {
        logFailure(error);
        // The exception for a missing object derives from DataStoreObjectAccessException, so a
        // caller that catches the general class receives both, while one that cares about a 404
        // can catch it first.
        if (error.code == 404)
        {
            THROW_EXCEPTION(DataStoreObjectNotFoundException(FormatObjectAccessError(error)));
        }
        THROW_EXCEPTION(DataStoreObjectAccessException(FormatObjectAccessError(error)));
    }
    catch (const ObjectStoreException& error)
    {
        logFailure(error);
        THROW_EXCEPTION(DataStoreObjectAccessException(PlainMessage(error)));
    }
}

} // namespace ExternalFilesCreatorLocal

std::unique_ptr<ExternalFilesCreator> ExternalFilesCreator::Create(const Logger* logger,
                                                                   TupleKeyStore* keyStore,
                                                                   const ActorRef& idService,
                                                                   const ActorRef& configKeySource,
                                                                   ActorRef objectStore)
{
    // May be empty when the user is no filespace admin. The creator is built all the same, and the
    // operations that need the key are refused later by ValidateAdminAccess.
    const std::shared_ptr<AdminCryptoConfig> adminCrypto = GetAdminCryptoConfig(idService);
    auto keyHelper = std::make_unique<Config::CommonConfigKeyHelper>();
    // Has to happen before the helper is moved into the URL builder below, since this function has
    // no access to it afterwards.
    keyHelper->LoadCommonConfigKey(configKeySource);
    auto urlBuilder = std::make_unique<PresignedUrlHelper>(
        logger, std::move(keyHelper), std::make_unique<ClientDataStoresManager>(*keyStore),
        MakeAdminSecretReader(adminCrypto));
    // The admin key is shared: one reference went into the secret reader above, another goes to
    // the creator for its admin check.
    return std::make_unique<ExternalFilesCreator>(adminCrypto, std::move(urlBuilder),
                                                  std::move(objectStore));
}

ExternalFilesCreator::ExternalFilesCreator(std::shared_ptr<AdminCryptoConfig> adminCrypto,
                                           std::unique_ptr<PresignedUrlHelper> urlBuilder,
                                           ActorRef objectStore)
    : adminCrypto(std::move(adminCrypto))
    , urlBuilder(std::move(urlBuilder))
    , objectStore(std::move(objectStore))
{}

// Defined here, where PresignedUrlHelper is a complete type; the header only declares that class,
// and unique_ptr needs the full definition to delete it.
ExternalFilesCreator::~ExternalFilesCreator() = default;

void ExternalFilesCreator::ValidateAdminAccess() const
{
    if (!adminCrypto)
    {
        THROW_EXCEPTION(
            WrongCredentialsException("Admin access required. The logged in user must "
                                      "be a filespace admin to manage external files."));
    }
}

std::optional<SingleObjectFileLayout> ExternalFilesCreator::PrepareSingleObjectFile(
    const std::string& objectId, const std::string& dataStoreName,
    const std::optional<SingleObjectFileMetadata>& metadata) const
{
    ValidateAdminAccess();
    // Generated before the metadata is resolved, so a data store without a URL generator ends the
    // call with an empty result and no HEAD request is sent.
    std::optional<PresignedUrlHelper::PresignedUrlData> presigned =
        urlBuilder->GenerateUrl(objectId, dataStoreName);
    if (!presigned)
    {
        return std::nullopt;
    }
    // May suspend the fiber for a HEAD request and may throw. Nothing has been stored by then, so
    // there is nothing to undo.
    const SingleObjectFileMetadata resolved = ResolveMetadata(metadata, objectId, dataStoreName);
    SingleObjectFileLayout layout;
    layout.pointer.encryptedUrl = std::move(presigned->encryptedUrl);
    layout.pointer.encryptedObjectId = std::move(presigned->encryptedObjectKey);
    layout.pointer.iv = std::move(presigned->iv);
    // Never empty at this point, because ResolveMetadata either returns a checksum with text in it
    // or throws.
    layout.pointer.checksum = resolved.checksum.value_or(std::string());
    layout.pointer.keyId = presigned->dataStoreKeyId;
    layout.size = resolved.size.value_or(0);
    return layout;
}

SingleObjectFileMetadata
ExternalFilesCreator::ResolveMetadata(const std::optional<SingleObjectFileMetadata>& metadata,
                                      const std::string& objectId,
                                      const std::string& dataStoreName) const
{
    // Size and checksum are accepted only as a pair. Given size 4096 and an empty checksum, the
    // 4096 is dropped too and both values come from the object, so they describe the same state of
    // it.
    if (metadata && metadata->size && metadata->checksum && !metadata->checksum->empty())
    {
        return *metadata;
    }
    if (!objectStore)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "A valid size and checksum or object store access is required"));
    }
    // A presigned S3 URL is signed for one HTTP method, so the GET URL made for the layout would
    // not be accepted for a HEAD request.
    const std::optional<std::string> headUrl = urlBuilder->GenerateHeadUrl(objectId, dataStoreName);
    if (!headUrl)
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot fetch size and checksum from object "
                                                 "store: verify the object ID and data store name "
                                                 "are valid"));
    }
    // Awaited inside the wrapper so that errors of the store arrive as data-store exceptions.
    // Capturing by reference is fine here, as the lambda has finished before the wrapper returns.
    const HeadObjectResult head =
        ExternalFilesCreatorLocal::HandleObjectStoreErrors("HeadObject", [&] {
            return Actor::AwaitCallAtCurrentPriority(objectStore, &HttpObjectStore::HeadObject,
                                                     *headUrl);
        });
    // A successful answer can still lack an ETag. It becomes the file's checksum, so an empty one
    // is refused rather than recorded.
    if (!head.etag || head.etag->empty())
    {
        THROW_EXCEPTION(DataStoreObjectAccessException(
            "Failed to retrieve a valid ETag/checksum for the object"));
    }
    return SingleObjectFileMetadata{head.contentLength, head.etag};
}

std::uint64_t ExternalFilesCreator::FetchHttpFileSize(const std::string& url) const
{
    ValidateAdminAccess();
    if (!objectStore)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Object store access is required to create an HTTP link file"));
    }
    // Not wrapped in HandleObjectStoreErrors: the expected failures arrive as a status in the
    // result, and exceptions of the object store reach the caller unchanged.
    const HttpFileSizeResult result =
        Actor::AwaitCallAtCurrentPriority(objectStore, &HttpObjectStore::FetchHttpFileSize, url);
    // The size is used only with the status Ok. Every status without a case of its own ends in the
    // general exception, so none can be mistaken for a file of size 0.
    switch (result.status)
    {
    case HttpFileSizeStatus::Ok:
        return result.size;
    case HttpFileSizeStatus::TransportError:
        THROW_EXCEPTION(HttpLinkFileTransportErrorException());
    case HttpFileSizeStatus::Unavailable:
        THROW_EXCEPTION(HttpLinkFileUnavailableException());
    default:
        THROW_EXCEPTION(HttpLinkFileException("Could not determine the size of the HTTP file."));
    }
}

// The admin check stands before the decryption, so a user without the admin key is turned away
// before the pointer's contents are opened.
ExternalFileInfo
ExternalFilesCreator::GetExternalFileInfo(const ObjectLayout::SingleObjectPointer& pointer) const
{
    ValidateAdminAccess();
    PresignedUrlHelper::DecryptedUrlData data = urlBuilder->DecryptUrlData(pointer);
    return ExternalFileInfo{std::move(data.objectKey), std::move(data.url),
                            std::move(data.dataStoreName)};
}

std::function<std::string(const S3DataStore&)>
MakeAdminSecretReader(std::shared_ptr<AdminCryptoConfig> adminCrypto)
{
    // Keeps its own share of the key: the URL builder that holds the reader may outlive the
    // creator's member.
    return [admin = std::move(adminCrypto)](const S3DataStore& dataStore) {
        if (!admin)
        {
            // Unreachable through the creator, whose operations pass the admin check first.
            THROW_EXCEPTION(WrongCredentialsException());
        }
        // Decrypts anew on each call; the reader itself keeps only the key and never the opened
        // secret.
        return admin->Decrypt(dataStore.adminSecretKey).Get(0).TextAsString();
    };
}

bool IsHttpUrl(const std::string& url)
{
    return boost::algorithm::istarts_with(url, "http://") ||
           boost::algorithm::istarts_with(url, "https://");
}

std::string FormatObjectAccessError(const HttpStoreClientException& error)
{
    // The separator belongs to the detail, so it vanishes with it: code 500 with the detail
    // "timeout" ends in "(HTTP 500, timeout)", without a detail in "(HTTP 500)".
    const std::string detail = error.details.empty() ? std::string() : ", " + error.details;
    switch (error.code)
    {
    case 404:
        return "Object not found through the given data store (HTTP 404" + detail + ")";
    case 403:
        return "Cannot access object through the given data store (HTTP 403" + detail + ")";
    default:
        return "Failed to access object through the given data store (HTTP " +
               std::to_string(error.code) + detail + ")";
    }
}
