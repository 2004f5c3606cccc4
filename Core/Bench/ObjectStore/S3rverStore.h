#pragma once

// The S3 side of the benchmarks that reach s3rver: the shared peer's connection as a store
// configuration, an S3 store actor over it, and requests signed with the peer's keys for the
// plain libcurl side, as the store's request layer signs them (payload unsigned).

#include "Actors/ActorSystem.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "ObjectStore/S3Store/SigV4Signer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace S3rverStore {

inline ObjectStoreProviderConfig Config(const S3rverPeer& s3)
{
    ObjectStoreProviderConfig config;
    config.provider = "aws";
    config.region = "us-east-1";
    config.endpoint = s3.Endpoint();
    config.useHttps = false;
    config.accessKeyId = S3rverPeer::accessKeyId;
    config.secretKey = S3rverPeer::secretKey;
    return config;
}

// An S3 store actor named `name` on the system's default dispatcher.
inline ActorRef Create(ActorSystem& system, const S3rverPeer& s3, const std::string& name,
                       ObjectStoreConcurrency concurrency)
{
    return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                [config = Config(s3), concurrency] {
                                    return std::make_unique<S3Store>(
                                        config, concurrency, StorageClass::Standard, std::nullopt);
                                });
}

// The headers that sign one path-style request to the peer ("/<bucket>/<key>", keys that need
// no encoding), now.
class RequestSigner
{
public:
    explicit RequestSigner(const S3rverPeer& s3)
        : host(s3.Endpoint())
        , signer(S3rverPeer::accessKeyId, S3rverPeer::secretKey, "us-east-1", "s3")
    {}

    std::vector<std::string> Headers(const std::string& method, const std::string& path) const
    {
        const std::string amzDate = SigV4Signer::AmzDate(std::chrono::system_clock::now());
        const SigV4Request request{method,
                                   path,
                                   {},
                                   {{"host", host},
                                    {"x-amz-content-sha256", SigV4Signer::unsignedPayload},
                                    {"x-amz-date", amzDate}},
                                   SigV4Signer::unsignedPayload};
        return {"x-amz-content-sha256: " + std::string(SigV4Signer::unsignedPayload),
                "x-amz-date: " + amzDate,
                "Authorization: " + signer.Authorization(request, amzDate)};
    }

private:
    std::string host;
    SigV4Signer signer;
};

} // namespace S3rverStore
