// The chain end to end over each object store the filespace settings can name: the in-memory
// store, S3 (s3rver, moto when present) and Azure Blob (azurite, through the emulator's path and
// as an account). Each client stores its filespace's settings and builds "ObjectStore" from them;
// independent clients (boto3, @azure/storage-blob) read the objects back behind the chain.

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ChainPeersEndToEndTestLocal {

using namespace ChainWalk;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Where a filespace's objects go, and the way to them behind the chain's back.
class Backend
{
public:
    virtual ~Backend() = default;

    // Points the client at the bucket, with the peer's secret key or with one it refuses.
    virtual void Configure(ChainFileSystemClientParams& params, bool rightKey) const = 0;
    // Every object of the bucket by key, as the independent client reads it; the stores' probe
    // object, which they leave out of their own listings, is left out too.
    virtual std::map<std::string, std::string> Objects() const = 0;
    // Replaces the object's bytes through the independent client.
    virtual void Rewrite(const std::string& key, const std::string& bytes) const = 0;
    // The bucket or container the client is pointed at.
    virtual const std::string& Bucket() const = 0;
    // The peer stops, then starts again with the objects it held.
    virtual void Stop() = 0;
    virtual void Restart() = 0;
};

// An in-memory store the test hands to every client of the filespace.
class RamBackend : public Backend
{
public:
    explicit RamBackend(ActorSystem& system)
        : store(ChainFileSystemClient::CreateMemObjectStore(system, bucket))
    {}

    const ActorRef& Store() const { return store; }

    void Configure(ChainFileSystemClientParams& params, bool) const override
    {
        params.objectStore = store;
        params.bucketName = bucket;
    }

    std::map<std::string, std::string> Objects() const override { return ObjectsOf(store, bucket); }

    void Rewrite(const std::string& key, const std::string& bytes) const override
    {
        ExternalQuery<>::AwaitCall(0, store, &ObjectStore::PutObject, bucket, key,
                                   MemRange(bytes.data(), bytes.size()),
                                   ObjectStoreRetryStrategy::None);
    }

    const std::string& Bucket() const override { return bucket; }
    void Stop() override { FAIL() << "the in-memory store has no peer to stop"; }
    void Restart() override {}

private:
    std::string bucket = "bucket";
    ActorRef store;
};

// A bucket of its own on an S3 peer; boto3 reads it.
class S3Backend : public Backend
{
public:
    // `peer` null for a peer that cannot restart.
    S3Backend(std::string endpoint, std::string url, std::string accessKeyId, std::string secretKey,
              S3rverPeer* peer)
        : endpoint(std::move(endpoint))
        , accessKeyId(std::move(accessKeyId))
        , secretKey(std::move(secretKey))
        , peer(peer)
        , boto(std::move(url), this->accessKeyId, this->secretKey)
        , bucket(S3rverPeer::FreshBucketName(ChainClientTest::TestName()))
    {
        boto.CreateBucket(bucket);
    }

    void Configure(ChainFileSystemClientParams& params, bool rightKey) const override
    {
        params.bucketName = bucket;
        params.filespaceParams = S3FilespaceParams(
            endpoint, accessKeyId, rightKey ? secretKey : "not-" + secretKey, bucket);
    }

    std::map<std::string, std::string> Objects() const override
    {
        std::map<std::string, std::string> objects = boto.GetObjects(bucket);
        objects.erase(probeObjectName);
        return objects;
    }

    void Rewrite(const std::string& key, const std::string& bytes) const override
    {
        boto.PutObject(bucket, key, bytes);
    }

    const std::string& Bucket() const override { return bucket; }
    void Stop() override
    {
        ASSERT_NE(peer, nullptr) << "this peer keeps no objects across a restart";
        peer->Stop();
    }
    void Restart() override { peer->Restart(); }

private:
    std::string endpoint;
    std::string accessKeyId;
    std::string secretKey;
    S3rverPeer* peer;
    Boto3 boto;
    std::string bucket;
};

// A container of its own on azurite, through the emulator's path or as an account reached by
// its endpoint suffix; @azure/storage-blob reads it.
class AzureBackend : public Backend
{
public:
    explicit AzureBackend(bool emulator)
        : emulator(emulator)
        , azurite(AzuritePeer::Shared())
        , node(azurite)
        , container(AzuritePeer::FreshContainerName(ChainClientTest::TestName()))
    {
        node.CreateContainer(container);
    }

    void Configure(ChainFileSystemClientParams& params, bool rightKey) const override
    {
        // Another valid key of the same length.
        std::string key = AzuritePeer::accountKey;
        if (!rightKey)
        {
            key[0] = key[0] == 'A' ? 'B' : 'A';
        }
        params.bucketName = container;
        if (emulator)
        {
            params.filespaceParams = {{"objectStore", "azure"},
                                      {"protocol", "http"},
                                      {"endpoint", "UseDevelopmentStorage=true"},
                                      {"bucketName", container}};
            params.localSettings = {Config::Setting("AzureEmulator.Endpoint", azurite.Url()),
                                    Config::Setting("AzureEmulator.AccountKey", key)};
        }
        else
        {
            params.filespaceParams = {{"objectStore", "azure"},
                                      {"protocol", "http"},
                                      {"endpoint", azurite.EndpointSuffix()},
                                      {"accessKeyId", AzuritePeer::accountName},
                                      {"secretKey", key},
                                      {"bucketName", container}};
        }
    }

    std::map<std::string, std::string> Objects() const override
    {
        std::map<std::string, std::string> objects = node.GetBlobs(container);
        objects.erase(probeObjectName);
        return objects;
    }

    void Rewrite(const std::string& key, const std::string& bytes) const override
    {
        node.PutBlob(container, key, bytes);
    }

    const std::string& Bucket() const override { return container; }
    void Stop() override { azurite.Stop(); }
    void Restart() override { azurite.Restart(); }

private:
    bool emulator;
    AzuritePeer& azurite;
    AzureBlobNode node;
    std::string container;
};

struct BackendRow
{
    const char* name;
    // Null when the peer is not on this machine; `skipped` says why.
    std::function<std::unique_ptr<Backend>(ActorSystem&)> make;
    std::function<std::string()> skipped = [] { return std::string(); };
};

void PrintTo(const BackendRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string PrintRow(const ::testing::TestParamInfo<BackendRow>& info)
{
    return info.param.name;
}

const BackendRow Ram{"Ram", [](ActorSystem& system) -> std::unique_ptr<Backend> {
                         return std::make_unique<RamBackend>(system);
                     }};
const BackendRow S3rver{"S3rver", [](ActorSystem&) -> std::unique_ptr<Backend> {
                            S3rverPeer& s3 = S3rverPeer::Shared();
                            return std::make_unique<S3Backend>(s3.Endpoint(), s3.Url(),
                                                               S3rverPeer::accessKeyId,
                                                               S3rverPeer::secretKey, &s3);
                        }};
const BackendRow Moto{"Moto",
                      [](ActorSystem&) -> std::unique_ptr<Backend> {
                          MotoPeer* moto = MotoPeer::Shared();
                          if (moto == nullptr)
                          {
                              return nullptr;
                          }
                          return std::make_unique<S3Backend>(moto->Endpoint(), moto->Url(),
                                                             moto->AccessKeyId(), moto->SecretKey(),
                                                             nullptr);
                      },
                      [] { return MotoPeer::NotFoundMessage(); }};
const BackendRow AzuriteEmulator{"AzuriteEmulator", [](ActorSystem&) -> std::unique_ptr<Backend> {
                                     return std::make_unique<AzureBackend>(true);
                                 }};
const BackendRow AzuriteAccount{"AzuriteAccount", [](ActorSystem&) -> std::unique_ptr<Backend> {
                                    return std::make_unique<AzureBackend>(false);
                                }};

// One filespace over the row's backend: its clients run one after the other, each with a cache
// directory of its own unless a test says otherwise.
class ChainPeersTest : public ChainClientTest, public ::testing::WithParamInterface<BackendRow>
{
protected:
    void SetUp() override
    {
        backend = GetParam().make(system);
        if (!backend)
        {
            GTEST_SKIP() << GetParam().skipped();
        }
    }

    ChainFileSystemClient& Start(const std::string& cacheName, bool rightKey = true,
                                 std::uint64_t retryBudgetMs = 0)
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        params.retryBudgetMs = retryBudgetMs;
        backend->Configure(params, rightKey);
        return StartClient(std::move(params));
    }

    // What the client's "ObjectScheduler" has moved so far.
    static ObjectStorePerformance Moved(const ChainFileSystemClient& client)
    {
        return ExternalQuery<>::AwaitCall(0, client.GetLayer(1),
                                          &ObjectStoreSchedulerBase::GetPerformance);
    }

    // Every file of the model reads back whole through a new client with an empty cache, and
    // what it read came from the objects.
    void ExpectSecondClientReadsFromObjects(const Model& model, const std::string& cacheName)
    {
        ChainFileSystemClient& client = Start(cacheName);
        EXPECT_THAT(Mismatches(*client.GetFileSystem(), model), IsEmpty())
            << "read back by a second client";
        EXPECT_GT(Moved(client).totalGetBytes, 0u);
        client.Stop();
    }

    std::unique_ptr<Backend> backend;
};

// Backends whose peer keeps its objects across a restart.
class ChainPeerRestartTest : public ChainPeersTest
{};

// Backends that check the client's secret key (s3rver takes any secret with its access key id).
class ChainPeerKeyTest : public ChainPeersTest
{};

// The key and bytes of the largest object the backend holds that `known` lacks; `known` gets
// every key of the backend.
std::pair<std::string, std::string> LargestNewObject(const Backend& backend,
                                                     std::set<std::string>& known)
{
    std::pair<std::string, std::string> largest;
    for (auto& [key, bytes] : backend.Objects())
    {
        if (known.insert(key).second &&
            (largest.first.empty() || bytes.size() > largest.second.size()))
        {
            largest = {key, std::move(bytes)};
        }
    }
    return largest;
}

std::string WhatOf(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

} // namespace ChainPeersEndToEndTestLocal

using ChainPeersEndToEndTestLocal::ChainPeerKeyTest;
using ChainPeersEndToEndTestLocal::ChainPeerRestartTest;
using ChainPeersEndToEndTestLocal::ChainPeersTest;

// The walk reads back through the caches and from the objects alone; the objects the
// independent client finds all carry the object header and none holds plaintext; a second client
// with an empty cache reads every file back from the backend.
TEST_P(ChainPeersTest, WalkReadsBackFromTheObjectsAlone)
{
    using namespace ChainPeersEndToEndTestLocal;
    Walked walked;
    {
        ChainFileSystemClient& client = Start("first");
        FileSystem& fs = *client.GetFileSystem();
        walked = WalkFilespace(fs);
        EXPECT_THAT(Mismatches(fs, walked.model), IsEmpty());
        fs.SyncAll();
        EXPECT_EQ(Listed(fs, walked.model), ModelListing(walked.model));
        client.BypassCaches();
        EXPECT_THAT(Mismatches(fs, walked.model), IsEmpty()) << "from the objects";
        EXPECT_GT(Moved(client).totalPutBytes, 0u);
        client.Stop();
    }

    const std::map<std::string, std::string> objects = backend->Objects();
    EXPECT_FALSE(objects.empty());
    EXPECT_THAT(UnsealedObjects(objects, walked.text), IsEmpty());
    ExpectSecondClientReadsFromObjects(walked.model, "second");
}

// An object cut short and one with a byte changed, behind the chain's back, fail a read of their
// blocks from the objects clearly; no damaged block reads back as data, and the other file reads.
TEST_P(ChainPeersTest, DamagedObjectsFailOnlyTheirOwnBlocks)
{
    using namespace ChainPeersEndToEndTestLocal;
    ChainFileSystemClient& client = Start("first", true, 500);
    FileSystem& fs = *client.GetFileSystem();
    Model model;
    std::map<std::string, std::pair<std::string, std::string>> objectOf;
    std::set<std::string> known;
    std::uint32_t seed = 11;
    for (const char* file : {"short.bin", "changed.bin", "bystander.bin"})
    {
        WriteInPieces(fs, file, model, RandomBytes(2 * Block + 77, seed++), 0, Block);
        client.FlushDataCache();
        objectOf[file] = LargestNewObject(*backend, known);
        ASSERT_FALSE(objectOf[file].first.empty()) << file;
    }
    client.BypassCaches();

    auto& [shortKey, shortened] = objectOf["short.bin"];
    const std::size_t shortData = LittleEndian32(shortened, 4);
    shortened.resize(shortData + (shortened.size() - shortData) / 2);
    backend->Rewrite(shortKey, shortened);
    auto& [changedKey, changed] = objectOf["changed.bin"];
    const std::size_t changedData = LittleEndian32(changed, 4);
    changed.at(changedData + (changed.size() - changedData) / 2) ^= 0x10;
    backend->Rewrite(changedKey, changed);

    const BlockReads reads = ReadEveryBlock(fs, model);
    EXPECT_THAT(reads.differing, IsEmpty());
    std::map<std::string, std::vector<std::string>> failedBy;
    for (const std::string& line : reads.failed)
    {
        failedBy[line.substr(0, line.find(' '))].push_back(line);
    }
    EXPECT_EQ(failedBy.count("bystander.bin"), 0u) << ::testing::PrintToString(reads.failed);
    EXPECT_THAT(failedBy["short.bin"], Not(IsEmpty()));
    EXPECT_THAT(failedBy["short.bin"], Each(HasSubstr("Deserializing buffer too small")));
    EXPECT_THAT(failedBy["changed.bin"], Not(IsEmpty()));
    EXPECT_THAT(failedBy["changed.bin"], Each(HasSubstr("EVP_DecryptFinal_ex")));
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainPeersTest,
                         ::testing::Values(ChainPeersEndToEndTestLocal::Ram,
                                           ChainPeersEndToEndTestLocal::S3rver,
                                           ChainPeersEndToEndTestLocal::Moto,
                                           ChainPeersEndToEndTestLocal::AzuriteEmulator,
                                           ChainPeersEndToEndTestLocal::AzuriteAccount),
                         ChainPeersEndToEndTestLocal::PrintRow);

// The peer goes away mid-walk and comes back a few seconds later, while the walk goes on: what
// the caches hold they serve, and what has to reach the peer (uploads, and a truncation or a
// deletion of blocks uploaded before) waits for it within the scheduler's retry time. Nothing
// is lost: every file reads back from the objects, there and in a second client.
TEST_P(ChainPeerRestartTest, PeerStoppedMidWalkDelaysTheDataButLosesNone)
{
    using namespace ChainPeersEndToEndTestLocal;
    Walked walked;
    {
        ChainFileSystemClient& client = Start("first");
        FileSystem& fs = *client.GetFileSystem();
        // Set when the outage ends, before the peer's restart (which waits until it serves)
        // returns: the flush below may come back as soon as the peer serves again.
        std::atomic<bool> outageEnded{false};
        std::thread restarter;
        struct JoinAtExit
        {
            std::thread& thread;
            ~JoinAtExit()
            {
                if (thread.joinable())
                {
                    thread.join();
                }
            }
        } joinAtExit{restarter};
        walked = WalkFilespace(fs, [&] {
            backend->Stop();
            restarter = std::thread([&] {
                // How long the outage lasts; the walk does not wait for it.
                std::this_thread::sleep_for(std::chrono::seconds(3));
                outageEnded = true;
                backend->Restart();
            });
        });
        // Blocks written after the stop can only reach the peer once it is back.
        client.FlushDataCache();
        EXPECT_TRUE(outageEnded.load());
        EXPECT_THAT(Mismatches(fs, walked.model), IsEmpty()) << "through the caches";
        client.BypassCaches();
        EXPECT_THAT(Mismatches(fs, walked.model), IsEmpty()) << "from the objects";
        client.Stop();
    }
    EXPECT_THAT(UnsealedObjects(backend->Objects(), walked.text), IsEmpty());
    ExpectSecondClientReadsFromObjects(walked.model, "second");
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainPeerRestartTest,
                         ::testing::Values(ChainPeersEndToEndTestLocal::S3rver,
                                           ChainPeersEndToEndTestLocal::AzuriteEmulator,
                                           ChainPeersEndToEndTestLocal::AzuriteAccount),
                         ChainPeersEndToEndTestLocal::PrintRow);

// A client with a secret key the peer refuses gets ObjectStoreAuthException from its store, which
// the router and the scheduler above it answer as an inaccessible store, and a read of a file
// through the facade fails; a client with the right key then reads every file back.
TEST_P(ChainPeerKeyTest, WrongSecretKeyFailsWithAnAuthErrorAndTheRightOneReads)
{
    using namespace ChainPeersEndToEndTestLocal;
    Model model;
    {
        ChainFileSystemClient& client = Start("first");
        FileSystem& fs = *client.GetFileSystem();
        fs.Close(fs.CreateDir("docs"));
        WriteInPieces(fs, "docs/kept.bin", model, RandomBytes(2 * Block + 5, 21), 0, 70001);
        WriteInPieces(fs, "docs/text.txt", model, CompressibleText(Block + 3), 0, 65536);
        fs.SyncAll();
        client.FlushDataCache();
        client.Stop();
    }
    const std::map<std::string, std::string> objects = backend->Objects();
    ASSERT_FALSE(objects.empty());
    const std::string& key = objects.begin()->first;
    {
        ChainFileSystemClient& client = Start("wrong", false, 2000);
        // The store behind the router is refused; the router, and the scheduler above it, then
        // find the store inaccessible.
        EXPECT_THROW(
            ReadObject(system.GetActor("ObjectStore.Direct"), backend->Bucket(), key, Block),
            ObjectStoreAuthException);
        for (const std::size_t layer : {0, 1})
        {
            EXPECT_THROW(ReadObject(client.GetLayer(layer), backend->Bucket(), key, Block),
                         ObjectStoreInaccessibleException)
                << ChainFileSystemClient::LayerNames[layer];
        }
        // The log store reads a layout it cannot fetch as an empty one, so the read fails as a
        // broken layout rather than with the store's refusal.
        EXPECT_ANY_THROW(ReadAll(*client.GetFileSystem(), "docs/kept.bin")) << "from the facade";
        client.Stop();
    }
    ExpectSecondClientReadsFromObjects(model, "right");
}

INSTANTIATE_TEST_SUITE_P(Backends, ChainPeerKeyTest,
                         ::testing::Values(ChainPeersEndToEndTestLocal::Moto,
                                           ChainPeersEndToEndTestLocal::AzuriteEmulator,
                                           ChainPeersEndToEndTestLocal::AzuriteAccount),
                         ChainPeersEndToEndTestLocal::PrintRow);

namespace ChainPeersEndToEndTestLocal {

class ChainStoreSettingsTest : public ChainClientTest
{};

// Holds the logging thread at the first record that holds `text`, until released or three
// seconds have passed (far more than the rest of a client's start takes); other records are
// dropped.
class HoldAtRecord : public Poco::Channel
{
public:
    explicit HoldAtRecord(std::string text)
        : text(std::move(text))
    {}

    void log(const Poco::Message& message) override
    {
        if (message.getText().find(text) == std::string::npos)
        {
            return;
        }
        std::unique_lock lock(mutex);
        if (held)
        {
            return;
        }
        held = true;
        changed.wait_for(lock, std::chrono::seconds(3), [this] { return released; });
    }

    void Release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    bool WasHeld()
    {
        const std::lock_guard lock(mutex);
        return held;
    }

private:
    const std::string text;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// Gives the logger and its descendants the channel, at info level, for the scope's lifetime.
class ScopedChannel
{
public:
    ScopedChannel(const std::string& name, Poco::Channel::Ptr channel)
        : name(name)
    {
        Poco::Logger& logger = Poco::Logger::get(name);
        savedChannel = logger.getChannel();
        savedLevel = logger.getLevel();
        Poco::Logger::setChannel(name, std::move(channel));
        SetLogLevel(name, static_cast<int>(LogLevel::Info));
    }

    ~ScopedChannel()
    {
        SetLogLevel(name, savedLevel);
        Poco::Logger::setChannel(name, savedChannel);
    }

    ScopedChannel(const ScopedChannel&) = delete;
    ScopedChannel& operator=(const ScopedChannel&) = delete;

private:
    const std::string name;
    Poco::Channel::Ptr savedChannel;
    int savedLevel = 0;
};

} // namespace ChainPeersEndToEndTestLocal

using ChainPeersEndToEndTestLocal::ChainStoreSettingsTest;

// Store settings the builder refuses fail the start with its text and leave no actor of the chain
// behind; a client given no store then builds the in-memory one its settings name, over the same
// metadata, and its objects carry the header.
TEST_F(ChainStoreSettingsTest, RefusedSettingsFailTheStartAndGoodOnesBuildTheStore)
{
    using namespace ChainPeersEndToEndTestLocal;
    const struct
    {
        const char* name;
        FileSystemInitParams params;
        std::string text;
    } rows[] = {
        {"capital S3", {{"objectStore", "S3"}}, "Unknown object store type: S3"},
        {"s3 without region and endpoint",
         {{"objectStore", "s3"}, {"protocol", "http"}},
         "Missing initialization parameter for S3 object store."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ChainFileSystemClientParams params = ClientParams(row.name);
        params.filespaceParams = row.params;
        try
        {
            StartClient(std::move(params));
            ADD_FAILURE() << "started";
        }
        catch (const std::exception& error)
        {
            EXPECT_EQ(WhatOf(error), row.text);
        }
        for (const char* name : ChainFileSystemClient::LayerNames)
        {
            EXPECT_FALSE(system.GetActor(name)) << name;
        }
    }

    ChainFileSystemClientParams params = ClientParams("good");
    params.filespaceParams = {{"objectStore", "ram"}};
    ChainFileSystemClient& client = StartClient(std::move(params));
    FileSystem& fs = *client.GetFileSystem();
    Model model;
    WriteInPieces(fs, "file.bin", model, RandomBytes(Block + 9, 31), 0, Block);
    client.BypassCaches();
    EXPECT_THAT(Mismatches(fs, model), IsEmpty());
    const std::map<std::string, std::string> objects = ObjectsOf(client.GetLayer(0), "bucket");
    EXPECT_FALSE(objects.empty());
    EXPECT_THAT(UnsealedObjects(objects, ""), IsEmpty());
}

// A cloud store is a router that makes its four stores in its own start, on a dispatcher
// thread, after its creation returned: the client's start waits for it, so that the stores are
// found by name as soon as the client runs. The router's start is held at its first record
// until the names were looked at (or three seconds have passed, for a start that waits).
TEST_F(ChainStoreSettingsTest, TheStartReturnsWithTheStoresOfTheRouterNamed)
{
    using namespace ChainPeersEndToEndTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const std::string bucket = S3rverPeer::FreshBucketName(TestName());
    Boto3(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey).CreateBucket(bucket);
    ChainFileSystemClientParams params = ClientParams("client");
    params.bucketName = bucket;
    params.filespaceParams =
        S3FilespaceParams(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey, bucket);
    Poco::AutoPtr<HoldAtRecord> hold(new HoldAtRecord("Started with policy"));
    const ScopedChannel routerLog(ChainFileSystemClient::LayerNames[0], hold);

    StartClient(std::move(params));
    for (const char* name : {"ObjectStore.Direct", "ObjectStore.Cache", "HttpObjectStore.Direct",
                             "HttpObjectStore.Cache"})
    {
        EXPECT_TRUE(system.GetActor(name)) << name;
    }
    hold->Release();
    EXPECT_TRUE(hold->WasHeld());
}
