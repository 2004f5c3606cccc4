#include "FileSystem/Common/S3FileSystemInitializer.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Utils/Base64.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "FileSystem/Common/InitSettingsFixture.h"
#include "FileSystem/Common/S3FileSystemInitializerSettings.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/uuid/random_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch.
namespace S3FileSystemInitializerTestLocal {

using Params = FileSystemInitParams;
using Mode = FileSystemInitializer::InitializerMode;

constexpr const char* RootPassword = "Pa55word-of-some-length!";

// The plain message of what the function threw; empty when it returned.
template <typename Function>
std::string ThrownMessage(Function function)
{
    try
    {
        function();
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

std::string ValueOf(const ConnectionParams& connection, const std::string& name)
{
    for (const auto& [key, value] : connection)
    {
        if (key == name)
        {
            return value;
        }
    }
    return "<absent>";
}

// What a scripted resolver found: `proxies` for every URL, handed out once each, in order, as the
// system's resolver does; `onResolve` runs when the search asks to resolve.
struct ResolverScript
{
    ResolverScript(std::vector<TcpProxyConfig> proxies, std::function<void()> onResolve)
        : proxies(std::move(proxies))
        , onResolve(std::move(onResolve))
    {}

    std::vector<TcpProxyConfig> proxies;
    std::function<void()> onResolve;
    std::vector<std::string> resolved;
    std::size_t next = 0;
};

class ScriptedResolver : public ProxyResolverBase
{
public:
    explicit ScriptedResolver(ResolverScript& script)
        : script(script)
    {}

    void Resolve(const std::string& url) override
    {
        script.resolved.push_back(url);
        if (script.onResolve)
        {
            script.onResolve();
        }
    }
    void ResolveAsync(const std::string& url, const std::shared_ptr<ProxyObserverBase>&) override
    {
        Resolve(url);
    }
    void ResolveAsync(const TcpEndpoint&,
                      const std::shared_ptr<ProxyObserverBase>&) override
    {
        ADD_FAILURE() << "the search resolves a URL";
    }
    bool HasMoreProxies(const std::string&) override
    {
        return script.next < script.proxies.size();
    }
    TcpProxyConfig GetNextProxy(const std::string&) override
    {
        return script.proxies.at(script.next++ % script.proxies.size());
    }
    bool HasOverride() const override { return false; }
    std::string GetName() const override { return "scripted"; }

private:
    ResolverScript& script;
};

// The initializer on the real configuration manager of the initialisation tests, run on their
// calling actor.
class S3FileSystemInitializerTest : public InitSettingsFixture
{
protected:
    // Whatever a test did, the temporary store is gone.
    void TearDown() override
    {
        EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName))
            << "a temporary store was left running";
    }

    // Runs the function on the caller's fiber and the actors until it has finished: unlike the
    // base's, it waits for the stores, which answer from the network on threads of their own.
    // Returns its result or rethrows.
    template <typename Function>
    auto Run(Function function)
    {
        auto done = ActorsTest::SendScript(caller, std::move(function));
        return ActorsTest::Pump(system, done, std::chrono::seconds(60));
    }

    S3FileSystemInitializer
    MakeInitializer(S3FileSystemInitializer::ProxyResolverFactory factory = {})
    {
        return S3FileSystemInitializer(&system, managerRef, filespaceId, std::move(factory));
    }

    // A factory of resolvers over the script, recording each call's name and override.
    S3FileSystemInitializer::ProxyResolverFactory FactoryOf(ResolverScript& script)
    {
        return [this, &script](const std::string& name, const std::string& proxyOverride) {
            factoryCalls.push_back(name + "|" + proxyOverride);
            return std::unique_ptr<ProxyResolverBase>(std::make_unique<ScriptedResolver>(script));
        };
    }

    boost::uuids::uuid filespaceId = boost::uuids::random_generator()();
    std::vector<std::string> factoryCalls;
};

// The S3 peer's parameters for an existing bucket under a prefix of its own.
Params PeerParams(const std::string& endpoint, const std::string& bucket)
{
    return {{"protocol", "http"},
            {"endpoint", endpoint},
            {"accessKeyId", S3rverPeer::accessKeyId},
            {"secretKey", S3rverPeer::secretKey},
            {"bucketName", bucket},
            {"objectPrefix", "probe"}};
}

// A new bucket on the shared s3rver, made by boto3, which also lists it afterwards.
struct PeerBucket
{
    std::string name;
    Boto3 boto;
};

PeerBucket NewS3rverBucket(const std::string& stem)
{
    PeerBucket bucket{
        S3rverPeer::FreshBucketName(stem),
        Boto3(S3rverPeer::Shared().Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)};
    bucket.boto.CreateBucket(bucket.name);
    return bucket;
}

// The permission probe leaves nothing behind: the bucket holds at most the store's own markers
// of the prefixes (which tell a missing bucket from a missing object).
void ExpectOnlyTheStoresMarkers(const Boto3& boto, const std::string& bucket,
                                const std::vector<std::string>& objectPrefixes)
{
    std::vector<std::string> markers;
    for (const std::string& prefix : objectPrefixes)
    {
        markers.push_back(ProbeObjectKey(prefix));
    }
    for (const std::string& key : boto.ListKeys(bucket))
    {
        EXPECT_NE(std::find(markers.begin(), markers.end(), key), markers.end()) << key;
    }
}

// `base` with `changes` set and `removed` taken out.
Params Edited(Params base, const Params& changes, const std::vector<std::string>& removed)
{
    for (const auto& [key, value] : changes)
    {
        base[key] = value;
    }
    for (const std::string& key : removed)
    {
        base.erase(key);
    }
    return base;
}

std::string ProxyUri(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace S3FileSystemInitializerTestLocal

using S3FileSystemInitializerTestLocal::S3FileSystemInitializerTest;

// Every parameter reaches the temporary store as the filespace's stored settings will later be
// read: the protocol by its exact text, the two flags through their settings' conversion (a
// "false" flag is off), and the log line names the proxy without its user information and never
// a key.
TEST_F(S3FileSystemInitializerTest, TheTemporaryStoreTakesTheParametersAsTheFilespaceWill)
{
    using namespace S3FileSystemInitializerTestLocal;
    const Params base{{"protocol", "http"},
                      {"endpoint", "127.0.0.1:9"},
                      {"accessKeyId", "AKIDSHOWNNOWHERE"},
                      {"secretKey", "SECRETSHOWNNOWHERE"}};
    struct Row
    {
        std::string name;
        Params changes;
        std::vector<std::string> removed;
        // Built: the store's protocol and flags, and the log line (when not empty). Refused: a
        // part of the message.
        std::string protocolOrError;
        bool virtualAddressing;
        bool locationConstraint;
        std::string logLine;
    };
    const std::string missing = "Missing required parameter for S3 initialization";
    const std::vector<Row> built = {
        {"plain http",
         {},
         {},
         "http",
         false,
         false,
         "Connecting to  S3 via http; endpoint: 127.0.0.1:9"},
        {"any other protocol text is https",
         {{"protocol", "HTTPS"}},
         {},
         "https",
         false,
         false,
         ""},
        {"http in capitals is https", {{"protocol", "HTTP"}}, {}, "https", false, false, ""},
        {"region only, proxy without its user, storage class",
         {{"protocol", "https"},
          {"provider", "Minio"},
          {"region", "eu-west-1"},
          {"proxy", "http://puser:ppass@127.0.0.1:3128"},
          {"storageClass", "intelligentTiering"}},
         {"endpoint"},
         "https",
         false,
         false,
         "Connecting to Minio S3 via https; region: eu-west-1; proxy: http://127.0.0.1:3128; "
         "storageClass: intelligentTiering"},
        {"false and 0 flags are off",
         {{"virtualAddressing", "false"}, {"locationConstraint", "0"}},
         {},
         "http",
         false,
         false,
         ""},
        {"true and yes flags are on",
         {{"virtualAddressing", "TRUE"}, {"locationConstraint", "yes"}},
         {},
         "http",
         true,
         true,
         ""},
        {"flag 1", {{"virtualAddressing", "1"}}, {}, "http", true, false, ""},
    };
    const std::vector<Row> refused = {
        {"no protocol", {}, {"protocol"}, missing, false, false, ""},
        {"empty protocol", {{"protocol", ""}}, {}, missing, false, false, ""},
        {"neither region nor endpoint", {{"region", ""}}, {"endpoint"}, missing, false, false, ""},
        {"unknown storage class",
         {{"storageClass", "glacier"}},
         {},
         "Unknown storage class: glacier",
         false,
         false,
         ""},
        {"empty flag text",
         {{"virtualAddressing", ""}},
         {},
         "Invalid value of parameter virtualAddressing: ",
         false,
         false,
         ""},
        {"flag beyond 1",
         {{"locationConstraint", "2"}},
         {},
         "Invalid value of parameter locationConstraint: ",
         false,
         false,
         ""},
        {"proxy of another scheme",
         {{"proxy", "ftp://127.0.0.1:21"}},
         {},
         "Unsupported tcp proxy scheme: ftp",
         false,
         false,
         ""},
    };
    std::vector<std::pair<Row, bool>> rows;
    for (const Row& row : built)
    {
        rows.emplace_back(row, true);
    }
    for (const Row& row : refused)
    {
        rows.emplace_back(row, false);
    }
    S3FileSystemInitializer initializer = MakeInitializer();
    for (const auto& [row, builds] : rows)
    {
        SCOPED_TRACE(row.name);
        const Params params = Edited(base, row.changes, row.removed);
        LogCapture capture("S3FileSystemInitializer", LogLevel::Info);
        std::optional<ConnectionParams> connection;
        const std::string error = ThrownMessage([&] {
            connection = Run([&] {
                const ActorRef store = initializer.CreateS3Store(&system, params);
                const ConnectionParams reported =
                    CallActor(0, store, &ObjectStoreConfig::GetConnectionParams);
                system.StopActor(store, S3FileSystemInitializer::StopTimeoutSeconds);
                return reported;
            });
        });
        EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName));
        for (const auto& record : capture.GetRecords())
        {
            for (const char* secret : {"AKIDSHOWNNOWHERE", "SECRETSHOWNNOWHERE", "puser", "ppass"})
            {
                EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
            }
        }
        if (!builds)
        {
            EXPECT_NE(error.find(row.protocolOrError), std::string::npos) << error;
            EXPECT_FALSE(connection);
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_TRUE(connection);
        EXPECT_EQ(ValueOf(*connection, "protocol"), row.protocolOrError);
        EXPECT_EQ(ValueOf(*connection, "virtualAddressing") != "<absent>", row.virtualAddressing);
        EXPECT_EQ(ValueOf(*connection, "locationConstraint") != "<absent>", row.locationConstraint);
        if (!row.logLine.empty())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Info, row.logLine));
        }
    }
}

// The issuer scrambles with the table of the setting: each byte XOR the table byte at its
// position modulo 35, then Base64. Keys longer than the table come back whole.
TEST_F(S3FileSystemInitializerTest, SandboxKeysAreUnscrambledWithTheTableOfTheSetting)
{
    using namespace S3FileSystemInitializerTestLocal;
    const SandboxKeyTable table = ParseSandboxKeyTable(Call(&ConfigManagerBase::GetTargetSetting,
                                                            std::string("InitializerTuning"),
                                                            std::string("S3SandboxKeyTable"))
                                                           .AsString());
    const auto scramble = [&table](const std::string& key) {
        std::string bytes = key;
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ table[i % 35]);
        }
        return Base64EncodeSingleLine(bytes);
    };
    const std::string accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    const std::string secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY+40chars";
    const Params scrambled{{"sandbox", ""},
                           {"protocol", "https"},
                           {"region", "us-east-1"},
                           {"accessKeyId", scramble(accessKeyId)},
                           {"secretKey", scramble(secretKey)}};
    Params expected = scrambled;
    expected["accessKeyId"] = accessKeyId;
    expected["secretKey"] = secretKey;
    EXPECT_EQ(S3FileSystemInitializer::MakeSandboxParams(scrambled, table), expected);

    struct Refusal
    {
        Params params;
        std::string message;
    };
    const Refusal refusals[] = {
        {{{"sandbox", ""}, {"secretKey", scramble(secretKey)}},
         "Access and secret key are required"},
        {{{"sandbox", ""}, {"accessKeyId", scramble(accessKeyId)}},
         "Access and secret key are required"},
        {{{"sandbox", ""}, {"accessKeyId", scramble(accessKeyId)}, {"secretKey", "not*base64!"}},
         "Invalid sandbox key secretKey: not Base64 text"},
    };
    for (const Refusal& refusal : refusals)
    {
        EXPECT_EQ(ThrownMessage(
                      [&] { S3FileSystemInitializer::MakeSandboxParams(refusal.params, table); }),
                  refusal.message);
    }
    // The table itself is 35 bytes as hexadecimal digits, nothing else.
    const Config::SettingDefinition& definition = GetS3FileSystemInitializerSettingDefinitions()[0];
    for (const std::string& bad :
         {std::string(68, 'a'), std::string(72, 'a'), std::string(69, 'a') + "g"})
    {
        EXPECT_NE(ThrownMessage([&] { definition.CreateSetting(bad); }), "") << bad;
        EXPECT_EQ(ThrownMessage([&] { ParseSandboxKeyTable(bad); }), "Invalid sandbox key table");
    }
}

// The direct connection is refused (the endpoint comes up only once the search has begun); the
// search skips the direct entry and a dead proxy and passes the bucket step through tinyproxy,
// which leaves no probe object behind.
TEST_F(S3FileSystemInitializerTest, TheProxySearchPassesTheBucketStepThroughAFoundProxy)
{
    using namespace S3FileSystemInitializerTestLocal;
    const auto [bucket, boto] = NewS3rverBucket("proxysearch");
    ForwardingCacheProxy endpoint(S3rverPeer::Shared().Port());
    endpoint.Stop();
    TinyproxyPeer proxy;
    const std::uint16_t deadPort = FindFreeTcpPort();

    ResolverScript script{{TcpProxyConfig(), TcpProxyConfig(ProxyUri(deadPort), ""),
                           TcpProxyConfig(ProxyUri(proxy.Port()), "")},
                          [&endpoint] { endpoint.Restart(); }};
    S3FileSystemInitializer initializer = MakeInitializer(FactoryOf(script));
    const Params params = PeerParams("127.0.0.1:" + std::to_string(endpoint.Port()), bucket);

    EXPECT_EQ(Run([&] { return initializer.PrepareS3Environment(params, Mode::Reconfigure); }),
              bucket);
    EXPECT_EQ(factoryCalls, std::vector<std::string>{"initializer|"});
    EXPECT_EQ(script.resolved,
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(endpoint.Port())});
    EXPECT_EQ(script.next, 3u);
    EXPECT_NE(proxy.Log().find("127.0.0.1:" + std::to_string(endpoint.Port())), std::string::npos)
        << proxy.Log();
    EXPECT_GT(endpoint.Forwarded(), 0u);
    ExpectOnlyTheStoresMarkers(boto, bucket, {"probe"});
}

// Without a working proxy the failure reported is the direct connection's (its PutObject
// refused), not the last proxy's (which reached GetObject); with "proxy" given, the refusal
// ends the call at once and no search runs.
TEST_F(S3FileSystemInitializerTest, ARefusalReportsTheFirstRefusalOrEndsAtOnceWithAProxyGiven)
{
    using namespace S3FileSystemInitializerTestLocal;
    const FaultServer::Handler refuseWrites = [](const FaultRequest& request) {
        if (request.method == "PUT")
        {
            return FaultReply::Status(403, "<Error><Code>AccessDenied</Code></Error>");
        }
        return FaultReply::Status(204);
    };
    const FaultServer::Handler refuseReads = [](const FaultRequest& request) {
        if (request.method == "GET")
        {
            return FaultReply::Status(500, "<Error><Code>InternalError</Code></Error>");
        }
        return FaultReply::Status(request.method == "PUT" ? 200 : 204);
    };
    TinyproxyPeer proxy;
    for (const bool proxyGiven : {false, true})
    {
        SCOPED_TRACE(proxyGiven ? "proxy given" : "proxy searched");
        factoryCalls.clear();
        FaultServer endpoint(refuseWrites);
        ResolverScript script{{TcpProxyConfig(ProxyUri(proxy.Port()), "")},
                              [&] { endpoint.SetHandler(refuseReads); }};
        S3FileSystemInitializer initializer = MakeInitializer(FactoryOf(script));
        Params params = PeerParams("127.0.0.1:" + std::to_string(endpoint.Port()), "bucket");
        if (proxyGiven)
        {
            params["proxy"] = ProxyUri(proxy.Port());
        }
        std::string thrownType;
        const std::string message = ThrownMessage([&] {
            Run([&] {
                try
                {
                    initializer.PrepareS3Environment(params, Mode::Reconfigure);
                }
                catch (const ObjectStoreAuthException&)
                {
                    thrownType = "ObjectStoreAuthException";
                    throw;
                }
            });
        });
        EXPECT_EQ(message, "Operation PutObject failed!");
        EXPECT_EQ(thrownType, "ObjectStoreAuthException");
        std::size_t reads = 0;
        for (const FaultRequest& request : endpoint.Requests())
        {
            reads += request.method == "GET" ? 1 : 0;
        }
        if (proxyGiven)
        {
            EXPECT_TRUE(factoryCalls.empty());
            EXPECT_EQ(reads, 0u);
        }
        else
        {
            EXPECT_EQ(factoryCalls.size(), 1u);
            EXPECT_GT(reads, 0u) << "the proxy's attempt never reached the read step";
        }
    }
}

// A parameter the checks refuse ends the call before the store is asked anything: no bucket is
// made or probed for a filespace that cannot be written.
TEST_F(S3FileSystemInitializerTest, RefusedParametersReachNoStore)
{
    using namespace S3FileSystemInitializerTestLocal;
    FaultServer endpoint([](const FaultRequest&) { return FaultReply::Status(200); });
    Params base = PeerParams("127.0.0.1:" + std::to_string(endpoint.Port()), "bucket");
    base["encryptionMode"] = "encrypted";
    base["password"] = "Root-Password-1";
    struct Row
    {
        Mode mode;
        Params changes;
        std::vector<std::string> removed;
        std::string message;
    };
    const Row rows[] = {
        {Mode::Initialize,
         {{"filespaceVersion", "4"}, {"storageClass", "standard"}},
         {},
         "Storage class parameter is supported for V6 or newer filespaces only."},
        {Mode::Initialize,
         {},
         {"encryptionMode"},
         "Encryption is required for all filespace versions"},
        {Mode::Initialize, {{"filespaceVersion", "12"}}, {}, "Invalid filespace version 12"},
        // Nothing stored: a version 3 filespace, whose change needs the password.
        {Mode::Reconfigure,
         {},
         {"password"},
         "Password is required for reconfiguring filespaces older than V7"},
    };
    S3FileSystemInitializer initializer = MakeInitializer();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        const Params params = Edited(base, row.changes, row.removed);
        EXPECT_EQ(
            ThrownMessage([&] { Run([&] { initializer.PrepareInitParams(params, row.mode); }); }),
            row.message);
        EXPECT_TRUE(endpoint.Requests().empty());
    }
}

// The probe runs with the addressing the filespace will run with: "false" addresses the bucket
// by path, which the peer serves, while a set flag puts the bucket into the host name, which
// does not resolve. The refusal then goes through the default proxy search, which finds nothing.
TEST_F(S3FileSystemInitializerTest, AFalseAddressingFlagProbesByPath)
{
    using namespace S3FileSystemInitializerTestLocal;
    const auto [bucket, boto] = NewS3rverBucket("addressing");
    S3FileSystemInitializer initializer = MakeInitializer();
    Params params = PeerParams(S3rverPeer::Shared().Endpoint(), bucket);
    params["virtualAddressing"] = "false";
    EXPECT_EQ(Run([&] { return initializer.PrepareS3Environment(params, Mode::Reconfigure); }),
              bucket);
    params["virtualAddressing"] = "true";
    EXPECT_EQ(ThrownMessage([&] {
                  Run([&] { initializer.PrepareS3Environment(params, Mode::Reconfigure); });
              }),
              "Operation PutObject failed!");
    ExpectOnlyTheStoresMarkers(boto, bucket, {"probe"});
}

// New credentials are proved on the stored bucket with the stored description; moto checks
// every signature, so a wrong secret is refused as surely as an unknown key.
TEST_F(S3FileSystemInitializerTest, CredentialsAreProvedOnTheStoredBucket)
{
    using namespace S3FileSystemInitializerTestLocal;
    MotoPeer* moto = MotoPeer::Shared();
    if (moto == nullptr)
    {
        GTEST_SKIP() << MotoPeer::NotFoundMessage();
    }
    const std::string bucket = S3rverPeer::FreshBucketName("validate");
    const Boto3 boto(moto->Url(), moto->AccessKeyId(), moto->SecretKey());
    boto.CreateBucket(bucket);
    Call(&ConfigManagerBase::SetGlobalConfig,
         Config::SettingList{
             Config::Setting("FilespaceConfig.objectStore", std::string("s3")),
             Config::Setting("FilespaceConfig.protocol", std::string("http")),
             Config::Setting("FilespaceConfig.region", std::string("us-east-1")),
             Config::Setting("FilespaceConfig.endpoint", moto->Endpoint()),
             Config::Setting("FilespaceConfig.bucketName", bucket),
             Config::Setting("FilespaceConfig.objectPrefix", std::string("")),
         },
         ConfigManagerBase::CallerKind::Internal);
    S3FileSystemInitializer initializer = MakeInitializer();
    const ObjectStoreCredentials good{moto->AccessKeyId(), moto->SecretKey()};
    const ObjectStoreCredentials wrongSecret{moto->AccessKeyId(), moto->SecretKey() + "x"};
    const ObjectStoreCredentials unknownKey{"AKIAUNKNOWN000000000", moto->SecretKey()};
    EXPECT_EQ(
        ThrownMessage([&] { Run([&] { initializer.ValidateObjectStoreCredentials(good); }); }), "");
    for (const ObjectStoreCredentials& refused : {wrongSecret, unknownKey})
    {
        EXPECT_EQ(ThrownMessage(
                      [&] { Run([&] { initializer.ValidateObjectStoreCredentials(refused); }); }),
                  "Operation PutObject failed!");
    }
    ExpectOnlyTheStoresMarkers(boto, bucket, {""});
}

// A new filespace whose bucket step fails is refused before any setting is written: moto refuses
// a wrong secret, and s3rver an unknown key id that asks it to make a missing bucket.
TEST_F(S3FileSystemInitializerTest, AFailedBucketStepWritesNothing)
{
    using namespace S3FileSystemInitializerTestLocal;
    MotoPeer* moto = MotoPeer::Shared();
    if (moto == nullptr)
    {
        GTEST_SKIP() << MotoPeer::NotFoundMessage();
    }
    const std::string motoBucket = S3rverPeer::FreshBucketName("refused");
    Boto3(moto->Url(), moto->AccessKeyId(), moto->SecretKey()).CreateBucket(motoBucket);
    Params wrongSecret = PeerParams(moto->Endpoint(), motoBucket);
    wrongSecret["accessKeyId"] = moto->AccessKeyId();
    wrongSecret["secretKey"] = moto->SecretKey() + "x";
    const std::string missingBucket = S3rverPeer::FreshBucketName("missing");
    Params unknownKey = PeerParams(S3rverPeer::Shared().Endpoint(), missingBucket);
    unknownKey["accessKeyId"] = "AKIAUNKNOWN000000000";
    struct Row
    {
        Params params;
        std::string message;
    };
    const Row rows[] = {
        {wrongSecret, "Invalid object store credentials or insufficient privileges"},
        {unknownKey, "Invalid object store credentials or insufficient privileges"},
    };
    S3FileSystemInitializer initializer = MakeInitializer();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        Params params = row.params;
        params.insert({{"objectStore", "s3"},
                       {"encryptionMode", "encrypted"},
                       {"filespaceVersion", "6"},
                       {"password", RootPassword}});
        EXPECT_EQ(ThrownMessage([&] { Run([&] { initializer.Init(ActorRef(), params); }); }),
                  row.message);
        EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), std::nullopt);
    }
}

// The manager keeps this initializer under "s3": a new filespace of that type reaches its checks.
TEST_F(S3FileSystemInitializerTest, TheManagerRoutesS3HereAndStoresNothingOnARefusal)
{
    FileSystemInitManager manager(&system, managerRef, filespaceId, FilespaceVersion::V6);
    const FileSystemInitParams params{{"objectStore", "s3"},
                                      {"encryptionMode", "encrypted"},
                                      {"filespaceVersion", "6"},
                                      {"region", "eu-west-1"}};
    EXPECT_EQ(S3FileSystemInitializerTestLocal::ThrownMessage(
                  [&] { Run([&] { manager.Init(ActorRef(), params); }); }),
              "Missing required parameter for S3 initialization");
    EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), std::nullopt);
}

// The temporary store that proves credentials trusts what the process configuration's
// "tls.caFile" adds: against s3rver behind a throw-away authority the proof passes with it and is
// refused with the system's authorities alone.
TEST_F(S3FileSystemInitializerTest, TheTemporaryStoreTrustsTheConfiguredCaFile)
{
    using namespace S3FileSystemInitializerTestLocal;
    const TestCertificates certificates;
    S3rverPeer s3(S3rverOptions{certificates.CertFile(), certificates.KeyFile()});
    const std::string endpoint = "localhost:" + std::to_string(s3.Port());
    const std::string bucket = S3rverPeer::FreshBucketName("trust");
    Boto3("https://" + endpoint, S3rverPeer::accessKeyId, S3rverPeer::secretKey,
          certificates.CaFile())
        .CreateBucket(bucket);
    Call(&ConfigManagerBase::SetGlobalConfig,
         Config::SettingList{
             Config::Setting("FilespaceConfig.objectStore", std::string("s3")),
             Config::Setting("FilespaceConfig.protocol", std::string("https")),
             Config::Setting("FilespaceConfig.region", std::string("us-east-1")),
             Config::Setting("FilespaceConfig.endpoint", endpoint),
             Config::Setting("FilespaceConfig.bucketName", bucket),
             Config::Setting("FilespaceConfig.objectPrefix", std::string("")),
         },
         ConfigManagerBase::CallerKind::Internal);
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString(ConfiguredCaFileKey, certificates.CaFile().string());
    const ObjectStoreCredentials credentials{S3rverPeer::accessKeyId, S3rverPeer::secretKey};

    S3FileSystemInitializer trusting(&system, managerRef, filespaceId, {},
                                     ConfiguredTrustAnchorSources(*configuration));
    EXPECT_EQ(
        ThrownMessage([&] { Run([&] { trusting.ValidateObjectStoreCredentials(credentials); }); }),
        "");
    S3FileSystemInitializer systemOnly = MakeInitializer();
    EXPECT_NE(ThrownMessage(
                  [&] { Run([&] { systemOnly.ValidateObjectStoreCredentials(credentials); }); }),
              "");
}

namespace S3FileSystemInitializerTestLocal {

// A version 6 filespace client against the stand-in hub on the direct road, set up for its
// initialisation as the daemon sets one up: the real configuration manager holding the hub's
// key, and the real user session, where nobody is logged in yet.
class S3FilespaceInitTest : public ::testing::Test,
                            public FileSystemClientTesting::FileSystemClientHubWorld
{
protected:
    S3FilespaceInitTest()
        : FileSystemClientHubWorld(FileSystemClientTesting::HubRoad::Direct)
    {
        Auth::UserCredentials root;
        root.key.name = "root";
        root.secret = SecureString(RootPassword);
        StartVersionSixInitialisation(root);
        configManager = FileSystemClientTestAccess::ConfigManager(Client());
        session = system.GetActor("UserSessionActor");
    }

    ~S3FilespaceInitTest() override
    {
        EXPECT_FALSE(system.GetActor(S3FileSystemInitializer::TemporaryStoreName));
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
    }

    // The value stored filespace-wide, as text; none when nothing is stored.
    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        if (!FileSystemInitHelper::TryGetStoredSetting(configManager, section, name, &setting))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    S3FileSystemInitializer MakeInitializer()
    {
        return S3FileSystemInitializer(&system, configManager, boost::uuids::random_generator()());
    }

    ActorRef configManager;
    ActorRef session;
};

} // namespace S3FileSystemInitializerTestLocal

using S3FileSystemInitializerTestLocal::S3FilespaceInitTest;

// A filespace's life on s3rver: a change while no administrator is logged in is refused before
// any store is tried; the sandbox filespace is made on its bucket with the unscrambled keys, the
// storage class and the path-style flag stored and no probe object left; its credentials prove and
// store; its parameters change.
TEST_F(S3FilespaceInitTest, AnS3FilespaceIsMadeProvedAndChanged)
{
    using namespace S3FileSystemInitializerTestLocal;
    const auto [bucket, boto] = NewS3rverBucket("init");
    S3FileSystemInitializer initializer = MakeInitializer();
    const SandboxKeyTable table = ParseSandboxKeyTable(
        GetS3FileSystemInitializerSettingDefinitions()[0].GetDefaultSetting().AsString());
    const auto scramble = [&table](const std::string& key) {
        std::string bytes = key;
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ table[i % 35]);
        }
        return Base64EncodeSingleLine(bytes);
    };
    FileSystemInitParams params = PeerParams(S3rverPeer::Shared().Endpoint(), bucket);
    params.insert({{"objectStore", "s3"},
                   {"encryptionMode", "encrypted"},
                   {"filespaceVersion", "6"},
                   {"password", RootPassword},
                   {"storageClass", "intelligentTiering"},
                   {"virtualAddressing", "false"},
                   {"sandbox", ""}});
    params["accessKeyId"] = scramble(S3rverPeer::accessKeyId);
    params["secretKey"] = scramble(S3rverPeer::secretKey);

    {
        LogCapture capture("S3FileSystemInitializer", LogLevel::Info);
        EXPECT_EQ(
            ThrownMessage([&] { initializer.ChangeParams(params, session, FilespaceVersion::V6); }),
            "There's no logged in user!");
        EXPECT_EQ(capture.GetRecords().size(), 0u) << "a store was tried";
        EXPECT_EQ(Stored("FilespaceConfig", "reconfigureSequence"), std::nullopt);
    }

    ASSERT_NE(initializer.Init(session, params), nullptr);
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), bucket);
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), S3rverPeer::accessKeyId);
    EXPECT_EQ(Stored("FilespaceConfig", "storageClass"), "intelligentTiering");
    EXPECT_EQ(Stored("FilespaceConfig", "virtualAddressing"), "0");
    EXPECT_EQ(Stored("FilespaceInit", "filespaceVersion"), "6");
    ExpectOnlyTheStoresMarkers(boto, bucket, {"probe"});

    const FileSystemInitInfo info = initializer.GetInfo();
    EXPECT_TRUE(info.initialized);
    EXPECT_EQ(info.bucketName, bucket);
    EXPECT_FALSE(info.virtualAddressing);
    const ObjectStoreCredentials credentials{S3rverPeer::accessKeyId, S3rverPeer::secretKey};
    initializer.ValidateObjectStoreCredentials(credentials);
    initializer.StoreObjectStoreCredentials(credentials);
    EXPECT_EQ(Stored("FilespaceConfig", "reconfigureSequence"), "1");

    // What a change runs once the administrator check has passed: the bucket proved under the
    // new prefix, then the parameters stored with the next sequence number.
    FileSystemInitParams change = PeerParams(S3rverPeer::Shared().Endpoint(), bucket);
    change["objectPrefix"] = "moved";
    change["password"] = RootPassword;
    initializer.ReconfigureFilespace(change);
    EXPECT_EQ(Stored("FilespaceConfig", "objectPrefix"), "moved");
    EXPECT_EQ(Stored("FilespaceConfig", "reconfigureSequence"), "2");
    ExpectOnlyTheStoresMarkers(boto, bucket, {"probe", "moved"});
}
