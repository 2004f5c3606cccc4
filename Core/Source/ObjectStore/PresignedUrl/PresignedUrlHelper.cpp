/*
 * Creates presigned S3 URLs for objects in named data stores and turns stored, encrypted pointers
 * back into readable data. Both generating methods resolve the name to a key id, then get a
 * generator from a cache that CreateGenerator fills on demand from the data store's record and
 * secret key. GenerateUrl encrypts its result, while GenerateHeadUrl returns the plain URL.
 * DecryptUrlData needs no generator, only the key helper and the data store records.
 */
#include "ObjectStore/PresignedUrl/PresignedUrlHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "ObjectStore/S3Store/S3PresignedUrlGenerator.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>

namespace PresignedUrlHelperLocal {

// The name a key-id record gives, while a data store of that name exists: the key-id records
// outlive the data store they name, and a removed data store must not show in a file's
// information.
std::optional<std::string> ExistingNameById(const ClientDataStoresManager& dataStores,
                                            const DataStoreKeyId& id)
{
    // Looks up both ways: id to name, then name to id. The second lookup fails once the data store
    // is removed, even though the first still finds its record.
    std::optional<std::string> name = dataStores.GetNameById(id);
    if (name && !dataStores.GetIdByName(*name))
    {
        return std::nullopt;
    }
    return name;
}

// The S3 data store of that name: empty when there is no record, an empty inner value when the
// record is of another kind.
std::optional<std::optional<S3DataStore>> GetS3ByName(const ClientDataStoresManager& dataStores,
                                                      const std::string& name)
{
    // The nested optional keeps two failures apart, which CreateGenerator logs at different
    // levels: outer empty means no such record, inner empty means a record that is not S3.
    std::optional<DataStoreInfo> info;
    try
    {
        info = dataStores.Get(name);
    }
    catch (const NotImplementedException&)
    {
        // A kind newer than this client can parse.
        return std::optional<S3DataStore>();
    }
    if (!info)
    {
        return std::nullopt;
    }
    // `info` is a local copy, so its S3 part can be moved out instead of copied.
    if (S3DataStore* s3 = std::get_if<S3DataStore>(&info->dataStore))
    {
        return std::optional<S3DataStore>(std::move(*s3));
    }
    return std::optional<S3DataStore>();
}

const Logger& FallbackLogger()
{
    // A function-local static is built on first use and lives until the program ends, so the
    // pointer the constructor takes to it stays valid for every helper.
    static const Logger logger("PresignedUrl");
    return logger;
}

} // namespace PresignedUrlHelperLocal

// A given logger is kept as a plain pointer and also handed to each generator, so it must outlive
// this object. Null selects the fallback logger.
PresignedUrlHelper::PresignedUrlHelper(const Logger* logger,
                                       std::unique_ptr<Config::CommonConfigKeyHelper> keyHelper,
                                       std::unique_ptr<ClientDataStoresManager> dataStores,
                                       SecretKeyReader secretKeyReader)
    : m_logger(logger != nullptr ? logger : &PresignedUrlHelperLocal::FallbackLogger())
    , m_keyHelper(std::move(keyHelper))
    , m_secretKeyReader(std::move(secretKeyReader))
    , m_dataStores(std::move(dataStores))
{
    // Checks the members, not the parameters: those have been moved from by now and the pointers
    // among them are null.
    if (!m_keyHelper || !m_dataStores || !m_secretKeyReader)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "PresignedUrlHelper needs a key helper, the data stores and a secret reader"));
    }
    m_generators.max_load_factor(1.0f);
}

PresignedUrlHelper::~PresignedUrlHelper() = default;

// Turns an unknown name into an exception, so callers of the generating methods see two kinds of
// failure: a throw when the name has no id, and an empty result when the id exists but no
// generator could be made for it.
DataStoreKeyId PresignedUrlHelper::RequireKeyId(const std::string& dataStoreName) const
{
    const std::optional<DataStoreKeyId> id = m_dataStores->GetIdByName(dataStoreName);
    if (!id)
    {
        THROW_EXCEPTION(DataStoreNotFoundException("Data store with name " + dataStoreName +
                                                   " does not exist"));
    }
    return *id;
}

std::optional<PresignedUrlHelper::PresignedUrlData>
PresignedUrlHelper::GenerateUrl(const std::string& objectKey, const std::string& dataStoreName)
{
    const DataStoreKeyId id = RequireKeyId(dataStoreName);
    // The key carries the name as well as the id, which spares CreateGenerator the lookup from id
    // to name.
    const std::shared_ptr<GeneratorInfo> info = GetGenerator({id, dataStoreName});
    if (!info)
    {
        if (m_logger->IsEnabled(LogLevel::Debug))
        {
            m_logger->Log(LogLevel::Debug,
                          "Failed to get generator for data store: ", dataStoreName);
        }
        return std::nullopt;
    }
    const std::string url = info->generator->GenerateUrl(objectKey, info->expirySeconds);
    PresignedUrlData data;
    data.encryptedObjectKey = m_keyHelper->Encrypt(objectKey, data.iv);
    data.encryptedUrl = m_keyHelper->EncryptWithIv(url, data.iv);
    // The id is stored rather than the name; DecryptUrlData maps such an id back to a name when
    // the pointer is read.
    data.dataStoreKeyId = id;
    return data;
}

std::optional<std::string> PresignedUrlHelper::GenerateHeadUrl(const std::string& objectKey,
                                                               const std::string& dataStoreName)
{
    const DataStoreKeyId id = RequireKeyId(dataStoreName);
    const std::shared_ptr<GeneratorInfo> info = GetGenerator({id, dataStoreName});
    if (!info)
    {
        return std::nullopt;
    }
    return info->generator->GenerateHeadUrl(objectKey, info->expirySeconds);
}

PresignedUrlHelper::DecryptedUrlData
PresignedUrlHelper::DecryptUrlData(const ObjectLayout::SingleObjectPointer& pointer) const
{
    DecryptedUrlData data;
    data.objectKey = m_keyHelper->Decrypt(pointer.encryptedObjectId, pointer.iv);
    data.url = m_keyHelper->Decrypt(pointer.encryptedUrl, pointer.iv);
    // Stays empty when the data store has been removed; the object key and URL are still decrypted
    // and returned.
    data.dataStoreName = PresignedUrlHelperLocal::ExistingNameById(*m_dataStores, pointer.keyId);
    return data;
}

std::shared_ptr<PresignedUrlHelper::GeneratorInfo>
PresignedUrlHelper::GetGenerator(const DataStoreCacheKey& key)
{
    // A hit returns the generator as it was built: neither the data store record nor the secret is
    // read again for that key.
    if (const auto found = m_generators.find(key); found != m_generators.end())
    {
        return found->second;
    }
    std::shared_ptr<GeneratorInfo> info = CreateGenerator(key);
    if (info)
    {
        // Only successes are cached. After a null result the next call runs CreateGenerator again,
        // so a record that appears later is picked up.
        m_generators.emplace(key, info);
    }
    return info;
}

std::shared_ptr<PresignedUrlHelper::GeneratorInfo>
PresignedUrlHelper::CreateGenerator(const DataStoreCacheKey& key) const
{
    const Logger& log = *m_logger;
    const std::string id = boost::uuids::to_string(key.id);
    // A key without a name falls back to the name recorded for its id.
    const std::optional<std::string> name = key.name ? key.name : m_dataStores->GetNameById(key.id);
    if (!name)
    {
        log.Log(LogLevel::Debug, "Missing data store name for an id: ", id);
        return nullptr;
    }
    const std::optional<std::optional<S3DataStore>> dataStore =
        PresignedUrlHelperLocal::GetS3ByName(*m_dataStores, *name);
    if (!dataStore)
    {
        log.Log(LogLevel::Debug, "Missing data store with id: ", id);
        return nullptr;
    }
    // Logged as an error, unlike the missing records above: the record is there, but its kind
    // cannot serve presigned S3 URLs.
    if (!*dataStore)
    {
        log.Log(LogLevel::Error, "Unexpected data store type for an id: ", id);
        return nullptr;
    }
    const S3DataStore& s3 = **dataStore;
    ObjectStoreProviderConfig config;
    config.region = s3.region;
    config.endpoint = s3.endpoint;
    config.accessKeyId = s3.accessKeyId;
    // The secret comes from the injected reader, called once for each generator built. An
    // exception from it leaves the cache unchanged, since GetGenerator inserts only after this
    // method returns.
    config.secretKey = m_secretKeyReader(s3);
    config.useHttps = s3.useHttps != 0;
    config.virtualAddressing = s3.useVirtualAddressing;

    auto info = std::make_shared<GeneratorInfo>();
    info->generator = std::make_unique<S3PresignedUrlGenerator>(s3.bucketName, config, m_logger);
    // Widened to 64 bits before multiplying, so a large number of minutes cannot overflow a
    // narrower type; 15 minutes become 900 seconds.
    info->expirySeconds = std::uint64_t{s3.urlExpirationMinutes} * 60;
    log.Log(LogLevel::Debug, "Created S3PresignedUrlGenerator for ", id);
    return info;
}
