#include "ObjectStore/S3Store/S3Client.h"
#include "ObjectStore/S3Store/SigV4Signer.h"
#include "Support/ObjectStore/Peers/Boto3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace SigV4TestLocal {

// The credentials of the S3 Signature Version 4 examples in AWS's documentation.
SigV4Signer ExampleSigner()
{
    return SigV4Signer("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                       "us-east-1", "s3");
}

const char* const exampleDate = "20130524T000000Z";
const char* const exampleHost = "examplebucket.s3.amazonaws.com";
const char* const emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string SignatureOf(const std::string& authorization)
{
    return authorization.substr(authorization.find("Signature=") + 10);
}

} // namespace SigV4TestLocal

TEST(SigV4Test, SignsTheDocumentedS3Examples)
{
    namespace L = SigV4TestLocal;
    const SigV4Signer signer = L::ExampleSigner();

    SigV4Request rangedGet{"GET", "/test.txt", {}, {}, L::emptyHash};
    rangedGet.headers = {{"Host", L::exampleHost},
                         {"Range", "bytes=0-9"},
                         {"x-amz-content-sha256", L::emptyHash},
                         {"x-amz-date", L::exampleDate}};
    EXPECT_EQ(signer.Authorization(rangedGet, L::exampleDate),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    const std::string payloadHash = Sha256Hex("Welcome to Amazon S3.");
    EXPECT_EQ(payloadHash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    SigV4Request put{"PUT", "/" + UriEncode("test$file.text", true), {}, {}, payloadHash};
    put.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                   {"Host", L::exampleHost},
                   {"x-amz-date", L::exampleDate},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                   {"x-amz-content-sha256", payloadHash}};
    const std::string putAuthorization = signer.Authorization(put, L::exampleDate);
    EXPECT_NE(putAuthorization.find(
                  "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"),
              std::string::npos);
    EXPECT_EQ(L::SignatureOf(putAuthorization),
              "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");

    SigV4Request lifecycle{"GET", "/", {{"lifecycle", ""}}, {}, L::emptyHash};
    lifecycle.headers = {{"Host", L::exampleHost},
                         {"x-amz-date", L::exampleDate},
                         {"x-amz-content-sha256", L::emptyHash}};
    EXPECT_EQ(L::SignatureOf(signer.Authorization(lifecycle, L::exampleDate)),
              "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");

    // Query parameters given out of order are signed in canonical order.
    SigV4Request listing{"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, L::emptyHash};
    listing.headers = lifecycle.headers;
    EXPECT_EQ(L::SignatureOf(signer.Authorization(listing, L::exampleDate)),
              "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");

    const SigV4Request presignedGet{"GET", "/test.txt", {}, {}, {}};
    EXPECT_EQ(signer.PresignedQuery(presignedGet, L::exampleHost, L::exampleDate, 86400),
              "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%"
              "2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-"
              "Amz-SignedHeaders=host&X-Amz-Signature="
              "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4Test, SignsTheTestSuitesVanillaCases)
{
    const SigV4Signer signer("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                             "service");
    const char* const date = "20150830T123600Z";
    const struct
    {
        const char* method;
        const char* signature;
    } cases[] = {
        {"GET", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"POST", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    };
    for (const auto& c : cases)
    {
        const SigV4Request request{c.method,
                                   "/",
                                   {},
                                   {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", date}},
                                   Sha256Hex("")};
        EXPECT_EQ(SigV4TestLocal::SignatureOf(signer.Authorization(request, date)), c.signature)
            << c.method;
    }
}

TEST(SigV4Test, CanonicalFormsAndTheDailyKey)
{
    const struct
    {
        const char* text;
        bool keepSlash;
        const char* expected;
    } encodings[] = {
        {"a b+c/d%e~f_g.h-i", true, "a%20b%2Bc/d%25e~f_g.h-i"},
        {"a/b", false, "a%2Fb"},
        {"\xc3\xa9", true, "%C3%A9"},
    };
    for (const auto& e : encodings)
    {
        EXPECT_EQ(UriEncode(e.text, e.keepSlash), e.expected) << e.text;
    }

    // Blanks trimmed and folded, repeated names joined, names lower-cased and sorted.
    const SigV4Request request{"GET",
                               "/k",
                               {{"b", "2"}, {"a", ""}},
                               {{"X-B", "  two   words "}, {"host", "h"}, {"x-b", "more"}},
                               "UNSIGNED-PAYLOAD"};
    EXPECT_EQ(CanonicalRequest(request),
              "GET\n/k\na=&b=2\nhost:h\nx-b:two words,more\n\nhost;x-b\nUNSIGNED-PAYLOAD");

    // A signer that crosses midnight signs the next day with the next day's key.
    const SigV4Signer longLived = SigV4TestLocal::ExampleSigner();
    const SigV4Request get{"GET", "/test.txt", {}, {{"host", "h"}}, "UNSIGNED-PAYLOAD"};
    const std::string first = longLived.Authorization(get, "20130524T235959Z");
    const std::string second = longLived.Authorization(get, "20130525T000001Z");
    EXPECT_EQ(second, SigV4TestLocal::ExampleSigner().Authorization(get, "20130525T000001Z"));
    EXPECT_NE(SigV4TestLocal::SignatureOf(first), SigV4TestLocal::SignatureOf(second));
    EXPECT_EQ(first.find("wJalr"), std::string::npos);

    EXPECT_EQ(SigV4Signer::AmzDate(std::chrono::system_clock::from_time_t(1369353600)),
              "20130524T000000Z");
}

TEST(SigV4Test, MatchesBotocoreOnEveryRequestTheClientSigns)
{
    const auto clientWith = [](bool virtualAddressing, std::optional<std::string> cache) {
        S3ClientParams params;
        params.config.region = "us-east-1";
        params.config.endpoint = "127.0.0.1:4568";
        params.config.useHttps = false;
        params.config.virtualAddressing = virtualAddressing;
        params.config.accessKeyId = "AKIDEXAMPLE";
        params.config.secretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        if (cache)
        {
            params.remoteCache = RemoteCacheConfiguration(*cache);
        }
        auto client = CreateS3Client(params);
        client->SetClock([] { return std::chrono::system_clock::from_time_t(1700000000); });
        return client;
    };
    const auto path = clientWith(false, std::nullopt);
    const auto virtualHosted = clientWith(true, std::nullopt);
    const auto cached = clientWith(true, std::string("https://cache.local:8443"));
    const std::string key = "dir/a b+c%d~\xc3\xa9=&?.bin";
    using Query = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::shared_ptr<HttpRequest>, Query>> requests = {
        {path->MakeRequest(HttpMethod::Get, "bucket", key, {}, {{"range", "bytes=0-1023"}}), {}},
        {path->MakeRequest(HttpMethod::Put, "bucket", key, {},
                           {{"content-type", "application/octet-stream"},
                            {"x-amz-storage-class", "INTELLIGENT_TIERING"}}),
         {}},
        {path->MakeRequest(HttpMethod::Head, "bucket", key, {}, {}), {}},
        {path->MakeRequest(HttpMethod::Delete, "bucket", key, {}, {}), {}},
        {path->MakeRequest(HttpMethod::Put, "bucket", "", {}, {{"x-amz-acl", "private"}}), {}},
        {virtualHosted->MakeRequest(HttpMethod::Get, "bucket", key, {}, {{"range", "bytes=5-9"}}),
         {}},
        {cached->MakeRequest(HttpMethod::Get, "bucket", key, {}, {{"range", "bytes=5-9"}}), {}},
    };
    // Listings are given to botocore by their parameters, which it encodes itself as its own
    // clients do: comparing with the URL we built would take our encoding of the query on trust.
    const std::vector<Query> listings = {
        {{"prefix", "fs/abc"}},
        {{"prefix", "p/ +&=x"}, {"marker", "p/ +&=x/\xc3\xa9"}},
        {{"prefix", "a~b-c_d.e*f(g)h!i'j;k:l@m,n$o?p#q[r]s%t"}},
    };
    for (const Query& query : listings)
    {
        requests.emplace_back(path->MakeRequest(HttpMethod::Get, "bucket", "", query, {}), query);
        requests.emplace_back(virtualHosted->MakeRequest(HttpMethod::Get, "bucket", "", query, {}),
                              query);
    }
    std::vector<Boto3::SigningCase> cases;
    std::vector<std::string> ours;
    for (const auto& [request, query] : requests)
    {
        std::string authorization;
        for (const auto& [name, value] : request->headers)
        {
            if (name == "authorization")
            {
                authorization = value;
            }
        }
        ASSERT_FALSE(authorization.empty());
        const auto namesAt = authorization.find("SignedHeaders=") + 14;
        const std::string names =
            ";" + authorization.substr(namesAt, authorization.find(',', namesAt) - namesAt) + ";";
        Boto3::SigningCase signing{HttpMethodName(request->method), request->url, {}, {}, query};
        if (!query.empty())
        {
            signing.url.erase(signing.url.find('?'));
        }
        for (const auto& [name, value] : request->headers)
        {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (names.find(";" + lower + ";") != std::string::npos)
            {
                signing.headers.emplace_back(name, value);
            }
            if (lower == "x-amz-date")
            {
                signing.amzDate = value;
            }
        }
        cases.push_back(signing);
        ours.push_back(SigV4TestLocal::SignatureOf(authorization));
    }
    const Boto3 boto("http://127.0.0.1:1", "AKIDEXAMPLE",
                     "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    EXPECT_EQ(boto.SignaturesOf(cases), ours);
}
