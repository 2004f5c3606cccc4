#include "ObjectStore/S3Store/S3Client.h"

#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace S3ClientTestLocal {

std::string HeaderOf(const HttpRequest& request, const std::string& name)
{
    for (const auto& [key, value] : request.headers)
    {
        if (key == name)
        {
            return value;
        }
    }
    return "<none>";
}

S3ClientParams Params(const std::string& loggerName = "S3ClientTest")
{
    S3ClientParams params;
    params.logger = Logger(loggerName);
    params.concurrency = {3, 5};
    params.config.region = "us-east-1";
    return params;
}

} // namespace S3ClientTestLocal

TEST(S3ClientTest, AddressesEndpointsSchemesAndHosts)
{
    const struct
    {
        const char* region;
        const char* endpoint;
        bool https;
        bool virtualAddressing;
        std::optional<std::string> cache;
        const char* url;
        const char* host;
    } cases[] = {
        {"", "", true, false, {}, "https://s3.amazonaws.com/b/k%20x/y", "s3.amazonaws.com"},
        {"us-east-1",
         "",
         false,
         false,
         {},
         "http://s3.amazonaws.com/b/k%20x/y",
         "s3.amazonaws.com"},
        {"eu-west-1",
         "",
         true,
         false,
         {},
         "https://s3.eu-west-1.amazonaws.com/b/k%20x/y",
         "s3.eu-west-1.amazonaws.com"},
        {"cn-north-1",
         "",
         true,
         false,
         {},
         "https://s3.cn-north-1.amazonaws.com.cn/b/k%20x/y",
         "s3.cn-north-1.amazonaws.com.cn"},
        {"us-east-1",
         "127.0.0.1:4568",
         false,
         false,
         {},
         "http://127.0.0.1:4568/b/k%20x/y",
         "127.0.0.1:4568"},
        // A scheme in the endpoint text wins over the flag.
        {"us-east-1",
         "https://minio.local:9000",
         false,
         false,
         {},
         "https://minio.local:9000/b/k%20x/y",
         "minio.local:9000"},
        {"us-east-1",
         "",
         true,
         true,
         {},
         "https://b.s3.amazonaws.com/k%20x/y",
         "b.s3.amazonaws.com"},
        // The cache: the connection goes there, the host and signature name the S3 endpoint.
        {"us-east-1", "", true, false, "https://cache:8443", "https://cache:8443/b/k%20x/y",
         "s3.amazonaws.com"},
        {"eu-west-1", "s3.example.com", true, false, "cache:8080", "http://cache:8080/b/k%20x/y",
         "s3.example.com"},
        {"us-east-1", "s3.example.com", true, true, "cache:8080", "http://cache:8080/k%20x/y",
         "b.s3.example.com"},
    };
    for (const auto& c : cases)
    {
        S3ClientParams params = S3ClientTestLocal::Params();
        params.config.region = c.region;
        params.config.endpoint = c.endpoint;
        params.config.useHttps = c.https;
        params.config.virtualAddressing = c.virtualAddressing;
        if (c.cache)
        {
            params.remoteCache = RemoteCacheConfiguration(*c.cache);
        }
        const auto client = CreateS3Client(params);
        const auto request =
            client->MakeRequest(HttpMethod::Get, "b", "k x/y", {{"z", "1"}, {"a", "b c"}}, {});
        EXPECT_EQ(request->url, std::string(c.url) + "?a=b%20c&z=1") << c.url;
        EXPECT_EQ(S3ClientTestLocal::HeaderOf(*request, "host"), c.host) << c.url;
    }
}

TEST(S3ClientTest, SignsOnlyWithBothKeys)
{
    const struct
    {
        const char* keyId;
        const char* secret;
        bool signedRequests;
    } cases[] = {{"AKID", "SECRET-KEY-VALUE", true},
                 {"AKID", "", false},
                 {"", "SECRET-KEY-VALUE", false},
                 {"", "", false}};
    for (const auto& c : cases)
    {
        LogCapture capture("S3ClientTest", LogLevel::Trace);
        S3ClientParams params = S3ClientTestLocal::Params();
        params.config.accessKeyId = c.keyId;
        params.config.secretKey = c.secret;
        const auto client = CreateS3Client(params);
        EXPECT_EQ(client->IsSigned(), c.signedRequests);
        const auto request = client->MakeRequest(HttpMethod::Put, "b", "k", {},
                                                 {{"x-amz-storage-class", "STANDARD"}});
        const std::string authorization = S3ClientTestLocal::HeaderOf(*request, "authorization");
        EXPECT_EQ(authorization != "<none>", c.signedRequests);
        EXPECT_EQ(capture.Contains(LogLevel::Info, "No S3 credentials provided, using default "
                                                   "credentials provider chain."),
                  !c.signedRequests);
        if (c.signedRequests)
        {
            EXPECT_NE(authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                         "x-amz-storage-class,"),
                      std::string::npos);
            EXPECT_EQ(S3ClientTestLocal::HeaderOf(*request, "x-amz-content-sha256"),
                      "UNSIGNED-PAYLOAD");
        }
        for (const auto& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("SECRET-KEY-VALUE"), std::string::npos) << record.text;
        }
    }
}

TEST(S3ClientTest, ConfiguresTheEngineAndLogsWithoutSecrets)
{
    LogCapture capture("S3ClientTest", LogLevel::Trace);
    S3ClientParams params = S3ClientTestLocal::Params();
    params.config.accessKeyId = "AKID";
    params.config.secretKey = "SECRET-KEY-VALUE";
    params.config.proxy = TcpProxyConfig("http://user:proxy-password@10.1.2.3:3128", "");
    params.remoteCache = RemoteCacheConfiguration("https://cache:8443");
    auto client = CreateS3Client(params);
    const ClientConfiguration& configuration = client->GetConfiguration();
    EXPECT_EQ(configuration.userAgent, "APN/1.0 Zeltorane/1.0 Zeltorane/3.7");
    EXPECT_EQ(configuration.maxConnections, 8u);
    EXPECT_EQ(configuration.connectTimeout.count(), 10000);
    EXPECT_EQ(configuration.requestTimeout.count(), 30000);
    EXPECT_TRUE(configuration.verifySSL);
    EXPECT_EQ(configuration.proxyScheme, ProxyScheme::Http);
    EXPECT_EQ(configuration.proxyHost, "10.1.2.3");
    EXPECT_EQ(configuration.proxyPort, 3128);
    EXPECT_EQ(configuration.proxyUserName, "user");
    EXPECT_EQ(configuration.proxyPassword, "proxy-password");
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "S3Store using proxy server: 10.1.2.3:3128"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Using Corvelle endpoint https://cache:8443"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Original S3 endpoint s3.amazonaws.com"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Overriden endpoint https://cache:8443"));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace,
                                 "Configured S3 client for 'us-east-1' with UserAgent='APN/1.0 "
                                 "Zeltorane/1.0 Zeltorane/3.7'"));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Will skip SSL verification"));
    const auto request = client->MakeRequest(HttpMethod::Get, "b", "k", {}, {});
    const std::string signature = S3ClientTestLocal::HeaderOf(*request, "authorization");
    for (const auto& record : capture.GetRecords())
    {
        for (const char* secret : {"SECRET-KEY-VALUE", "proxy-password", signature.c_str()})
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
        }
    }

    // The local switch: every build it affects warns; a build without it is verified.
    params.verifyTls = false;
    params.remoteCache.reset();
    params.config.proxy = TcpProxyConfig();
    params.concurrency = {0, 0};
    for (int build = 1; build <= 2; ++build)
    {
        client = CreateS3Client(params);
        EXPECT_FALSE(client->GetConfiguration().verifySSL);
        EXPECT_EQ(client->GetConfiguration().maxConnections, 0u);
    }
    std::size_t warnings = 0;
    std::size_t proxyLines = 0;
    for (const auto& record : capture.GetRecords())
    {
        warnings +=
            record.level == LogLevel::Warning && record.text == "Will skip SSL verification";
        proxyLines += record.text.find("S3Store using proxy server") != std::string::npos;
    }
    EXPECT_EQ(warnings, 2u);
    EXPECT_EQ(proxyLines, 1u); // the first build's only
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Using S3 endpoint "));
}
