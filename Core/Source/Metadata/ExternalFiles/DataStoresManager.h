#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Metadata/KvHelpers/DataStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the next page of a data store's linked files starts: the key id whose files are being
// listed and, within them, the file after which to go on.
struct CursorState
{
    DataStoreKeyId keyId{};
    std::optional<FileId> file;
};

// One page of a data store's linked files and, unless it is the last page, where the next starts.
struct ListLinkedFilesResult
{
    std::vector<FileId> files;
    std::optional<CursorState> cursor;
};

// The registry of one filespace's data stores: adds, finds, lists and removes them and tracks
// the rotation of their credentials (rekeys). Implementations check neither the filespace
// version, nor the feature switch, nor the caller's rights, and take no lock: the caller checks
// those and serialises changes. The secret keys reach the registry already encrypted.
class DataStoresManager
{
public:
    virtual ~DataStoresManager() = default;

    virtual DataStoreInfo Add(const std::string& name, const DataStore& dataStore) const = 0;
    virtual void Remove(const std::string& name) const = 0;
    virtual std::optional<std::string> GetNameById(const DataStoreKeyId& keyId) const = 0;
    virtual std::optional<DataStoreKeyId> GetIdByName(const std::string& name) const = 0;
    virtual std::optional<DataStoreInfo> Get(const std::string& name) const = 0;
    virtual std::vector<DataStoreInfo> List() const = 0;
    virtual std::vector<FileId> GetLinkedFilesById(const DataStoreKeyId& keyId,
                                                   std::optional<std::uint32_t> limit) const = 0;
    virtual ListLinkedFilesResult
    GetLinkedFilesByName(const std::string& name, std::uint32_t limit,
                         const std::optional<CursorState>& cursor) const = 0;
    virtual DataStoreInfo InitializeRekey(const std::string& name,
                                          const std::string& newAccessKeyId,
                                          const ConstTuple& newHubSecretKey,
                                          const ConstTuple& newAdminSecretKey) const = 0;
    virtual void AddPendingRekey(const DataStoreRekeyKey& rekeyKey,
                                 const std::string& accessKeyId) const = 0;
    virtual void CompleteRekey(const DataStoreRekeyKey& rekeyKey) const = 0;
    virtual std::vector<DataStoreRekey> ListRekeys() const = 0;
};
