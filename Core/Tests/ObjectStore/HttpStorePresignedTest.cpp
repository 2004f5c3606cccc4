#include "Common/Utils/UuidHelpers.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStoreTestRig.h"
#include "ObjectStore/S3Store/SigV4Signer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HttpStorePresignedTestLocal {

using namespace HttpStoreRig;

std::string Md5Hex(const std::string& data)
{
    const boost::uuids::uuid digest = Md5Digest(data.data(), data.size());
    std::string hex;
    for (const std::uint8_t byte : digest)
    {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// URLs of one object of s3rver, presigned as the presigned URL helper makes them: the query form
// of Signature Version 4 with only "host" signed.
class Presigner
{
public:
    Presigner(const S3rverPeer& s3, const std::string& bucket, const std::string& key)
        : s3(s3)
        , path("/" + bucket + "/" + UriEncode(key, true))
        , signer(S3rverPeer::accessKeyId, S3rverPeer::secretKey, "us-east-1", "s3")
    {}

    std::string
    Url(const std::string& method,
        std::chrono::system_clock::time_point signedAt = std::chrono::system_clock::now(),
        std::uint64_t expiresSeconds = 300) const
    {
        const SigV4Request request{method, path, {}, {}, SigV4Signer::unsignedPayload};
        return s3.Url() + path + "?" +
               signer.PresignedQuery(request, s3.Endpoint(), SigV4Signer::AmzDate(signedAt),
                                     expiresSeconds);
    }

private:
    const S3rverPeer& s3;
    std::string path;
    SigV4Signer signer;
};

// s3rver checks a presigned URL's expiry but not its signature, and moto_server answers presigned
// requests with 500 when it checks signatures: the signatures themselves are checked against the
// documented values of the signing tests.
TEST(HttpStorePresignedTest, PresignedGetAndHeadReadBackThroughTheStore)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("presigned");
    boto.CreateBucket(bucket);
    // A blank and a plus in the key: sent other than escaped, they name another object.
    const std::string key = "external/a b+c.bin";
    const std::string data = Pattern(70000);
    boto.PutObject(bucket, key, data);
    const Presigner presigner(s3, bucket, key);
    StoreRig store;

    const HeadObjectResult head = store.Call(&HttpObjectStore::HeadObject, presigner.Url("HEAD"));
    EXPECT_EQ(data.size(), head.contentLength);
    EXPECT_EQ(std::optional<std::string>(Md5Hex(data)), head.etag);

    const std::string getUrl = presigner.Url("GET");
    std::vector<char> whole(data.size());
    BasicMutableBuffer wholeBuffer(whole.data(), whole.size());
    EXPECT_EQ(data, Text(store.Get(getUrl, wholeBuffer, 0, head.etag)));

    // A read past the object's end gets the bytes up to it.
    std::vector<char> tail(100);
    BasicMutableBuffer tailBuffer(tail.data(), tail.size());
    EXPECT_EQ(data.substr(data.size() - 40), Text(store.Get(getUrl, tailBuffer, data.size() - 40)));

    const HttpFileSizeResult probed = store.Call(&HttpObjectStore::FetchHttpFileSize, getUrl);
    EXPECT_EQ(HttpFileSizeStatus::Ok, probed.status);
    EXPECT_EQ(data.size(), probed.size);

    std::vector<char> part(10);
    BasicMutableBuffer partBuffer(part.data(), part.size());
    EXPECT_THROW(store.Get(getUrl, partBuffer, 0, Md5Hex("other bytes")),
                 HttpStoreInvalidChecksumException);
    const std::string expired =
        presigner.Url("GET", std::chrono::system_clock::now() - std::chrono::hours(1), 60);
    EXPECT_THROW(store.Get(expired, partBuffer), ExpiredPresignedUrlException);
}

} // namespace HttpStorePresignedTestLocal
