#include "Metadata/ExternalFiles/CommonDataStoresManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/RandomUuid.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace Kv = ExternalFilesKvHelper;

namespace {

constexpr std::uint32_t MinUrlExpirationMinutes = 4320;
constexpr std::uint32_t MaxUrlExpirationMinutes = 10080;

std::unique_ptr<TupleIterator> OpenRange(const TupleKeyStore& keyStore, TupleRange range)
{
    return keyStore.GetIterator(KeyRangeQuery::FromRange(std::move(range)));
}

std::unique_ptr<TupleIterator> OpenKey(const TupleKeyStore& keyStore, const ConstTuple& key)
{
    return OpenRange(keyStore, KvHelperSupport::MakeSingleKeyRange(key));
}

std::uint64_t NowMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

CommonDataStoresManager::CommonDataStoresManager(TupleKeyStore& keyStore)
    : keyStore(keyStore)
{}

DataStoreKeyId CommonDataStoresManager::WriteDataStore(TupleWriteBatch& batch,
                                                       const std::string& name,
                                                       const DataStore& dataStore) const
{
    // Drawn from the operating system's random source: a seeded pseudo-random engine repeats its
    // sequence across clients, and two data stores would then share a key id.
    const DataStoreKeyId keyId = GenerateRandomUuid();
    batch.Put(Kv::DataStores::MakeKey(name), Kv::DataStores::MakeValue(keyId, dataStore));
    return keyId;
}

DataStoreInfo CommonDataStoresManager::Add(const std::string& name,
                                           const DataStore& dataStore) const
{
    if (name.empty())
    {
        THROW_EXCEPTION(DataStoresException("Cannot add data stores with an empty name"));
    }
    if (GetIdByName(name))
    {
        THROW_EXCEPTION(
            DataStoreAlreadyExistsException("Data store with name " + name + " already exists"));
    }
    ValidateExpiration(dataStore);
    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    const DataStoreKeyId keyId = WriteDataStore(*batch, name, dataStore);
    keyStore.Commit(batch);
    return DataStoreInfo{name, keyId, DataStoreRekeyState::None, dataStore};
}

void CommonDataStoresManager::ValidateExpiration(const DataStore& dataStore)
{
    const std::uint32_t minutes = std::get<S3DataStore>(dataStore).urlExpirationMinutes;
    if (minutes < MinUrlExpirationMinutes)
    {
        THROW_EXCEPTION(DataStoresException("urlExpirationMinutes must be at least " +
                                            std::to_string(MinUrlExpirationMinutes)));
    }
    if (minutes > MaxUrlExpirationMinutes)
    {
        THROW_EXCEPTION(DataStoresException("urlExpirationMinutes cannot exceed " +
                                            std::to_string(MaxUrlExpirationMinutes)));
    }
}

void CommonDataStoresManager::Remove(const std::string& name) const
{
    if (!GetIdByName(name))
    {
        THROW_EXCEPTION(
            DataStoreNotFoundException("Data store with name " + name + " does not exist"));
    }
    if (!GetLinkedFilesByName(name, 1, std::nullopt).files.empty())
    {
        THROW_EXCEPTION(
            DataStoreHasLinkedFilesException("Cannot remove data store with associated files"));
    }
    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    batch->Delete(Kv::DataStores::MakeKey(name));
    keyStore.Commit(batch);
}

std::optional<std::string> CommonDataStoresManager::GetNameById(const DataStoreKeyId& keyId) const
{
    const auto iterator = OpenKey(keyStore, Kv::DataStoreIds::MakeKey(keyId));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return Kv::DataStoreIds::ParseValue(iterator->GetValue());
}

std::optional<DataStoreKeyId> CommonDataStoresManager::GetIdByName(const std::string& name) const
{
    const auto iterator = OpenKey(keyStore, Kv::DataStores::MakeKey(name));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return Kv::DataStores::ParseKeyId(iterator->GetValue());
}

std::optional<DataStoreInfo> CommonDataStoresManager::Get(const std::string& name) const
{
    const auto iterator = OpenKey(keyStore, Kv::DataStores::MakeKey(name));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    DataStoreInfo info{name, Kv::DataStores::ParseKeyId(iterator->GetValue()),
                       DataStoreRekeyState::None, Kv::DataStores::ParseValue(iterator->GetValue())};
    for (const auto rekeys = OpenRange(keyStore, Kv::Rekeys::MakeRange(name)); rekeys->IsValid();
         rekeys->MoveNext())
    {
        if (Kv::Rekeys::ParseCompletionTime(rekeys->GetValue()) == 0)
        {
            info.rekeyState = DataStoreRekeyState::InProgress;
            break;
        }
    }
    return info;
}

std::vector<DataStoreInfo> CommonDataStoresManager::List() const
{
    const std::vector<DataStoreRekey> rekeys = ListRekeys();
    std::vector<DataStoreInfo> result;
    for (const auto iterator = OpenRange(keyStore, Kv::DataStores::MakeRange());
         iterator->IsValid(); iterator->MoveNext())
    {
        DataStoreInfo info{Kv::DataStores::ParseName(iterator->GetKey()),
                           Kv::DataStores::ParseKeyId(iterator->GetValue()),
                           DataStoreRekeyState::None,
                           Kv::DataStores::ParseValue(iterator->GetValue())};
        const bool pending = std::any_of(rekeys.begin(), rekeys.end(), [&](const auto& rekey) {
            return rekey.name == info.name && rekey.completedAt == 0;
        });
        if (pending)
        {
            info.rekeyState = DataStoreRekeyState::InProgress;
        }
        result.push_back(std::move(info));
    }
    return result;
}

DataStoreInfo CommonDataStoresManager::InitializeRekey(const std::string& name,
                                                       const std::string& newAccessKeyId,
                                                       const ConstTuple& newHubSecretKey,
                                                       const ConstTuple& newAdminSecretKey) const
{
    std::optional<DataStoreInfo> found = Get(name);
    if (!found)
    {
        THROW_EXCEPTION(
            DataStoreNotFoundException("Data store with name " + name + " does not exist"));
    }
    auto* s3 = std::get_if<S3DataStore>(&found->dataStore);
    if (s3 == nullptr)
    {
        THROW_EXCEPTION(DataStoresException("Unsupported data store type with name " + name));
    }
    const DataStoreKeyId oldKeyId = found->keyId;
    const std::string oldAccessKeyId = s3->accessKeyId;
    s3->accessKeyId = newAccessKeyId;
    s3->hubSecretKey.Assign(newHubSecretKey);
    s3->adminSecretKey.Assign(newAdminSecretKey);

    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    batch->Delete(Kv::DataStores::MakeKey(name));
    const DataStoreKeyId newKeyId = WriteDataStore(*batch, name, found->dataStore);
    batch->Put(Kv::Rekeys::MakeKey({oldKeyId, name}), Kv::Rekeys::MakePendingValue(oldAccessKeyId));
    keyStore.Commit(batch);
    return DataStoreInfo{name, newKeyId, DataStoreRekeyState::InProgress,
                         std::move(found->dataStore)};
}

void CommonDataStoresManager::AddPendingRekey(const DataStoreRekeyKey& rekeyKey,
                                              const std::string& accessKeyId) const
{
    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    batch->Put(Kv::Rekeys::MakeKey(rekeyKey), Kv::Rekeys::MakePendingValue(accessKeyId));
    keyStore.Commit(batch);
}

void CommonDataStoresManager::CompleteRekey(const DataStoreRekeyKey& rekeyKey) const
{
    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    batch->Put(Kv::Rekeys::MakeKey(rekeyKey), Kv::Rekeys::MakeCompletedValue(NowMilliseconds()));
    keyStore.Commit(batch);
}

std::vector<DataStoreRekey> CommonDataStoresManager::ListRekeys() const
{
    std::vector<DataStoreRekey> result;
    for (const auto iterator = OpenRange(keyStore, Kv::Rekeys::MakeRange()); iterator->IsValid();
         iterator->MoveNext())
    {
        DataStoreRekeyKey key = Kv::Rekeys::ParseKey(iterator->GetKey());
        result.push_back(DataStoreRekey{key.keyId, std::move(key.name),
                                        Kv::Rekeys::ParseCompletionTime(iterator->GetValue())});
    }
    return result;
}
