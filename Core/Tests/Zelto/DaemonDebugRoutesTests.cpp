// The routes "debug" and "profile" of a started daemon: served only when its key "debug" is
// true, guarded like every route, and removed by the stop after "v1" and before the filespace's
// own routes go.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "DevSupport/DebugPointManager.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DaemonDebugRoutesTestsLocal {
namespace {

// The real service, writing down the routes it is told to remove, in order.
class RecordingService : public RestfulService
{
public:
    // The list is held jointly by the test and the service, so the recorded order can still be
    // read after the stop, whatever becomes of the service itself.
    RecordingService(const std::string& host, uint16_t port, const std::string& loggerName,
                     std::shared_ptr<std::vector<std::string>> removed)
        : RestfulService(host, port, loggerName)
        , removed(std::move(removed))
    {}

    // Notes the path first and then lets the real service remove the route, so an entry exists
    // even if the removal throws.
    void UnregisterHandler(const std::string& path) override
    {
        removed->push_back(path);
        RestfulService::UnregisterHandler(path);
    }

private:
    std::shared_ptr<std::vector<std::string>> removed;
};

uint16_t PortOf(RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().at(0);
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

// Sends with the access token, so the answer shows what the route does and not what the guard
// refuses. The daemon must have been started, because its service is dereferenced and asked for
// its port at each call.
RestReply Send(TestDaemon& daemon, const std::string& method, const std::string& uri)
{
    RestfulServiceBase& service = *daemon.GetRestService();
    return SendRest(service, PortOf(service), method, uri);
}

std::vector<std::string> Routes(TestDaemon& daemon)
{
    std::vector<std::string> routes;
    for (const auto& [route, handler] : daemon.GetRestService()->GetHandlers())
    {
        routes.push_back(route);
    }
    return routes;
}

// Gives -1 for an absent item. The result is signed so that -1 compares as smaller than a real
// position, which the order checks of the stop test depend on.
long IndexOf(const std::vector<std::string>& list, const std::string& item)
{
    const auto found = std::find(list.begin(), list.end(), item);
    return found == list.end() ? -1 : static_cast<long>(found - list.begin());
}

// Does nothing until its point is armed, then carries out the armed action. The name must match
// the "point" value of the arm request in the guard test.
void PassGuardedPoint()
{
    DEBUG_POINT("DaemonDebugRoutesTest.Guarded");
}

} // namespace

TEST(DaemonDebugRoutesTest, WithoutDebugNeitherRouteIsServed)
{
    // The first pass leaves the key "debug" out and the second sets it to false. Both must end the
    // same way, which pins the default to off.
    for (const bool set : {false, true})
    {
        DaemonTestWorld world("zt-daemon-nodebug");
        world.keys->setBool("ephemeral", true);
        if (set)
        {
            world.keys->setBool("debug", false);
        }
        TestDaemon& daemon = world.Make();
        daemon.Start();
        const std::vector<std::string> routes = Routes(daemon);
        EXPECT_EQ(IndexOf(routes, "debug"), -1) << set;
        EXPECT_EQ(IndexOf(routes, "profile"), -1) << set;
        EXPECT_EQ(Send(daemon, "GET", "/debug/info").status, 404) << set;
        EXPECT_EQ(Send(daemon, "PUT", "/profile/enable").status, 404) << set;
        // The refused request must also have had no effect, which a 404 alone would not show.
        EXPECT_FALSE(IsProfilingEnabled());
        daemon.Stop();
    }
}

TEST(DaemonDebugRoutesTest, WithDebugBothAreServedAndTheStopRemovesThemInOrder)
{
    DaemonTestWorld world("zt-daemon-debug");
    world.keys->setBool("ephemeral", true);
    world.keys->setBool("debug", true);
    const auto removed = std::make_shared<std::vector<std::string>>();
    // The factory makes the daemon run on the recording service. It captures the shared list by
    // value and so keeps it alive as long as the factory itself lives.
    TestDaemon& daemon = world.Make(
        [removed](const std::string& host, uint16_t port, const std::string& loggerName) {
            return std::make_unique<RecordingService>(host, port, loggerName, removed);
        });
    daemon.Start();
    EXPECT_TRUE(DebugPointManager::IsEnabled());
    const std::vector<std::string> routes = Routes(daemon);
    EXPECT_NE(IndexOf(routes, "debug"), -1);
    EXPECT_NE(IndexOf(routes, "profile"), -1);

    RestReply reply = Send(daemon, "GET", "/debug/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto info = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_TRUE(info->getValue<bool>("enabled"));
    EXPECT_EQ(info->getValue<int>("debugActionsCount"), 17);
    reply = Send(daemon, "GET", "/profile/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // This is a plain text search, so it also depends on the space the reply puts after the colon.
    EXPECT_NE(reply.body.find("\"enabled\": false"), std::string::npos) << reply.body;

    // An active filespace gives the stop routes of its own to remove, so that "net" can appear in
    // the list after "profile".
    daemon.ActivateMemFilespace("Memory.zelto");
    daemon.Stop();
    const long v1 = IndexOf(*removed, "v1");
    const long debug = IndexOf(*removed, "debug");
    const long profile = IndexOf(*removed, "profile");
    const long net = IndexOf(*removed, "net");
    // Both must be present before positions are compared, since a missing entry counts as -1.
    // "net" needs no such check: if it were missing, the last comparison would fail.
    ASSERT_NE(debug, -1);
    ASSERT_NE(profile, -1);
    EXPECT_LT(v1, debug);
    EXPECT_LT(debug, profile);
    EXPECT_LT(profile, net);
}

TEST(DaemonDebugRoutesTest, RequestsWithoutTheTokenArmNothingAndNoLogHoldsTheToken)
{
    // Declared before the daemon exists, so that the lines written while it is built and started
    // are searched for the token too.
    LogCapture capture;
    DaemonTestWorld world("zt-daemon-debug-guard");
    world.keys->setBool("debug", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    RestfulServiceBase& service = *daemon.GetRestService();
    const uint16_t port = PortOf(service);
    const std::string token = std::string(service.GetAccessToken());
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string arm =
        "/debug/arm?point=DaemonDebugRoutesTest.Guarded&action=RaiseIoException";

    struct Case
    {
        std::string host;
        std::vector<std::pair<std::string, std::string>> headers;
        bool withToken;
        int status;
    };
    // No token and a wrong token give 401. The third row sends the right token under a foreign
    // host name and still gets 403, so the token alone does not open a route.
    const Case cases[] = {
        {host, {}, false, 401},
        {host, {{"Authorization", "Bearer x" + token}}, false, 401},
        {"attacker.example:" + std::to_string(port), {}, true, 403},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SendRest(service, port, "PUT", arm, c.host, c.headers, c.withToken).status,
                  c.status);
        EXPECT_EQ(SendRest(service, port, "PUT", "/profile/enable", c.host, c.headers, c.withToken)
                      .status,
                  c.status);
    }
    // A refusal status could still hide a side effect, so the point and the profiler are checked
    // themselves.
    EXPECT_NO_THROW(PassGuardedPoint());
    EXPECT_FALSE(IsProfilingEnabled());

    // With the token the same request arms the point.
    ASSERT_EQ(Send(daemon, "PUT", arm + "&times=1").status, 200);
    // With "times=1" the armed action is used up by the first pass, and the second goes through
    // quietly.
    EXPECT_THROW(PassGuardedPoint(), IoException);
    EXPECT_NO_THROW(PassGuardedPoint());
    daemon.Stop();

    // Without any record the loop below would pass without having checked anything.
    ASSERT_FALSE(capture.GetRecords().empty());
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    }
}

} // namespace DaemonDebugRoutesTestsLocal
