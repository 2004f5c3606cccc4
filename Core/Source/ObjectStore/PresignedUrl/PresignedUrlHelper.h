#pragma once

#include "Common/Log/Logger.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Metadata/KvHelpers/DataStore.h"
#include "ObjectLayout/BasePointer.h"
#include "ObjectStore/S3Store/PresignedUrlGenerator.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// Identifies the data store whose generator is cached: by the 16 bytes of its key id alone (a
// rekey draws a new id, so new credentials get a new generator). The name, when the caller knows
// it, saves a lookup; it takes no part in hashing or comparing.
struct DataStoreCacheKey
{
    DataStoreKeyId id{};
    std::optional<std::string> name;

    friend bool operator==(const DataStoreCacheKey& left, const DataStoreCacheKey& right)
    {
        return left.id == right.id;
    }
};

struct DataStoreCacheKeyHash
{
    std::size_t operator()(const DataStoreCacheKey& key) const
    {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, key.id.data, sizeof first);
        std::memcpy(&second, key.id.data + sizeof first, sizeof second);
        return std::hash<std::uint64_t>()(first ^ (second * 0x9e3779b97f4a7c15ULL));
    }
};

// Presigned URLs of objects in the filespace's S3 data stores, for external files: finds the data
// store by name, keeps one generator per data store key id for its lifetime, signs GET and HEAD
// URLs valid for the data store's expiry and hands the GET URL back encrypted with the common
// configuration key, ready to be stored in the file's base pointer. Neither the secret key nor a
// URL is ever logged.
//
// Not thread-safe: one owner (an actor) at a time.
class PresignedUrlHelper
{
public:
    // The secret access key of an S3 data store in clear, from its stored (encrypted) record.
    using SecretKeyReader = std::function<std::string(const S3DataStore&)>;

    struct GeneratorInfo
    {
        std::unique_ptr<PresignedUrlGenerator> generator;
        std::uint64_t expirySeconds = 0;
    };

    struct PresignedUrlData
    {
        std::string encryptedUrl;
        std::string encryptedObjectKey;
        // The IV of the object key's encryption. The URL is encrypted under it too: the stored
        // pointer has a single IV field that other clients read.
        std::string iv;
        DataStoreKeyId dataStoreKeyId{};
    };

    struct DecryptedUrlData
    {
        std::string objectKey;
        std::string url;
        // Empty when the data store no longer exists.
        std::optional<std::string> dataStoreName;
    };

    // Takes ownership. REQUIRES: `keyHelper` holds the common configuration key when URLs are
    // made or decrypted; `logger` (null: a logger of the helper's own) outlives the helper.
    // Throws InvalidArgumentException when the key helper, the data stores or the reader is
    // missing.
    PresignedUrlHelper(const Logger* logger,
                       std::unique_ptr<Config::CommonConfigKeyHelper> keyHelper,
                       std::unique_ptr<ClientDataStoresManager> dataStores,
                       SecretKeyReader secretKeyReader);
    ~PresignedUrlHelper();

    // The presigned GET URL of the object, encrypted. Throws DataStoreNotFoundException when no
    // data store has that name; empty when no generator can be made for it (nothing cached, so
    // the next call tries again). The key helper's InvalidStateException when it holds no key.
    std::optional<PresignedUrlData> GenerateUrl(const std::string& objectKey,
                                                const std::string& dataStoreName);

    // The presigned HEAD URL of the object, in clear; throws and is empty as GenerateUrl.
    std::optional<std::string> GenerateHeadUrl(const std::string& objectKey,
                                               const std::string& dataStoreName);

    // The object key and URL of a stored pointer, with the current name of its data store.
    DecryptedUrlData DecryptUrlData(const ObjectLayout::SingleObjectPointer& pointer) const;

private:
    DataStoreKeyId RequireKeyId(const std::string& dataStoreName) const;
    std::shared_ptr<GeneratorInfo> GetGenerator(const DataStoreCacheKey& key);
    std::shared_ptr<GeneratorInfo> CreateGenerator(const DataStoreCacheKey& key) const;

    const Logger* m_logger;
    std::unique_ptr<Config::CommonConfigKeyHelper> m_keyHelper;
    SecretKeyReader m_secretKeyReader;
    std::unordered_map<DataStoreCacheKey, std::shared_ptr<GeneratorInfo>, DataStoreCacheKeyHash>
        m_generators;
    std::unique_ptr<ClientDataStoresManager> m_dataStores;
};
