/*
 * Tests the AzureStore actor through the messages that its users send. StartStore creates the
 * actor in the rig's system, rig.Call sends a call and waits for its result, and SendCall with
 * Pump splits the two where a test must act in between. Real behaviour runs against the shared
 * azurite, with node as an independent client; error mapping, stalls and resets come from
 * FaultServer and a small socket server. Delayed work such as token renewal follows the rig's own
 * clock, which tests move with AdvanceTime.
 */
#include "ObjectStore/AzureStore/AzureStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/LogCapture.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "Support/ConfigManager/RefusingConfigManager.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AzureStoreTestLocal {

// The plain message of a wrapped exception.
std::string PlainWhat(const std::exception& e)
{
    // The pointer form of dynamic_cast gives null for an exception that is not wrapped, which then
    // falls through to what().
    if (const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&e))
    {
        return wrapper->GetWhat();
    }
    return e.what();
}

// The call, tried again as the object-store scheduler tries it when it fails with a retriable
// failure (the store itself makes one attempt): azurite resets a connection now and then when the
// machine is loaded. Three attempts at most; any other failure is thrown at once.
template <typename Call>
auto RetriedAsTheSchedulerDoes(Call call)
{
    // Attempts count from 1 and the third failure is passed on. The call may run up to three
    // times, so it must be repeatable and has to reset any state it fills.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            return call();
        }
        catch (const ObjectStoreException& e)
        {
            if (!e.IsRetriable() || attempt == 3)
            {
                // A bare throw passes on the original object, so callers still see its exact type.
                throw;
            }
        }
    }
}

// ConfigurationLifecycle replaces the first pair by its index to spoil the account name, so
// accessKeyId has to stay in front.
ConnectionParams AzureAccountParams(const std::string& suffix,
                                    const std::string& key = AzuritePeer::accountKey)
{
    return {{"accessKeyId", AzuritePeer::accountName},
            {"secretKey", key},
            {"endpoint", suffix},
            {"protocol", "http"},
            {"provider", "azure"}};
}

// A configuration manager that records the settings stored globally.
class RecordingServerConfigManager : public RefusingConfigManager
{
public:
    // The list is shared because the actor system owns the manager, while the test goes on reading
    // what was stored.
    explicit RecordingServerConfigManager(std::shared_ptr<std::vector<Config::SettingList>> stored)
        : stored(std::move(stored))
    {}

    // Keeps each call as an entry of its own, so the length of the list is the number of
    // publications.
    void SetGlobalConfig(const Config::SettingList& settings, CallerKind) override
    {
        stored->push_back(settings);
    }

private:
    std::shared_ptr<std::vector<Config::SettingList>> stored;
};

// A server on 127.0.0.1 that reads the start of each request and resets the connection
// (SO_LINGER 0): the client sees ECONNRESET or EPIPE.
class ResettingServer
{
public:
    ResettingServer()
    {
        // The address leaves the port at 0, so the kernel picks a free one, and getsockname then
        // reads it back. Tests can thus run side by side without agreeing on a port.
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::listen(listener, 16);
        // Started last, once the socket is listening and port is set, so the thread sees a
        // finished object. It serves one connection after another.
        thread = std::thread([this] {
            for (;;)
            {
                const int connection = ::accept(listener, nullptr, nullptr);
                // Either accept failed because the listener was shut down, or a connection slipped
                // in while stopping. Both end the thread, and the second must close its socket
                // first.
                if (connection < 0 || stopping)
                {
                    if (connection >= 0)
                    {
                        ::close(connection);
                    }
                    return;
                }
                char buffer[512];
                (void)::recv(connection, buffer, sizeof(buffer), 0);
                // Counted before the connection is closed. By the time the client sees the reset
                // the number already includes this connection, so tests can compare it exactly.
                ++connections;
                // Lingering switched on with a time of zero makes close send a reset instead of an
                // orderly end of the connection.
                const linger hard{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                ::close(connection);
            }
        });
    }

    ~ResettingServer()
    {
        // The flag is set before shutdown wakes the blocked accept, so the thread finds it set.
        // Only after the join may the members go away, since the thread uses them.
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }

    std::uint16_t port = 0;
    // Atomic because the server thread increments it while the test thread reads it.
    std::atomic<int> connections{0};

private:
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Reserves a container name but does not create the container, since creating it through the store
// is part of many tests. Stores are started explicitly because their modes and settings differ
// from test to test.
class AzureStoreTest : public ::testing::Test
{
protected:
    AzureStoreTest()
        : azurite(AzuritePeer::Shared())
        , node(azurite)
        , container(AzuritePeer::FreshContainerName(
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {}

    // Creates a store actor and lets it finish starting. Tests with more than one store pass a
    // different name for each.
    ActorRef StartStore(bool emulator, const ConnectionParams& params, bool publish = false,
                        AzureStoreOptions options = {}, const std::string& name = "AzureStore")
    {
        // Only the default emulator endpoint is replaced with azurite's actual address. An
        // endpoint set by the test stays, which is how a test can direct an emulator store to its
        // own server.
        if (emulator && options.emulator.endpoint == AzureEmulatorSettings().endpoint)
        {
            options.emulator.endpoint = azurite.Url();
        }
        ActorRef store = rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), name, [&] {
            return std::make_unique<AzureStore>(emulator, ObjectStoreSettings::Parse(params),
                                                publish, options);
        });
        // The factory above refers to params and options by reference. Draining the system here
        // completes the actor's start before they go out of scope, and also means that any
        // start-up publication has been made on return.
        rig.system.RunUntilIdle();
        return store;
    }

    ActorRef StartAccountStore()
    {
        return StartStore(false, AzureAccountParams(azurite.EndpointSuffix()));
    }

    // Reads up to size bytes from offset. The result is copied into a string because the returned
    // range points into memory, which ends with this method.
    std::string Read(const ActorRef& store, const std::string& key, std::size_t size = 4096,
                     std::uint64_t offset = 0)
    {
        std::vector<char> memory(size);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        const MemRange read = rig.Call(store, &ObjectStore::GetObject, container, key, &buffer,
                                       offset, GetObjectOptions{});
        return std::string(read.GetData(), read.GetSize());
    }

    // Asks for no retry strategy, so a failure reaches the test as it happened, apart from the
    // emulator's own retries for broken connections.
    void Write(const ActorRef& store, const std::string& key, const std::string& data)
    {
        rig.Call(store, &ObjectStore::PutObject, container, key,
                 MemRange(const_cast<char*>(data.data()), data.size()),
                 ObjectStoreRetryStrategy::None);
    }

    AzuritePeer& azurite;
    AzureBlobNode node;
    std::string container;
    // Declared last and therefore destroyed first, so the actors are gone before the members
    // declared above them.
    AwaitingRig rig;
};

} // namespace AzureStoreTestLocal

using AzureStoreTestLocal::AzureAccountParams;
using AzureStoreTestLocal::AzureStoreTest;
using AzureStoreTestLocal::RetriedAsTheSchedulerDoes;

// The parameter is true for the emulator mode and false for an account, so each test body runs
// once per mode.
class AzureStoreModeTest : public AzureStoreTest, public ::testing::WithParamInterface<bool>
{};

// The store's whole surface on azurite, through the emulator's path and through an account's
// host name; the reference client reads back what the store wrote.
TEST_P(AzureStoreModeTest, OperationsOnAzurite)
{
    const bool emulator = GetParam();
    const ActorRef store = StartStore(emulator, AzureAccountParams(azurite.EndpointSuffix()));
    EXPECT_FALSE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    // Creating the bucket a second time must succeed silently, unlike the layer below, whose
    // create call reports false for an existing container.
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));
    EXPECT_EQ(node.ContainerPublicAccess(container), "");

    // Each side reads what the other wrote: the store's object through node, and node's blob
    // through the store. An error that the store makes both in writing and in reading would
    // otherwise cancel out.
    Write(store, "fs/a/1", "first object");
    node.PutBlob(container, "fs/b", "theirs");
    EXPECT_EQ(node.GetBlob(container, "fs/a/1"), "first object");
    EXPECT_EQ(Read(store, "fs/b"), "theirs");
    // "first object" has its second word at offset 6, so six bytes from there are "object".
    EXPECT_EQ(Read(store, "fs/a/1", 6, 6), "object");
    const ObjectInfo info =
        rig.Call(store, &ObjectStore::HeadObject, container, std::string("fs/a/1"));
    EXPECT_EQ(info.key, "fs/a/1");
    EXPECT_EQ(info.size, 12u);
    // The prefix "fs/a" matches fs/a/1 but not fs/b, so exactly one entry may come back.
    const auto page =
        rig.Call(store, &ObjectStore::ListObjects, container, std::string("fs/a"), nullptr);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].key, "fs/a/1");

    rig.Call(store, &ObjectStore::DeleteObject, container, std::string("fs/a/1"));
    EXPECT_EQ(node.ListBlobs(container), std::vector<std::string>{"fs/b"});

    // Missing things.
    const std::string missing = container + "-missing";
    // The object was deleted just above, so read, head and delete must all report it as missing.
    EXPECT_THROW(Read(store, "fs/a/1"), ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, container, std::string("fs/a/1")),
                 ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteObject, container, std::string("fs/a/1")),
                 ObjectNotFoundException);
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    // Reading from a missing container is reported as a missing object, whereas listing or
    // deleting that container names the bucket.
    EXPECT_THROW(rig.Call(store, &ObjectStore::GetObject, missing, std::string("k"), &buffer,
                          std::uint64_t{0}, GetObjectOptions{}),
                 ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::ListObjects, missing, std::string(), nullptr),
                 BucketNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, missing, std::string()),
                 BucketNotFoundException);
    EXPECT_EQ(rig.Call(store, &ObjectStore::GetType), ObjectStore::Type::Azure);
}

INSTANTIATE_TEST_SUITE_P(EmulatorAndAccount, AzureStoreModeTest, ::testing::Bool());

TEST_F(AzureStoreTest, DeleteBucketRefusesWhileAnyBlobIsLeft)
{
    const ActorRef store = StartAccountStore();
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    // Placed outside the prefix "mine" that is passed below. The prefix itself matches nothing at
    // this point, yet the bucket is not empty.
    node.PutBlob(container, "other/0", "x");
    // Blobs only outside the prefix still refuse: the delete would take them with it.
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, container, std::string("mine")),
                 BucketNotEmptyException);
    // A refused delete must leave the blobs alone.
    EXPECT_EQ(node.ListBlobs(container), std::vector<std::string>{"other/0"});
    Write(store, "mine/1", "y");
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, container, std::string("mine")),
                 BucketNotEmptyException);

    // EmptyBucket takes no prefix and removes other/0 as well as mine/1. Only then does
    // DeleteBucket go through.
    rig.Call(store, &ObjectStore::EmptyBucket, container);
    EXPECT_TRUE(node.ListBlobs(container).empty());
    rig.Call(store, &ObjectStore::DeleteBucket, container, std::string("mine"));
    EXPECT_FALSE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));
}

TEST_F(AzureStoreTest, EmptyBucketGoesThroughEveryPage)
{
    const ActorRef store = StartAccountStore();
    // The puts below need the bucket, so its creation has to complete before the first wave.
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    // More than one page of blobs, written in parallel in waves of a hundred: a request's
    // deadline (30 s) runs from when it is made, and the last of 1,100 at once waited it out
    // behind the others on a loaded machine. A put that failed is tried again on its own.
    const std::string byte = "b";
    const auto key = [](int i) { return "k/" + std::to_string(i); };
    constexpr int Blobs = 1100;
    constexpr int Wave = 100;
    for (int first = 0; first < Blobs; first += Wave)
    {
        std::vector<std::future<void>> puts;
        for (int i = first; i < std::min(first + Wave, Blobs); ++i)
        {
            // Sends the put without waiting, so the whole wave is under way at once. All puts
            // share the one-byte string, which must outlive them.
            puts.push_back(ActorsTest::SendCall(0, store, &ObjectStore::PutObject, container,
                                                key(i), MemRange(const_cast<char*>(byte.data()), 1),
                                                ObjectStoreRetryStrategy::None));
        }
        for (int i = first; i < std::min(first + Wave, Blobs); ++i)
        {
            try
            {
                // Futures are collected by position within the wave, hence i - first: in the
                // second wave, key 100 is entry 0.
                rig.Pump(puts[i - first]);
            }
            catch (const ObjectStoreException& e)
            {
                if (!e.IsRetriable())
                {
                    throw;
                }
                // A put that failed in a retriable way is repeated on its own with the same key
                // and content, so a duplicate write does no harm. Other failures end the test.
                RetriedAsTheSchedulerDoes([&] { Write(store, key(i), byte); });
            }
        }
    }
    ListObjectsContext context;
    const std::size_t listed = RetriedAsTheSchedulerDoes([&] {
        // An attempt that failed must not influence the next one, so each starts from a new
        // context and therefore from the first page.
        context = ListObjectsContext();
        return rig.Call(store, &ObjectStore::ListObjects, container, std::string(), &context)
            .size();
    });
    // A page holds 1,000 of the 1,100 blobs. Together with truncated this proves that there is a
    // second page for EmptyBucket to go through.
    EXPECT_EQ(listed, 1000u);
    EXPECT_TRUE(context.truncated);
    // The store deletes one blob a request, so this is 1,100 round trips to azurite in a row:
    // on a loaded machine more than the rig's usual minute.
    RetriedAsTheSchedulerDoes([&] {
        // If an attempt breaks off, the next one deals only with the blobs that are left, so
        // repeating the call is harmless.
        auto emptied = ActorsTest::SendCall(0, store, &ObjectStore::EmptyBucket, container);
        rig.Pump(emptied, std::chrono::seconds(300));
    });
    EXPECT_TRUE(node.ListBlobs(container).empty());
}

TEST_F(AzureStoreTest, WrongKeyIsAnAuthFailureThatNamesNoSecret)
{
    const ActorRef store =
        StartStore(false, AzureAccountParams(azurite.EndpointSuffix(),
                                             "d3JvbmcgYWNjb3VudCBrZXkgd3JvbmcgYWNjb3VudCBrZXk="));
    try
    {
        rig.Call(store, &ObjectStore::BucketExists, container, std::string());
        FAIL() << "a wrong key was accepted";
    }
    catch (const ObjectStoreAuthException& e)
    {
        // The plain message is just the service's error code. The full what() text is checked
        // separately below, because it can carry more than that.
        EXPECT_EQ(AzureStoreTestLocal::PlainWhat(e), "AuthorizationFailure");
        EXPECT_EQ(std::string(e.what()).find("d3Jvbmc"), std::string::npos);
    }
}

// An account key rotated in the filespace's settings reaches the store in the pairs the log
// store builds from them: the store that the service no longer accepts works again with it.
TEST_F(AzureStoreTest, RotatedKeyFromTheSettingsSignsTheNextRequest)
{
    const ActorRef store =
        StartStore(false, AzureAccountParams(azurite.EndpointSuffix(),
                                             "b2xkIGFjY291bnQga2V5IG9sZCBhY2NvdW50IGtleQ=="));
    // Establishes that the store is refused with its first key. Otherwise the success further down
    // would say nothing about the rotation.
    EXPECT_THROW(rig.Call(store, &ObjectStore::BucketExists, container, std::string()),
                 ObjectStoreAuthException);

    using Config::Setting;
    // Full setting names with their section, as a filespace stores them. MakeConnectionParams
    // turns them into the pairs that a store understands.
    const Config::SettingList settings = {
        Setting("FilespaceConfig.accessKeyId", std::string(AzuritePeer::accountName)),
        Setting("FilespaceConfig.secretKey", std::string(AzuritePeer::accountKey)),
        Setting("FilespaceConfig.provider", std::string("azure")),
        Setting("FilespaceConfig.endpoint", azurite.EndpointSuffix()),
        Setting("FilespaceConfig.protocol", std::string("http")),
        Setting("FilespaceConfig.bucketName", container),
    };
    // Sent to the same running actor; no new store is created. The next calls must already be
    // signed with the new key.
    rig.Call(store, &ObjectStoreConfig::Reconfigure, MakeConnectionParams(settings));
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    Write(store, "after", "rotated");
    EXPECT_EQ(node.GetBlob(container, "after"), "rotated");
}

// The store's mapping of service answers, from a scripted server.
TEST_F(AzureStoreTest, ServiceErrorsMapToTheStoresExceptions)
{
    // The test thread changes reply while the server's thread copies it, so both sides hold the
    // mutex.
    std::mutex mutex;
    FaultReply reply;
    FaultServer server([&](const FaultRequest&) {
        std::lock_guard lock(mutex);
        return reply;
    });
    const ActorRef store =
        StartStore(false, AzureAccountParams("localhost:" + std::to_string(server.Port())));
    // Sets the answer for all requests that follow. The code is given in the header as well as in
    // the XML body, and the message only in the body.
    const auto answer = [&](int status, const std::string& code) {
        std::lock_guard lock(mutex);
        reply = FaultReply::Status(status,
                                   "<?xml version=\"1.0\"?><Error><Code>" + code +
                                       "</Code><Message>Said the service.</Message></Error>",
                                   "x-ms-error-code: " + code + "\r\n");
    };
    struct Case
    {
        int status;
        std::string code;
        std::string type;
        std::string text;
        bool retriable;
    };
    // The code decides the type, not the status alone: two 404 answers give different exceptions,
    // and authentication failures arrive as 403, 400 or 409. A missing blob is the only case here
    // that is not retriable. A code without a type of its own becomes a general exception with the
    // details in its text.
    const std::vector<Case> cases = {
        {404, "ContainerNotFound", "BucketNotFoundException", "Bucket not found!", true},
        {404, "BlobNotFound", "ObjectNotFoundException", "Object not found!", false},
        {403, "AuthorizationFailure", "ObjectStoreAuthException", "AuthorizationFailure", true},
        {400, "InvalidAuthenticationInfo", "ObjectStoreAuthException", "InvalidAuthenticationInfo",
         true},
        {409, "AccountBeingCreated", "ObjectStoreAuthException", "AccountBeingCreated", true},
        {500, "InternalError", "ObjectStoreException",
         "Azure error: InternalError! Details: Said the service.; The service answered with HTTP "
         "status 500; http error code: 500",
         true},
    };
    for (const auto& c : cases)
    {
        answer(c.status, c.code);
        try
        {
            // One operation is enough for the whole table; reads and uploads, which map some
            // answers differently, are checked below.
            rig.Call(store, &ObjectStore::DeleteObject, container, std::string("k"));
            ADD_FAILURE() << c.code;
        }
        catch (const ObjectStoreException& e)
        {
            // The compiler's type name contains the class name, so a search finds the exact type.
            // A catch clause alone could not tell a derived class from its base.
            const std::string type = typeid(e).name();
            EXPECT_NE(type.find(c.type), std::string::npos) << c.code << " gave " << type;
            EXPECT_EQ(AzureStoreTestLocal::PlainWhat(e), c.text) << c.code;
            EXPECT_EQ(e.IsRetriable(), c.retriable) << c.code;
        }
    }

    // Every 404 of a read is a missing object, a missing container included.
    answer(404, "ContainerNotFound");
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    // The same answer gave BucketNotFoundException for the delete above.
    EXPECT_THROW(rig.Call(store, &ObjectStore::GetObject, container, std::string("k"), &buffer,
                          std::uint64_t{0}, GetObjectOptions{}),
                 ObjectNotFoundException);

    answer(413, "RequestBodyTooLarge");
    try
    {
        // Too large a body is an internal error and not an ObjectStoreException, hence the
        // different catch clause. The range is empty because the scripted answer alone decides the
        // outcome.
        rig.Call(store, &ObjectStore::PutObject, container, std::string("k"), MemRange(),
                 ObjectStoreRetryStrategy::None);
        ADD_FAILURE() << "413 accepted";
    }
    catch (const InternalErrorException& e)
    {
        EXPECT_EQ(AzureStoreTestLocal::PlainWhat(e), "Blob too large!");
    }

    // The existence check finds no container, the create finds it being deleted.
    server.SetHandler([](const FaultRequest& request) {
        // CreateBucket first checks for the container with HEAD and then creates it, so the method
        // tells the two requests apart.
        return request.method == "HEAD"
                   ? FaultReply::Status(404, "", "x-ms-error-code: ContainerNotFound\r\n")
                   : FaultReply::Status(409, "", "x-ms-error-code: ContainerBeingDeleted\r\n");
    });
    try
    {
        rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
        ADD_FAILURE() << "409 accepted";
    }
    catch (const ObjectStoreException& e)
    {
        EXPECT_EQ(AzureStoreTestLocal::PlainWhat(e),
                  "Cannot create bucket because it's currently being deleted.");
    }
}

TEST_F(AzureStoreTest, FailureLinesAtDebug)
{
    // A 500 with a code but without a body, so the details have to come from the status alone.
    FaultServer server([](const FaultRequest&) {
        return FaultReply::Status(500, "", "x-ms-error-code: InternalError\r\n");
    });
    const ActorRef store =
        StartStore(false, AzureAccountParams("localhost:" + std::to_string(server.Port())));
    // Opened after the store has started, so only lines from the failing calls are looked at.
    LogCapture capture("", LogLevel::Debug);
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, container, std::string("key")),
                 ObjectStoreException);
    // Object calls name the key and the container, while the bucket call further down names only
    // the container.
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "HeadObject for key against " + container +
                                                      " throws an exception."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "    Error code: InternalError"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "    Details: The service answered"));
    EXPECT_THROW(rig.Call(store, &ObjectStore::BucketExists, container, std::string()),
                 ObjectStoreException);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                 "BucketExists for " + container + " throws an exception."));
}

TEST_F(AzureStoreTest, ConfigurationLifecycle)
{
    const ActorRef store = StartAccountStore();
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    {
        LogCapture capture("", LogLevel::Debug);
        // The same parameters as at the start: the store logs the attempt but keeps its client, so
        // the second line must be missing.
        rig.Call(store, &ObjectStoreConfig::Reconfigure,
                 AzureAccountParams(azurite.EndpointSuffix()));
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Trying to reconfigure Azure client..."));
        EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Azure client reconfigured."));
    }
    // A failed set-up refuses everything until a good one.
    auto bad = AzureAccountParams(azurite.EndpointSuffix());
    // The first pair is accessKeyId. Capitals and blanks are not allowed in an account name, so
    // the set-up fails locally, before any request.
    bad[0].second = "Not An Account";
    {
        LogCapture capture("", LogLevel::Debug);
        EXPECT_THROW(rig.Call(store, &ObjectStoreConfig::Reconfigure, bad),
                     InvalidArgumentException);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Cannot create Azure account: "));
    }
    try
    {
        // The store must not fall back to the client it had before. Serving on with outdated
        // settings would hide the failed change.
        rig.Call(store, &ObjectStore::BucketExists, container, std::string());
        FAIL() << "served without a client";
    }
    catch (const ObjectStoreAccessDeniedException& e)
    {
        EXPECT_NE(std::string(e.what()).find(
                      "Cannot connect to Azure blob store due to invalid configuration"),
                  std::string::npos);
    }
    EXPECT_THROW(Write(store, "k", "v"), ObjectStoreAccessDeniedException);
    {
        LogCapture capture("", LogLevel::Debug);
        // These parameters were skipped as unchanged earlier in the test. After a failed set-up
        // they must be applied, or the store could never recover with its old settings.
        rig.Call(store, &ObjectStoreConfig::Reconfigure,
                 AzureAccountParams(azurite.EndpointSuffix()));
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Azure client reconfigured."));
    }
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));

    // Changing the concurrency must leave a store that still serves, which the next call shows.
    rig.Call(store, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{1, 1});
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));

    const ConnectionParams params = rig.Call(store, &ObjectStoreConfig::GetConnectionParams);
    // The store returns more pairs than it was given: the server credentials repeat the account's,
    // and region is added. The comparison covers the order too.
    const ConnectionParams expected = {{"accessKeyId", AzuritePeer::accountName},
                                       {"secretKey", AzuritePeer::accountKey},
                                       {"serverAccessKeyId", AzuritePeer::accountName},
                                       {"serverSecretKey", AzuritePeer::accountKey},
                                       {"provider", "azure"},
                                       {"region", ""},
                                       {"endpoint", azurite.EndpointSuffix()},
                                       {"protocol", "http"}};
    EXPECT_EQ(params, expected);

    // The store does not support changes to a remote cache and says so, instead of ignoring the
    // message.
    EXPECT_THROW(rig.Call(store, &RemoteCacheControl::ChangedRemoteCacheConfiguration,
                          std::optional<RemoteCacheConfiguration>()),
                 NotImplementedException);
}

TEST_F(AzureStoreTest, ResetConnectionsEndsAReadUnderWay)
{
    // Atomic because the test thread clears it while the server thread reads it.
    std::atomic<bool> stall{true};
    FaultServer server([&](const FaultRequest&) {
        FaultReply reply = FaultReply::Status(206, "abc", "Content-Range: bytes 0-2/3\r\n");
        if (stall)
        {
            reply.stallMs = 20000;
        }
        return reply;
    });
    const ActorRef store =
        StartStore(false, AzureAccountParams("localhost:" + std::to_string(server.Port())));
    std::vector<char> memory(3);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    // Sent without waiting, because the reset has to arrive while this read is still open. memory
    // and buffer must stay alive until the read has ended.
    auto read = ActorsTest::SendCall(0, store, &ObjectStore::GetObject, container, std::string("k"),
                                     &buffer, std::uint64_t{0}, GetObjectOptions{});
    // Waits until the server has seen the request. The actor only runs when the system is pumped,
    // so each round does that before it sleeps. A reset sent sooner could find nothing to end.
    while (server.Requests().empty())
    {
        rig.system.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.Call(store, &ObjectStoreConfig::ResetConnections);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rig.Pump(read), ObjectStoreConnectionResetException);
    // The server stalls for 20 seconds, so ending within five shows that the reset broke the read
    // off and not the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    stall = false;
    // Only the open read was ended; the same store must serve the next one.
    EXPECT_EQ(Read(store, "k", 3), "abc");
}

TEST_F(AzureStoreTest, EmulatorUploadsRetryABrokenConnection)
{
    AzureStoreTestLocal::ResettingServer server;
    const auto sleeps = std::make_shared<std::vector<std::int64_t>>();
    AzureStoreOptions options;
    options.emulator.endpoint = "http://127.0.0.1:" + std::to_string(server.port);
    // Replaces the real sleep with a record of its length. The ten pauses of a second each would
    // otherwise make the test ten seconds longer.
    options.retrySleep = [sleeps](std::int64_t ms) { sleeps->push_back(ms); };
    // StartStore keeps the endpoint set above because it differs from the default, so the store
    // talks to the resetting server.
    const ActorRef emulator = StartStore(true, {}, false, options, "Emulator");
    EXPECT_THROW(Write(emulator, "k", "data"), ObjectStoreException);
    // One first attempt and ten retries make eleven connections, with a pause of 1000 ms before
    // each retry.
    EXPECT_EQ(server.connections.load(), 11);
    EXPECT_EQ(*sleeps, std::vector<std::int64_t>(10, 1000));

    // Against an account the first failure is final.
    sleeps->clear();
    const ActorRef account =
        StartStore(false, AzureAccountParams("localhost:" + std::to_string(server.port)), false,
                   options, "Account");
    EXPECT_THROW(Write(account, "k", "data"), ObjectStoreException);
    // The counter goes on from eleven, so twelve means a single attempt.
    EXPECT_EQ(server.connections.load(), 12);
    EXPECT_TRUE(sleeps->empty());
}

TEST(AzureStoreUnitTest, EmulatorRetryTable)
{
    // These stores are built directly and not as actors, since only the decision function is
    // called and no request is sent.
    AzureStore emulator(true, {}, false);
    AzureStore account(false, {}, false);
    // Builds a failure with a transport error only when a number is given; without one it stands
    // for a failure that has no socket error behind it.
    const auto failure = [](std::optional<int> errorNumber) {
        AzureRequestFailure f;
        if (errorNumber)
        {
            f.transport = AzureRequestFailure::Transport{*errorNumber, false};
        }
        return AzureException(f);
    };
    struct Case
    {
        std::optional<int> errorNumber;
        int attempt;
        bool emulatorRetries;
    };
    // Attempts count from 0, so 9 is the last one to be followed by a retry and 10 is refused,
    // which gives the ten retries of the test above. Only a reset or a broken pipe qualifies; a
    // refused connection or a timeout does not.
    const std::vector<Case> cases = {
        {ECONNRESET, 0, true},    {EPIPE, 9, true},      {ECONNRESET, 10, false},
        {ECONNREFUSED, 0, false}, {ETIMEDOUT, 0, false}, {std::nullopt, 0, false},
    };
    for (const auto& c : cases)
    {
        const AzureException e = failure(c.errorNumber);
        EXPECT_EQ(emulator.IsRetryableEmulatorError(e, c.attempt), c.emulatorRetries)
            << c.errorNumber.value_or(0) << " " << c.attempt;
        // Outside the emulator mode the answer is no for each row, whatever the error.
        EXPECT_FALSE(account.IsRetryableEmulatorError(e, c.attempt));
    }
}

TEST(AzureStoreUnitTest, SasSchedule)
{
    EXPECT_EQ(AzureStore::GetSasSchedule().lifetime, std::chrono::seconds(3600));
    EXPECT_EQ(AzureStore::GetSasSchedule().refreshPeriod, std::chrono::seconds(600));
    DebugPointManager::Enable();
    // The schedule is worked out on each call, so the condition takes effect at once and ends just
    // as quickly after the reset.
    DebugPointManager::Instance().SetCondition("AzureStore.FastSasTokenRefresh");
    EXPECT_EQ(AzureStore::GetSasSchedule().lifetime, std::chrono::seconds(15));
    EXPECT_EQ(AzureStore::GetSasSchedule().refreshPeriod, std::chrono::seconds(5));
    // The debug points belong to one shared instance, so a condition left set would shorten the
    // schedule in later tests.
    DebugPointManager::Instance().ResetCondition("AzureStore.FastSasTokenRefresh");
    EXPECT_EQ(AzureStore::GetSasSchedule().refreshPeriod, std::chrono::seconds(600));
}

TEST_F(AzureStoreTest, PublishesAnAccountSasOnSchedule)
{
    node.CreateContainer(container);
    node.PutBlob(container, "blob", "shared by token");
    const auto stored = std::make_shared<std::vector<Config::SettingList>>();
    // Has to exist before a publishing store starts, because the first token is published during
    // start-up.
    rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "ServerConfigManager", [&] {
        return std::make_unique<AzureStoreTestLocal::RecordingServerConfigManager>(stored);
    });
    rig.system.RunUntilIdle();

    // Off, and on below version 7: nothing published, nothing scheduled.
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V7);
    StartStore(false, AzureAccountParams(azurite.EndpointSuffix()), false, {}, "Off");
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V6);
    StartStore(false, AzureAccountParams(azurite.EndpointSuffix()), true, {}, "Version6");
    // Checked after both stores, so neither the switched-off store nor the one on version 6 may
    // have published or left a timer.
    EXPECT_TRUE(stored->empty());
    EXPECT_EQ(rig.system.PendingDelayedCount(), 0u);

    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V7);
    StartStore(false, AzureAccountParams(azurite.EndpointSuffix()), true, {}, "Publishing");
    // The first token comes at once and not only after the first period, so the setting is usable
    // right after the start.
    ASSERT_EQ(stored->size(), 1u);
    const Config::Setting& setting = stored->at(0).at(0);
    EXPECT_EQ(setting.GetFullName(), "FilespaceConfig.accessTokenConfig");
    // The setting holds two strings, the account name and the token, in that order.
    const Config::MultiString value = Config::MultiStringFromTuple(setting.GetValue());
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value[0], AzuritePeer::accountName);
    EXPECT_NE(value[1].find("sv=2018-03-28&ss=b&srt=o&sp=rc&se="), std::string::npos);
    // The published token is put to use: the service must accept it for a blob that it covers.
    EXPECT_EQ(node.GetBlobWithSas(container, "blob", value[1]), "shared by token");

    EXPECT_EQ(rig.system.PendingDelayedCount(), 1u);
    // One millisecond before the 600 seconds are up nothing may happen, and the single millisecond
    // added below must trigger the renewal.
    rig.system.AdvanceTime(600 * 1000 - 1);
    rig.system.RunUntilIdle();
    EXPECT_EQ(stored->size(), 1u);
    rig.system.AdvanceTime(1);
    rig.system.RunUntilIdle();
    EXPECT_EQ(stored->size(), 2u);
    // Each renewal schedules exactly one successor. Two pending timers would multiply with every
    // period.
    EXPECT_EQ(rig.system.PendingDelayedCount(), 1u);

    // Fast refresh: a token of 15 seconds, renewed 5 seconds later.
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("AzureStore.FastSasTokenRefresh");
    // The timer now pending was set under the normal schedule, so it still needs its 600 seconds.
    // The renewal it triggers is the first to use the short lifetime and the short period.
    rig.system.AdvanceTime(600 * 1000);
    rig.system.RunUntilIdle();
    ASSERT_EQ(stored->size(), 3u);
    // Five seconds are enough this time, which shows that the renewal period was read again when
    // the last token was made.
    rig.system.AdvanceTime(5000);
    rig.system.RunUntilIdle();
    ASSERT_EQ(stored->size(), 4u);
    DebugPointManager::Instance().ResetCondition("AzureStore.FastSasTokenRefresh");
    const std::string token = Config::MultiStringFromTuple(stored->back().at(0).GetValue()).at(1);
    const auto se = token.find("se=");
    std::tm expiry{};
    // The expiry is still percent-encoded: 24 characters, as in 2100-01-01T00%3A00%3A00Z. In the
    // format, %% stands for a literal percent sign, so %%3A matches the encoded colon.
    ASSERT_NE(::strptime(token.substr(se + 3, 24).c_str(), "%Y-%m-%dT%H%%3A%M%%3A%SZ", &expiry),
              nullptr)
        << token;
    // timegm reads the fields as UTC, which the Z demands; mktime would apply the local time zone.
    // The expiry follows the real clock, not the rig's, so it is compared with system_clock.
    const auto lifetime = std::chrono::system_clock::from_time_t(::timegm(&expiry)) -
                          std::chrono::system_clock::now();
    // The expiry has whole seconds only and some time has passed since signing, so slightly less
    // than 15 is expected. Ten leaves room for a slow machine.
    EXPECT_GT(lifetime, std::chrono::seconds(10));
    EXPECT_LE(lifetime, std::chrono::seconds(15));
}

TEST_F(AzureStoreTest, AzuriteRestartedOnItsPort)
{
    const ActorRef store = StartAccountStore();
    rig.Call(store, &ObjectStore::CreateBucket, container, std::string());
    Write(store, "before", "kept across the restart");
    // This azurite is shared with the other tests, so the restart below is needed for them as
    // well.
    azurite.Stop();
    try
    {
        Read(store, "before");
        FAIL() << "read from a stopped peer";
    }
    catch (const ObjectStoreException& e)
    {
        // A peer that cannot be reached must count as a passing condition, so that a scheduler
        // would try again.
        EXPECT_TRUE(e.IsRetriable());
    }
    azurite.Restart();
    // The same store goes on without being reconfigured, because azurite comes back on the same
    // port. The blob is still there, so its data survived the restart too.
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, container, std::string()));
    EXPECT_EQ(Read(store, "before"), "kept across the restart");
}
