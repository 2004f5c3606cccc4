#pragma once

// The S3 client of one connection generation: the client configuration (user agent, connection
// pool, time-outs, endpoint, scheme, TLS verification, proxy), the credentials and the host
// override, with the engine that runs its exchanges. It builds the wire request of every S3
// operation: the URL (path-style or virtual-hosted), the "host" header and the Signature
// Version 4 header (payload unsigned). With the remote cache configured the connection goes to
// the cache endpoint while the "host" header and the signature name the store's own S3 endpoint,
// so that the cache can pass the request on unchanged. Holders share it by shared pointer; every
// request in flight keeps its generation's client alive. Thread-safe after construction.

#include "Common/Log/Logger.h"
#include "ObjectStore/Common/ClientConfiguration.h"
#include "ObjectStore/Common/Http/CurlEngine.h"
#include "ObjectStore/Common/Http/HttpRequest.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"
#include "ObjectStore/S3Store/SigV4Signer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The input of the client set-up.
struct S3ClientParams
{
    Logger logger{"S3Store"};
    ObjectStoreProviderConfig config;
    ObjectStoreConcurrency concurrency;
    std::optional<RemoteCacheConfiguration> remoteCache;
    // Whether server certificates are verified; false only from a local setting (a global one
    // would turn verification off on every client of the filespace).
    bool verifyTls = true;
    // The certificate authorities trusted; empty: the system's.
    std::vector<TrustAnchorSource> trustAnchors;
    // How long a connection may take, and an exchange may go without progress.
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds requestTimeout{30000};
};

class S3Client
{
public:
    // Where and how the client's requests go, decided by the set-up.
    struct Addressing
    {
        // Scheme, host and port the connection is made to, e.g. "https://s3.amazonaws.com".
        std::string connectBase;
        // The store's own S3 endpoint (host[:port]): the "host" header and the signature name
        // it (prefixed by "<bucket>." with virtual addressing).
        std::string serviceEndpoint;
        bool virtualAddressing = false;
        // True when the host header must be set apart from the URL (the remote cache).
        bool hostOverridden = false;
    };

    // Signed with `signer`; unsigned when it is null (no credentials).
    S3Client(ClientConfiguration configuration, Addressing addressing,
             std::unique_ptr<SigV4Signer> signer);

    // The wire request of one operation: `bucket` (may be empty for service calls), `key` (may
    // be empty), the query's parameters (unencoded) and further headers, which are signed. The
    // time of signing is now, or `clock()` for tests. With virtual-hosted addressing a bucket
    // name with characters other than letters, digits, '.', '-' and '_' is refused
    // (InvalidArgumentException): it would change the host the request goes to.
    std::shared_ptr<HttpRequest>
    MakeRequest(HttpMethod method, const std::string& bucket, const std::string& key,
                const std::vector<std::pair<std::string, std::string>>& query,
                const HttpHeaderList& headers) const;

    // A URL of the object that serves `method` without credentials for `expirySeconds` seconds
    // from the time of signing (the query form of Signature Version 4, only "host" signed; an
    // unsigned client gives the bare URL). Sends nothing. With virtual addressing the bucket
    // goes in front of the host when it is a lower-case DNS label, and into the path otherwise,
    // so that a name such as "my.bucket" or "Data_1" still gives a usable URL. Throws
    // InvalidArgumentException for an empty bucket, which names no object.
    std::string PresignUrl(HttpMethod method, const std::string& bucket, const std::string& key,
                           std::uint64_t expirySeconds) const;

    CurlEngine& Engine() const { return *m_engine; }
    const ClientConfiguration& GetConfiguration() const { return m_configuration; }
    const Addressing& GetAddressing() const { return m_addressing; }
    bool IsSigned() const { return m_signer != nullptr; }
    // The "host" header of requests to `bucket`.
    std::string HostFor(const std::string& bucket) const;

    // Replaces the clock of the signatures (tests).
    void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

private:
    ClientConfiguration m_configuration;
    Addressing m_addressing;
    std::unique_ptr<SigV4Signer> m_signer;
    std::function<std::chrono::system_clock::time_point()> m_clock;
    std::unique_ptr<CurlEngine> m_engine;
};

// The user agent of every S3 request.
inline constexpr const char* s3UserAgent = "APN/1.0 Zeltorane/1.0 Zeltorane/3.7";

// The standard S3 endpoint of a region: "s3.amazonaws.com" for us-east-1 (and an empty region),
// "s3.<region>.amazonaws.com.cn" for the China regions, "s3.<region>.amazonaws.com" otherwise.
std::string StandardS3Endpoint(const std::string& region);

// Builds a client of the store's settings (see S3Client). Sends nothing and checks neither the
// endpoint nor the credentials. With both keys set the requests are signed with them; with
// neither they go unsigned ("No S3 credentials provided, using default credentials provider
// chain." at information level; no environment, profile or instance metadata is read). With
// TLS verification off every build logs a warning. Never logs a key, a secret or a password.
std::shared_ptr<S3Client> CreateS3Client(S3ClientParams params);
