/*
 * Checks the helper that signs URLs for objects in S3 data stores, encrypts them and decrypts them
 * again. Data stores are registered in an in-memory key store, from which the helper looks them up
 * by name; it obtains the signing secret through a callback and keeps one generator per key id. A
 * generated result is copied into an object pointer and handed back for decryption. Secret reads
 * and captured log lines show when a generator is made and that nothing confidential is logged.
 */
#include "ObjectStore/PresignedUrl/PresignedUrlHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PresignedUrlHelperTestLocal {

namespace Kv = ExternalFilesKvHelper;

// What the secret reader returns. It appears in no data store record, so finding it in a log line
// would mean that the helper wrote it.
constexpr const char* Secret = "hub-and-admins-only/Secret+Key";

const DataStoreKeyId OtherKindId{{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x46, 0x17, 0x88, 0x19, 0x1a,
                                  0x1b, 0x1c, 0x1d, 0x1e, 0x1f}};

// Gives the same 32 bytes on each call, 1, 8, 15 and so on up to 218, so a second key helper in a
// test can decrypt what the first encrypted.
SecureString CommonKey()
{
    SecureString key(32, '\0');
    for (std::size_t index = 0; index < key.size(); ++index)
    {
        key[index] = static_cast<char>(index * 7 + 1);
    }
    return key;
}

// The default expiry of 10080 minutes is seven days, or 604800 seconds in a signed URL. HTTPS is
// off, so the URLs begin with http.
S3DataStore S3Store(const std::string& bucket, std::uint32_t minutes = 10080)
{
    S3DataStore store;
    store.accessKeyId = "AKIDEXTERNAL";
    store.hubSecretKey = MakeAdaptiveTuple(std::string_view("for the hub"));
    store.adminSecretKey = MakeAdaptiveTuple(std::string_view("for the admins"));
    store.bucketName = bucket;
    store.region = "eu-central-1";
    store.endpoint = "127.0.0.1:9000";
    store.urlExpirationMinutes = minutes;
    store.useHttps = 0;
    return store;
}

// The helper over an in-memory shared store whose data-store and key-id records the test writes
// as the hub would; the secret reader counts its calls.
class PresignedUrlHelperTest : public ::testing::Test
{
protected:
    PresignedUrlHelperTest() { helper = MakeHelper(true); }

    // Without the common key the helper can still be constructed; it fails when a URL has to be
    // generated. Each helper has its own manager over the same store, so it sees records that the
    // test writes later.
    std::unique_ptr<PresignedUrlHelper> MakeHelper(bool withKey)
    {
        auto keyHelper = std::make_unique<Config::CommonConfigKeyHelper>();
        if (withKey)
        {
            keyHelper->SetCommonConfigKey(CommonKey());
        }
        return std::make_unique<PresignedUrlHelper>(
            &logger, std::move(keyHelper), std::make_unique<ClientDataStoresManager>(store),
            [this](const S3DataStore& dataStore) {
                ++secretReads;
                // Shows that the reader is given the record as stored. The bucket name does not
                // affect the admin key, so an empty one serves for the comparison.
                EXPECT_EQ(0, dataStore.adminSecretKey.Compare(S3Store("").adminSecretKey));
                return std::string(Secret);
            });
    }

    // The key-id record that the hub writes for every data-store record.
    void WriteKeyIdRecord(const std::string& name, const DataStoreKeyId& id)
    {
        auto batch = store.CreateWriteBatch();
        // Maps the id back to the name, the opposite direction of the data store record. An object
        // pointer carries only the id, so the name has to be found from it.
        batch->Put(Kv::DataStoreIds::MakeKey(id), MakeAdaptiveTuple(std::string_view(name)));
        store.Commit(batch);
    }

    DataStoreKeyId Register(const std::string& name, const S3DataStore& s3)
    {
        // The manager assigns the key id while adding; the key-id record can be written only once
        // that id is known.
        const DataStoreKeyId id = ClientDataStoresManager(store).Add(name, s3).keyId;
        WriteKeyIdRecord(name, id);
        return id;
    }

    // A record of a kind this client does not know (1), carrying its key id as S3 records do.
    void RegisterOtherKind(const std::string& name, const DataStoreKeyId& id)
    {
        // The record begins with its kind, followed by the settings and the credentials, with the
        // key id as the first credential field. The id can thus be read even though the kind is
        // unknown.
        const Tuple settings = MakeAdaptiveTuple(std::string_view("container"));
        const Tuple credentials = MakeAdaptiveTuple(id, std::string_view("account"));
        auto batch = store.CreateWriteBatch();
        batch->Put(Kv::DataStores::MakeKey(name),
                   MakeAdaptiveTuple(std::uint8_t{1}, static_cast<const ConstTuple&>(settings),
                                     static_cast<const ConstTuple&>(credentials)));
        store.Commit(batch);
        WriteKeyIdRecord(name, id);
    }

    void RemoveDataStore(const std::string& name)
    {
        // As the data-stores manager removes one (a client's manager refuses to, as it cannot
        // see linked files): the key-id record stays behind.
        auto batch = store.CreateWriteBatch();
        // Deletes only the record under the name, so the id still leads to a name that no longer
        // has a data store.
        batch->Delete(Kv::DataStores::MakeKey(name));
        store.Commit(batch);
    }

    static ObjectLayout::SingleObjectPointer
    Stored(const PresignedUrlHelper::PresignedUrlData& data)
    {
        // Copies the generated parts into the form in which they are kept with an object. One IV
        // has to serve both ciphertexts, and the checksum is just a filler that no check here
        // reads.
        ObjectLayout::SingleObjectPointer pointer;
        pointer.encryptedUrl = data.encryptedUrl;
        pointer.encryptedObjectId = data.encryptedObjectKey;
        pointer.iv = data.iv;
        pointer.checksum = "etag";
        pointer.keyId = data.dataStoreKeyId;
        return pointer;
    }

    // The captures that are limited to one logger use this same name; changing only one of them
    // would leave the counts at zero.
    Logger logger{"PresignedUrlTest"};
    // The helper's manager is built over this store, so it is declared earlier and destroyed later
    // than the helper.
    TupleMemKeyStore store;
    int secretReads = 0;
    std::unique_ptr<PresignedUrlHelper> helper;
};

TEST_F(PresignedUrlHelperTest, OneGeneratorPerKeyIdSignsEncryptedUrlsThatDecryptBack)
{
    const DataStoreKeyId lakeId = Register("lake", S3Store("bucket-a"));
    Register("other", S3Store("bucket-b", 4320));
    LogCapture capture("PresignedUrlTest", LogLevel::Debug);
    const std::string created =
        "Created S3PresignedUrlGenerator for " + boost::uuids::to_string(lakeId);

    const auto first = helper->GenerateUrl("raw/2024/a b+c.parquet", "lake");
    const auto second = helper->GenerateUrl("raw/other", "lake");
    const auto head = helper->GenerateHeadUrl("raw/other", "lake");
    ASSERT_TRUE(first && second && head);
    // Three calls, two of them for URLs to store and one for a HEAD request, share one generator:
    // one creation line and one secret read.
    EXPECT_EQ(1u, capture.Count(LogLevel::Debug, created));
    EXPECT_EQ(1, secretReads);
    EXPECT_EQ(lakeId, first->dataStoreKeyId);
    // Sharing a generator does not mean sharing an IV; each generated result gets its own.
    EXPECT_NE(first->iv, second->iv);

    const auto decrypted = helper->DecryptUrlData(Stored(*first));
    EXPECT_EQ("raw/2024/a b+c.parquet", decrypted.objectKey);
    EXPECT_EQ(std::optional<std::string>("lake"), decrypted.dataStoreName);
    // The data store's own endpoint and scheme, path style, valid for its whole expiry.
    EXPECT_EQ(0u, decrypted.url.find("http://127.0.0.1:9000/bucket-a/raw/2024/a%20b%2Bc.parquet?"))
        << decrypted.url.substr(0, decrypted.url.find('?'));
    // The trailing ampersand makes the number match as a whole, not as the start of a longer one.
    EXPECT_NE(std::string::npos, decrypted.url.find("X-Amz-Expires=604800&"));
    EXPECT_NE(std::string::npos, decrypted.url.find("AKIDEXTERNAL%2F"));
    EXPECT_NE(std::string::npos, head->find("X-Amz-Expires=604800&"));
    // The URL's ciphertext is under the object key's IV: the pointer has one IV field.
    Config::CommonConfigKeyHelper keys;
    keys.SetCommonConfigKey(CommonKey());
    EXPECT_EQ(decrypted.url, keys.Decrypt(first->encryptedUrl, first->iv));
    // With the same key and IV the encryption is repeatable, so the stored ciphertext can be
    // compared directly.
    EXPECT_EQ(keys.EncryptWithIv(decrypted.url, first->iv), first->encryptedUrl);
    EXPECT_EQ(std::string::npos, first->encryptedUrl.find("X-Amz"));

    const auto otherStore = helper->GenerateHeadUrl("k", "other");
    ASSERT_TRUE(otherStore);
    EXPECT_NE(std::string::npos, otherStore->find("/bucket-b/k?"));
    // 4320 minutes times 60 gives 259200 seconds, so each data store's own expiry is used.
    EXPECT_NE(std::string::npos, otherStore->find("X-Amz-Expires=259200&"));
    EXPECT_EQ(2, secretReads);

    RemoveDataStore("lake");
    // Decryption needs only the pointer and the common key. Removing the data store therefore
    // loses the name but neither the object key nor the URL.
    const auto afterRemoval = helper->DecryptUrlData(Stored(*first));
    EXPECT_EQ("raw/2024/a b+c.parquet", afterRemoval.objectKey);
    EXPECT_EQ(decrypted.url, afterRemoval.url);
    EXPECT_EQ(std::nullopt, afterRemoval.dataStoreName);
}

TEST_F(PresignedUrlHelperTest, ADataStoreOfAnotherKindCachesNothingAndLogsOnEveryTry)
{
    RegisterOtherKind("blob", OtherKindId);
    LogCapture capture("PresignedUrlTest", LogLevel::Debug);
    const std::string unexpected =
        "Unexpected data store type for an id: " + boost::uuids::to_string(OtherKindId);
    const std::string failed = "Failed to get generator for data store: blob";

    EXPECT_EQ(std::nullopt, helper->GenerateUrl("k", "blob"));
    EXPECT_EQ(1u, capture.Count(LogLevel::Error, unexpected));
    EXPECT_EQ(1u, capture.Count(LogLevel::Debug, failed));
    EXPECT_EQ(std::nullopt, helper->GenerateUrl("k", "blob"));
    // The second error line shows that the failure was not remembered: the type is looked up
    // afresh on each try.
    EXPECT_EQ(2u, capture.Count(LogLevel::Error, unexpected));

    EXPECT_EQ(std::nullopt, helper->GenerateHeadUrl("k", "blob"));
    EXPECT_EQ(3u, capture.Count(LogLevel::Error, unexpected));
    // Still two, because GenerateHeadUrl logs the error about the type but not this debug line.
    EXPECT_EQ(2u, capture.Count(LogLevel::Debug, failed));
    EXPECT_EQ(0, secretReads);

    // Once the name holds an S3 data store the next call makes its generator.
    RemoveDataStore("blob");
    // Registering under the old name brings a new key id, and the earlier failures do not stand in
    // the way.
    Register("blob", S3Store("now-s3"));
    const auto url = helper->GenerateHeadUrl("k", "blob");
    ASSERT_TRUE(url);
    EXPECT_NE(std::string::npos, url->find("/now-s3/k?"));
}

TEST_F(PresignedUrlHelperTest, UnknownNamesAndAMissingKeyFailWithClearErrors)
{
    Register("lake", S3Store("bucket-a"));
    EXPECT_EQ("Data store with name gone does not exist",
              ThrownMessage<DataStoreNotFoundException>([&] { helper->GenerateUrl("k", "gone"); }));
    // The empty name is treated like any other unknown one, which leaves two spaces in the
    // message.
    EXPECT_EQ("Data store with name  does not exist",
              ThrownMessage<DataStoreNotFoundException>([&] { helper->GenerateHeadUrl("k", ""); }));

    // The data store exists here, so the missing key is the only reason for the failure.
    const auto keyless = MakeHelper(false);
    EXPECT_EQ("Common config key is missing!",
              ThrownMessage<InvalidStateException>([&] { keyless->GenerateUrl("k", "lake"); }));

    // A missing secret reader and a missing manager are both refused on construction, not at the
    // first URL.
    EXPECT_THROW(PresignedUrlHelper(&logger, std::make_unique<Config::CommonConfigKeyHelper>(),
                                    std::make_unique<ClientDataStoresManager>(store), nullptr),
                 InvalidArgumentException);
    EXPECT_THROW(PresignedUrlHelper(&logger, std::make_unique<Config::CommonConfigKeyHelper>(),
                                    nullptr, [](const S3DataStore&) { return std::string(); }),
                 InvalidArgumentException);
}

TEST_F(PresignedUrlHelperTest, NoLogLineHoldsTheSecretKeyOrASignature)
{
    Register("lake", S3Store("bucket-a"));
    LogCapture capture;
    const auto data = helper->GenerateUrl("k", "lake");
    const auto head = helper->GenerateHeadUrl("k", "lake");
    ASSERT_TRUE(data && head);
    const std::string url = helper->DecryptUrlData(Stored(*data)).url;
    // 16 is the length of the parameter name with its equals sign. The rest of the URL is taken as
    // the signature, so the length check of 64 hex digits also proves that no parameter follows
    // it.
    const std::string signature = url.substr(url.find("X-Amz-Signature=") + 16);
    ASSERT_EQ(64u, signature.size());
    // With no records the loop below would pass without checking anything.
    EXPECT_FALSE(capture.GetRecords().empty());
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        for (const std::string& secret :
             {std::string(Secret), signature, head->substr(head->find("X-Amz-Signature=") + 16),
              std::string("X-Amz-Signature")})
        {
            EXPECT_EQ(std::string::npos, record.text.find(secret)) << record.text;
        }
    }
}

} // namespace PresignedUrlHelperTestLocal
