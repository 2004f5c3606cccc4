/*
 * Exercises the request layer beneath the Azure store: asynchronous blob and container calls, the
 * exception they fail with, log levels and parsing of modification times. A request is started
 * inside rig.Run with rig.Self() as the waiting side, and AwaitingRig::Await turns its future into
 * a value or a thrown exception. The fixture tests run against a shared azurite and check results
 * through node, a separate client, while the layer tests script bad, slow or missing answers with
 * FaultServer. Pool size and log level are static state of AzureLowLevelHelper, so InitApi gets 65
 * wherever it is meant to succeed.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/LogCapture.h"
#include "ObjectStore/AzureStore/AzureLowLevelHelper.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace AzureRequestTestLocal {

AzureBlobClient AzureClientFor(const std::string& suffix,
                          const std::string& key = AzuritePeer::accountKey)
{
    AzureRequestOptions options;
    options.maxConnections = 16;
    return AzureBlobClient(
        AzureStorageAccount::ForAccount(AzuritePeer::accountName, key, suffix, false), options);
}

std::string AzurePattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        // The i / 251 term keeps the pattern from repeating every 256 bytes. Index 0 gives 0 and
        // index 256 gives 256 * 131 + 1, which is 1 in the low byte, so a read that is off by 256
        // does not match by accident.
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// The range is built from the string's own buffer, and the const_cast is there only because
// MemRange takes a plain char pointer. Keep the string alive and unchanged until the request that
// was given the range has been awaited.
MemRange AzureRangeOf(const std::string& bytes)
{
    return MemRange(const_cast<char*>(bytes.data()), bytes.size());
}

// Each request takes ownership of its token through the unique_ptr, so a token cannot be passed to
// two calls. Call this once per request; the tokens made from one source are cancelled together.
std::unique_ptr<AzureCancellationToken> AzureTokenOf(const AzureCancellationSource& source)
{
    auto token = std::make_unique<AzureCancellationToken>();
    token->token = source.GetToken();
    return token;
}

// Gives each test its own container, already created on the shared azurite, and a client signed
// with the right key. Tests that need the container to be absent derive another name from it.
class AzureRequestTest : public ::testing::Test
{
protected:
    AzureRequestTest()
        : azurite(AzuritePeer::Shared())
        , node(azurite)
        , container(AzuritePeer::FreshContainerName(
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , client(AzureClientFor(azurite.EndpointSuffix()))
    {
        // InitApi accepts a repeated call with the same count but throws for a different one, so
        // this number has to match the other successful calls in the process.
        AzureLowLevelHelper::InitApi(65);
        node.CreateContainer(container);
    }

    // Uploads through the layer under test and returns only once the upload has completed, so data
    // need not outlive the call. A failed upload surfaces here as an exception.
    void Put(const std::string& blob, const std::string& data)
    {
        rig.Run([&] {
            AwaitingRig::Await(AzureLowLevelHelper::PutBlobAsync(
                client, container, blob, AzureRangeOf(data), rig.Self(), nullptr));
        });
    }

    // Declaration order matters: node and client are both initialised from azurite, and members
    // are initialised in the order they are declared.
    AzuritePeer& azurite;
    AzureBlobNode node;
    std::string container;
    AzureBlobClient client;
    AwaitingRig rig;
};

} // namespace AzureRequestTestLocal

using AzureRequestTestLocal::AzureRequestTest;
using AzureRequestTestLocal::AzureClientFor;
using AzureRequestTestLocal::AzureRangeOf;
using AzureRequestTestLocal::AzureTokenOf;

TEST(AzureRequestLayerTest, InitApiSizesThePoolOnce)
{
    AzureLowLevelHelper::InitApi(65);
    AzureLowLevelHelper::InitApi(65);
    // The second call with 65 was accepted and changed nothing: the count is still 65, not 130.
    EXPECT_EQ(AzureLowLevelHelper::GetThreadCount(), 65u);
    try
    {
        // Even a smaller pool is refused. The request is rejected because the count differs, not
        // because it exceeds a limit.
        AzureLowLevelHelper::InitApi(64);
        FAIL();
    }
    catch (const InternalErrorException& e)
    {
        // The plain message is read through ExceptionWrapperBase. A reference dynamic_cast throws
        // std::bad_cast when the exception is not wrapped, so the cast checks that as well.
        EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(e).GetWhat(),
                     "The Azure SDK thread pool is not resizable!");
    }
}

TEST(AzureRequestLayerTest, ExceptionTable)
{
    // One failure as the layer records it, with the details text and the inner condition that the
    // exception must derive from it.
    struct Case
    {
        const char* name;
        AzureRequestFailure failure;
        std::string details;
        std::optional<std::error_condition> condition;
    };
    // The fields are status, error code, message, HTTP text and transport failure. The details
    // join the message, the HTTP text and the status with "; ", so this one becomes "Being
    // deleted.; HTTP 409; http error code: 409". The error code is not part of the details; it is
    // what() that returns it.
    AzureRequestFailure extended{409, "ContainerBeingDeleted", "Being deleted.", "HTTP 409", {}};
    AzureRequestFailure noMessage{500, "InternalError", "", "HTTP 500", {}};
    AzureRequestFailure notFound{404, "", "", "HTTP 404", {}};
    // A transport failure carries an errno and a flag for whether a response was present. Both end
    // up in the details, after the status of 0, which means that no HTTP answer was received.
    AzureRequestFailure reset{0, "", "", "Other: Recv failure",
                              AzureRequestFailure::Transport{ECONNRESET, false}};
    const std::vector<Case> cases = {
        {"extended error", extended, "Being deleted.; HTTP 409; http error code: 409", {}},
        {"no message", noMessage, "HTTP 500; http error code: 500", {}},
        {"404 without extended error", notFound, "HTTP 404; http error code: 404", {}},
        {"reset connection", reset,
         "Other: Recv failure; http error code: 0; inner code: " + std::to_string(ECONNRESET) +
             "; error category: generic; additional details: " +
             std::generic_category().message(ECONNRESET) + "; response present: 0",
         std::make_error_condition(std::errc::connection_reset)},
    };
    for (const auto& c : cases)
    {
        const AzureException e(c.failure);
        EXPECT_EQ(e.ErrorCode, c.failure.errorCode) << c.name;
        EXPECT_STREQ(e.what(), c.failure.errorCode.c_str()) << c.name;
        EXPECT_EQ(e.Details, c.details) << c.name;
        EXPECT_EQ(e.HttpStatusCode, c.failure.statusCode) << c.name;
        // A case without a transport failure must leave the condition unset. The reset case must
        // compare equal to the portable errc::connection_reset, not merely carry the same number.
        EXPECT_EQ(e.InnerErrorCondition, c.condition) << c.name;
        // At this layer every failure in the table counts as retriable, the 404 included. The
        // store above makes its own distinction when it maps a missing blob to
        // ObjectNotFoundException.
        EXPECT_TRUE(e.IsRetriable()) << c.name;
        // Exceptions get copied on their way through futures, so a copy has to keep the derived
        // fields and not just the base class part.
        const AzureException copy = e;
        EXPECT_EQ(copy.Details, e.Details);
    }
}

TEST(AzureRequestLayerTest, LevelTableAndLinesOfTheLayer)
{
    // Nine log levels collapse into five library levels, so several share a number: Fatal,
    // Critical and Error give 1, while Notice and Info both give 3.
    const std::vector<std::pair<LogLevel, int>> table = {
        {LogLevel::Disabled, 0}, {LogLevel::Fatal, 1},   {LogLevel::Critical, 1},
        {LogLevel::Error, 1},    {LogLevel::Warning, 2}, {LogLevel::Notice, 3},
        {LogLevel::Info, 3},     {LogLevel::Debug, 4},   {LogLevel::Trace, 4}};
    for (const auto& [level, library] : table)
    {
        AzureLowLevelHelper::SetLogLevel(level);
        EXPECT_EQ(AzureLowLevelHelper::GetLibraryLogLevel(), library) << static_cast<int>(level);
    }

    // A request keeps the level in force when it started.
    AzureLowLevelHelper::InitApi(65);
    // The reply is held back for 300 ms so that the request is still under way when the level is
    // switched off below. An immediate answer could complete first, and the test would then prove
    // nothing about a change in mid-request.
    FaultServer server([](const FaultRequest&) {
        FaultReply reply = FaultReply::Status(404, "", "x-ms-error-code: ContainerNotFound\r\n");
        reply.stallMs = 300;
        return reply;
    });
    const AzureBlobClient faultClient = AzureClientFor("localhost:" + std::to_string(server.Port()));
    LogCapture capture("AzureStorage");
    AwaitingRig rig;
    // Debug must be set before the request is made, because the request takes its level at that
    // moment.
    AzureLowLevelHelper::SetLogLevel(LogLevel::Debug);
    rig.Run([&] {
        auto future =
            AzureLowLevelHelper::ContainerExistsAsync(faultClient, "zt-level", rig.Self(), nullptr);
        // Switched off between starting the request and awaiting it. The completion line is
        // written after this point and must still appear.
        AzureLowLevelHelper::SetLogLevel(LogLevel::Disabled);
        // A 404 answer is not an error for an existence check: the future holds false and nothing
        // is thrown.
        EXPECT_FALSE(AwaitingRig::Await(future));
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "started"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "completed with status 404"));
    // The second request starts with logging disabled, so the number of captured records must not
    // move at all, neither for its start nor for its completion.
    const auto before = capture.GetRecords().size();
    rig.Run([&] {
        AwaitingRig::Await(AzureLowLevelHelper::ContainerExistsAsync(faultClient, "zt-level",
                                                                     rig.Self(), nullptr));
    });
    EXPECT_EQ(capture.GetRecords().size(), before);
}

TEST_F(AzureRequestTest, ContainerOperations)
{
    // The fixture has already created container, so the test needs a second name that does not
    // exist yet.
    const std::string fresh = container + "-new";
    rig.Run([&] {
        EXPECT_TRUE(AwaitingRig::Await(
            AzureLowLevelHelper::ContainerExistsAsync(client, container, rig.Self(), nullptr)));
        EXPECT_FALSE(AwaitingRig::Await(
            AzureLowLevelHelper::ContainerExistsAsync(client, fresh, rig.Self(), nullptr)));
        EXPECT_TRUE(AwaitingRig::Await(
            AzureLowLevelHelper::CreateContainerAsync(client, fresh, rig.Self())));
        // Creating a container that exists returns false instead of throwing, which lets callers
        // tell "created now" from "was there already".
        EXPECT_FALSE(AwaitingRig::Await(
            AzureLowLevelHelper::CreateContainerAsync(client, fresh, rig.Self())));
    });
    EXPECT_EQ(node.ContainerPublicAccess(fresh), "");
    rig.Run([&] {
        // Deletion is stricter than creation: the first delete succeeds, and a second one throws a
        // 404 with the service's own error code.
        AwaitingRig::Await(AzureLowLevelHelper::DeleteContainerAsync(client, fresh, rig.Self()));
        EXPECT_FALSE(AwaitingRig::Await(
            AzureLowLevelHelper::ContainerExistsAsync(client, fresh, rig.Self(), nullptr)));
        try
        {
            AwaitingRig::Await(
                AzureLowLevelHelper::DeleteContainerAsync(client, fresh, rig.Self()));
            ADD_FAILURE() << "deleted a missing container";
        }
        catch (const AzureException& e)
        {
            EXPECT_EQ(e.HttpStatusCode, 404u);
            EXPECT_EQ(e.ErrorCode, "ContainerNotFound");
        }
    });
}

TEST_F(AzureRequestTest, BlobsWrittenReadAndReplaced)
{

    // At 1000 bytes the blob is larger than the 300-byte buffer used below, so reads can start in
    // the middle, run over the end or begin exactly at the end.
    const std::string data = AzureRequestTestLocal::AzurePattern(1000);
    Put("dir/sub/blob", data);
    EXPECT_EQ(node.GetBlob(container, "dir/sub/blob"), data);
    // Written by the other client, so that reading is checked independently of this layer's own
    // upload.
    node.PutBlob(container, "theirs", "written by the reference client");

    rig.Run([&] {
        std::vector<char> memory(300);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        // The fill marks bytes that no read has touched. Without it, data left from an earlier
        // read could pass for a correct result.
        std::fill(buffer.GetData(), buffer.GetData() + 300, 'x');
        // At an offset: the bytes land from the buffer's start.
        MemRange read = AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
            client, container, "dir/sub/blob", &buffer, 100, rig.Self(), nullptr));
        // The returned range points into the caller's buffer, so it is valid only while the buffer
        // lives and until the next read overwrites it.
        EXPECT_EQ(read.GetData(), buffer.GetData());
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data.substr(100, 300));
        // Past the end: the bytes there are, the rest of the buffer untouched.
        std::fill(buffer.GetData(), buffer.GetData() + 300, 'x');
        read = AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
            client, container, "dir/sub/blob", &buffer, 900, rig.Self(), nullptr));
        // Offset 900 of 1000 leaves 100 bytes. The range shrinks to those 100, and the other 200
        // bytes of the buffer still hold the fill.
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data.substr(900));
        EXPECT_EQ(std::string(buffer.GetData() + 100, 200), std::string(200, 'x'));
        // At the end: nothing.
        read = AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
            client, container, "dir/sub/blob", &buffer, 1000, rig.Self(), nullptr));
        // An offset equal to the blob's size gives an empty range and no exception, so a reader
        // can detect the end by size alone.
        EXPECT_EQ(read.GetSize(), 0u);

        read = AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
            client, container, "theirs", &buffer, 0, rig.Self(), nullptr));
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), "written by the reference client");

        const ObjectInfo info = AwaitingRig::Await(AzureLowLevelHelper::BlobPropertiesAsync(
            client, container, "dir/sub/blob", rig.Self(), nullptr));
        EXPECT_EQ(info.key, "dir/sub/blob");
        EXPECT_EQ(info.size, 1000u);
        // The absolute value is compared because the clocks of the service and of the test may
        // differ in either direction.
        const auto age = std::chrono::system_clock::now() - info.lastModified;
        EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
        // The remainder after dividing by one second must be zero: the time is carried in whole
        // seconds.
        EXPECT_EQ(info.lastModified.time_since_epoch() % std::chrono::seconds(1),
                  std::chrono::microseconds(0));
    });

    // An upload replaces the blob.
    Put("dir/sub/blob", "short");
    EXPECT_EQ(node.GetBlob(container, "dir/sub/blob"), "short");
    rig.Run([&] {
        AwaitingRig::Await(AzureLowLevelHelper::DeleteBlobAsync(client, container, "dir/sub/blob",
                                                                rig.Self(), nullptr));
        try
        {
            // Deleting a blob that is gone throws a 404; it is not quietly treated as done.
            AwaitingRig::Await(AzureLowLevelHelper::DeleteBlobAsync(
                client, container, "dir/sub/blob", rig.Self(), nullptr));
            ADD_FAILURE() << "deleted a missing blob";
        }
        catch (const AzureException& e)
        {
            EXPECT_EQ(e.HttpStatusCode, 404u);
        }
    });
    // Only the blob that the test never deleted may remain, which also shows that the replacing
    // upload left no second entry behind.
    EXPECT_EQ(node.ListBlobs(container), std::vector<std::string>{"theirs"});
}

TEST_F(AzureRequestTest, ListingsComeInPagesOfAtMostAThousand)
{
    // A request's deadline (30 s) runs from when it is made, queueing for a connection
    // included: the puts go in waves of a hundred, as a scheduler's concurrency bounds them, or
    // the last of 2,500 at once waited out their deadline behind the others on a slow machine.
    rig.Run([&] {
        constexpr int Blobs = 2500;
        constexpr int Wave = 100;
        // The inner loop runs a full wave without checking Blobs, so Blobs must stay a multiple of
        // Wave. With 2,500 and 100 there are 25 complete waves.
        for (int first = 0; first < Blobs; first += Wave)
        {
            std::vector<FutureRef<void>> puts;
            for (int i = first; i < first + Wave; ++i)
            {
                // An empty range makes blobs without content, since only their names matter here.
                // The i % 7 part spreads them over seven name prefixes, which the listing must
                // return as one flat sequence.
                puts.push_back(AzureLowLevelHelper::PutBlobAsync(
                    client, container, "p/" + std::to_string(i % 7) + "/" + std::to_string(i),
                    MemRange(), rig.Self(), nullptr));
            }
            // All requests of the wave are already running, so awaiting them in order costs only
            // as long as the slowest one.
            for (const auto& put : puts)
            {
                AwaitingRig::Await(put);
            }
        }
    });
    // Lies outside the prefix "p/". If the prefix were ignored, the set below would hold 2,501
    // names.
    Put("other", "x");
    rig.Run([&] {
        // The context carries the marker from one page to the next, so the same object must be
        // passed to each call of the loop.
        ListObjectsContext context;
        std::set<std::string> names;
        int pages = 0;
        do
        {
            const auto page = AwaitingRig::Await(AzureLowLevelHelper::ListBlobsAsync(
                client, container, "p/", &context, rig.Self(), nullptr));
            ++pages;
            EXPECT_LE(page.size(), 1000u);
            // The two fields must agree: a marker is present exactly when there are more pages.
            // Otherwise the loop would stop early or ask for the first page again.
            EXPECT_EQ(context.truncated, !context.marker.empty());
            for (const auto& info : page)
            {
                names.insert(info.key);
            }
        } while (context.truncated);
        // 2,500 blobs come as 1,000, 1,000 and 500. The set removes duplicates, so a size of 2,500
        // also shows that no blob was skipped or replaced by a repeated one.
        EXPECT_EQ(pages, 3);
        EXPECT_EQ(names.size(), 2500u);
        // 2498 is 7 * 356 + 6, hence the prefix p/6.
        EXPECT_TRUE(names.count("p/6/2498"));

        // Without a context: the first page only.
        EXPECT_EQ(AwaitingRig::Await(AzureLowLevelHelper::ListBlobsAsync(
                                         client, container, "", nullptr, rig.Self(), nullptr))
                      .size(),
                  1000u);
        // A failed page leaves the context as it was.
        ListObjectsContext kept{true, "p/1/1"};
        EXPECT_THROW(AwaitingRig::Await(AzureLowLevelHelper::ListBlobsAsync(
                         client, container + "-missing", "", &kept, rig.Self(), nullptr)),
                     AzureException);
        // With the marker preserved, a caller can repeat the same page after a failure without
        // starting over.
        EXPECT_TRUE(kept.truncated);
        EXPECT_EQ(kept.marker, "p/1/1");
    });
}

TEST_F(AzureRequestTest, CancelledRequestsOfEveryResultType)
{
    Put("blob", "data");
    AzureCancellationSource source;
    // Cancelled before any request exists, so each call below has to notice it at the start and
    // not in the middle of a transfer.
    source.Cancel();
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string data = "new";
    // One call per result type, because each type delivers its cancellation through a future of
    // its own. The lambdas capture by reference and make a new token on each run.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"exists",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::ContainerExistsAsync(
                 client, container, rig.Self(), AzureTokenOf(source)));
         }},
        {"get",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
                 client, container, "blob", &buffer, 0, rig.Self(), AzureTokenOf(source)));
         }},
        {"put",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::PutBlobAsync(
                 client, container, "blob", AzureRangeOf(data), rig.Self(), AzureTokenOf(source)));
         }},
        {"properties",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::BlobPropertiesAsync(
                 client, container, "blob", rig.Self(), AzureTokenOf(source)));
         }},
        {"delete",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::DeleteBlobAsync(client, container, "blob",
                                                                     rig.Self(), AzureTokenOf(source)));
         }},
        {"list",
         [&] {
             AwaitingRig::Await(AzureLowLevelHelper::ListBlobsAsync(client, container, "", nullptr,
                                                                    rig.Self(), AzureTokenOf(source)));
         }},
    };
    for (const auto& [name, call] : calls)
    {
        try
        {
            // The exception thrown by Await inside the rig comes out of Run, which is why the
            // catch can sit outside it.
            rig.Run(call);
            ADD_FAILURE() << name << " was not cancelled";
        }
        catch (const ObjectStoreOperationCancelledException& e)
        {
            EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(e).GetWhat(),
                         "Operation was cancelled!")
                << name;
        }
    }
    // Nothing went out: the blob is as it was.
    EXPECT_EQ(node.GetBlob(container, "blob"), "data");

    // A token without a source never cancels.
    rig.Run([&] {
        // The token object exists but its inner token was never taken from a source. This is a
        // different case from the nullptr that other tests pass.
        auto empty = std::make_unique<AzureCancellationToken>();
        EXPECT_TRUE(AwaitingRig::Await(AzureLowLevelHelper::ContainerExistsAsync(
            client, container, rig.Self(), std::move(empty))));
    });
}

TEST(AzureRequestLayerTest, CancellingStopsATransferUnderWay)
{
    AzureLowLevelHelper::InitApi(65);
    FaultServer server([](const FaultRequest&) {
        FaultReply reply =
            FaultReply::Status(200, std::string(100, 'a'), "Content-Range: bytes 0-99/100\r\n");
        // The stall is longer than the five-second limit checked at the end, so a request that
        // merely waits for its answer fails the test.
        reply.stallMs = 10000;
        return reply;
    });
    const AzureBlobClient faultClient = AzureClientFor("localhost:" + std::to_string(server.Port()));
    AzureCancellationSource source;
    // Cancels from a second thread because the test thread is blocked in rig.Run. The 200 ms give
    // the request time to get under way, and source must outlive the thread.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.Cancel();
    });
    AwaitingRig rig;
    std::vector<char> memory(100);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rig.Run([&] {
        AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(faultClient, "zt-cancel", "b", &buffer,
                                                             0, rig.Self(), AzureTokenOf(source)));
    }),
                 ObjectStoreOperationCancelledException);
    // The join is reached whatever the request does, since EXPECT_THROW also catches exceptions of
    // other types. Destroying a thread that has not been joined would end the process.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AzureRequestLayerTest, BadReadAnswersFailRetriably)
{
    AzureLowLevelHelper::InitApi(65);
    struct Case
    {
        const char* name;
        FaultReply reply;
    };
    FaultReply cut =
        FaultReply::Status(206, std::string(10, 'a'), "Content-Range: bytes 0-9/100\r\n");
    // Four bytes short of the whole reply: the ten-byte body breaks off after six, although the
    // header announces bytes 0-9.
    cut.cutAfter = cut.raw.size() - 4;
    // The buffer holds ten bytes, so the request is for bytes 0-9, or 5-14 in the last case. An
    // answer that starts elsewhere, is longer than the buffer, lacks its range or ends early must
    // not be passed on as data. A plain 200 starts at byte 0 and so cannot answer a read from
    // offset 5.
    const std::vector<Case> cases = {
        {"other range",
         FaultReply::Status(206, std::string(10, 'a'), "Content-Range: bytes 5-14/100\r\n")},
        {"longer than asked",
         FaultReply::Status(206, std::string(20, 'a'), "Content-Range: bytes 0-19/100\r\n")},
        {"no range", FaultReply::Status(206, std::string(10, 'a'))},
        {"cut short", cut},
        {"whole blob at an offset", FaultReply::Status(200, std::string(10, 'a'))},
    };
    for (const auto& c : cases)
    {
        FaultServer server([&](const FaultRequest&) { return c.reply; });
        const AzureBlobClient faultClient = AzureClientFor("localhost:" + std::to_string(server.Port()));
        AwaitingRig rig;
        std::vector<char> memory(10);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        // The name is a const char pointer, so it is turned into a string to compare the text and
        // not the address.
        const std::uint64_t offset = std::string(c.name) == "whole blob at an offset" ? 5 : 0;
        try
        {
            rig.Run([&] {
                AwaitingRig::Await(AzureLowLevelHelper::GetBlobAsync(
                    faultClient, "zt-bad", "b", &buffer, offset, rig.Self(), nullptr));
            });
            ADD_FAILURE() << c.name << " was accepted";
        }
        catch (const AzureException& e)
        {
            // Retriable, because the fault lies in this one answer and another attempt may get a
            // correct one.
            EXPECT_TRUE(e.IsRetriable()) << c.name;
        }
    }
}

TEST(AzureRequestLayerTest, ModificationTimesInWholeSeconds)
{
    // Both date forms are accepted, the HTTP one and ISO 8601, and fractions are dropped by
    // rounding down. 17:50:30.999 becomes second 30, and half a second after the start of 1960 is
    // -315619199.5, which goes down to -315619200 where cutting toward zero would give -315619199.
    const std::vector<std::pair<std::string, std::int64_t>> table = {
        {"Sun, 11 Oct 2009 21:49:13 GMT", 1255297753},
        {"2009-10-12T17:50:30.999Z", 1255369830},
        // Past the end of a signed 32-bit count of seconds.
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800},
        // The ends of what the system clock holds (about 1678 to 2261); a fraction before 1970
        // still goes to the second before.
        {"Tue, 21 Sep 1677 00:12:44 GMT", -9223372036},
        {"1678-01-01T00:00:00.000Z", -9214560000},
        {"1960-01-01T00:00:00.500Z", -315619200},
        {"Tue, 31 Dec 2261 23:59:59 GMT", 9214646399},
        {"2262-04-11T23:47:16.854Z", 9223372036},
    };
    for (const auto& [text, seconds] : table)
    {
        const ObjectInfo info = AzureLowLevelHelper::MakeObjectInfo("k", {text, 7});
        // The clock counts nanoseconds in 64 bits, which reach about 9223372036.854 seconds either
        // way from 1970. That is why 23:47:16.854 in 2262 still fits.
        EXPECT_EQ(info.lastModified.time_since_epoch(), std::chrono::seconds(seconds)) << text;
        EXPECT_EQ(info.size, 7u);
        EXPECT_EQ(info.key, "k");
    }
    // Outside the clock a time is as unusable as one that does not parse.
    for (const char* text : {"yesterday", "Mon, 01 Jan 0001 00:00:00 GMT", "1677-06-01T00:00:00Z",
                             "Tue, 21 Sep 1677 00:12:43 GMT", "2262-04-11T23:47:16.855Z",
                             "Tue, 01 Jul 2262 00:00:00 GMT", "9999-12-31T23:59:59Z"})
    {
        // One step beyond either end is already refused: second 43 instead of 44 in 1677, and .855
        // instead of .854 in 2262. Without the range check the conversion to nanoseconds would
        // overflow and yield a wrong date.
        EXPECT_THROW(AzureLowLevelHelper::MakeObjectInfo("k", {text, 0}), AzureException) << text;
    }
}

TEST_F(AzureRequestTest, WrongKeyIsRefusedAndTheAccountSasReads)
{
    Put("blob", "readable with a token");
    // This key is well-formed, so the client can be built and the refusal comes from the service,
    // not from local checks.
    const AzureBlobClient wrong =
        AzureClientFor(azurite.EndpointSuffix(), "d3JvbmcgYWNjb3VudCBrZXkgd3JvbmcgYWNjb3VudCBrZXk=");
    rig.Run([&] {
        try
        {
            AwaitingRig::Await(
                AzureLowLevelHelper::ContainerExistsAsync(wrong, container, rig.Self(), nullptr));
            ADD_FAILURE() << "a wrong key was accepted";
        }
        catch (const AzureException& e)
        {
            EXPECT_EQ(e.HttpStatusCode, 403u);
            // The details may end up in logs, so not even the beginning of the key may appear in
            // them.
            EXPECT_EQ(e.Details.find("d3Jvbmc"), std::string::npos);
        }
    });
    AzureAccountSasPolicy policy;
    policy.expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
    // The signature is made locally from the account key, without a request. The read that follows
    // through node shows that the service accepts it.
    const std::string sas = client.Account().Key().AccountSas(policy);
    EXPECT_EQ(node.GetBlobWithSas(container, "blob", sas), "readable with a token");
}
