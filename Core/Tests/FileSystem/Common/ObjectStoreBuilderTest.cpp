/*
 * Drives ObjectStoreBuilder from settings to a working store: a test writes filespace settings
 * into a recording configuration manager, has an actor build the store from them, then calls the
 * returned actor or reads the captured log. SetConfig, Build and CallStore form that path, in that
 * order, and share one test actor system that moves forward when Build or Pump runs it. Some tests
 * check refusals, connection parameters and read-only access; others exchange objects with S3 and
 * Azure peers. The built actor is named "ObjectStore" throughout, so a test that builds twice
 * stops the first store before the next build. The request timeout key is checked apart from this,
 * on a plain Poco configuration.
 */
#include "FileSystem/Common/ObjectStoreBuilder.h"

#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "MetaStore/Common/BasicSettings.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/TestCertificates.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ObjectStoreBuilderTestLocal {

using Values = std::map<std::string, std::variant<std::string, std::uint32_t>>;

// The store settings of a filespace in a recording configuration manager, and an actor from
// which the builder is made and called (its settings request awaits there).
class ObjectStoreBuilderTest : public ::testing::Test
{
protected:
    // Both actors have to exist when the constructor ends, because SetConfig dereferences manager
    // and Build sends its script to caller without checking either.
    ObjectStoreBuilderTest()
    {
        // The factory keeps a raw pointer before it hands the unique_ptr over, so tests can edit
        // the manager's sections directly while the actor system owns the object. The pointer is
        // good for as long as that actor lives.
        managerRef = system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [this] {
            auto created = std::make_unique<RecordingConfigManager>(log);
            manager = created.get();
            return created;
        });
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "BuildCaller",
                                      [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    // Replaces the whole "FilespaceConfig" section, so nothing carries over from an earlier row of
    // a table test. Other sections stay as they are, which lets a test fill "FileSystem" or
    // "AzureEmulator" once and call SetConfig afterwards.
    void SetConfig(const Values& values)
    {
        Config::SettingList& section = manager->sections["FilespaceConfig"];
        section.clear();
        for (const auto& [name, value] : values)
        {
            // Settings are stored under their full name: "bucketName" becomes
            // "FilespaceConfig.bucketName".
            const std::string fullName = "FilespaceConfig." + name;
            // The variant's type decides the type of the setting, so flags have to be written as
            // 0u or 1u and texts as std::string.
            if (const auto* text = std::get_if<std::string>(&value))
            {
                section.emplace_back(fullName, *text);
            }
            else
            {
                section.emplace_back(fullName, std::get<std::uint32_t>(value));
            }
        }
    }

    // Builds "ObjectStore" from the settings; the built actor, or what the build threw.
    ActorRef Build(ObjectStoreAccess access = ObjectStoreAccess::Full,
                   const std::optional<RemoteCacheConfiguration>& remoteCache = std::nullopt,
                   Settings* provider = nullptr, std::vector<TrustAnchorSource> trustAnchors = {})
    {
        ObjectStoreBuilderParams params;
        params.actorSystem = &system;
        params.actorName = "ObjectStore";
        params.configManager = managerRef;
        params.settingsProvider = provider;
        params.trustAnchors = std::move(trustAnchors);
        // The script captures the locals by reference and the builder lives only inside it. The
        // system is run until idle before this function returns, so the references hold, and the
        // built store has to work without its builder.
        auto built = ActorsTest::SendScript(caller, [&] {
            ObjectStoreBuilder builder(params);
            return builder.BuildFromSettings(ObjectStoreConcurrency{2, 2}, access, remoteCache);
        });
        system.RunUntilIdle();
        // get() rethrows what the script threw, which is how a refused configuration reaches the
        // test's catch block.
        return built.get();
    }

    // Runs the actors until the call has answered (cloud stores answer from the network).
    template <typename R>
    R Pump(std::future<R>& future)
    {
        // The 30 seconds bound the wait, so that a peer that stops answering does not hang the
        // test run.
        return ActorsTest::Pump(system, future, std::chrono::seconds(30));
    }

    // One call and its answer: the message is sent, then the system is pumped until the future is
    // ready. An exception thrown by the store's method comes out here. Use SendCall directly where
    // the answer must be awaited later or not at all.
    template <typename Method, typename... Args>
    auto CallStore(const ActorRef& store, Method method, Args&&... args)
    {
        auto answer = ActorsTest::SendCall(0, store, method, std::forward<Args>(args)...);
        return Pump(answer);
    }

    // Declared first and so destroyed last: the actor references below are released while the
    // system still exists.
    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingConfigManager* manager = nullptr;
    ActorRef managerRef;
    ActorRef caller;
};

// An exception thrown through the wrapper keeps its bare message in GetWhat(), and the cast finds
// the wrapper although the caller caught a std::exception. Anything else falls back to what().
std::string WhatOf(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

// The smallest S3 settings that build. Taking away the type, the protocol, the endpoint or the
// bucket name makes the builder refuse them; there is no region because the endpoint makes one
// unnecessary.
const Values S3Base{{"objectStore", std::string("s3")},
                    {"protocol", std::string("http")},
                    {"endpoint", std::string("127.0.0.1:9")},
                    {"bucketName", std::string("zt-bucket")}};

// Works on its own copy, so S3Base stays unchanged. A name already present is overwritten and a
// new one is added: With(S3Base, {{"objectStore", "S3"}}) still has four entries, while adding
// "storageClass" gives five.
Values With(Values values, const Values& changes)
{
    for (const auto& [name, value] : changes)
    {
        values[name] = value;
    }
    return values;
}

// Erasing a name that is not there changes nothing, so a misspelt name would quietly leave the
// settings complete.
Values Without(Values values, const std::string& name)
{
    values.erase(name);
    return values;
}

} // namespace ObjectStoreBuilderTestLocal

using ObjectStoreBuilderTestLocal::ObjectStoreBuilderTest;

// Settings the builder refuses, each with its own failure; nothing is created.
TEST_F(ObjectStoreBuilderTest, RefusedSettingsCreateNoActor)
{
    using namespace ObjectStoreBuilderTestLocal;
    // One refused configuration and what its failure must look like. An empty text means that the
    // message is not compared, just the type.
    struct Row
    {
        const char* name;
        Values values;
        std::function<void()> expectType; // rethrows and checks the type
        std::string text;
    };
    // Turns a sample exception into a check of the exception being handled. The bare throw
    // rethrows the current one, so the returned function may be called only inside a catch block;
    // outside one it would end the process. Types derived from the sample's type are accepted too.
    const auto is = [](auto typeTag) {
        return [typeTag] {
            try
            {
                throw;
            }
            catch (const decltype(typeTag)&)
            {}
            catch (...)
            {
                ADD_FAILURE() << "another type";
            }
        };
    };
    // A missing type and an empty one fail alike, while "S3" is an unknown type because the
    // comparison is case-sensitive. S3 needs a protocol and either a region or an endpoint;
    // without "endpoint" S3Base has neither. A missing bucket name or Azure endpoint is reported
    // as an invalid key instead.
    const Row rows[] = {
        {"no type", Without(S3Base, "objectStore"), is(InitException()),
         "Object store not initialized"},
        {"empty type", With(S3Base, {{"objectStore", std::string()}}), is(InitException()),
         "Object store not initialized"},
        {"capital S3", With(S3Base, {{"objectStore", std::string("S3")}}),
         is(InternalErrorException()), "Unknown object store type: S3"},
        {"s3 without region and endpoint", Without(S3Base, "endpoint"),
         is(InternalErrorException()), "Missing initialization parameter for S3 object store."},
        {"s3 without protocol", Without(S3Base, "protocol"), is(InternalErrorException()),
         "Missing initialization parameter for S3 object store."},
        {"s3 without bucket", Without(S3Base, "bucketName"), is(InvalidKeyException()),
         "Invalid key bucketName"},
        {"unknown storage class", With(S3Base, {{"storageClass", std::string("glacier")}}),
         is(InvalidArgumentException()), "Unknown storage class: glacier"},
        {"azure without endpoint",
         {{"objectStore", std::string("azure")},
          {"protocol", std::string("https")},
          {"bucketName", std::string("zt")}},
         is(InvalidKeyException()),
         "Invalid key endpoint"},
        {"ram with an empty bucket",
         {{"objectStore", std::string("ram")}, {"bucketName", std::string()}},
         is(AssertionFailedException()),
         ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetConfig(row.values);
        try
        {
            Build();
            ADD_FAILURE() << "built";
        }
        catch (const std::exception& error)
        {
            // The outer handler is still active during this call, so the rethrow finds the
            // exception, and error remains valid for the message check that follows.
            row.expectType();
            if (!row.text.empty())
            {
                EXPECT_EQ(WhatOf(error), row.text);
            }
        }
        // A refusal must not leave a half-built store behind under the name, where the next row
        // would meet it.
        EXPECT_FALSE(system.GetActor("ObjectStore"));
    }
}

// The store's connection settings from the filespace's: flags present as 0 are off, only
// "http" turns HTTPS off, credentials may be absent; the log line names what is set.
TEST_F(ObjectStoreBuilderTest, S3SettingsBecomeTheStoresConnectionAndOneLogLine)
{
    using namespace ObjectStoreBuilderTestLocal;
    // Settings on one side, and on the other the parameters the store reports and the line the
    // builder logs. The two differ on purpose where a setting is normalised on its way to the
    // store.
    struct Row
    {
        const char* name;
        Values values;
        ConnectionParams expected;
        std::string line;
    };
    // In the first row the flags given as 0 are missing from the expected parameters, and absent
    // credentials turn into empty texts. In the second, 1 and 7 both become "true", the region
    // yields the endpoint "s3.eu-west-1.amazonaws.com", and the one credential pair also fills the
    // server pair. "HTTP" is not exactly "http", so the store gets "https" while the log line
    // shows the setting as written.
    const Row rows[] = {
        {"endpoint only, flags 0, no credentials",
         With(S3Base, {{"virtualAddressing", 0u}, {"locationConstraint", 0u}}),
         {{"accessKeyId", ""},
          {"secretKey", ""},
          {"serverAccessKeyId", ""},
          {"serverSecretKey", ""},
          {"provider", ""},
          {"region", ""},
          {"protocol", "http"},
          {"endpoint", "127.0.0.1:9"}},
         "Building S3 object store actor with parameters: protocol == http; endpoint == "
         "127.0.0.1:9; storageClass == standard... "},
        {"region, provider, upper-case protocol, flags set",
         With(Without(S3Base, "endpoint"), {{"region", std::string("eu-west-1")},
                                            {"provider", std::string("aws")},
                                            {"protocol", std::string("HTTP")},
                                            {"storageClass", std::string("intelligentTiering")},
                                            {"virtualAddressing", 1u},
                                            {"locationConstraint", 7u},
                                            {"accessKeyId", std::string("AKIDBUILD")},
                                            {"secretKey", std::string("builder-secret")}}),
         {{"accessKeyId", "AKIDBUILD"},
          {"secretKey", "builder-secret"},
          {"serverAccessKeyId", "AKIDBUILD"},
          {"serverSecretKey", "builder-secret"},
          {"provider", "aws"},
          {"region", "eu-west-1"},
          {"protocol", "https"},
          {"endpoint", "s3.eu-west-1.amazonaws.com"},
          {"locationConstraint", "true"},
          {"virtualAddressing", "true"}},
         "Building S3 object store actor with parameters: protocol == HTTP; region == "
         "eu-west-1; provider == aws; storageClass == intelligentTiering... "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetConfig(row.values);
        // The capture has to start before Build, since the lines checked below are written while
        // the store is being built.
        LogCapture capture;
        const ActorRef store = Build();
        ASSERT_TRUE(store);
        EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                     "Creating object store with ObjectStoreAccess::Full access"));
        EXPECT_TRUE(capture.Contains(LogLevel::Info, row.line));
        for (const auto& record : capture.GetRecords())
        {
            // The secret is searched for in the records of every source, not just the builder's.
            // The second row is the one that configures it.
            EXPECT_EQ(record.text.find("builder-secret"), std::string::npos) << record.text;
        }
        // Asks the built actor itself, so the comparison covers what arrived in the store and not
        // merely what the builder put together. The maps are compared whole: an extra parameter
        // fails as well.
        ConnectionParams params = CallStore(store, &ObjectStoreConfig::GetConnectionParams);
        EXPECT_EQ(params, row.expected);
        // One build of a cloud store creates further actors besides the returned one, and these
        // are found under fixed names.
        EXPECT_TRUE(system.GetActor("ObjectStore.Direct"));
        EXPECT_TRUE(system.GetActor("HttpObjectStore.Cache"));
        // The next row builds under the same actor names, so this store has to be gone first.
        system.StopActor(store, 300);
    }
}

// Read-only access builds the read-only form of the same store, behind the router for the
// cloud stores; the in-memory store holds its bucket and ignores the prefix.
TEST_F(ObjectStoreBuilderTest, ReadOnlyFormsRefuseWritesWithoutAskingTheStore)
{
    using namespace ObjectStoreBuilderTestLocal;
    // The emulator endpoint needs no account name or key, so none is given.
    const Values azure{{"objectStore", std::string("azure")},
                       {"endpoint", std::string("UseDevelopmentStorage=true")},
                       {"protocol", std::string("http")},
                       {"bucketName", std::string("zt-container")}};
    const Values ram{{"objectStore", std::string("ram")},
                     {"bucketName", std::string("zt-ram")},
                     {"objectPrefix", std::string("ignored/")}};
    // The MemRange below points into this string without owning it. It is declared outside both
    // loops so that it outlives a write whose answer is not awaited.
    const std::string data = "block";
    for (const Values& values : {S3Base, azure, ram})
    {
        const std::string type = std::get<std::string>(values.at("objectStore"));
        SCOPED_TRACE(type);
        SetConfig(values);
        for (const ObjectStoreAccess access :
             {ObjectStoreAccess::ReadOnly, ObjectStoreAccess::Full})
        {
            LogCapture capture;
            const ActorRef store = Build(access);
            // The in-memory store is returned as it is; the cloud stores sit behind a router,
            // whose direct store is the actor looked up here.
            EXPECT_EQ(system.GetActor("ObjectStore.Direct") != nullptr, type != "ram");
            const std::string bucket = std::get<std::string>(values.at("bucketName"));
            // Sent in every combination but not always awaited: with full access to a cloud store
            // no server is set up here to answer. The read-only refusal and the in-memory store
            // need no server, so those answers are pumped below.
            auto write = ActorsTest::SendCall(0, store, &ObjectStore::PutObject, bucket,
                                              std::string("k"), MemRange(data.data(), data.size()),
                                              ObjectStoreRetryStrategy::None);
            if (access == ObjectStoreAccess::ReadOnly)
            {
                EXPECT_TRUE(capture.Contains(
                    LogLevel::Info,
                    "Creating object store with ObjectStoreAccess::ReadOnly access"));
                EXPECT_THROW(Pump(write), ObjectStoreAccessException);
            }
            else if (type == "ram")
            {
                Pump(write);
                MutableBuffer buffer(8);
                // The method template deduces its argument types from what is passed, so the
                // pointer is given the base type that GetObject is called with. The 8 bytes of the
                // buffer are enough for the 5 of "block".
                BasicMutableBuffer* target = &buffer;
                const MemRange read =
                    CallStore(store, &ObjectStore::GetObject, bucket, std::string("k"), target,
                              std::uint64_t{0}, GetObjectOptions{});
                EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data);
            }
            if (type == "azure")
            {
                EXPECT_TRUE(
                    capture.Contains(LogLevel::Warning, "Using emulated Azure blob storage!"));
                // The emulator warning takes the place of the account line, so exactly one of the
                // two describes an Azure store.
                EXPECT_FALSE(capture.Contains(LogLevel::Info, "Building Azure blob store actor"));
            }
            system.StopActor(store, 300);
        }
    }
}

// An Azure account names its endpoint suffix in the log line; the bucket name comes from the
// client parameters when the filespace's is empty.
TEST_F(ObjectStoreBuilderTest, AzureAccountLineAndTheBucketNameFallback)
{
    using namespace ObjectStoreBuilderTestLocal;
    // The bucket name is present but empty, which is the case that sends the builder to the client
    // parameters for "objectStore.bucketName".
    SetConfig({{"objectStore", std::string("azure")},
               {"endpoint", std::string("core.windows.net")},
               {"protocol", std::string("https")},
               {"accessKeyId", std::string("zeltoaccount")},
               {"secretKey", std::string("a2X0DZ9fyK1ld3meNAP=")},
               {"bucketName", std::string()}});
    BasicSettings provider;
    provider.Set("objectStore.bucketName", std::string("zt-from-client"));
    LogCapture capture;
    const ActorRef store = Build(ObjectStoreAccess::Full, std::nullopt, &provider);
    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Building Azure blob store actor with parameters: protocol == "
                                 "https; endpointSuffix == core.windows.net"));
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("a2X0DZ9fyK1ld3meNAP="), std::string::npos) << record.text;
    }
    // Reaches through the reference to the actor object itself, past its message queue. That works
    // because Build left the system idle, and because both casts are to references: another actor
    // type would throw and fail the test rather than yield null.
    auto& router = dynamic_cast<ObjectStoreRouter&>(
        dynamic_cast<LocalActorRef&>(*store).GetHost()->GetActor());
    EXPECT_EQ(router.GetPolicy(), RoutingPolicy::DirectOnly);
    system.StopActor(store, 300);

    // Without the key in the client parameters the empty value cannot be read as a name.
    BasicSettings empty;
    // The filespace settings from above still apply, with their empty bucket name; just the client
    // parameters changed. The type of the failure is left open.
    EXPECT_ANY_THROW(Build(ObjectStoreAccess::Full, std::nullopt, &empty));
}

// The built S3 store answers the peer: what it writes, boto3 reads back, and the reverse.
TEST_F(ObjectStoreBuilderTest, TheBuiltS3StoreAnswersItsPeer)
{
    using namespace ObjectStoreBuilderTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    // The peer is shared between tests, so a new bucket name keeps objects of other tests out of
    // this one.
    const std::string bucket = S3rverPeer::FreshBucketName("builder");
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    boto.CreateBucket(bucket);
    // Written before the store exists, so reading it back later shows that the store fetches from
    // the peer and does not merely return its own writes.
    boto.PutObject(bucket, "from-boto", "written by boto3");
    // Here both an endpoint and a region are given: the endpoint leads to the local peer instead
    // of an address derived from the region.
    SetConfig({{"objectStore", std::string("s3")},
               {"protocol", std::string("http")},
               {"endpoint", s3.Endpoint()},
               {"region", std::string("us-east-1")},
               {"accessKeyId", std::string(S3rverPeer::accessKeyId)},
               {"secretKey", std::string(S3rverPeer::secretKey)},
               {"bucketName", bucket}});
    const ActorRef store = Build(ObjectStoreAccess::Full, std::nullopt);
    const std::string data = "written through the router";
    CallStore(store, &ObjectStore::PutObject, bucket, std::string("from-store"),
              MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    // Read through boto3 and not through the store, so an error the store made alike in writing
    // and reading could not cancel itself out.
    EXPECT_EQ(boto.GetObject(bucket, "from-store"), data);
    MutableBuffer buffer(64);
    BasicMutableBuffer* target = &buffer;
    const MemRange read =
        CallStore(store, &ObjectStore::GetObject, bucket, std::string("from-boto"), target,
                  std::uint64_t{0}, GetObjectOptions{});
    EXPECT_EQ(std::string(read.GetData(), read.GetSize()), "written by boto3");
    system.StopActor(store, 300);
}

// The process key that shortens the S3 stores' request time limit takes whole milliseconds from
// 1; unset or empty it leaves the store's own, and any other text is refused naming the key.
TEST_F(ObjectStoreBuilderTest, TheS3RequestTimeoutKeyTakesWholeMillisecondsFromOne)
{
    // The two optionals together name three outcomes: a number is accepted, an unset or empty text
    // gives no value, and a non-empty text without a number is refused.
    struct Case
    {
        std::optional<std::string> text;
        std::optional<std::int64_t> milliseconds;
    };
    // The refused texts cover zero, a sign, a unit, a leading space and a number of twenty digits,
    // which is more than 64 bits hold. So the whole text must be digits, and the value must fit.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"1", 1},
        {"2000", 2000},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"2s", std::nullopt},
        {" 7", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
    {
        // AutoPtr takes over the reference that new created, so nothing is released by hand. A new
        // configuration for each case keeps a key set earlier from showing up in the "unset" one.
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
        if (c.text)
        {
            configuration->setString(S3RequestTimeoutKey, *c.text);
        }
        // For "2s" this is true: there is a text, it is not empty and no number is expected. For
        // "" and for "1" it is false, and the value is read normally.
        const bool refused = c.text && !c.text->empty() && !c.milliseconds;
        if (!refused)
        {
            const auto read = ReadS3RequestTimeout(*configuration);
            // Has to stop the test on a mismatch, because the lines below dereference one optional
            // after testing just the other.
            ASSERT_EQ(read.has_value(), c.milliseconds.has_value()) << c.text.value_or("unset");
            if (read)
            {
                EXPECT_EQ(read->count(), *c.milliseconds);
            }
            continue;
        }
        try
        {
            ReadS3RequestTimeout(*configuration);
            ADD_FAILURE() << "'" << *c.text << "' was taken";
        }
        catch (const InvalidConfigException& error)
        {
            // The message repeats the text exactly as configured, the leading space of " 7"
            // included, so that an operator can find it.
            EXPECT_EQ(PlainMessage(error),
                      "The value of s3.requestTimeoutMs must be a whole number of milliseconds "
                      "from 1, not '" +
                          *c.text + "'");
        }
    }
}

// A filespace that names no endpoint of its own still has its URLs' peers verified: a server
// whose authority nobody trusts gives no size, only a transport error; with the builder's trust
// anchors (the configured CA file) the same server answers.
TEST_F(ObjectStoreBuilderTest, UrlStoresVerifyPeersWhateverTheEndpointSetting)
{
    using namespace ObjectStoreBuilderTestLocal;
    // Comes before the peer so that it is destroyed after it: the peer is given the paths of these
    // certificate and key files.
    const TestCertificates certificates;
    S3rverOptions tls;
    tls.certFile = certificates.CertFile();
    tls.keyFile = certificates.KeyFile();
    S3rverPeer untrusted(tls);
    // URL stores are used for external files, so these are switched on. The later SetConfig call
    // leaves this section alone.
    manager->sections["FileSystem"] = {
        Config::Setting("FileSystem.ExternalFilesEnabled", std::uint32_t{1})};
    // No endpoint is set; the region is enough to build the store. The cloud side is not contacted
    // by the calls below, which go to the URL.
    SetConfig({{"objectStore", std::string("s3")},
               {"protocol", std::string("https")},
               {"region", std::string("us-east-1")},
               {"bucketName", std::string("zt-verify")}});
    const ActorRef store = Build();
    const std::string url = "https://localhost:" + std::to_string(untrusted.Port()) + "/b/k";
    const HttpFileSizeResult probed = CallStore(store, &HttpObjectStore::FetchHttpFileSize, url);
    // TransportError means that no HTTP answer came about at all. The second half of the test gets
    // Unavailable from the same URL, so the pair of results tells a refused certificate from a
    // missing object.
    EXPECT_EQ(probed.status, HttpFileSizeStatus::TransportError);
    system.StopActor(store, 300);

    // The authority that "tls.caFile" adds reaches the URL store as it reaches the cloud stores:
    // the same peer then answers (the object is missing, which takes a response).
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString(ConfiguredCaFileKey, certificates.CaFile().string());
    // Everything but the trust anchors is as in the first build, so a different result can come
    // from nothing else. The first store was stopped above because this one takes its name.
    const ActorRef trusting = Build(ObjectStoreAccess::Full, std::nullopt, nullptr,
                                    ConfiguredTrustAnchorSources(*configuration));
    EXPECT_EQ(CallStore(trusting, &HttpObjectStore::FetchHttpFileSize, url).status,
              HttpFileSizeStatus::Unavailable);
    system.StopActor(trusting, 300);
}

// The built Azure store answers azurite in both addressing modes: the emulator (its coordinates
// from the settings) and an account under an endpoint suffix; what it writes, Azure's own client
// reads back, and the reverse.
TEST_F(ObjectStoreBuilderTest, TheBuiltAzureStoreAnswersItsPeer)
{
    using namespace ObjectStoreBuilderTestLocal;
    AzuritePeer& azurite = AzuritePeer::Shared();
    const AzureBlobNode node(azurite);
    // The emulator settings carry a fixed text as their endpoint and no address, so the peer's URL
    // has to come from this section. It is filled once and survives the SetConfig call of each
    // round.
    manager->sections["AzureEmulator"] = {Config::Setting("AzureEmulator.Endpoint", azurite.Url())};
    // Neither set of values names a bucket: the loop adds a new container name to each.
    const Values emulator{{"objectStore", std::string("azure")},
                          {"endpoint", std::string("UseDevelopmentStorage=true")},
                          {"protocol", std::string("http")}};
    const Values account{{"objectStore", std::string("azure")},
                         {"endpoint", azurite.EndpointSuffix()},
                         {"protocol", std::string("http")},
                         {"accessKeyId", std::string(AzuritePeer::accountName)},
                         {"secretKey", std::string(AzuritePeer::accountKey)}};
    for (const Values& values : {emulator, account})
    {
        // Each addressing mode gets a container of its own, so the second round cannot pass on
        // objects left by the first.
        const std::string container = AzuritePeer::FreshContainerName("builder");
        SCOPED_TRACE(container);
        node.CreateContainer(container);
        node.PutBlob(container, "from-node", "written by the Azure client");
        SetConfig(With(values, {{"bucketName", container}}));
        const ActorRef store = Build();
        const std::string data = "written through the router";
        CallStore(store, &ObjectStore::PutObject, container, std::string("from-store"),
                  MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
        EXPECT_EQ(node.GetBlob(container, "from-store"), data);
        MutableBuffer buffer(64);
        BasicMutableBuffer* target = &buffer;
        const MemRange read =
            CallStore(store, &ObjectStore::GetObject, container, std::string("from-node"), target,
                      std::uint64_t{0}, GetObjectOptions{});
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), "written by the Azure client");
        // Frees the actor name for the second addressing mode.
        system.StopActor(store, 300);
    }
}
