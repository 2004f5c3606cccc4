#include "ObjectStore/AzureStore/AzureBlobClient.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/S3Store/SigV4Signer.h"

#include <cctype>

namespace AzureBlobClientLocal {

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
    {
        return true;
    }
    // 127.0.0.0/8 written as four decimal numbers.
    if (host.rfind("127.", 0) != 0)
    {
        return false;
    }
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size())
    {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
        {
            return false;
        }
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

bool IsPort(const std::string& text)
{
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) <= 65535;
}

bool IsValidContainerName(const std::string& name)
{
    return name.size() >= 3 && name.size() <= 63 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

} // namespace AzureBlobClientLocal

AzureStorageAccount::AzureStorageAccount(AzureSharedKey key, std::string blobEndpoint,
                                         std::string basePath)
    : m_key(std::move(key))
    , m_blobEndpoint(std::move(blobEndpoint))
    , m_basePath(std::move(basePath))
{}

AzureStorageAccount AzureStorageAccount::ForEmulator(const AzureEmulatorSettings& settings)
{
    const std::string& endpoint = settings.endpoint;
    const auto schemeEnd = endpoint.find("://");
    const std::string scheme = schemeEnd == std::string::npos ? "" : endpoint.substr(0, schemeEnd);
    std::string authority = schemeEnd == std::string::npos ? "" : endpoint.substr(schemeEnd + 3);
    if (!authority.empty() && authority.back() == '/')
    {
        authority.pop_back();
    }
    const auto colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? "" : authority.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    if ((scheme != "http" && scheme != "https") || !AzureBlobClientLocal::IsLoopbackHost(host) ||
        !AzureBlobClientLocal::IsPort(port))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The Azure storage emulator is accepted only on a loopback address, got endpoint \"" +
            endpoint + "\""));
    }
    if (settings.accountName.empty() ||
        settings.accountName.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") !=
            std::string::npos)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid Azure emulator account name \"" +
                                                 settings.accountName + "\""));
    }
    return AzureStorageAccount(AzureSharedKey(settings.accountName, settings.accountKey),
                               scheme + "://" + authority + "/" + settings.accountName,
                               "/" + settings.accountName);
}

AzureStorageAccount AzureStorageAccount::ForAccount(const std::string& accountName,
                                                    const std::string& base64Key,
                                                    const std::string& endpointSuffix,
                                                    bool useHttps)
{
    if (accountName.empty() || accountName.size() > 63 ||
        accountName.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid Azure storage account name \"" + accountName + "\""));
    }
    const std::string suffix = endpointSuffix.empty() ? "core.windows.net" : endpointSuffix;
    const auto colon = suffix.find(':');
    const std::string host = suffix.substr(0, colon);
    if (host.empty() ||
        host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string::npos ||
        (colon != std::string::npos && !AzureBlobClientLocal::IsPort(suffix.substr(colon + 1))))
    {
        // Anything else could carry the request, and its signature, to another host.
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid Azure endpoint suffix \"" + suffix + "\""));
    }
    return AzureStorageAccount(
        AzureSharedKey(accountName, base64Key),
        (useHttps ? "https://" : "http://") + accountName + ".blob." + suffix, "");
}

AzureBlobClient::AzureBlobClient(AzureStorageAccount account, AzureRequestOptions options)
    : m_account(std::move(account))
    , m_options(options)
{
    ClientConfiguration configuration;
    configuration.maxConnections = options.maxConnections;
    configuration.connectTimeout = options.connectTimeout;
    configuration.requestTimeout = options.noActivityTimeout;
    configuration.verifySSL = options.verifyTls;
    configuration.trustAnchors = options.trustAnchors;
    m_engine = std::make_shared<CurlEngine>(configuration);
}

std::shared_ptr<HttpRequest>
AzureBlobClient::MakeRequest(HttpMethod method, const std::string& container,
                             const std::string& blob,
                             const std::vector<std::pair<std::string, std::string>>& query,
                             const HttpHeaderList& headers, std::uint64_t contentLength) const
{
    if (!AzureBlobClientLocal::IsValidContainerName(container))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid Azure container name \"" + container + "\""));
    }
    std::string path = m_account.BasePath() + "/" + container;
    if (!blob.empty())
    {
        path += "/" + UriEncode(blob, true);
    }
    auto parameters = query;
    parameters.emplace_back("timeout", std::to_string(m_options.serverTimeout.count()));

    auto request = std::make_shared<HttpRequest>();
    request->method = method;
    request->url = m_account.BlobEndpoint() + path.substr(m_account.BasePath().size()) + "?" +
                   CanonicalQueryString(parameters);
    request->headers = headers;
    request->headers.emplace_back("x-ms-date", Rfc1123Date(std::chrono::system_clock::now()));
    request->headers.emplace_back("x-ms-version", azureServiceVersion);

    AzureSignedRequest signedRequest;
    signedRequest.method = HttpMethodName(method);
    signedRequest.headers = request->headers;
    if (method == HttpMethod::Put)
    {
        signedRequest.headers.emplace_back("content-length", std::to_string(contentLength));
    }
    signedRequest.encodedPath = path;
    signedRequest.query = parameters;
    request->headers.emplace_back("authorization", m_account.Key().Authorization(signedRequest));
    return request;
}
