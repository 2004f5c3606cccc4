#include "ObjectStore/ReadOnlyStore/ReadOnlyObjectStore.h"

#include "Common/Buffers/MutableBuffer.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace ReadOnlyObjectStoreTestLocal {

const std::string Bucket = "bucket";

// Runs the actors until the call has answered (the S3 store's answers come from the network).
template <typename R>
R Pump(TestActorSystem& system, std::future<R>& future)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (system.RunUntilIdle(),
           future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("no answer in time");
        }
    }
    return future.get();
}

// The refusal of each write: its text, its type and its retriable flag.
void ExpectFiveRefusals(TestActorSystem& system, const ActorRef& store)
{
    const std::string data = "bytes";
    const std::function<std::future<void>()> writes[] = {
        [&] { return ActorsTest::SendCall(0, store, &ObjectStore::CreateBucket, Bucket, ""); },
        [&] { return ActorsTest::SendCall(0, store, &ObjectStore::EmptyBucket, "missing"); },
        [&] { return ActorsTest::SendCall(0, store, &ObjectStore::DeleteBucket, Bucket, ""); },
        [&] {
            // An empty key is refused as a write, not as a bad argument.
            return ActorsTest::SendCall(0, store, &ObjectStore::PutObject, Bucket, "",
                                        MemRange(data.data(), data.size()),
                                        ObjectStoreRetryStrategy::None);
        },
        [&] { return ActorsTest::SendCall(0, store, &ObjectStore::DeleteObject, Bucket, "k"); },
    };
    const char* names[] = {"CreateBucket", "EmptyBucket", "DeleteBucket", "PutObject",
                           "DeleteObject"};
    for (std::size_t i = 0; i < std::size(writes); ++i)
    {
        SCOPED_TRACE(names[i]);
        std::future<void> write = writes[i]();
        try
        {
            Pump(system, write);
            ADD_FAILURE() << "the write was served";
        }
        catch (const ObjectStoreAccessException& error)
        {
            EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                      std::string(names[i]) +
                          " is forbidden when accessing the object store in read-only mode.");
            EXPECT_TRUE(error.IsRetriable());
        }
    }
}

} // namespace ReadOnlyObjectStoreTestLocal

// The in-memory form keeps its bucket, refuses the writes and reads as the full store does.
TEST(ReadOnlyObjectStoreTest, TheInMemoryFormRefusesWritesAndReadsAsTheFullStore)
{
    using namespace ReadOnlyObjectStoreTestLocal;
    TestActorSystem system;
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "ReadOnly", [] {
        return std::make_unique<ReadOnlyObjectStore<MemObjectStore>>(Bucket);
    });
    ExpectFiveRefusals(system, store);
    EXPECT_TRUE(ActorsTest::Call(system, store, &ObjectStore::BucketExists, Bucket, "prefix"));
    EXPECT_EQ(ActorsTest::Call(system, store, &ObjectStore::GetType), ObjectStore::Type::InMemory);
    EXPECT_TRUE(
        ActorsTest::Call(system, store, &ObjectStore::ListObjects, Bucket, "", nullptr).empty());
    MutableBuffer buffer(4);
    BasicMutableBuffer* target = &buffer;
    EXPECT_THROW(ActorsTest::Call(system, store, &ObjectStore::GetObject, Bucket, "missing", target,
                                  std::uint64_t{0}, GetObjectOptions{}),
                 ObjectNotFoundException);
}

// The S3 form never sends a write, while its reads reach the service.
TEST(ReadOnlyObjectStoreTest, TheS3FormSendsNoWriteButReads)
{
    using namespace ReadOnlyObjectStoreTestLocal;
    FaultServer server([](const FaultRequest& request) {
        if (request.method == "GET")
        {
            return FaultReply::Status(206, "bytes", "Content-Range: bytes 0-4/5\r\n");
        }
        return FaultReply::Status(200);
    });
    ObjectStoreProviderConfig config;
    config.region = "us-east-1";
    config.endpoint = "127.0.0.1:" + std::to_string(server.Port());
    config.useHttps = false;
    config.accessKeyId = "AKIDREADONLY";
    config.secretKey = "read-only-secret";
    TestActorSystem system;
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "ReadOnlyS3", [&] {
        return std::make_unique<ReadOnlyObjectStore<S3Store>>(config, ObjectStoreConcurrency{1, 1},
                                                              StorageClass::Standard, std::nullopt);
    });
    system.RunUntilIdle();
    ExpectFiveRefusals(system, store);
    EXPECT_TRUE(server.Requests().empty());

    MutableBuffer buffer(5);
    BasicMutableBuffer* target = &buffer;
    auto read = ActorsTest::SendCall(0, store, &ObjectStore::GetObject, Bucket, "blocks/1", target,
                                     std::uint64_t{0}, GetObjectOptions{});
    const MemRange range = Pump(system, read);
    EXPECT_EQ(std::string(range.GetData(), range.GetSize()), "bytes");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
}

// The Azure form never sends a write either, while its reads reach the service (the emulator's
// endpoint here is a recording server).
TEST(ReadOnlyObjectStoreTest, TheAzureFormSendsNoWriteButReads)
{
    using namespace ReadOnlyObjectStoreTestLocal;
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200); });
    AzureStoreOptions options;
    options.emulator.endpoint = server.Url();
    TestActorSystem system;
    const ActorRef store =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ReadOnlyAzure", [&] {
            return std::make_unique<ReadOnlyObjectStore<AzureStore>>(
                true, ObjectStoreProviderConfig(), false, options);
        });
    system.RunUntilIdle();
    ExpectFiveRefusals(system, store);
    EXPECT_TRUE(server.Requests().empty());

    auto exists = ActorsTest::SendCall(0, store, &ObjectStore::BucketExists, Bucket, "");
    EXPECT_TRUE(Pump(system, exists));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].method, "PUT");
}
