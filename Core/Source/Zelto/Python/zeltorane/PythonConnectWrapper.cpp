/*
 * Each public data-store or external-file method opens a CallScope, runs its refusals (snapshot
 * link, administrator, arguments), and only then reaches the registry or the facade. Changes to
 * data stores pass through RunUnderRegistryLock, which brackets them with the registry's range
 * lock, and they write their telemetry before that lock is given back. Reads of data stores skip
 * the range lock. The mutex guards just the closed flag and the count of calls in flight; it is
 * not held while a call does its work, so calls overlap freely and Shutdown can wait for the count
 * to reach zero.
 */
#include "Zelto/Python/zeltorane/PythonConnectWrapper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/ExternalFiles/ExternalFilesUtils.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include <boost/algorithm/string/predicate.hpp>

#include <limits>
#include <stdexcept>
#include <utility>

namespace PythonConnectWrapperLocal {

// The file system resolves a path without a leading "/" against nothing a program can see: a
// link made under it could not be named again as the program named it.
void RequireAbsolutePath(const std::string& filePath)
{
    // The empty test comes first because front() on an empty string is undefined. "/data/a.bin"
    // passes; "data/a.bin" and "" are refused, and the message quotes the path as it was given.
    if (filePath.empty() || filePath.front() != '/')
    {
        throw std::invalid_argument("file_path must be an absolute path (starting with \"/\"): \"" +
                                    filePath + "\"");
    }
}

// Checked here, before anything is asked of the store, so that the caller learns which argument
// is wrong instead of the store's answer to a request that could never succeed.
void RequireHttpUrl(const char* argument, const std::string& url)
{
    if (!boost::algorithm::istarts_with(url, "http://") &&
        !boost::algorithm::istarts_with(url, "https://"))
    {
        throw std::invalid_argument(std::string(argument) +
                                    " must be a URL with the http:// or https:// scheme");
    }
}

} // namespace PythonConnectWrapperLocal

// Admission and counting happen under one hold of the mutex, so a call is either counted before
// Shutdown looks at the count or it sees the closed flag and throws. When it throws, the object
// was never constructed, its destructor does not run, and the count stays balanced.
PythonConnectWrapper::CallScope::CallScope(PythonConnectWrapper& wrapper)
    : wrapper(wrapper)
{
    std::lock_guard lock(wrapper.mutex);
    if (wrapper.closed)
    {
        throw std::runtime_error(ClosedMessage);
    }
    ++wrapper.callsInFlight;
}

PythonConnectWrapper::CallScope::~CallScope()
{
    std::lock_guard lock(wrapper.mutex);
    if (--wrapper.callsInFlight == 0)
    {
        // Notifying while the mutex is still held matters for destruction: a thread waiting in
        // Shutdown cannot wake, return and destroy the condition variable until this scope has
        // released the mutex.
        wrapper.idle.notify_all();
    }
}

PythonConnectWrapper::PythonConnectWrapper(
    PythonDataStoresManager* registry, FileSystem* fileSystem,
    FileSystemExtended* fileSystemExtended, ExternalFiles* externalFiles,
    std::shared_ptr<RSACryptoBase> adminCrypto, const std::string& hubRsaPublicKey,
    const SecureString& commonConfigKeyValue, NodeId nodeId, std::string account,
    std::vector<TrustAnchorSource> trustAnchors, bool snapshotLink)
    : registry(registry)
    , fileSystem(fileSystem)
    , fileSystemExtended(fileSystemExtended)
    , externalFiles(externalFiles)
    , adminCrypto(std::move(adminCrypto))
    , telemetryNode(nodeId)
    , telemetryAccount(std::move(account))
    , trustAnchors(std::move(trustAnchors))
    , snapshotLink(snapshotLink)
{
    if (!registry)
    {
        throw std::runtime_error("PythonDataStoresManager is null");
    }
    if (!fileSystem)
    {
        throw std::runtime_error("FileSystem is null");
    }
    if (!fileSystemExtended)
    {
        throw std::runtime_error("FileSystemExtended is null");
    }
    if (!externalFiles)
    {
        throw std::runtime_error("ExternalFiles is null");
    }
    // The parameter of the same name was moved from in the initializer list, so the test must name
    // the member; the bare name would be the emptied parameter and the test would fail for every
    // caller.
    if (!this->adminCrypto)
    {
        throw std::runtime_error("Admin group crypto is null");
    }
    hubCrypto =
        std::make_unique<RSACryptoHelper>(PublicKey{hubRsaPublicKey}, FilespaceVersion::V10);
    // The layout of the linked filespace: the helpers of the newest version find no pointer of
    // a file linked on a filespace of version 9 or 10.
    nodeKvHelper = NodeKvHelper::Create(FilespaceVersion::Unknown);
    // Without a key the helper is left unset. The key is used in one place,
    // ResolveLinkedFileObjectId, which is reached only when a store with linked files is rekeyed.
    if (!commonConfigKeyValue.empty())
    {
        commonConfigKey.SetCommonConfigKey(commonConfigKeyValue);
    }
    // The key store is borrowed from the registry, so this pointer is good only as long as the
    // registry lives.
    keyStore = &registry->GetKeyStore();
}

PythonConnectWrapper::~PythonConnectWrapper()
{
    // The wait has to finish before the members are destroyed, because calls still in flight use
    // the mutex, the crypto objects and the borrowed pointers.
    Shutdown();
}

// The flag is set before the wait, so the count can only fall from here on. The wait gives up the
// mutex while it sleeps, which lets the running calls leave through ~CallScope. Never call this
// from inside a method that holds a CallScope: its own count would keep the wait from ending. A
// second call finds the flag set and returns once the count is zero.
void PythonConnectWrapper::Shutdown()
{
    std::unique_lock lock(mutex);
    closed = true;
    idle.wait(lock, [this] { return callsInFlight == 0; });
}

void PythonConnectWrapper::ValidateAdminAccess() const
{
    if (!adminCrypto)
    {
        THROW_EXCEPTION(
            WrongCredentialsException("Admin privileges required for data store operations"));
    }
}

EncryptedSecretKey PythonConnectWrapper::EncryptSecretKey(const SecureString& secretKey) const
{
    // The leading :: selects the free function. Without it the name would resolve to this member,
    // which takes one argument, and the call would not compile.
    return ::EncryptSecretKey(*hubCrypto, *adminCrypto, secretKey);
}

void PythonConnectWrapper::EmitTelemetry(const std::string& event, const Tuple& properties) const
{
    // The key, the time stamp and the value are all built inside the guarded function, so a
    // failure to form the record is swallowed just like a failure to write it.
    WriteTelemetrySafely([&] {
        registry->WriteKeyValue(
            TelemetryKey(telemetryNode, event),
            TelemetryValue(telemetryAccount, FormatCurrentTime(TimeZoneMode::Utc), properties));
    });
}

DataStoreInfoResult
PythonConnectWrapper::AddDataStore(const std::string& name, const std::string& accessKey,
                                   const SecureString& secretKey, const std::string& bucketName,
                                   const std::string& region, const std::string& endpoint,
                                   std::uint32_t urlExpirationMinutes, bool useVirtualAddressing)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Create);
    ValidateAdminAccess();
    // Arguments are checked before the range lock is taken, so a request refused here does not
    // hold up other holders of the lock. The registry's own refusals, such as a name already in
    // use, come later from Add.
    ValidateNewDataStoreArguments(name, accessKey, secretKey, bucketName, region, endpoint);
    // The locked function returns nothing, so the result is declared outside and filled by
    // reference.
    DataStoreInfoResult result;
    RunUnderRegistryLock(
        [this] { registry->LockDataStoresRange(); }, [this] { registry->UnlockDataStoresRange(); },
        [&] {
            // The secret is encrypted twice, once for the hub and once for the administrators. The
            // record receives only these two forms, and GetDataStore later reads the
            // administrators' one.
            EncryptedSecretKey secret = EncryptSecretKey(secretKey);
            const StoredEndpoint stored = ParseDataStoreEndpoint(endpoint);
            S3DataStore s3;
            s3.accessKeyId = accessKey;
            s3.hubSecretKey = std::move(secret.forHub);
            s3.adminSecretKey = std::move(secret.forAdmins);
            s3.bucketName = bucketName;
            s3.region = region;
            s3.endpoint = stored.endpoint;
            s3.urlExpirationMinutes = urlExpirationMinutes;
            // The scheme is not stored as part of the endpoint: ParseDataStoreEndpoint splits the
            // argument into the endpoint and this flag, kept as 1 for HTTPS and 0 otherwise.
            s3.useHttps = stored.useHttps ? 1 : 0;
            s3.useVirtualAddressing = useVirtualAddressing;
            const DataStoreInfo added = registry->Add(name, DataStore(s3));
            // Reached only when Add did not throw, so a refused store leaves no telemetry record.
            EmitTelemetry("AddDataStore", MakeAdaptiveTuple(name, urlExpirationMinutes));
            result = ToInfoResult(added);
        });
    return result;
}

void PythonConnectWrapper::RemoveDataStore(const std::string& name)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Write);
    ValidateAdminAccess();
    RunUnderRegistryLock([this] { registry->LockDataStoresRange(); },
                         [this] { registry->UnlockDataStoresRange(); },
                         [&] {
                             registry->Remove(name);
                             EmitTelemetry("RemoveDataStore", MakeAdaptiveTuple(name));
                         });
}

std::vector<DataStoreInfoResult> PythonConnectWrapper::ListDataStores()
{
    CallScope scope(*this);
    ValidateAdminAccess();
    std::vector<DataStoreInfoResult> result;
    for (const DataStoreInfo& info : registry->List())
    {
        result.push_back(ToInfoResult(info));
    }
    return result;
}

std::optional<DataStoreInfoResult> PythonConnectWrapper::GetDataStore(const std::string& name)
{
    CallScope scope(*this);
    ValidateAdminAccess();
    const std::optional<DataStoreInfo> info = registry->Get(name);
    if (!info)
    {
        return std::nullopt;
    }
    DataStoreInfoResult result = ToInfoResult(*info);
    // Only an S3 store carries a secret that can be decrypted here; for any other kind the result
    // stays as ToInfoResult made it.
    if (const auto* s3 = std::get_if<S3DataStore>(&info->dataStore))
    {
        result.secretKey = DecryptSecretKey(*adminCrypto, s3->adminSecretKey);
    }
    return result;
}

void PythonConnectWrapper::RekeyDataStore(const std::string& name, const std::string& newAccessKey,
                                          const SecureString& newSecretKey)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Write);
    ValidateAdminAccess();
    RunUnderRegistryLock(
        [this] { registry->LockDataStoresRange(); }, [this] { registry->UnlockDataStoresRange(); },
        [&] {
            // The test and the record share one hold of the range lock. If the test ran before the
            // lock, another holder could replace or remove the store between the two, and the keys
            // would be recorded for a store they were not tested against.
            ValidateRekeyCredentials(name, newAccessKey, newSecretKey);
            const EncryptedSecretKey secret = EncryptSecretKey(newSecretKey);
            // Any exception from the validation or the encryption leaves before this line, so the
            // stored credentials stay untouched on failure.
            registry->InitializeRekey(name, newAccessKey, secret.forHub, secret.forAdmins);
            EmitTelemetry("RekeyDataStore", MakeAdaptiveTuple(name));
        });
}

void PythonConnectWrapper::ValidateRekeyCredentials(const std::string& name,
                                                    const std::string& newAccessKey,
                                                    const SecureString& newSecretKey) const
{
    const std::optional<DataStoreInfo> info = registry->Get(name);
    if (!info)
    {
        THROW_EXCEPTION(
            DataStoreNotFoundException("Data store with name " + name + " does not exist"));
    }
    const auto* s3 = std::get_if<S3DataStore>(&info->dataStore);
    if (!s3)
    {
        THROW_EXCEPTION(DataStoresException("Unsupported data store type for: " + name));
    }
    ListLinkedFilesResult linked;
    try
    {
        // A page of one file is enough, because a single linked object serves for the live test.
        // With several files linked, the first one returned is used and the others are not tried.
        linked = registry->GetLinkedFilesByName(name, 1, std::nullopt);
    }
    catch (const DataStoreNotFoundException&)
    {
        // The hub has no record of the store yet: it has no linked file either.
    }
    // With no linked object there is nothing to send a HEAD for, so the new keys are accepted
    // untested. The not-found case caught above also ends here, since the result is still empty.
    if (linked.files.empty())
    {
        return;
    }
    // The stored record supplies the bucket and endpoint details while the new keys replace the
    // old ones for this request; a failure propagates and stops the rekey.
    ValidateCredentialsWithHead(*s3, ResolveLinkedFileObjectId(linked.files.front()), newAccessKey,
                                newSecretKey, trustAnchors);
}

std::string PythonConnectWrapper::ResolveLinkedFileObjectId(const FileId& file) const
{
    // From version 11 on the pointer has a record of its own; before, it is part of the file's
    // global metadata record, and the base-pointer helper of those versions makes no key.
    Tuple key = nodeKvHelper->GetBasePointerHelper().MakeBasePointerKey(file);
    // The flag must be taken before the key is replaced below. It also chooses the parser further
    // down, and by then the key is no longer empty in either case.
    const bool inMetadata = key.IsEmpty();
    if (inMetadata)
    {
        key = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file);
    }
    // Both ends of the range are the same key, so the iterator yields that one record or is
    // invalid from the start.
    const std::unique_ptr<TupleIterator> record =
        keyStore->GetIterator(KeyRangeQuery::FromRange(TupleRange(key, key)));
    if (!record->IsValid())
    {
        THROW_EXCEPTION(DataStoresException("Failed to read metadata for linked file"));
    }
    const ObjectLayout::BasePointer pointer =
        inMetadata ? nodeKvHelper->GetMetaHelper().ParseBasePointer(record->GetValue())
                   : nodeKvHelper->GetBasePointerHelper().ParseValue(record->GetValue());
    // The pointer is a variant, and only the single-object form carries an encrypted object id
    // with its initialization vector; a file with another form cannot be used for the credential
    // test.
    const auto* single = std::get_if<ObjectLayout::SingleObjectPointer>(&pointer);
    if (!single)
    {
        THROW_EXCEPTION(DataStoresException("Linked file does not have a single object pointer"));
    }
    return commonConfigKey.Decrypt(single->encryptedObjectId, single->iv);
}

void PythonConnectWrapper::LinkFile(const std::string& filePath, const std::string& dataStoreName,
                                    const std::string& objectId,
                                    const std::optional<std::uint64_t>& size,
                                    const std::string& checksum)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Create);
    PythonConnectWrapperLocal::RequireAbsolutePath(filePath);
    if (objectId.empty())
    {
        throw std::invalid_argument("object_id must not be empty");
    }
    std::optional<SingleObjectFileMetadata> metadata;
    // This tests whether a size was given, not whether it is nonzero: a given size of 0 still
    // builds metadata with size 0 and the checksum.
    if (size)
    {
        metadata = SingleObjectFileMetadata{*size, checksum};
    }
    externalFiles->CreateSingleObjectFile(filePath, dataStoreName, objectId, metadata);
}

void PythonConnectWrapper::LinkHttpFile(const std::string& filePath, const std::string& url,
                                        const std::optional<std::uint64_t>& size)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Create);
    PythonConnectWrapperLocal::RequireAbsolutePath(filePath);
    PythonConnectWrapperLocal::RequireHttpUrl("url", url);
    externalFiles->CreateHttpFile(filePath, url, size);
}

void PythonConnectWrapper::UpdateHttpFileUrl(const std::string& filePath, const std::string& newUrl,
                                             const std::optional<std::uint64_t>& size)
{
    // Nothing is created here, so the rule for absolute paths does not apply; the path goes on as
    // given and only the new URL is checked.
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Write);
    PythonConnectWrapperLocal::RequireHttpUrl("new_url", newUrl);
    externalFiles->UpdateHttpFileUrl(filePath, newUrl, size);
}

void PythonConnectWrapper::UnlinkFile(const std::string& filePath)
{
    CallScope scope(*this);
    RefuseOnSnapshotLink(Change::Write);
    // The facade's Delete removes any entry: without the check an unlink would delete an
    // ordinary file with its data. The live actor reads its own view, whatever the id says.
    if (!fileSystemExtended->IsExternalFile(filePath, std::numeric_limits<std::uint32_t>::max()))
    {
        THROW_EXCEPTION(FileSystemException(NotExternalFileMessage), filePath);
    }
    fileSystem->Delete(filePath);
}

void PythonConnectWrapper::RefuseOnSnapshotLink(Change change) const
{
    // A snapshot is read-only: the registry and the files are refused there as the file system
    // refuses its own changes, before anything is asked of the hub.
    if (!snapshotLink)
    {
        // The flag is set once in the constructor and never changed, so it is read without the
        // mutex.
        return;
    }
    if (change == Change::Create)
    {
        THROW_EXCEPTION(CannotCreateEntryException());
    }
    THROW_EXCEPTION(FileReadOnlyException());
}

ExternalFilesPage PythonConnectWrapper::ListExternalFiles(const std::string& dataStoreName,
                                                          std::uint32_t limit,
                                                          const std::string& cursor)
{
    CallScope scope(*this);
    ValidateAdminAccess();
    // The token is parsed into a cursor before the registry is asked.
    const ListLinkedFilesResult page =
        registry->GetLinkedFilesByName(dataStoreName, limit, ParseCursorToken(cursor));
    ExternalFilesPage result;
    for (const FileId& file : page.files)
    {
        // The slash makes the result absolute, the form LinkFile demands: an entry path
        // "data/a.bin" is returned as "/data/a.bin". Paths and ids are pushed in pairs, so the
        // same index in both lists means the same file.
        result.filePaths.push_back(
            "/" + fileSystemExtended->GetEntryPath(file, std::numeric_limits<std::uint32_t>::max())
                      .string());
        result.fileIds.push_back(file.Hash());
    }
    result.hasMore = page.cursor.has_value();
    result.cursor = FormatCursorToken(page.cursor);
    return result;
}

std::uint64_t PythonConnectWrapper::CountExternalFiles(const std::string& dataStoreName)
{
    // One scope covers the whole count, so a Shutdown that starts midway waits for all remaining
    // pages.
    CallScope scope(*this);
    ValidateAdminAccess();
    return CountLinkedFiles([&](const std::optional<CursorState>& cursor) {
        return registry->GetLinkedFilesByName(dataStoreName, CountPageSize, cursor);
    });
}

bool PythonConnectWrapper::AreDataStoresAvailable()
{
    // The scope lies outside the try block, so a closed wrapper throws here instead of answering
    // false. Only the version check is turned into false; an exception from the registry query
    // below also reaches the caller.
    CallScope scope(*this);
    try
    {
        ExternalFilesUtils::ValidateExternalFilesSupported();
    }
    catch (...)
    {
        return false;
    }
    return registry->IsExternalFilesEnabled();
}

void RunUnderRegistryLock(const std::function<void()>& lock, const std::function<void()>& unlock,
                          const std::function<void()>& change)
{
    // Taking the lock stays outside the try block: if it fails, neither the change nor the unlock
    // runs, and the failure goes to the caller.
    lock();
    try
    {
        change();
    }
    catch (...)
    {
        try
        {
            unlock();
        }
        catch (...)
        {
            // The lock lapses with its lifetime; the change's own failure is what the caller
            // must see.
        }
        // The inner handler has ended by now, so this rethrows the change's exception with its
        // original type, even when the unlock failed too.
        throw;
    }
    try
    {
        unlock();
    }
    catch (...)
    {
        // Likewise: the change is done and stays done.
    }
}

std::uint64_t CountLinkedFiles(
    const std::function<ListLinkedFilesResult(const std::optional<CursorState>&)>& page)
{
    std::uint64_t total = 0;
    std::optional<CursorState> cursor;
    // The body runs before the test because the first page is asked with no cursor. Pages of 1000,
    // 1000 and 500 files add up to 2500 in three requests. Only a missing cursor ends the loop; an
    // empty page that still carries a cursor does not.
    do
    {
        const ListLinkedFilesResult files = page(cursor);
        total += files.files.size();
        cursor = files.cursor;
    } while (cursor);
    return total;
}

void WriteTelemetrySafely(const std::function<void()>& write)
{
    ExecuteSafe(write);
}
