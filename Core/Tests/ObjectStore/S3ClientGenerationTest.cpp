#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace S3ClientGenerationTestLocal {

// A store over a scripted server: "slow" keys stall for 1.5 s in the middle of their body.
class StoreRig
{
public:
    explicit StoreRig(ObjectStoreProviderConfig config = Config(),
                      StorageClass storageClass = StorageClass::Standard)
        : server([this](const FaultRequest& request) { return Answer(request); })
    {
        config.endpoint = "127.0.0.1:" + std::to_string(server.Port());
        store = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "S3Store", [config, storageClass] {
                return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2}, storageClass,
                                                 std::nullopt);
            });
        rig.system.RunUntilIdle();
    }

    static ObjectStoreProviderConfig Config()
    {
        ObjectStoreProviderConfig config;
        config.provider = "aws";
        config.region = "us-east-1";
        config.useHttps = false;
        config.accessKeyId = "AKIDEXAMPLE";
        config.secretKey = "SECRET-VALUE-1";
        return config;
    }

    FaultReply Answer(const FaultRequest& request)
    {
        if (request.target.find("slow") != std::string::npos)
        {
            FaultReply stall = FaultReply::Status(206, std::string(100000, 's'),
                                                  "Content-Range: bytes 0-99999/100000\r\n");
            stall.stallAfter = stall.raw.size() / 2;
            stall.stallMs = 1500;
            return stall;
        }
        return FaultReply::Status(206, "0123456789", "Content-Range: bytes 0-9/10\r\n");
    }

    std::future<MemRange> StartRead(const std::string& key, BasicMutableBuffer* buffer)
    {
        return ActorsTest::SendCall(0, store, &ObjectStore::GetObject, std::string("b"), key,
                                    buffer, std::uint64_t(0), GetObjectOptions{});
    }

    std::string Read(const std::string& key)
    {
        std::vector<char> memory(10);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        auto future = StartRead(key, &buffer);
        const MemRange range = rig.Pump(future);
        return std::string(range.GetData(), range.GetSize());
    }

    // Pumps until the server has seen `count` requests.
    void WaitForRequests(std::size_t count)
    {
        while (server.Requests().size() < count)
        {
            rig.system.RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    AwaitingRig rig;
    FaultServer server;
    ActorRef store;
};

std::size_t Count(const LogCapture& capture, const std::string& fragment)
{
    std::size_t count = 0;
    for (const auto& record : capture.GetRecords())
    {
        count += record.text.find(fragment) != std::string::npos;
    }
    return count;
}

} // namespace S3ClientGenerationTestLocal

TEST(S3ClientGenerationTest, OnlyEffectiveChangesStartANewGeneration)
{
    LogCapture capture("", LogLevel::Trace);
    S3ClientGenerationTestLocal::StoreRig store;
    auto& rig = store.rig;
    const auto rebuilds = [&] {
        return S3ClientGenerationTestLocal::Count(capture, "Using access key: ");
    };
    EXPECT_EQ(rebuilds(), 1u); // the start
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Using access key: "));
    EXPECT_EQ(S3ClientGenerationTestLocal::Count(capture, "SECRET-VALUE"), 0u);

    const ConnectionParams same = rig.Call(store.store, &ObjectStoreConfig::GetConnectionParams);
    rig.Call(store.store, &ObjectStoreConfig::Reconfigure, same);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Reconfiguring S3Store"));
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "S3Store reconfigured."));
    rig.Call(store.store, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{2, 2});
    rig.Call(store.store, &RemoteCacheControl::ChangedRemoteCacheConfiguration,
             std::optional<RemoteCacheConfiguration>());
    EXPECT_EQ(rebuilds(), 1u);

    rig.Call(store.store, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{4, 2});
    EXPECT_EQ(rebuilds(), 2u);
    const std::optional<RemoteCacheConfiguration> cache = RemoteCacheConfiguration("cache:1");
    rig.Call(store.store, &RemoteCacheControl::ChangedRemoteCacheConfiguration, cache);
    rig.Call(store.store, &RemoteCacheControl::ChangedRemoteCacheConfiguration, cache);
    EXPECT_EQ(rebuilds(), 3u);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Enabling RemoteCache"));
    rig.Call(store.store, &RemoteCacheControl::ChangedRemoteCacheConfiguration,
             std::optional<RemoteCacheConfiguration>());
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Disabling RemoteCache"));
    ConnectionParams changed = same;
    changed.emplace_back("region", "eu-west-1");
    rig.Call(store.store, &ObjectStoreConfig::Reconfigure, changed);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "S3Store reconfigured."));
    EXPECT_EQ(rebuilds(), 5u);

    // A refused parameter set changes nothing.
    ConnectionParams refused = same;
    refused.emplace_back("proxy", "socks5://1.2.3.4:1080");
    EXPECT_ANY_THROW(rig.Call(store.store, &ObjectStoreConfig::Reconfigure, refused));
    EXPECT_EQ(rebuilds(), 5u);
    EXPECT_EQ(store.Read("k"), "0123456789");
}

TEST(S3ClientGenerationTest, AResetAbortsItsOwnGenerationOnly)
{
    S3ClientGenerationTestLocal::StoreRig store;
    auto& rig = store.rig;
    std::vector<char> first(100000);
    std::vector<char> second(100000);
    BasicMutableBuffer firstBuffer(first.data(), first.size());
    BasicMutableBuffer secondBuffer(second.data(), second.size());

    // A read of the first generation; a reconfiguration starts a second one without marking it.
    auto old = store.StartRead("slow-old", &firstBuffer);
    store.WaitForRequests(1);
    rig.Call(store.store, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{8, 8});
    auto current = store.StartRead("slow-current", &secondBuffer);
    store.WaitForRequests(2);

    // The reset marks the second generation: its read stops at once.
    const auto resetAt = std::chrono::steady_clock::now();
    rig.Call(store.store, &ObjectStoreConfig::ResetConnections);
    EXPECT_THROW(rig.Pump(current), ObjectStoreConnectionResetException);
    EXPECT_LT(std::chrono::steady_clock::now() - resetAt, std::chrono::milliseconds(1000));

    // The first generation's read finishes on its old client, whole.
    const MemRange read = rig.Pump(old);
    EXPECT_EQ(read.GetSize(), 100000u);
    EXPECT_EQ(std::string(read.GetData(), 3), "sss");

    // The third generation serves new calls.
    EXPECT_EQ(store.Read("k"), "0123456789");
}

TEST(S3ClientGenerationTest, CredentialsBothOneOrNone)
{
    const struct
    {
        const char* keyId;
        const char* secret;
        const char* authorization; // "": unsigned; null: refused without a request
    } cases[] = {{"AKIDEXAMPLE", "SECRET-VALUE-1", "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"},
                 {"", "", ""},
                 {"AKIDEXAMPLE", "", nullptr},
                 {"", "SECRET-VALUE-1", nullptr}};
    for (const auto& c : cases)
    {
        ObjectStoreProviderConfig config = S3ClientGenerationTestLocal::StoreRig::Config();
        config.accessKeyId = c.keyId;
        config.secretKey = c.secret;
        S3ClientGenerationTestLocal::StoreRig store(config);
        if (c.authorization == nullptr)
        {
            try
            {
                store.Read("k");
                ADD_FAILURE() << "a read ran with half a key pair";
            }
            catch (const ObjectStoreAccessDeniedException& error)
            {
                EXPECT_TRUE(error.retriable);
                EXPECT_NE(CurrentExceptionToString().find(
                              "Cannot connect to S3 store due to invalid configuration"),
                          std::string::npos);
            }
            EXPECT_TRUE(store.server.Requests().empty());
            continue;
        }
        EXPECT_EQ(store.Read("k"), "0123456789");
        EXPECT_EQ(store.server.Requests().back().Header("authorization").rfind(c.authorization, 0),
                  0u)
            << c.keyId;
    }

    // From a full pair to half of one: no request runs on the old keys.
    S3ClientGenerationTestLocal::StoreRig store;
    ConnectionParams half = store.rig.Call(store.store, &ObjectStoreConfig::GetConnectionParams);
    for (auto& [name, value] : half)
    {
        if (name == "secretKey" || name == "serverSecretKey")
        {
            value.clear();
        }
    }
    store.rig.Call(store.store, &ObjectStoreConfig::Reconfigure, half);
    EXPECT_THROW(store.Read("k"), ObjectStoreAccessDeniedException);
    EXPECT_TRUE(store.server.Requests().empty());
}

TEST(S3ClientGenerationTest, ReportsConnectionParamsAndStorageClasses)
{
    ObjectStoreProviderConfig config = S3ClientGenerationTestLocal::StoreRig::Config();
    S3ClientGenerationTestLocal::StoreRig store(config, StorageClass::IntelligentTiering);
    const std::string endpoint = "127.0.0.1:" + std::to_string(store.server.Port());
    const ConnectionParams expected = {{"accessKeyId", "AKIDEXAMPLE"},
                                       {"secretKey", "SECRET-VALUE-1"},
                                       {"serverAccessKeyId", "AKIDEXAMPLE"},
                                       {"serverSecretKey", "SECRET-VALUE-1"},
                                       {"provider", "aws"},
                                       {"region", "us-east-1"},
                                       {"protocol", "http"},
                                       {"endpoint", endpoint}};
    EXPECT_EQ(store.rig.Call(store.store, &ObjectStoreConfig::GetConnectionParams), expected);
    ConnectionParams flagged = expected;
    flagged[7].second = "";
    flagged.emplace_back("locationConstraint", "");
    flagged.emplace_back("virtualAddressing", "");
    flagged.emplace_back("proxy", "http://10.0.0.1:3128");
    store.rig.Call(store.store, &ObjectStoreConfig::Reconfigure, flagged);
    const ConnectionParams reported =
        store.rig.Call(store.store, &ObjectStoreConfig::GetConnectionParams);
    ASSERT_EQ(reported.size(), 11u);
    EXPECT_EQ(reported[7], (std::pair<std::string, std::string>("endpoint", "s3.amazonaws.com")));
    EXPECT_EQ(reported[8].first, "locationConstraint");
    EXPECT_EQ(reported[9].first, "virtualAddressing");
    EXPECT_EQ(reported[10], (std::pair<std::string, std::string>("proxy", "http://10.0.0.1:3128")));

    S3ClientGenerationTestLocal::StoreRig tiered(config, StorageClass::IntelligentTiering);
    std::string data = "bytes";
    tiered.rig.Call(tiered.store, &ObjectStore::PutObject, std::string("b"), std::string("k"),
                    MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    const FaultRequest put = tiered.server.Requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.Header("x-amz-storage-class"), "INTELLIGENT_TIERING");
    EXPECT_EQ(put.Header("content-type"), "application/octet-stream");
    EXPECT_EQ(put.body, data);

    EXPECT_EQ(StorageClassToString(StorageClass::Standard), "standard");
    EXPECT_EQ(StorageClassFromString("intelligentTiering"), StorageClass::IntelligentTiering);
    EXPECT_THROW(StorageClassFromString("Standard"), InvalidArgumentException);
    EXPECT_THROW(StorageClassToString(static_cast<StorageClass>(2)), AssertionFailedException);
}
