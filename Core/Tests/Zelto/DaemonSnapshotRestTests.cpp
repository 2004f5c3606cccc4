// The route "snapshot" of a linked filespace on the daemon's REST service, as the filespace's
// link publishes it: a schedule client over the metadata store, the key-range locking proxy and
// the node's index, inside the handler with the user session, the telemetry client and the
// snapshot proxy. Requests go over the loopback as local tools send them; a request that the REST
// service lets through without its token, or that a member may send, would let anyone on the
// machine take or drop the filespace's snapshots.

#include "Zelto/DaemonHubLinkWorld.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DaemonSnapshotRestTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;

struct Answer
{
    int status = 0;
    std::string body;
};

class DaemonSnapshotRestTest : public testing::Test
{
protected:
    void SetUp() override
    {
        world.GrantShares();
        world.service->Switch(R"({"isAdmin": true})");
        world.Link();
        adminToken = world.service->WorkspaceToken("admin");
        memberToken = world.service->WorkspaceToken("plain");
    }

    void TearDown() override
    {
        world.Unlink();
        EXPECT_EQ(Send("GET", "list").status, 404);
    }

    // The request on the daemon's REST service with the REST token `restToken` (none when
    // absent); the query's values are encoded here.
    Answer Send(const std::string& method, const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& query,
                const std::optional<std::string>& restToken)
    {
        Poco::URI uri("/snapshot/" + path);
        for (const auto& [name, value] : query)
        {
            uri.addQueryParameter(name, value);
        }
        const std::string endpoint = world.Daemon().GetRestService()->GetEndpoints().at(0);
        const auto colon = endpoint.rfind(':');
        Poco::Net::HTTPClientSession session(
            endpoint.substr(0, colon),
            static_cast<Poco::UInt16>(std::stoi(endpoint.substr(colon + 1))));
        session.setTimeout(Poco::Timespan(120, 0));
        Poco::Net::HTTPRequest request(method, uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (restToken)
        {
            request.set("Authorization", "Bearer " + *restToken);
        }
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        Answer answer;
        answer.status = response.getStatus();
        answer.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        return answer;
    }
    Answer Send(const std::string& method, const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& query = {})
    {
        return Send(method, path, query,
                    std::string(world.Daemon().GetRestService()->GetAccessToken()));
    }

    std::size_t Snapshots()
    {
        const Answer listed = Send("GET", "list");
        EXPECT_EQ(listed.status, 200) << listed.body;
        return Poco::JSON::Parser().parse(listed.body).extract<Poco::JSON::Array::Ptr>()->size();
    }
    std::size_t Schedules()
    {
        const Answer listed = Send("GET", "schedule/list", {{"workspaceAccessToken", adminToken}});
        EXPECT_EQ(listed.status, 200) << listed.body;
        return Poco::JSON::Parser().parse(listed.body).extract<Poco::JSON::Array::Ptr>()->size();
    }

    // Whether the hub holds the telemetry record of the event.
    bool HubHasEvent(const std::string& name) const
    {
        return world.HubDump().find("(13, 1, \\\"" + name + "\\\")") != std::string::npos;
    }

    HubLinkWorld world{"ram"};
    std::string adminToken;
    std::string memberToken;
};

TEST_F(DaemonSnapshotRestTest, WithoutTheRestTokenOrWithAWrongOneNothingIsDone)
{
    const std::string wrong = std::string(world.Daemon().GetRestService()->GetAccessToken()) + "x";
    for (const std::optional<std::string>& restToken :
         {std::optional<std::string>(), std::optional(wrong)})
    {
        EXPECT_EQ(
            Send("PUT", "create", {{"name", "x"}, {"workspaceAccessToken", adminToken}}, restToken)
                .status,
            401);
        EXPECT_EQ(Send("PUT", "schedule/start",
                       {{"name", "n"},
                        {"interval", "1d"},
                        {"retention", "1"},
                        {"workspaceAccessToken", adminToken}},
                       restToken)
                      .status,
                  401);
        EXPECT_EQ(Send("GET", "list", {}, restToken).status, 401);
    }
    EXPECT_EQ(Snapshots(), 0U);
    EXPECT_EQ(Schedules(), 0U);

    // Telemetry events reach the hub in commit order: once a later one is there, one of the
    // refused requests would have been too.
    EXPECT_EQ(Send("PUT", "schedule/start",
                   {{"name", "n"},
                    {"interval", "1d"},
                    {"retention", "1"},
                    {"workspaceAccessToken", adminToken}})
                  .status,
              200);
    ASSERT_TRUE(WaitFor([&] { return HubHasEvent("CreateSnapshotSchedule"); })) << world.HubDump();
    EXPECT_FALSE(HubHasEvent("CreateSnapshot"));
}

TEST_F(DaemonSnapshotRestTest, AnAdministratorChangesAMemberIsRefusedAndNoTokenIsLogged)
{
    const Answer created =
        Send("PUT", "create", {{"name", "before"}, {"workspaceAccessToken", adminToken}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto snapshot =
        Poco::JSON::Parser().parse(created.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(snapshot->getValue<std::string>("name"), "before");
    EXPECT_EQ(snapshot->getValue<std::string>("state"), "valid");

    const Answer refused =
        Send("PUT", "create", {{"name", "theirs"}, {"workspaceAccessToken", memberToken}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Snapshots(), 1U);

    const std::vector<std::pair<std::string, std::string>> schedule = {
        {"name", "nightly"}, {"interval", "1d"}, {"retention", "7"}};
    auto with = [&schedule](const std::string& token) {
        std::vector<std::pair<std::string, std::string>> query = schedule;
        query.emplace_back("workspaceAccessToken", token);
        return query;
    };
    EXPECT_EQ(Send("PUT", "schedule/start", with(memberToken)).status, 400);
    EXPECT_EQ(Schedules(), 0U);
    EXPECT_EQ(Send("PUT", "schedule/start", with(adminToken)).status, 200);
    EXPECT_EQ(Send("PUT", "schedule/start", with(adminToken)).status, 400);
    EXPECT_EQ(Schedules(), 1U);
    EXPECT_EQ(Send("GET", "schedule/list", {{"workspaceAccessToken", memberToken}}).status, 400);
    EXPECT_EQ(
        Send("PUT", "schedule/delete", {{"name", "Nightly"}, {"workspaceAccessToken", adminToken}})
            .status,
        200);
    EXPECT_EQ(Schedules(), 0U);

    const std::string id = std::to_string(snapshot->getValue<std::uint32_t>("id"));
    EXPECT_EQ(Send("PUT", "delete", {{"id", id}, {"workspaceAccessToken", memberToken}}).status,
              400);
    const Answer deleted =
        Send("PUT", "delete", {{"id", id}, {"workspaceAccessToken", adminToken}});
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, "");

    // Each event is the record (13, 1, name) of the filespace's shared store, which reaches the
    // hub in commit order: once the last one is there, a refused request's would be too.
    ASSERT_TRUE(WaitFor([&] { return HubHasEvent("DeleteSnapshot"); })) << world.HubDump();
    const std::string events = world.HubDump();
    EXPECT_NE(events.find("\\\"before\\\""), std::string::npos) << events;
    EXPECT_EQ(events.find("theirs"), std::string::npos) << events;
    // The capture sees the handler's own lines, so the search below has something to search.
    EXPECT_TRUE(world.capture->Contains(LogLevel::Notice, "Created snapshot schedule 'nightly'"));
    for (const LogCapture::Record& record : world.capture->GetRecords())
    {
        EXPECT_EQ(record.text.find(adminToken), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find(memberToken), std::string::npos) << record.text;
    }
}

// One node's creations share one lock owner, which the hub's range lock does not hold apart: the
// route's handler answers one request at a time, so requests racing for one label make one
// record, and each creation's release lets the next one through at once.
TEST_F(DaemonSnapshotRestTest, RequestsCreatingOneLabelAtOnceLeaveOneRecord)
{
    constexpr int Requests = 4;
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> statuses;
    for (int index = 0; index < Requests; ++index)
    {
        statuses.push_back(std::async(std::launch::async, [this, start] {
            start.wait();
            return Send("PUT", "schedule/start",
                        {{"name", "race"},
                         {"interval", "1d"},
                         {"retention", "1"},
                         {"workspaceAccessToken", adminToken}})
                .status;
        }));
    }
    go.set_value();
    std::vector<int> answered;
    for (auto& status : statuses)
    {
        answered.push_back(status.get());
    }
    EXPECT_EQ(std::count(answered.begin(), answered.end(), 200), 1);
    EXPECT_EQ(std::count(answered.begin(), answered.end(), 400), Requests - 1);
    EXPECT_EQ(Schedules(), 1U);

    // Were a range lock left behind, this would wait out the 30-second retry window and fail.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Send("PUT", "schedule/start",
                   {{"name", "after"},
                    {"interval", "1w"},
                    {"retention", "1"},
                    {"workspaceAccessToken", adminToken}})
                  .status,
              200);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(Schedules(), 2U);
}

} // namespace
} // namespace DaemonSnapshotRestTestsLocal
