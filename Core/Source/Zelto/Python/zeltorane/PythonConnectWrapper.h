#pragma once

// The native object behind the Python class Connect: data stores (S3 buckets registered with the
// linked filespace) and external files (read-only entries backed by one object of a data store
// or by a URL). It keeps no data-store state of its own: the records live in the registry
// (PythonDataStoresManager), the files come from the facade. It adds the administrator check,
// the registry lock around changes, the encryption of secret keys, the endpoint rules, the live
// test of new credentials, the page token of listings and a telemetry record per change.
//
// Python threads call it with the interpreter lock released, so several calls can run at once;
// nothing mutable is shared between them but the count of calls in flight. The Daemon wrapper
// shares ownership with the Python object; at unlink or stop it calls Shutdown, which refuses new
// calls and waits for those in flight, so that the registry and the facade are never released
// under a call. A Python object kept afterwards fails cleanly.

#include "Common/BasicTypes/SecureString.h"
#include "Common/BasicTypes/Version.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "Zelto/Python/zeltorane/ConnectRecords.h"
#include "Zelto/Python/zeltorane/DataStoreSecrets.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ExternalFiles;
class FileSystem;
class FileSystemExtended;
class NodeKvHelper;
class PythonDataStoresManager;
class RSACryptoBase;
class RSACryptoHelper;
class TupleKeyStore;

// One page of list_external_files.
struct ExternalFilesPage
{
    std::vector<std::string> filePaths;
    std::vector<std::uint64_t> fileIds;
    bool hasMore = false;
    std::string cursor;
};

class PythonConnectWrapper
{
public:
    static constexpr const char* ClosedMessage =
        "Connect is no longer available: its filespace was unlinked or the daemon stopped";
    // UnlinkFile's refusal of an entry that is no external file.
    static constexpr const char* NotExternalFileMessage = "File is not an external file";
    // Pages of count_external_files.
    static constexpr std::uint32_t CountPageSize = 1000;

    // Throws std::runtime_error "PythonDataStoresManager is null", "FileSystem is null",
    // "FileSystemExtended is null", "ExternalFiles is null" or "Admin group crypto is null", in
    // that order, then what building the hub's crypto from its PEM public key throws.
    // REQUIRES: the registry and the interfaces outlive the wrapper, or Shutdown runs first.
    // With `snapshotLink` (the filespace is linked on snapshots) every changing call is refused
    // before it does anything: CannotCreateEntryException for the ones that add a data store or
    // a file, FileReadOnlyException for the others.
    PythonConnectWrapper(PythonDataStoresManager* registry, FileSystem* fileSystem,
                         FileSystemExtended* fileSystemExtended, ExternalFiles* externalFiles,
                         std::shared_ptr<RSACryptoBase> adminCrypto,
                         const std::string& hubRsaPublicKey, const SecureString& commonConfigKey,
                         NodeId nodeId, std::string account,
                         std::vector<TrustAnchorSource> trustAnchors = {},
                         bool snapshotLink = false);
    ~PythonConnectWrapper();

    PythonConnectWrapper(const PythonConnectWrapper&) = delete;
    PythonConnectWrapper& operator=(const PythonConnectWrapper&) = delete;

    // Admin, locked. Throws the endpoint's InvalidArgumentException and the registry's refusals
    // (empty name, name in use, expiration outside 4320..10080). The result's secret is empty.
    DataStoreInfoResult AddDataStore(const std::string& name, const std::string& accessKey,
                                     const SecureString& secretKey, const std::string& bucketName,
                                     const std::string& region, const std::string& endpoint,
                                     std::uint32_t urlExpirationMinutes, bool useVirtualAddressing);
    // Admin, locked. The registry refuses a store that still has linked files.
    void RemoveDataStore(const std::string& name);
    // Admin. Secrets empty; one unknown rekey state fails the whole listing.
    std::vector<DataStoreInfoResult> ListDataStores();
    // Admin. With the administrators' copy of the secret key decrypted; none for an unknown name.
    std::optional<DataStoreInfoResult> GetDataStore(const std::string& name);
    // Admin, locked. Tests the new keys with a HEAD of a linked object when the store has one,
    // then records them; throws DataStoreNotFoundException ("Data store with name <name> does
    // not exist"), DataStoresException "Failed to validate credentials: ...".
    void RekeyDataStore(const std::string& name, const std::string& newAccessKey,
                        const SecureString& newSecretKey);

    // Without a size the checksum is not passed on: the file system then asks the store.
    void LinkFile(const std::string& filePath, const std::string& dataStoreName,
                  const std::string& objectId, const std::optional<std::uint64_t>& size,
                  const std::string& checksum);
    void LinkHttpFile(const std::string& filePath, const std::string& url,
                      const std::optional<std::uint64_t>& size);
    void UpdateHttpFileUrl(const std::string& filePath, const std::string& newUrl,
                           const std::optional<std::uint64_t>& size);
    // Throws FileSystemException "File is not an external file" for any other entry, which
    // stays; what the file system throws for a missing one.
    void UnlinkFile(const std::string& filePath);

    // Admin. `cursor` is a token of an earlier page, empty for the first.
    ExternalFilesPage ListExternalFiles(const std::string& dataStoreName, std::uint32_t limit,
                                        const std::string& cursor);
    // Admin. Pages of CountPageSize until one comes without a next cursor.
    std::uint64_t CountExternalFiles(const std::string& dataStoreName);
    // No admin check: false on a filespace before version 9 or with the feature never set.
    bool AreDataStoresAvailable();

    // Refuses every later call and waits for those in flight. Idempotent. Call it with the
    // interpreter lock released: a call in flight may need it to finish.
    void Shutdown();

private:
    class CallScope
    {
    public:
        explicit CallScope(PythonConnectWrapper& wrapper);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        PythonConnectWrapper& wrapper;
    };

    enum class Change : std::uint8_t
    {
        Create,
        Write,
    };
    void RefuseOnSnapshotLink(Change change) const;
    void ValidateAdminAccess() const;
    void EmitTelemetry(const std::string& event, const Tuple& properties) const;
    void ValidateRekeyCredentials(const std::string& name, const std::string& newAccessKey,
                                  const SecureString& newSecretKey) const;
    std::string ResolveLinkedFileObjectId(const FileId& file) const;
    EncryptedSecretKey EncryptSecretKey(const SecureString& secretKey) const;

    PythonDataStoresManager* registry;
    FileSystem* fileSystem;
    FileSystemExtended* fileSystemExtended;
    ExternalFiles* externalFiles;
    TupleKeyStore* keyStore = nullptr;
    std::shared_ptr<RSACryptoBase> adminCrypto;
    std::unique_ptr<RSACryptoHelper> hubCrypto;
    std::unique_ptr<NodeKvHelper> nodeKvHelper;
    // Holds the common configuration key in wiping memory; decrypts the object keys of linked
    // files in the form the external-file code stored them.
    Config::CommonConfigKeyHelper commonConfigKey;
    NodeId telemetryNode;
    std::string telemetryAccount;
    // Of the live test of new credentials, as of every HTTPS client of the daemon (empty: the
    // system's).
    std::vector<TrustAnchorSource> trustAnchors;

    std::mutex mutex;
    std::condition_variable idle;
    unsigned callsInFlight = 0;
    bool closed = false;
    bool snapshotLink = false;
};

// Runs `change` between `lock` and `unlock`: unlock runs on every way out, its own failure is
// swallowed, and the change's failure is what propagates.
void RunUnderRegistryLock(const std::function<void()>& lock, const std::function<void()>& unlock,
                          const std::function<void()>& change);

// Sums the files of every page, each page asked with the cursor the previous one returned, until
// a page comes without a next cursor.
std::uint64_t CountLinkedFiles(
    const std::function<ListLinkedFilesResult(const std::optional<CursorState>&)>& page);

// Runs the write; a failure is logged at debug level (an internal error first at error level)
// and swallowed, so that telemetry never fails the operation it reports.
void WriteTelemetrySafely(const std::function<void()>& write);
