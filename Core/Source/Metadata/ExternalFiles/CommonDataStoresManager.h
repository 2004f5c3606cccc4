#pragma once

#include "Metadata/ExternalFiles/DataStoresManager.h"

class TupleKeyStore;
class TupleWriteBatch;

// The registry kept as the data-store records of a tuple key store that holds the filespace's
// shared metadata. No thread, timer or cache: every call reads the store or commits exactly one
// batch, last, so a call that fails leaves the store as it was. Calls on one manager must not
// overlap. The two listings of linked files are left to the derived classes.
class CommonDataStoresManager : public DataStoresManager
{
public:
    // REQUIRES: the store outlives the manager.
    explicit CommonDataStoresManager(TupleKeyStore& keyStore);

    // Registers the data store under a new key id, with rekey state 0. Checks, in order: an empty
    // name (DataStoresException "Cannot add data stores with an empty name"), a name already
    // registered (DataStoreAlreadyExistsException), the expiration bounds (ValidateExpiration).
    DataStoreInfo Add(const std::string& name, const DataStore& dataStore) const override;

    // Deletes the data-store record only; its rekey records stay. Throws
    // DataStoreNotFoundException for an unknown name, then DataStoreHasLinkedFilesException when
    // GetLinkedFilesByName finds a file; the listing's own errors pass through.
    void Remove(const std::string& name) const override;

    std::optional<std::string> GetNameById(const DataStoreKeyId& keyId) const override;
    std::optional<DataStoreKeyId> GetIdByName(const std::string& name) const override;
    // Rekey state 1 while a rekey record of the name is pending.
    std::optional<DataStoreInfo> Get(const std::string& name) const override;
    // Every data store, by name.
    std::vector<DataStoreInfo> List() const override;

    // Rewrites the data-store record with the new credentials under a new key id and leaves a
    // pending rekey record under the key id it replaced; the other fields stay. Throws
    // DataStoreNotFoundException for an unknown name and DataStoresException "Unsupported data
    // store type with name <name>" for a kind other than S3, before anything is written.
    DataStoreInfo InitializeRekey(const std::string& name, const std::string& newAccessKeyId,
                                  const ConstTuple& newHubSecretKey,
                                  const ConstTuple& newAdminSecretKey) const override;
    void AddPendingRekey(const DataStoreRekeyKey& rekeyKey,
                         const std::string& accessKeyId) const override;
    // Writes the completed record with the system clock's time in milliseconds, whether or not a
    // pending one existed.
    void CompleteRekey(const DataStoreRekeyKey& rekeyKey) const override;
    // Pending and completed records alike, in key order.
    std::vector<DataStoreRekey> ListRekeys() const override;

    // Throws DataStoresException unless urlExpirationMinutes lies within 4320..10080 (three to
    // seven days, bounds included).
    static void ValidateExpiration(const DataStore& dataStore);

private:
    // Puts the record under a newly drawn key id into the batch; returns that id.
    DataStoreKeyId WriteDataStore(TupleWriteBatch& batch, const std::string& name,
                                  const DataStore& dataStore) const;

    TupleKeyStore& keyStore;
};
