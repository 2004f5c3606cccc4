#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3TlsTestLocal {

ActorRef StartStore(AwaitingRig& rig, const std::string& endpoint, const S3StoreOptions& options,
                    const TcpProxyConfig& proxy = {})
{
    static int stores = 0;
    ObjectStoreProviderConfig config;
    config.provider = "aws";
    config.region = "us-east-1";
    config.endpoint = endpoint;
    config.useHttps = true;
    config.accessKeyId = S3rverPeer::accessKeyId;
    config.secretKey = S3rverPeer::secretKey;
    config.proxy = proxy;
    auto store = rig.system.CreateActorOf(
        rig.system.GetDefaultDispatcher(), "S3Store" + std::to_string(++stores), [config, options] {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                             StorageClass::Standard, std::nullopt, options);
        });
    rig.system.RunUntilIdle();
    return store;
}

} // namespace S3TlsTestLocal

// s3rver over TLS with a throw-away authority: trusted, the store writes and reads; an unknown
// authority or a certificate for another host name is refused before anything is sent; the
// store's own switch turns verification off for that store alone and warns at each client build.
TEST(S3TlsTest, VerifiesTheChainAndTheHostNameUnlessTheStoreSwitchesItOff)
{
    using S3TlsTestLocal::StartStore;
    const TestCertificates certificates;
    S3rverPeer s3(S3rverOptions{certificates.CertFile(), certificates.KeyFile()});
    const std::string byName = "localhost:" + std::to_string(s3.Port());
    const std::string byAddress = "127.0.0.1:" + std::to_string(s3.Port());
    const Boto3 boto("https://" + byName, S3rverPeer::accessKeyId, S3rverPeer::secretKey,
                     certificates.CaFile());
    const std::string bucket = S3rverPeer::FreshBucketName("tls");
    boto.CreateBucket(bucket);
    AwaitingRig rig;
    LogCapture capture("", LogLevel::Info);

    S3StoreOptions trusting;
    trusting.trustAnchors = {{certificates.CaFile(), "test CA"}};
    const ActorRef trusted = StartStore(rig, byName, trusting);
    const std::string data = "over TLS";
    rig.Call(trusted, &ObjectStore::PutObject, bucket, std::string("tls/object"),
             MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    EXPECT_EQ(boto.GetObject(bucket, "tls/object"), data);
    std::vector<char> memory(data.size());
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const MemRange read =
        rig.Call(trusted, &ObjectStore::GetObject, bucket, std::string("tls/object"), &buffer,
                 std::uint64_t(0), GetObjectOptions{});
    EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data);

    S3StoreOptions unverified;
    unverified.verifyTls = false;
    const ActorRef anything = StartStore(rig, byAddress, unverified);
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Will skip SSL verification"), 1u);

    const struct
    {
        const char* name;
        std::string endpoint;
        S3StoreOptions options;
    } refusals[] = {
        {"another host name", byAddress, trusting},
        {"unknown authority", byName, S3StoreOptions{}},
    };
    for (const auto& refusal : refusals)
    {
        const ActorRef store = StartStore(rig, refusal.endpoint, refusal.options);
        try
        {
            rig.Call(store, &ObjectStore::PutObject, bucket, std::string("tls/refused"),
                     MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
            ADD_FAILURE() << refusal.name << ": accepted";
        }
        catch (const ObjectStoreException& error)
        {
            EXPECT_TRUE(error.retriable) << refusal.name;
            const std::string text = CurrentExceptionToString();
            EXPECT_NE(text.find("certificate"), std::string::npos) << refusal.name << ": " << text;
        }
    }

    // The switch is the store's alone: the refusals above came after it was set.
    rig.Call(anything, &ObjectStore::PutObject, bucket, std::string("tls/unverified"),
             MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    EXPECT_EQ(boto.ListKeys(bucket), (std::vector<std::string>{"tls/object", "tls/unverified"}));
    rig.Call(anything, &ObjectStoreConfig::ResetConnections);
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Will skip SSL verification"), 2u)
        << "once per client build";

    // Through an HTTP proxy the TLS session still runs end to end with the store's peer, checked
    // against the store's own host name.
    TinyproxyPeer proxy;
    const TcpProxyConfig viaProxy("http://127.0.0.1:" + std::to_string(proxy.Port()), "");
    const ActorRef proxied = StartStore(rig, byName, trusting, viaProxy);
    rig.Call(proxied, &ObjectStore::PutObject, bucket, std::string("tls/proxied"),
             MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    EXPECT_EQ(boto.GetObject(bucket, "tls/proxied"), data);
    EXPECT_NE(proxy.Log().find("CONNECT " + byName), std::string::npos) << proxy.Log();
    const ActorRef proxiedByAddress = StartStore(rig, byAddress, trusting, viaProxy);
    EXPECT_THROW(rig.Call(proxiedByAddress, &ObjectStore::PutObject, bucket,
                          std::string("tls/refused"), MemRange(data.data(), data.size()),
                          ObjectStoreRetryStrategy::None),
                 ObjectStoreException);
}
