#include "ObjectStore/S3Store/S3Client.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Proxy/Utils.h"
#include "ObjectStore/Common/HttpClientRequest.h"

#include <boost/asio/ip/basic_endpoint.hpp>

#include <algorithm>
#include <cctype>

namespace S3ClientLocal {

// The endpoint text without a scheme prefix, and the scheme the prefix names (if any).
std::pair<std::string, std::optional<bool>> SplitScheme(const std::string& endpoint)
{
    for (const auto& [prefix, https] : {std::pair<const char*, bool>{"https://", true},
                                        std::pair<const char*, bool>{"http://", false}})
    {
        const std::string text = prefix;
        if (endpoint.compare(0, text.size(), text) == 0)
        {
            std::string rest = endpoint.substr(text.size());
            while (!rest.empty() && rest.back() == '/')
            {
                rest.pop_back();
            }
            return {rest, https};
        }
    }
    return {endpoint, std::nullopt};
}

// A bucket name that becomes part of the host name: any character beyond these ("@", ":", "/",
// "#", "?", ...) would end the host or name another one, and the signed request would go there.
void RequireHostSafeBucket(const std::string& bucket)
{
    const bool safe = std::all_of(bucket.begin(), bucket.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
    if (!safe)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "A bucket name in the host name takes only letters, digits, '.', '-' and '_': \"" +
            bucket + "\""));
    }
}

// The request path: the bucket first unless it is in the host, then the key, each encoded once.
std::string ObjectPath(const std::string& bucket, const std::string& key, bool bucketInHost)
{
    std::string path = "/";
    if (!bucket.empty() && !bucketInHost)
    {
        path += UriEncode(bucket, false);
        if (!key.empty())
        {
            path += "/";
        }
    }
    return path + UriEncode(key, true);
}

// A bucket that can be the first label of a host name as it stands: 1 to 63 lower-case letters,
// digits and '-', not starting or ending with '-'. Dots are left out: under HTTPS a dotted label
// breaks the match with the endpoint's wildcard certificate.
bool IsDnsLabelBucket(const std::string& bucket)
{
    if (bucket.empty() || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-')
    {
        return false;
    }
    return std::all_of(bucket.begin(), bucket.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

} // namespace S3ClientLocal

std::string StandardS3Endpoint(const std::string& region)
{
    if (region.empty() || region == "us-east-1")
    {
        return "s3.amazonaws.com";
    }
    if (region.compare(0, 3, "cn-") == 0)
    {
        return "s3." + region + ".amazonaws.com.cn";
    }
    return "s3." + region + ".amazonaws.com";
}

S3Client::S3Client(ClientConfiguration configuration, Addressing addressing,
                   std::unique_ptr<SigV4Signer> signer)
    : m_configuration(std::move(configuration))
    , m_addressing(std::move(addressing))
    , m_signer(std::move(signer))
    , m_clock([] { return std::chrono::system_clock::now(); })
    , m_engine(std::make_unique<CurlEngine>(m_configuration))
{}

void S3Client::SetClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    m_clock = std::move(clock);
}

std::string S3Client::HostFor(const std::string& bucket) const
{
    if (m_addressing.virtualAddressing && !bucket.empty())
    {
        return bucket + "." + m_addressing.serviceEndpoint;
    }
    return m_addressing.serviceEndpoint;
}

std::shared_ptr<HttpRequest>
S3Client::MakeRequest(HttpMethod method, const std::string& bucket, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& query,
                      const HttpHeaderList& headers) const
{
    const bool inHost = m_addressing.virtualAddressing && !bucket.empty();
    if (inHost)
    {
        S3ClientLocal::RequireHostSafeBucket(bucket);
    }
    const std::string path = S3ClientLocal::ObjectPath(bucket, key, inHost);
    const std::string host = HostFor(bucket);
    SigV4Request signing{HttpMethodName(method), path, query, {}, SigV4Signer::unsignedPayload};
    signing.headers.emplace_back("host", host);
    signing.headers.insert(signing.headers.end(), headers.begin(), headers.end());

    std::string base = m_addressing.connectBase;
    if (inHost && !m_addressing.hostOverridden)
    {
        // Virtual-hosted: the bucket is part of the connection's host name too.
        const auto schemeEnd = base.find("://") + 3;
        base.insert(schemeEnd, bucket + ".");
    }
    auto request = std::make_shared<HttpRequest>();
    request->method = method;
    // Sent exactly as signed.
    const std::string canonicalQuery = CanonicalQueryString(query);
    request->url = base + path + (canonicalQuery.empty() ? "" : "?" + canonicalQuery);
    request->headers.emplace_back("host", host);
    request->headers.insert(request->headers.end(), headers.begin(), headers.end());
    if (m_signer)
    {
        const std::string amzDate = SigV4Signer::AmzDate(m_clock());
        request->headers.emplace_back("x-amz-date", amzDate);
        request->headers.emplace_back("x-amz-content-sha256", SigV4Signer::unsignedPayload);
        signing.headers.emplace_back("x-amz-date", amzDate);
        signing.headers.emplace_back("x-amz-content-sha256", SigV4Signer::unsignedPayload);
        request->headers.emplace_back("authorization", m_signer->Authorization(signing, amzDate));
    }
    return request;
}

std::string S3Client::PresignUrl(HttpMethod method, const std::string& bucket,
                                 const std::string& key, std::uint64_t expirySeconds) const
{
    if (bucket.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("A presigned URL needs a bucket"));
    }
    const bool inHost = m_addressing.virtualAddressing && S3ClientLocal::IsDnsLabelBucket(bucket);
    const std::string path = S3ClientLocal::ObjectPath(bucket, key, inHost);
    const std::string host =
        inHost ? bucket + "." + m_addressing.serviceEndpoint : m_addressing.serviceEndpoint;
    // The store's own endpoint: the URL is handed to readers that may not reach the remote
    // cache, so presigning clients are built without one.
    const std::string base =
        std::string(m_configuration.scheme == HttpScheme::Https ? "https://" : "http://") + host;
    if (!m_signer)
    {
        return base + path;
    }
    const SigV4Request request{HttpMethodName(method), path, {}, {}, SigV4Signer::unsignedPayload};
    return base + path + "?" +
           m_signer->PresignedQuery(request, host, SigV4Signer::AmzDate(m_clock()), expirySeconds);
}

std::shared_ptr<S3Client> CreateS3Client(S3ClientParams params)
{
    const Logger& log = params.logger;
    const ObjectStoreProviderConfig& config = params.config;
    ClientConfiguration configuration;
    configuration.userAgent = s3UserAgent;
    configuration.maxConnections =
        params.concurrency.downloadConnections + params.concurrency.uploadConnections;
    configuration.region = config.region.empty() ? defaultAwsRegion : config.region;

    S3Client::Addressing addressing;
    addressing.virtualAddressing = config.virtualAddressing;
    const auto [ownEndpoint, ownScheme] = S3ClientLocal::SplitScheme(config.endpoint);
    addressing.serviceEndpoint =
        ownEndpoint.empty() ? StandardS3Endpoint(config.region) : ownEndpoint;
    std::string connectHost;
    bool https = false;
    if (params.remoteCache)
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Using Corvelle endpoint ", params.remoteCache->endpoint);
        }
        configuration.endpointOverride = params.remoteCache->endpoint;
        const auto [cacheEndpoint, cacheScheme] =
            S3ClientLocal::SplitScheme(params.remoteCache->endpoint);
        connectHost = cacheEndpoint;
        https = params.remoteCache->useHttps;
        addressing.hostOverridden = true;
    }
    else
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Using S3 endpoint ", config.endpoint);
        }
        configuration.endpointOverride = config.endpoint;
        connectHost = addressing.serviceEndpoint;
        https = ownScheme.value_or(config.useHttps);
    }
    configuration.scheme = https ? HttpScheme::Https : HttpScheme::Http;
    addressing.connectBase = (https ? "https://" : "http://") + connectHost;

    configuration.verifySSL = params.verifyTls;
    configuration.trustAnchors = params.trustAnchors;
    if (ApplyProxyToClientConfiguration(config.proxy, configuration) &&
        log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info,
                "S3Store using proxy server: ", EndpointToString(config.proxy.Endpoint()));
    }
    if (!configuration.verifySSL && log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, "Will skip SSL verification");
    }
    configuration.connectTimeout = params.connectTimeout;
    configuration.requestTimeout = params.requestTimeout;

    std::unique_ptr<SigV4Signer> signer;
    if (!config.accessKeyId.empty() && !config.secretKey.empty())
    {
        signer = std::make_unique<SigV4Signer>(config.accessKeyId, config.secretKey,
                                               configuration.region, "s3");
    }
    else if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info,
                "No S3 credentials provided, using default credentials provider chain.");
    }
    if (params.remoteCache && log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Original S3 endpoint ", addressing.serviceEndpoint);
        log.Log(LogLevel::Debug, "Overriden endpoint ", params.remoteCache->endpoint);
    }
    auto client = std::make_shared<S3Client>(configuration, addressing, std::move(signer));
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Configured S3 client for '", configuration.region,
                "' with UserAgent='", configuration.userAgent, "'");
    }
    return client;
}
