// The routes a started daemon adds with an in-memory filespace: "net" over the transport of the
// filespace's environment, gone with the deactivation and back with the next activation, and the
// event-tracing dumps of the filespace's "trace" route, which land in the configuration folder.

#include "Common/PocoUtils/ConfigProcessor.h"
#include "Common/Profile/EventTracerManager.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Util/JSONConfiguration.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace DaemonRoutesTestsLocal {
namespace {

// Sends one request with an empty body over the loopback. The daemon must have been started,
// because its REST service is dereferenced unchecked and must list an endpoint.
RestReply Send(TestDaemon& daemon, const std::string& method, const std::string& uri,
               bool withToken = true)
{
    RestfulServiceBase& service = *daemon.GetRestService();
    const std::string endpoint = service.GetEndpoints().front();
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    return SendRest(service, port, method, uri, "", {}, withToken);
}

// Looks in the handler table instead of sending a request, so a missing route can't be mistaken
// for one that answers with an error.
bool HasRoute(TestDaemon& daemon, const std::string& route)
{
    return daemon.GetRestService()->GetHandlers().contains(route);
}

} // namespace

TEST(DaemonRoutesTest, NetLivesWithTheFilespaceEnvironment)
{
    DaemonTestWorld world("zt-daemon-net-route");
    // Lets the test set keys without a configuration transaction.
    world.keys->setBool("ephemeral", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    // Starting the daemon is not enough to bring the route; it needs an active filespace.
    EXPECT_FALSE(HasRoute(daemon, "net"));

    // The second round shows that a deactivation frees the route's name, so the next activation
    // can add it again.
    for (int round = 0; round < 2; ++round)
    {
        daemon.ActivateMemFilespace("Memory.zelto");
        ASSERT_TRUE(HasRoute(daemon, "net")) << round;
        RestReply reply = Send(daemon, "GET", "/net/conns");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body.front(), '[') << reply.body;
        reply = Send(daemon, "GET", "/net/compression");
        ASSERT_EQ(reply.status, 200) << reply.body;
        // The daemon's transport compresses.
        const auto compression =
            Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
        EXPECT_TRUE(compression->getValue<bool>("enabled"));
        EXPECT_EQ(compression->getValue<int>("concurrency"), 1);
        EXPECT_EQ(Send(daemon, "GET", "/net/errors").status, 200);
        // The route exists at this point, so the 401 comes from the missing token; once the
        // filespace is gone, the same path with a token gives 404.
        EXPECT_EQ(Send(daemon, "GET", "/net/conns", false).status, 401);
        // Nothing of an ephemeral daemon goes to disk, event traces included.
        ASSERT_EQ(Send(daemon, "PUT", "/trace/on").status, 200);
        // Tracing can be switched on without a folder; only the dump needs one and is refused.
        reply = Send(daemon, "PUT", "/trace/dump?filename=run.log&tracers=all");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "No configuration directory to dump the traces in.");
        ASSERT_EQ(Send(daemon, "PUT", "/trace/off").status, 200);

        // Only the filespace goes. The REST service keeps running and is what answers the 404
        // below.
        daemon.Deactivate();
        EXPECT_FALSE(HasRoute(daemon, "net")) << round;
        EXPECT_EQ(Send(daemon, "GET", "/net/conns").status, 404);
    }
    daemon.Stop();
}

TEST(DaemonRoutesTest, TraceDumpsLandInTheDiagnosticsFolderOfTheConfiguration)
{
    DaemonTestWorld world("zt-daemon-trace-route");
    TestDaemon& daemon = world.Make();
    daemon.Start();
    {
        // This daemon is not ephemeral, so the keys that ActivateMemFilespace sets need an open
        // transaction. The block ends it before the first request is sent.
        ConfigProcessor::Transaction transaction(daemon.GetConfigProcessor());
        daemon.ActivateMemFilespace("Memory.zelto");
    }

    ASSERT_EQ(Send(daemon, "PUT", "/trace/on?tracers=all").status, 200);
    const RestReply status = Send(daemon, "GET", "/trace/status");
    ASSERT_EQ(status.status, 200);
    // Compares raw text, so the blank after the colon counts.
    EXPECT_NE(status.body.find("\"enabled\": true"), std::string::npos) << status.body;
    const RestReply dumped = Send(daemon, "PUT", "/trace/dump?filename=run.log&tracers=all");
    EXPECT_EQ(dumped.status, 200) << dumped.body;
    EXPECT_TRUE(std::filesystem::is_regular_file(world.ConfigDir() / "diagnostics" / "run.log"));

    // Taken from the diagnostics folder, "../run.log" would be run.log in the configuration folder
    // itself, which is why the check below looks there.
    const RestReply escaped = Send(daemon, "PUT", "/trace/dump?filename=../run.log&tracers=all");
    EXPECT_EQ(escaped.status, 400);
    EXPECT_FALSE(std::filesystem::exists(world.ConfigDir() / "run.log"));
    EXPECT_EQ(Send(daemon, "PUT", "/trace/off").status, 200);

    daemon.Deactivate();
    daemon.Stop();
    // A static call that needs no daemon, so tracing is off for later tests in this process even
    // if the request above was refused.
    EventTracerManager::Disable();
}

} // namespace DaemonRoutesTestsLocal
