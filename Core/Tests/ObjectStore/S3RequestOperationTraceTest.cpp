/*
 * Checks what S3Store operations leave behind for diagnosis: log lines, debug points and
 * conditions, and tracer events. Each test builds a Rig, which joins a FaultServer with fixed
 * answers per target to a store actor, and then reads or heads a few known keys. Log captures,
 * debug points and tracers live outside the Rig and are reached through static accessors or
 * capture objects, so each test switches them on around the calls it examines. The server's
 * request record shows whether an operation reached the network.
 */
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace S3RequestOperationTraceTestLocal {

struct Rig
{
    // The handler captures this while later members are not built yet. That holds because Answer
    // uses nothing but its argument.
    Rig()
        : server([this](const FaultRequest& request) { return Answer(request); })
    {
        ObjectStoreProviderConfig config;
        config.provider = "aws";
        config.region = "us-east-1";
        // The port exists once the server member is built, so the store is created in the body
        // rather than in the initialiser list.
        config.endpoint = "127.0.0.1:" + std::to_string(server.Port());
        config.useHttps = false;
        store =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3StoreTraced", [config] {
                return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                                 StorageClass::Standard, std::nullopt);
            });
        rig.system.RunUntilIdle();
    }

    // Compares the whole target, so a request with a query would fall through to the 404 at the
    // end.
    FaultReply Answer(const FaultRequest& request) const
    {
        if (request.target == "/b/present")
        {
            // The ten bytes match the length of the buffer, so a read from offset 0 fills it
            // exactly.
            return request.method == "HEAD" ? FaultReply::Status(200, "", "")
                                            : FaultReply::Status(200, "0123456789");
        }
        if (request.target == "/b/busy")
        {
            return FaultReply::Status(503);
        }
        if (request.target == "/b/" + std::string(probeObjectName))
        {
            // Finding the probe object means that the bucket exists, so a refused request is
            // reported as a missing object.
            return FaultReply::Status(200);
        }
        return FaultReply::Status(404, "<Error><Code>NoSuchKey</Code></Error>");
    }

    MemRange Read(const std::string& key)
    {
        return rig.Call(store, &ObjectStore::GetObject, std::string("b"), key, &buffer,
                        std::uint64_t(0), GetObjectOptions{});
    }

    AwaitingRig rig;
    FaultServer server;
    ActorRef store;
    std::vector<char> memory = std::vector<char>(10);
    // memory has to be declared first, because this takes its address and size. Resizing it later
    // would leave the buffer pointing at freed storage.
    BasicMutableBuffer buffer{memory.data(), memory.size()};
};

} // namespace S3RequestOperationTraceTestLocal

TEST(S3RequestOperationTraceTest, TraceLinesAtDebugAndNoLineBelow)
{
    S3RequestOperationTraceTestLocal::Rig rig;
    {
        // The block ends this capture before the Debug one starts.
        LogCapture quiet("", LogLevel::Info);
        rig.Read("present");
        EXPECT_THROW(rig.Read("missing"), ObjectNotFoundException);
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(quiet.GetRecords().empty()) << quiet.GetRecords().front().text;
    }
    LogCapture capture("", LogLevel::Debug);
    rig.Read("present");
    EXPECT_THROW(rig.Read("missing"), ObjectNotFoundException);
    std::vector<std::string> lines;
    for (const auto& record : capture.GetRecords())
    {
        // rfind with position 0 tests for a prefix; other Debug lines are passed over.
        if (record.text.rfind("GetObject[", 0) == 0)
        {
            lines.push_back(record.text);
        }
    }
    // Two lines for each of the two reads. It is an ASSERT because the checks below index up to 3.
    ASSERT_EQ(lines.size(), 4u);
    // The arguments are bucket, key, offset and buffer size. The group captures the number of the
    // operation.
    const std::regex entered(R"(GetObject\[(\d+)\]\(b, present, 0, 10\) entered)");
    std::smatch number;
    ASSERT_TRUE(std::regex_match(lines[0], number, entered)) << lines[0];
    // Reusing the captured number ties the exit to its entry: if the first line says GetObject[7],
    // the second must too.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("GetObject\\[" + number[1].str() + R"(\] exited \(\d+ ms\)\.)")))
        << lines[1];
    // Index 2 is the entry of the failed read and index 3 its exit, which must mention the
    // exception.
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(GetObject\[\d+\] exited \(\d+ ms\) with an exception\.)")))
        << lines[3];
}

TEST(S3RequestOperationTraceTest, DebugPointsAndConditions)
{
    DebugPointManager::Enable();
    S3RequestOperationTraceTestLocal::Rig rig;
    auto control = DebugPointManager::Instance().GetControl();

    // An armed point fails the operation before any request.
    rig.Read("present"); // registers the point
    // Taken after the registering read, so that its request is not counted against the armed one.
    const std::size_t before = rig.server.Requests().size();
    control->Arm("ObjectStore.GetObject", "RaiseObjectStoreInjectedException", 1, 1);
    EXPECT_THROW(rig.Read("present"), ObjectStoreInjectedException);
    // An unchanged count shows that the injected exception came before anything was sent.
    EXPECT_EQ(rig.server.Requests().size(), before);
    EXPECT_EQ(rig.Read("present").GetSize(), 10u); // armed once
    control->Disarm("ObjectStore.GetObject");

    // Whatever a HEAD's error, the condition makes it a refusal: the bucket's probe then says
    // the object is missing.
    const auto head = [&] {
        rig.rig.Call(rig.store, &ObjectStore::HeadObject, std::string("b"), std::string("busy"));
    };
    // Without the condition, the 503 for this key surfaces as a plain store error.
    EXPECT_THROW(head(), S3StoreException);
    control->SetCondition("HeadObject.NotFoundToForbidden", std::nullopt);
    EXPECT_THROW(head(), ObjectNotFoundException);
    // The last request being the probe shows that the store went on to check the bucket instead of
    // reporting the 503.
    EXPECT_EQ(rig.server.Requests().back().target, "/b/" + std::string(probeObjectName));
    control->ResetCondition("HeadObject.NotFoundToForbidden");
    // The earlier outcome returns once the condition is reset.
    EXPECT_THROW(head(), S3StoreException);
}

TEST(S3RequestOperationTraceTest, EventsOfTheS3StoreTracer)
{
    S3RequestOperationTraceTestLocal::Rig rig;
    EventTracer* tracer = EventTracerManager::GetTracer("s3store");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("s3store");
    // Drops events recorded earlier, so the count below covers just the two calls that follow.
    tracer->Clear();
    rig.Read("present");
    EXPECT_THROW(
        rig.rig.Call(rig.store, &ObjectStore::HeadObject, std::string("b"), std::string("busy")),
        S3StoreException);
    EXPECT_EQ(tracer->GetEventCount(), 4u); // entry and exit of each, also on failure
    std::ostringstream dump;
    tracer->Dump(dump);
    EventTracerManager::Disable();
    const std::string text = dump.str();
    const auto getEntry = text.find("GetObject");
    // The search for the bare name stops at its first occurrence, the entry; the exit has to come
    // later. A missing exit would give npos, the largest value, and fail the comparison with
    // headEntry.
    const auto getExit = text.find("GetObject exited");
    const auto headEntry = text.find("HeadObject");
    const auto headExit = text.find("HeadObject exited");
    EXPECT_NE(getEntry, std::string::npos) << text;
    EXPECT_LT(getEntry, getExit) << text;
    EXPECT_LT(getExit, headEntry) << text;
    EXPECT_LT(headEntry, headExit) << text;
    // The events carry the arguments too, here the key.
    EXPECT_NE(text.find("present"), std::string::npos) << text;
}
