/*
 * Runs an AzureStore actor against a scripted HTTP service and checks what its operations leave in
 * the log, at a debug point and in the event tracer. TraceRig ties service, actor and read buffer
 * together, and the test drives all three checks through one rig. The debug point must be disarmed
 * before the tracer part, which needs a read that succeeds.
 */
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace AzureStoreTraceTestLocal {

// An Azure store over a scripted service: blob "present" holds ten bytes, every other blob is
// missing.
struct TraceRig
{
    TraceRig()
        : server([](const FaultRequest& request) {
            // rfind with position 0 is a prefix test. The question mark ends the blob name, so
            // "present2" would get the 404.
            if (request.target.rfind("/zt-trace/present?", 0) == 0)
            {
                return FaultReply::Status(206, "0123456789", "Content-Range: bytes 0-9/10\r\n");
            }
            return FaultReply::Status(404, "", "x-ms-error-code: BlobNotFound\r\n");
        })
    {
        ObjectStoreProviderConfig config;
        config.accessKeyId = "devstoreaccount1";
        config.secretKey = AzureEmulatorSettings().accountKey;
        config.endpoint = "localhost:" + std::to_string(server.Port());
        config.useHttps = false;
        store =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "AzureTraced", [config] {
                return std::make_unique<AzureStore>(false, config, false);
            });
        // Lets the newly created actor settle before the first call is sent to it.
        rig.system.RunUntilIdle();
    }

    MemRange Read(const std::string& key)
    {
        return rig.Call(store, &ObjectStore::GetObject, std::string("zt-trace"), key, &buffer,
                        std::uint64_t(0), GetObjectOptions{});
    }

    AwaitingRig rig;
    FaultServer server;
    ActorRef store;
    // Must stay declared before buffer, whose initializer takes this vector's pointer and size.
    // The ten bytes match the length of the scripted reply.
    std::vector<char> memory = std::vector<char>(10);
    BasicMutableBuffer buffer{memory.data(), memory.size()};
};

} // namespace AzureStoreTraceTestLocal

TEST(AzureStoreTraceTest, TraceLinesDebugPointAndEvents)
{
    DebugPointManager::Enable();
    AzureStoreTraceTestLocal::TraceRig rig;
    {
        // The capture lives only in this block, so reads made further down add nothing to these
        // records.
        LogCapture capture("", LogLevel::Debug);
        rig.Read("present");
        EXPECT_THROW(rig.Read("missing"), ObjectNotFoundException);
        std::vector<std::string> lines;
        for (const auto& record : capture.GetRecords())
        {
            if (record.text.rfind("GetObject[", 0) == 0)
            {
                lines.push_back(record.text);
            }
        }
        // Two reads give an entry and an exit line each. ASSERT stops the test here on a wrong
        // count, before lines[3] is indexed.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(std::regex_match(
            lines[0], std::regex(R"(GetObject\[\d+\]\(zt-trace, present, 0, 10\) entered)")))
            << lines[0];
        EXPECT_TRUE(
            std::regex_match(lines[1], std::regex(R"(GetObject\[\d+\] exited \(\d+ ms\)\.)")))
            << lines[1];
        EXPECT_TRUE(std::regex_match(
            lines[3], std::regex(R"(GetObject\[\d+\] exited \(\d+ ms\) with an exception\.)")))
            << lines[3];
    }

    // An armed point fails the operation before any request.
    auto control = DebugPointManager::Instance().GetControl();
    // An unchanged count after the armed read shows that the exception arose before the service
    // was contacted.
    const std::size_t before = rig.server.Requests().size();
    control->Arm("ObjectStore.GetObject", "RaiseObjectStoreInjectedException", 1, 1);
    EXPECT_THROW(rig.Read("present"), ObjectStoreInjectedException);
    EXPECT_EQ(rig.server.Requests().size(), before);
    control->Disarm("ObjectStore.GetObject");

    EventTracer* tracer = EventTracerManager::GetTracer("azurestore");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("azurestore");
    // Clearing after the start leaves just the next two calls to count: entry and exit for
    // GetObject, then the same for the failing HeadObject.
    tracer->Clear();
    rig.Read("present");
    EXPECT_THROW(rig.rig.Call(rig.store, &ObjectStore::HeadObject, std::string("zt-trace"),
                              std::string("missing")),
                 ObjectNotFoundException);
    EXPECT_EQ(tracer->GetEventCount(), 4u);
    std::ostringstream dump;
    tracer->Dump(dump);
    EventTracerManager::Disable();
    const std::string text = dump.str();
    // find returns the first match, so the bare name should hit the entry event. Without an entry
    // both searches would land on the exit text, and the strict comparison would fail.
    EXPECT_LT(text.find("GetObject"), text.find("GetObject exited")) << text;
    EXPECT_LT(text.find("GetObject exited"), text.find("HeadObject")) << text;
    EXPECT_LT(text.find("HeadObject"), text.find("HeadObject exited")) << text;
    EXPECT_NE(text.find("present"), std::string::npos) << text;
}
