#include "ObjectStore/S3Store/S3PresignedUrlGenerator.h"

#include "Common/LogCapture.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStoreTestRig.h"
#include "ObjectStore/S3Store/S3Client.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3PresignedUrlGeneratorTestLocal {

using namespace HttpStoreRig;

constexpr const char* SecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

ObjectStoreProviderConfig Config(const std::string& region, const std::string& endpoint, bool https,
                                 bool virtualAddressing,
                                 const std::string& accessKeyId = "AKIDEXAMPLE")
{
    ObjectStoreProviderConfig config;
    config.region = region;
    config.endpoint = endpoint;
    config.accessKeyId = accessKeyId;
    config.secretKey = accessKeyId.empty() ? "" : SecretKey;
    config.useHttps = https;
    config.virtualAddressing = virtualAddressing;
    return config;
}

// A generator whose signatures are all made at one instant.
std::unique_ptr<S3PresignedUrlGenerator> FixedTimeGenerator(const std::string& bucket,
                                                            const ObjectStoreProviderConfig& config,
                                                            std::int64_t unixSeconds = 1700000000)
{
    const Logger logger("S3Store");
    auto generator = std::make_unique<S3PresignedUrlGenerator>(bucket, config, &logger);
    const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
    generator->GetClient().SetClock([instant] { return instant; });
    return generator;
}

// The value of one query parameter of a URL, if present.
std::optional<std::string> QueryValue(const std::string& url, const std::string& name)
{
    const auto query = url.find('?');
    if (query == std::string::npos)
    {
        return std::nullopt;
    }
    std::size_t at = query + 1;
    while (at <= url.size())
    {
        const std::size_t end = std::min(url.find('&', at), url.size());
        const std::string pair = url.substr(at, end - at);
        if (pair.compare(0, name.size() + 1, name + "=") == 0)
        {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string WithoutSignature(const std::string& url)
{
    return url.substr(0, url.find("&X-Amz-Signature="));
}

TEST(S3PresignedUrlGeneratorTest, GetAndHeadDifferOnlyInTheSignatureAndKeepTheExpiry)
{
    const auto generator = FixedTimeGenerator("bucket", Config("eu-west-1", "", true, false));
    for (const std::uint64_t expiry :
         {std::uint64_t{1}, std::uint64_t{604800}, std::uint64_t{12345678901}})
    {
        SCOPED_TRACE(expiry);
        const std::string get = generator->GenerateUrl("dir/object.bin", expiry);
        const std::string head = generator->GenerateHeadUrl("dir/object.bin", expiry);
        EXPECT_EQ(WithoutSignature(get), WithoutSignature(head));
        const auto getSignature = QueryValue(get, "X-Amz-Signature");
        const auto headSignature = QueryValue(head, "X-Amz-Signature");
        ASSERT_TRUE(getSignature && headSignature);
        EXPECT_EQ(64u, getSignature->size());
        EXPECT_NE(*getSignature, *headSignature);
        EXPECT_EQ(std::optional<std::string>(std::to_string(expiry)),
                  QueryValue(get, "X-Amz-Expires"));
        EXPECT_EQ(std::optional<std::string>("AWS4-HMAC-SHA256"),
                  QueryValue(get, "X-Amz-Algorithm"));
        EXPECT_EQ(
            std::optional<std::string>("AKIDEXAMPLE%2F20231114%2Feu-west-1%2Fs3%2Faws4_request"),
            QueryValue(get, "X-Amz-Credential"));
        EXPECT_EQ(std::optional<std::string>("20231114T221320Z"), QueryValue(get, "X-Amz-Date"));
        EXPECT_EQ(std::optional<std::string>("host"), QueryValue(get, "X-Amz-SignedHeaders"));
    }
}

// The example of the service's documentation of query-string authentication, virtual-hosted: the
// whole URL, signature included, as the service computes it.
TEST(S3PresignedUrlGeneratorTest, SignsTheDocumentedExampleAsTheServiceDoes)
{
    ObjectStoreProviderConfig config = Config("us-east-1", "", true, true, "AKIAIOSFODNN7EXAMPLE");
    config.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    const auto generator = FixedTimeGenerator("examplebucket", config, 1369353600);
    EXPECT_EQ("https://examplebucket.s3.amazonaws.com/test.txt"
              "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
              "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
              "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404",
              generator->GenerateUrl("test.txt", 86400));
}

TEST(S3PresignedUrlGeneratorTest, UrlsNameTheBucketByPathOrHostAndTheDataStoresEndpoint)
{
    const struct
    {
        const char* what;
        std::string bucket;
        ObjectStoreProviderConfig config;
        std::string expectedBase;
    } cases[] = {
        {"path style, region's endpoint", "data", Config("eu-west-1", "", true, false),
         "https://s3.eu-west-1.amazonaws.com/data/k"},
        {"path style, no region", "data", Config("", "", true, false),
         "https://s3.amazonaws.com/data/k"},
        {"China region", "data", Config("cn-north-1", "", true, false),
         "https://s3.cn-north-1.amazonaws.com.cn/data/k"},
        {"virtual hosted", "my-data-1", Config("us-west-2", "", true, true),
         "https://my-data-1.s3.us-west-2.amazonaws.com/k"},
        {"virtual flag, dotted bucket", "my.data", Config("us-east-1", "", true, true),
         "https://s3.amazonaws.com/my.data/k"},
        {"virtual flag, upper-case bucket", "Data", Config("us-east-1", "", true, true),
         "https://s3.amazonaws.com/Data/k"},
        {"configured endpoint with port", "data",
         Config("us-east-1", "minio.local:9000", false, false), "http://minio.local:9000/data/k"},
        {"configured endpoint, virtual", "data",
         Config("us-east-1", "minio.local:9000", true, true), "https://data.minio.local:9000/k"},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const auto generator = FixedTimeGenerator(testCase.bucket, testCase.config);
        const std::string url = generator->GenerateUrl("k", 60);
        EXPECT_EQ(testCase.expectedBase, url.substr(0, url.find('?')));
    }
}

TEST(S3PresignedUrlGeneratorTest,
     ADataStoreWithoutAccessKeyIdGetsUnsignedUrlsWhateverTheEnvironment)
{
    // Credentials lying around in the environment must not be signed into a data store's URLs.
    ::setenv("AWS_ACCESS_KEY_ID", "AKIAENVIRONMENT", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "environment-secret", 1);
    const auto generator = FixedTimeGenerator("public", Config("us-east-1", "", true, false, ""));
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_EQ("https://s3.amazonaws.com/public/a%20b", generator->GenerateUrl("a b", 60));
    EXPECT_EQ("https://s3.amazonaws.com/public/a%20b", generator->GenerateHeadUrl("a b", 60));
}

TEST(S3PresignedUrlGeneratorTest, AnUnaddressableBucketGivesTheEmptyUrlAndAnErrorLine)
{
    LogCapture capture;
    const auto generator = FixedTimeGenerator("", Config("us-east-1", "", true, false));
    EXPECT_EQ("", generator->GenerateUrl("k", 60));
    EXPECT_EQ("", generator->GenerateHeadUrl("k", 60));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Presigned URL generating failed. Encountered error: "));
}

TEST(S3PresignedUrlGeneratorTest, NoLogLineHoldsTheSecretOrASignature)
{
    LogCapture capture;
    const auto generator = FixedTimeGenerator("bucket", Config("us-east-1", "", true, false));
    const std::string url = generator->GenerateUrl("k", 60);
    const std::string signature = QueryValue(url, "X-Amz-Signature").value_or("missing");
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(std::string::npos, record.text.find(SecretKey)) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find(signature)) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find("X-Amz-Signature")) << record.text;
    }
}

// Keys that a URL carries other than verbatim: each must name the same object on the server.
const std::vector<std::string> AwkwardKeys = {
    "dir/a b.bin", "plus+sign",    "a/b/c/d",
    "per%25cent%", "~tilde_(1).x", "gr\xC3\xBC\xC3\x9F/\xE6\x97\xA5.txt",
};

// Puts every awkward key with boto3, then reads each back by presigned HEAD and GET through the
// HTTP store, as the external files do.
void ReadAwkwardKeysBack(const std::string& endpoint, const std::string& accessKeyId,
                         const std::string& secretKey, const std::string& bucket)
{
    const Boto3 boto("http://" + endpoint, accessKeyId, secretKey);
    boto.CreateBucket(bucket);
    ObjectStoreProviderConfig config = Config("us-east-1", endpoint, false, false, accessKeyId);
    config.secretKey = secretKey;
    const Logger logger("S3Store");
    const S3PresignedUrlGenerator generator(bucket, config, &logger);
    StoreRig store;
    for (std::size_t index = 0; index < AwkwardKeys.size(); ++index)
    {
        const std::string& key = AwkwardKeys[index];
        SCOPED_TRACE(key);
        const std::string data = "object " + std::to_string(index) + " " + key;
        boto.PutObject(bucket, key, data);

        const HeadObjectResult head =
            store.Call(&HttpObjectStore::HeadObject, generator.GenerateHeadUrl(key, 300));
        EXPECT_EQ(data.size(), head.contentLength);
        std::vector<char> bytes(data.size());
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        EXPECT_EQ(data, Text(store.Get(generator.GenerateUrl(key, 300), buffer)));
    }
}

TEST(S3PresignedUrlGeneratorTest, AwkwardKeysReadBackFromS3rver)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    ReadAwkwardKeysBack(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey,
                        S3rverPeer::FreshBucketName("presign-keys"));
}

} // namespace S3PresignedUrlGeneratorTestLocal
