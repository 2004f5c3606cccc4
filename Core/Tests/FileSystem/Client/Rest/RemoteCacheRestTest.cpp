// The route "corvelle" on the real REST service over loopback, in front of a recording facade,
// a remote cache stand-in whose enabled state the test sets and a router stand-in with distinct
// counters: the two documents, the start of a pre-hydration, and the refusals that must start
// nothing.

#include "FileSystem/Client/Rest/Private/RemoteCacheRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "ObjectStore/RemoteCache/RemoteCacheBase.h"
#include "ObjectStore/RemoteCache/RouterStats.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Support/FileSystem/RecordingFacade.h"
#include "Support/FileSystem/RestJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace RemoteCacheRestTestLocal {
namespace {

struct Switches
{
    std::atomic<bool> enabled{true};
    std::atomic<int> enabledQueries{0};
    std::atomic<int> statsQueries{0};
};

class RemoteCacheStandIn : public CallableActor<RemoteCacheBase>
{
public:
    explicit RemoteCacheStandIn(std::shared_ptr<Switches> switches)
        : switches(std::move(switches))
    {}

    bool IsEnabled() const override
    {
        ++switches->enabledQueries;
        return switches->enabled;
    }
    std::optional<RemoteCacheConfiguration> GetConfiguration() const override { return {}; }

private:
    std::shared_ptr<Switches> switches;
};

class RouterStandIn : public CallableActor<RouterStatsProvider>
{
public:
    explicit RouterStandIn(std::shared_ptr<Switches> switches)
        : switches(std::move(switches))
    {}

    RouterStats GetRouterStats() const override
    {
        ++switches->statsQueries;
        if (!counting)
        {
            return {};
        }
        RouterStats stats;
        stats.objectStore = {1, 2, 3, 4, 5, 6, 7};
        stats.httpStore = {11, 12, 13, 14, 15, 16, 17};
        return stats;
    }

    bool counting = true;

private:
    std::shared_ptr<Switches> switches;
};

class RemoteCacheRestTest : public ::testing::Test
{
protected:
    RemoteCacheRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        remoteCache =
            system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteCacheActor",
                                 [this] { return std::make_unique<RemoteCacheStandIn>(switches); });
        router = system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectScheduler",
                                      [this] { return std::make_unique<RouterStandIn>(switches); });
        facade.preHydrationRoots = {
            {FileId(7, 1), PreHydrationState::InProgress, "/big"},
            {FileId(7, 2), PreHydrationState::Completed, "/a \"quoted\" & more"},
            {FileId(7, 3), PreHydrationState::Failed, "/c"},
        };
        service.RegisterHandler(
            "corvelle", std::make_shared<RemoteCacheRest>(remoteCache, router, &facade, &facade));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~RemoteCacheRestTest() override
    {
        service.Stop();
        system.StopActor(router, 30);
        system.StopActor(remoteCache, 30);
    }

    RestReply Send(const std::string& method, const std::string& uri, bool withToken = true)
    {
        return SendRest(service, port, method, uri, "", {}, withToken);
    }

    RecordingFacade facade;
    ActorSystem system;
    std::shared_ptr<Switches> switches = std::make_shared<Switches>();
    ActorRef remoteCache;
    ActorRef router;
    RestfulService service{"127.0.0.1", 0, "RemoteCacheRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace RemoteCacheRestTestLocal

using RemoteCacheRestTestLocal::RemoteCacheRestTest;

TEST_F(RemoteCacheRestTest, StatsAnswersBothGroupsInKeyOrderWhateverTheCacheSays)
{
    // The counters answer also when no location is set.
    switches->enabled = false;
    const RestReply reply = Send("GET", "/corvelle/stats");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "{\n"
                          "    \"httpStore\": {\n"
                          "        \"cacheGetFallbacks\": 15,\n"
                          "        \"cacheGetTotalBytes\": 14,\n"
                          "        \"cacheGets\": 13,\n"
                          "        \"cacheHits\": 16,\n"
                          "        \"cacheMisses\": 17,\n"
                          "        \"directGetTotalBytes\": 12,\n"
                          "        \"directGets\": 11\n"
                          "    },\n"
                          "    \"objectStore\": {\n"
                          "        \"cacheGetFallbacks\": 5,\n"
                          "        \"cacheGetTotalBytes\": 4,\n"
                          "        \"cacheGets\": 3,\n"
                          "        \"cacheHits\": 6,\n"
                          "        \"cacheMisses\": 7,\n"
                          "        \"directGetTotalBytes\": 2,\n"
                          "        \"directGets\": 1\n"
                          "    }\n"
                          "}");
    EXPECT_EQ(switches->enabledQueries, 0);
    EXPECT_EQ(switches->statsQueries, 1);
}

TEST_F(RemoteCacheRestTest, PreHydrationsListsEveryRootInOrder)
{
    const RestReply reply = Send("GET", "/corvelle/pre-hydrations");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "{\n"
                          "    \"preHydrations\": [\n"
                          "        {\n"
                          "            \"id\": \"7:1\",\n"
                          "            \"path\": \"/big\",\n"
                          "            \"state\": \"InProgress\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"id\": \"7:2\",\n"
                          "            \"path\": \"/a \\\"quoted\\\" & more\",\n"
                          "            \"state\": \"Completed\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"id\": \"7:3\",\n"
                          "            \"path\": \"/c\",\n"
                          "            \"state\": \"Failed\"\n"
                          "        }\n"
                          "    ]\n"
                          "}");
    EXPECT_EQ(facade.Take(), std::vector<std::string>{"GetPreHydrationRoots"});

    facade.Edit([](RecordingFacade& self) { self.preHydrationRoots.clear(); });
    const RestReply empty = Send("GET", "/corvelle/pre-hydrations");
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(RestJson::ArrayOf(empty.body, "preHydrations")->size(), 0U) << empty.body;
}

TEST_F(RemoteCacheRestTest, PostStartsThePreHydrationOfTheFirstPath)
{
    const RestReply reply = Send("POST", "/corvelle/pre-hydrations?Path=/a%26b&path=/other");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(facade.Take(), std::vector<std::string>{"PreHydrate /a&b"});
    EXPECT_EQ(switches->enabledQueries, 1);
}

TEST_F(RemoteCacheRestTest, RefusalsStartNothing)
{
    struct Case
    {
        const char* method;
        const char* uri;
        bool enabled;
        int status;
        const char* message;
    };
    const char* const notImplemented = "This operation is not implemented.";
    const char* const notEnabled = "Corvelle is not enabled and/or configured.";
    const Case cases[] = {
        {"GET", "/corvelle/pre-hydrations", false, 400, notEnabled},
        {"POST", "/corvelle/pre-hydrations?path=/big", false, 400, notEnabled},
        // The parameter is looked at before the remote cache.
        {"POST", "/corvelle/pre-hydrations", false, 400, "Missing required parameter: path"},
        {"POST", "/corvelle/pre-hydrations?paths=/big", true, 400,
         "Missing required parameter: path"},
        {"POST", "/corvelle/stats", true, 405, notImplemented},
        {"GET", "/corvelle/Stats", true, 405, notImplemented},
        {"GET", "/corvelle/pre-hydration", true, 405, notImplemented},
        {"POST", "/corvelle/Pre-hydrations?path=/big", true, 405, notImplemented},
        {"GET", "/corvelle/", true, 405, notImplemented},
        {"PUT", "/corvelle/pre-hydrations?path=/big", true, 405, notImplemented},
        {"DELETE", "/corvelle/pre-hydrations?path=/big", true, 405, notImplemented},
    };
    for (const Case& item : cases)
    {
        switches->enabled = item.enabled;
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, item.status) << item.method << " " << item.uri;
        EXPECT_NE(reply.body.find(item.message), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
        EXPECT_EQ(reply.body.find("preHydrations"), std::string::npos) << reply.body;
    }
    // Only the two requests that got past their parameter asked the remote cache.
    EXPECT_EQ(switches->enabledQueries, 2);
    EXPECT_TRUE(facade.Take().empty());
}

TEST_F(RemoteCacheRestTest, WithoutTheTokenNothingIsPreHydrated)
{
    EXPECT_EQ(Send("POST", "/corvelle/pre-hydrations?path=/big", /*withToken=*/false).status, 401);
    EXPECT_EQ(Send("GET", "/corvelle/stats", /*withToken=*/false).status, 401);
    EXPECT_TRUE(facade.Take().empty());
    EXPECT_EQ(switches->enabledQueries, 0);
    EXPECT_EQ(switches->statsQueries, 0);
}
