#pragma once

// The Azure storage account a store talks to and the blob client of one connection generation,
// which builds the signed wire request of every blob and container operation and owns the HTTP
// engine that runs them. Thread-safe after construction; holders share the engine, and every
// request in flight keeps it alive.

#include "ObjectStore/AzureStore/AzureSharedKey.h"
#include "ObjectStore/Common/ClientConfiguration.h"
#include "ObjectStore/Common/Http/CurlEngine.h"
#include "ObjectStore/Common/Http/HttpRequest.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The local storage emulator's coordinates. The defaults are the emulator's published endpoint,
// account and key, which every emulator accepts; they are settings so that an emulator run with
// other values can be reached.
struct AzureEmulatorSettings
{
    std::string endpoint = "http://127.0.0.1:10000";
    std::string accountName = "devstoreaccount1";
    std::string accountKey =
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
};

// The service version of every request this client signs.
inline constexpr const char* azureServiceVersion = "2021-08-06";

class AzureStorageAccount
{
public:
    // The emulator: requests go to "<endpoint>/<account>/...". Throws InvalidArgumentException
    // when the endpoint is not "http://" or "https://" followed by a loopback host
    // ("127.x.x.x", "[::1]", "localhost") and a port: the published key is no secret, and
    // emulator mode must not send it, or data signed with it, off this machine.
    static AzureStorageAccount ForEmulator(const AzureEmulatorSettings& settings);
    // An account: requests go to "<scheme>://<account>.blob.<endpoint suffix>/...", the suffix
    // "core.windows.net" when empty. Throws InvalidArgumentException for an account name other
    // than 1 to 63 lower-case letters and digits, a suffix with characters other than letters,
    // digits, '.', '-' and one ':' before a port, or a key that is not Base64.
    static AzureStorageAccount ForAccount(const std::string& accountName,
                                          const std::string& base64Key,
                                          const std::string& endpointSuffix, bool useHttps);

    const std::string& Name() const { return m_key.AccountName(); }
    // The base every request URL begins with, without a trailing "/".
    const std::string& BlobEndpoint() const { return m_blobEndpoint; }
    // The path part of BlobEndpoint ("/devstoreaccount1" for the emulator, else empty).
    const std::string& BasePath() const { return m_basePath; }
    const AzureSharedKey& Key() const { return m_key; }

private:
    AzureStorageAccount(AzureSharedKey key, std::string blobEndpoint, std::string basePath);

    AzureSharedKey m_key;
    std::string m_blobEndpoint;
    std::string m_basePath;
};

// The default request options of a client, which every request takes.
struct AzureRequestOptions
{
    std::chrono::milliseconds connectTimeout{10000};
    // An exchange that moves no byte for this long fails.
    std::chrono::milliseconds noActivityTimeout{60000};
    // Also sent to the service, in whole seconds, as the query parameter "timeout".
    std::chrono::seconds serverTimeout{30};
    // The most one request may take from its start.
    std::chrono::milliseconds maximumExecutionTime{30000};
    // Connections open at once; 0: no limit.
    std::uint32_t maxConnections = 0;
    bool verifyTls = true;
    // The certificate authorities trusted; empty: the system's.
    std::vector<TrustAnchorSource> trustAnchors;
};

class AzureBlobClient
{
public:
    AzureBlobClient(AzureStorageAccount account, AzureRequestOptions options);

    // The signed request of one operation on `container` and, when not empty, `blob`, with the
    // query's parameters (unencoded; "timeout" is added) and further headers; "x-ms-date",
    // "x-ms-version" and "Authorization" are added, and a "Content-Length" of `contentLength`
    // is signed for a PUT. Throws InvalidArgumentException for a container name other than 3 to
    // 63 lower-case letters, digits and '-', which would address another resource.
    std::shared_ptr<HttpRequest>
    MakeRequest(HttpMethod method, const std::string& container, const std::string& blob,
                const std::vector<std::pair<std::string, std::string>>& query,
                const HttpHeaderList& headers, std::uint64_t contentLength = 0) const;

    const AzureStorageAccount& Account() const { return m_account; }
    const AzureRequestOptions& Options() const { return m_options; }
    const std::shared_ptr<CurlEngine>& Engine() const { return m_engine; }

private:
    AzureStorageAccount m_account;
    AzureRequestOptions m_options;
    std::shared_ptr<CurlEngine> m_engine;
};
