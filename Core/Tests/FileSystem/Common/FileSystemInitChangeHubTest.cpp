// An administrator changes the object-store parameters of a version 6 filespace on S3 (s3rver)
// and on Azure (azurite): the filespace is made through the client's own manager on the stand-in
// hub, finished as the product finishes it, and changed by root after its password login on the
// next start.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Common/InitManagerHubFixture.h"
#include "FileSystem/Common/S3FileSystemInitializer.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemInitChangeHubTestLocal {
namespace {

using FileSystemClientTesting::HubRoad;

constexpr const char* RootPassword = InitManagerHubWorld::RootPassword;

enum class StoreKind
{
    S3,
    Azure,
};

std::string StoreName(const testing::TestParamInfo<StoreKind>& info)
{
    return info.param == StoreKind::S3 ? "S3" : "Azure";
}

// The settings a refused change must leave alone.
const std::vector<std::string> WatchedSettings = {
    "reconfigureSequence", "accessKeyId", "secretKey", "serverAccessKeyId",
    "serverSecretKey",     "endpoint",    "protocol",  "bucketName",
    "objectPrefix"};

class FileSystemInitChangeHubTest : public testing::TestWithParam<StoreKind>,
                                    public InitManagerHubWorld
{
protected:
    FileSystemInitChangeHubTest()
        : InitManagerHubWorld(HubRoad::Direct)
    {}

    void TearDown() override
    {
        EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName));
        EXPECT_EQ(TearDownClient(), std::vector<std::string>{});
    }

    bool OnS3() const { return GetParam() == StoreKind::S3; }

    // The account or key pair the peer accepts.
    FileSystemInitParams Credentials() const
    {
        if (OnS3())
        {
            return {{"accessKeyId", S3rverPeer::accessKeyId}, {"secretKey", S3rverPeer::secretKey}};
        }
        return {{"accessKeyId", AzuritePeer::accountName}, {"secretKey", AzuritePeer::accountKey}};
    }

    std::string PeerEndpoint() const
    {
        return OnS3() ? S3rverPeer::Shared().Endpoint() : AzuritePeer::Shared().EndpointSuffix();
    }

    // A bucket (S3, made by boto3: the S3 store cannot make one) or a container (made by the
    // initialisation) of the test's own, and the filespace made on it through the manager,
    // finished; then the next start, where root logs in with its password.
    void MakeFilespaceAndLogInAsRoot()
    {
        FileSystemInitParams params = Credentials();
        if (OnS3())
        {
            bucket = S3rverPeer::FreshBucketName("change");
            Boto3(S3rverPeer::Shared().Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
                .CreateBucket(bucket);
            params["objectStore"] = "s3";
        }
        else
        {
            bucket = AzuritePeer::FreshContainerName("change");
            params["objectStore"] = "azure";
        }
        params.insert({{"encryptionMode", "encrypted"},
                       {"filespaceVersion", "6"},
                       {"password", RootPassword},
                       {"protocol", "http"},
                       {"endpoint", PeerEndpoint()},
                       {"bucketName", bucket},
                       {"objectPrefix", "fs"}});
        ASSERT_NE(SetUpVersionSix().Init(Session(), params), nullptr);
        FinishInitialisation();
        StartAgainAsRoot();
        LogInAsRoot();
        ASSERT_TRUE(Client().IsAdminUser());
    }

    std::map<std::string, std::optional<std::string>> Watched()
    {
        std::map<std::string, std::optional<std::string>> values;
        for (const std::string& name : WatchedSettings)
        {
            values[name] = Stored("FilespaceConfig", name);
        }
        return values;
    }

    std::uint64_t Sequence()
    {
        return std::stoull(Stored("FilespaceConfig", "reconfigureSequence").value_or("0"));
    }

    // The objects left in the bucket or container, but for the S3 store's own marker of the
    // prefix (which tells a missing bucket from a missing object).
    std::vector<std::string> ObjectsLeft() const
    {
        if (!OnS3())
        {
            return AzureBlobNode(AzuritePeer::Shared()).ListBlobs(bucket);
        }
        std::vector<std::string> left =
            Boto3(S3rverPeer::Shared().Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
                .ListKeys(bucket);
        std::erase(left, ProbeObjectKey("fs"));
        return left;
    }

    std::string bucket;
};

// Root changes the parameters. A change is refused before anything is stored: a wrong password
// by the administrator check, a lone secret by the initializer once that check has passed. A
// change with a new endpoint and the key pair then holds: S3 proves the new endpoint (here a
// forwarder in front of the same s3rver) and raises the sequence once; Azure proves the stored
// endpoint, so an unreachable new one passes, and raises the sequence twice (the credentials,
// then the parameters). Either way the change reaches the hub with no secret in the clear.
TEST_P(FileSystemInitChangeHubTest, AChangeIsRefusedWholeOrReachesTheHub)
{
    ASSERT_NO_FATAL_FAILURE(MakeFilespaceAndLogInAsRoot());
    const auto watched = Watched();
    const auto hubRecords = HubRecords();
    struct Row
    {
        const char* name;
        FileSystemInitParams params;
        std::string message;
    };
    const Row rows[] = {
        {"wrong password",
         {{"password", "Wrong-password-of-length!"}, {"secretKey", "c2Vjb25k"}},
         "Hmm, that didn't work. Please check your username / password."},
        {"lone secret",
         {{"password", RootPassword}, {"secretKey", "c2Vjb25k"}},
         "Both accessKeyId and secretKey parameters must be provided!"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            ThrownMessage<std::exception>([&] { Manager().ChangeParams(row.params, Session()); }),
            row.message);
        EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName));
        EXPECT_EQ(Watched(), watched);
    }
    Synchronize();
    EXPECT_EQ(HubRecords(), hubRecords);

    const std::uint64_t sequence = Sequence();
    std::unique_ptr<ForwardingCacheProxy> forwarder;
    std::string newEndpoint = "nowhere.invalid";
    if (OnS3())
    {
        forwarder = std::make_unique<ForwardingCacheProxy>(S3rverPeer::Shared().Port());
        newEndpoint = "127.0.0.1:" + std::to_string(forwarder->Port());
    }
    FileSystemInitParams change = Credentials();
    change["password"] = RootPassword;
    change["endpoint"] = newEndpoint;
    Manager().ChangeParams(change, Session());
    EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName));
    if (OnS3())
    {
        EXPECT_GT(forwarder->Forwarded(), 0u) << "the new endpoint was not proved";
    }
    EXPECT_EQ(Sequence(), sequence + (OnS3() ? 1 : 2));
    EXPECT_EQ(Stored("FilespaceConfig", "endpoint"), newEndpoint);
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), bucket);
    EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), Credentials().at("secretKey"));
    EXPECT_EQ(ObjectsLeft(), std::vector<std::string>{});

    Synchronize();
    const std::map<std::string, std::string> records = HubRecords();
    const auto setting = [&records](const std::string& name) {
        return HubSetting(records, "FilespaceConfig", name);
    };
    EXPECT_TRUE(setting("endpoint").starts_with("((\"" + newEndpoint + "\"),"))
        << setting("endpoint");
    EXPECT_TRUE(setting("reconfigureSequence").starts_with("((" + std::to_string(Sequence()) + ")"))
        << setting("reconfigureSequence");
    // The key pair is there, both copies, and nowhere in the clear.
    for (const char* name : {"accessKeyId", "secretKey", "serverAccessKeyId", "serverSecretKey"})
    {
        EXPECT_FALSE(setting(name).empty()) << name;
    }
    for (const auto& [key, value] : records)
    {
        EXPECT_EQ(value.find(Credentials().at("secretKey")), std::string::npos) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, FileSystemInitChangeHubTest,
                         testing::Values(StoreKind::S3, StoreKind::Azure), StoreName);

} // namespace
} // namespace FileSystemInitChangeHubTestLocal
