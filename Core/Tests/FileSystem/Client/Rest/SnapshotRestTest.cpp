/*
 * Drives the REST handler for snapshots through its HTTP verbs, with the same kind of fake
 * services behind it, and checks what a client sees: the accepted paths, the JSON text, the error
 * messages and the order in which parameters are judged. The fixture turns a path and a parameter
 * list into a call and hands back the reply body, while exceptions travel on to the test. Most
 * refusal tests end by asking whether any state-changing service was touched. The log is captured
 * for the whole life of the world so that it can be searched for tokens.
 */
#include "FileSystem/Client/Rest/Private/SnapshotRest.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedTimeZone.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/SnapshotManager/SnapshotRestUtils.h"
#include "Support/SnapshotManager/SnapshotAdminWorld.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotRestTestLocal {

namespace {

using SnapshotAdminTest::SnapshotAdminWorld;

// Long and distinctive, so that finding it in a log record cannot be a coincidence.
constexpr const char* AdminToken = "admin-token-0f9c2e";

// Members are built in the order capture, world, handler and destroyed in reverse, so the handler
// never outlives the services it refers to.
class SnapshotRestTest : public testing::Test
{
protected:
    // The session fake accepts this token as the administrator's. It is set before any request is
    // made.
    SnapshotRestTest() { world.session->adminToken = AdminToken; }

    // The verb's answer body; the verb's exception passes through.
    std::string Call(HttpHandler::Verb verb, const std::string& path,
                     HttpParameters parameters = {})
    {
        // Always an empty request body: everything the handler needs is passed in the path and the
        // parameters.
        std::istringstream body;
        std::ostringstream reply;
        (rest.*verb)(path, HttpHeaders(), parameters, &body, &reply);
        return reply.str();
    }
    std::string Get(const std::string& path, HttpParameters parameters = {})
    {
        return Call(&HttpHandler::Get, path, std::move(parameters));
    }
    std::string Put(const std::string& path, HttpParameters parameters = {})
    {
        return Call(&HttpHandler::Put, path, std::move(parameters));
    }

    // The message of the InvalidArgumentException a PUT throws.
    std::string PutRefusal(const std::string& path, const HttpParameters& parameters)
    {
        // Any other exception type does not count as a refusal, so the tests using this also pin
        // the type and not just the text.
        return ThrownMessage<InvalidArgumentException>([&] { Put(path, parameters); });
    }

    // Whether anything reached the services that change state.
    bool NothingChanged()
    {
        // Held for the whole expression, because the locks are shared with the threads of the
        // actors. All four traces must be empty, so this only makes sense in a test that has not
        // yet made a successful change.
        const std::lock_guard lock(world.locking->mutex);
        return world.store->Commits() == 0 && world.snapshots->Calls().empty() &&
               world.locking->locks.empty() && world.telemetry->Updates().empty();
    }

    // Every record of the test, for the tests that look at the log: made before the world's
    // threads start and dropped after they stop, since a capture swaps the log channel.
    LogCapture capture;
    SnapshotAdminWorld world;
    SnapshotRest rest{world.userSession, world.telemetryClient, world.snapshotManager,
                      world.MakeScheduleClient()};
};

TEST_F(SnapshotRestTest, UnknownSubPathsAndVerbsAreNotImplemented)
{
    struct Case
    {
        HttpHandler::Verb verb;
        std::string path;
    };
    // Paths match exactly: case counts, a leading or trailing slash is not ignored, and a known
    // path under the wrong verb is as unknown as any other.
    const std::vector<Case> cases = {
        {&HttpHandler::Get, "List"},      {&HttpHandler::Get, "schedule/list/"},
        {&HttpHandler::Get, ""},          {&HttpHandler::Get, "/list"},
        {&HttpHandler::Get, "create"},    {&HttpHandler::Put, "list"},
        {&HttpHandler::Put, "Create"},    {&HttpHandler::Put, "schedule/start/"},
        {&HttpHandler::Put, "schedule"},  {&HttpHandler::Post, "create"},
        {&HttpHandler::Delete, "delete"}, {&HttpHandler::Post, "schedule/start"},
    };
    // Valid values for name, id and token, so that the path or the verb is the only possible
    // reason for the refusal.
    const HttpParameters parameters = {
        {"name", "x"}, {"id", "1"}, {"workspaceAccessToken", AdminToken}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { Call(c.verb, c.path, parameters); }),
                  "This operation is not implemented.")
            << c.path;
    }
    EXPECT_TRUE(NothingChanged());
}

TEST_F(SnapshotRestTest, ListWritesSortedKeysWholeSecondsAndStateTexts)
{
    // Without snapshots the answer is still a JSON array, not an empty body.
    EXPECT_EQ(Poco::JSON::Parser().parse(Get("list")).extract<Poco::JSON::Array::Ptr>()->size(),
              0U);

    // Times are in nanoseconds and are cut, not rounded: 1900000000 is 1.9 s and becomes 1, and
    // 1714570200999999999 becomes 1714570200. State 7 lies outside the known values and must give
    // a text instead of an error.
    world.snapshots->answer = {
        SnapshotInfo{9, static_cast<SnapshotState>(7), "odd", {}, 1900000000, {}},
        SnapshotInfo{4, SnapshotState::Deleted, "before", {}, 1714570200999999999, {}},
    };
    const std::string text = Get("list");
    const auto array = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(array->size(), 2U);
    const Poco::JSON::Object::Ptr first = array->getObject(0);
    EXPECT_EQ(first->getValue<std::uint64_t>("creationTime"), 1U);
    EXPECT_EQ(first->getValue<std::uint32_t>("id"), 9U);
    EXPECT_EQ(first->getValue<std::string>("name"), "odd");
    EXPECT_EQ(first->getValue<std::string>("state"), "unknown");
    EXPECT_EQ(array->getObject(1)->getValue<std::uint64_t>("creationTime"), 1714570200U);
    EXPECT_EQ(array->getObject(1)->getValue<std::string>("state"), "deleted");
    // Keys in ascending order, with the indentation of 4.
    const auto creation = text.find("\"creationTime\"");
    // Each search finds the first occurrence, so all four positions belong to the first object.
    const auto id = text.find("\"id\"");
    const auto name = text.find("\"name\"");
    const auto state = text.find("\"state\"");
    EXPECT_TRUE(creation < id && id < name && name < state) << text;
    // Eight spaces are two levels of four: one for the object inside the array and one for its
    // keys.
    EXPECT_NE(text.find("\n        \"creationTime\""), std::string::npos) << text;

    std::vector<std::string> states;
    // The four known codes, the first one after them and the largest value a byte can hold.
    for (const unsigned code : {0U, 1U, 2U, 3U, 4U, 255U})
    {
        states.push_back(SnapshotStateToString(static_cast<std::uint8_t>(code)));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"invalid", "valid", "deleting", "deleted",
                                                "unknown", "unknown"}));
    // Listing worked without a token, and the session was not asked.
    EXPECT_EQ(world.session->Checks(), 0);
}

TEST_F(SnapshotRestTest, CreateAnswersTheNewSnapshotOnOneLine)
{
    // The snapshot already there must not appear in the answer, which consists of the new one
    // only. Its id 3 also explains the ids 4 and 5 below.
    world.snapshots->answer = {SnapshotInfo{3, SnapshotState::Valid, "old", {}, 0, {}}};
    const std::string text = Put("create", {{"workspaceAccessToken", AdminToken}});
    // Compared as whole text, so this also fixes the key order and the absence of spaces and a
    // line break, unlike the indented listing. A missing name is taken as an empty one.
    EXPECT_EQ(text, R"({"creationTime":0,"id":4,"name":"","state":"valid"})");
    // The parameter name is found in spite of its case.
    EXPECT_EQ(Put("create", {{"NAME", "before"}, {"workspaceAccessToken", AdminToken}}),
              R"({"creationTime":0,"id":5,"name":"before","state":"valid"})");
    EXPECT_EQ(world.snapshots->Calls(),
              (std::vector<std::string>{"CreateSnapshot ", "CreateSnapshot before"}));
}

// The service always ends its reply with the new snapshot; a reply without one is an error
// rather than a read past the list.
TEST_F(SnapshotRestTest, ACreationAnsweredWithAnEmptyListIsAnError)
{
    // A snapshot service whose replies are all empty lists. Only the creation matters here; the
    // other overrides complete the interface.
    class EmptyCreate final : public CallableActor<SnapshotManagerBase>
    {
    public:
        SnapshotList CreateSnapshot(const std::string&) override { return {}; }
        SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
        {
            return {};
        }
        SnapshotList DeleteSnapshot(std::uint32_t) override { return {}; }
        SnapshotList ListSnapshots() override { return {}; }
        SnapshotStats GetSnapshotStats() const override { return {}; }
    };
    const ActorRef empty =
        world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "EmptySnapshotService",
                                   [] { return std::make_unique<EmptyCreate>(); });
    // A handler of its own, since the one in the fixture is bound to the regular snapshot fake.
    SnapshotRest handler(world.userSession, world.telemetryClient, empty,
                         world.MakeScheduleClient());
    std::istringstream body;
    std::ostringstream reply;
    EXPECT_EQ(ThrownMessage<InternalErrorException>([&] {
                  handler.Put("create", HttpHeaders(), {{"workspaceAccessToken", AdminToken}},
                              &body, &reply);
              }),
              "The snapshot service answered the creation without any snapshot.");
    // The error is raised before anything is written, so the client does not get half an answer.
    EXPECT_TRUE(reply.str().empty());
}

TEST_F(SnapshotRestTest, DeleteReadsTheIdBeforeTheToken)
{
    // None of the refused requests carries a token. This message therefore appears only once the
    // id has been accepted, as for "42"; a bad id is reported first.
    const std::string required = "Empty required parameter 'workspaceAccessToken' is not allowed!";
    struct Case
    {
        std::string id;
        std::string error;
    };
    // The id must consist of digits alone and fit into 32 bits: 4294967296 is one too large, and
    // signs or leading blanks are refused even where the number itself would fit. The message
    // quotes the id as it was given.
    const std::vector<Case> cases = {
        {"abc", "Snapshot ID 'abc' is invalid, expected a positive integer"},
        {"4294967296", "Snapshot ID '4294967296' is invalid, expected a positive integer"},
        {"-1", "Snapshot ID '-1' is invalid, expected a positive integer"},
        {"+1", "Snapshot ID '+1' is invalid, expected a positive integer"},
        {" 1", "Snapshot ID ' 1' is invalid, expected a positive integer"},
        {"", "Empty required parameter 'id' is not allowed!"},
        {"42", required},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PutRefusal("delete", {{"id", c.id}}), c.error) << c.id;
    }
    EXPECT_TRUE(NothingChanged());

    // The largest 32-bit value is still a valid id. A deletion answers with an empty body.
    EXPECT_EQ(Put("delete", {{"id", "4294967295"}, {"workspaceAccessToken", AdminToken}}), "");
    // Neither the order of the parameters nor the case of their names matters.
    EXPECT_EQ(Put("delete", {{"workspaceAccessToken", AdminToken}, {"Id", "42"}}), "");
    EXPECT_EQ(world.snapshots->Calls(),
              (std::vector<std::string>{"DeleteSnapshot 4294967295", "DeleteSnapshot 42"}));
}

TEST_F(SnapshotRestTest, ScheduleStartReportsTheFirstFaultyParameterAndChangesNothing)
{
    // Complete except for the token, so each variation below adds one fault to a request that
    // would otherwise fail on the missing token.
    const HttpParameters good = {{"name", "nightly"}, {"interval", "1d"}, {"retention", "7"}};
    // Puts the value in front and leaves the good one of the same name behind it. This works as a
    // replacement because the first of two equal names counts: with("name", "a.b") is judged by
    // "a.b" although "nightly" follows.
    const auto with = [&good](const std::string& name, const std::string& value) {
        HttpParameters parameters = {{name, value}};
        parameters.insert(parameters.end(), good.begin(), good.end());
        return parameters;
    };
    // Copies all parameters but the named one, to test its absence.
    const auto without = [&good](const std::string& name) {
        HttpParameters parameters;
        for (const auto& parameter : good)
        {
            if (parameter.first != name)
            {
                parameters.push_back(parameter);
            }
        }
        return parameters;
    };
    // For text that is not a plain 32-bit number. A retention of 0 can be read but is refused on
    // its own, with a message that lacks the exclamation mark.
    const std::string badRetention = "Invalid 'retention' format!";
    struct Case
    {
        HttpParameters parameters;
        std::string error;
    };
    // An empty error text marks a case whose message is not compared. The retention 4294967295
    // passes, which shows in the complaint about the token that comes next.
    const std::vector<Case> cases = {
        {without("name"), "Empty required parameter 'name' is not allowed!"},
        {with("name", "a.b"), "Invalid schedule label: invalid character contained in label"},
        {with("start", "2024-05-01"), ""},
        {with("start", "2024-05-01T1x:30:00"), "Invalid 'start' format!"},
        {without("interval"), "Empty required parameter 'interval' is not allowed!"},
        // A faulty interval and no token: the interval is named.
        {with("interval", "7x"), "Invalid 'interval' has undefined type"},
        {with("interval", "0d"), "Invalid 'interval' has undefined type"},
        {without("retention"), "Empty required parameter 'retention' is not allowed!"},
        {with("retention", "ten"), badRetention},
        {with("retention", "-1"), badRetention},
        {with("retention", "+5"), badRetention},
        {with("retention", " 5"), badRetention},
        {with("retention", "5 "), badRetention},
        {with("retention", "4294967296"), badRetention},
        {with("retention", "0"), "Invalid 'retention' format"},
        {with("retention", "4294967295"),
         "Empty required parameter 'workspaceAccessToken' is not allowed!"},
        {good, "Empty required parameter 'workspaceAccessToken' is not allowed!"},
    };
    for (const Case& c : cases)
    {
        // Has to be handled apart, since PutRefusal expects an InvalidArgumentException and this
        // error need not be one.
        if (c.error.empty())
        {
            // A date without a time is the date library's own error.
            EXPECT_ANY_THROW(Put("schedule/start", c.parameters));
            continue;
        }
        // For cases made by `with`, the first parameter is the faulty one, so printing it
        // identifies the case.
        EXPECT_EQ(PutRefusal("schedule/start", c.parameters), c.error)
            << c.parameters.front().first << "=" << c.parameters.front().second;
    }
    EXPECT_TRUE(NothingChanged());
}

TEST_F(SnapshotRestTest, SchedulesAreStartedAsGivenListedAsStoredAndDeleted)
{
    // No start is given below, so the schedule starts at the current time. The two clock readings
    // enclose the request and bound that time from both sides.
    const auto before = std::chrono::system_clock::now();
    const std::string started = Put("schedule/start", {{"name", "Nightly"},
                                                       {"interval", "120m"},
                                                       {"retention", "7"},
                                                       {"workspaceAccessToken", AdminToken}});
    const auto after = std::chrono::system_clock::now();
    // Cuts to whole seconds like the answer does. Both bounds are inclusive for that reason: a
    // request within a single second gives three equal numbers.
    const auto seconds = [](auto time) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
    };
    const auto object = Poco::JSON::Parser().parse(started).extract<Poco::JSON::Object::Ptr>();
    // The answer repeats the interval as it was given; the listing further down shows the stored
    // form.
    EXPECT_EQ(object->getValue<std::string>("interval"), "120m");
    EXPECT_EQ(object->getValue<std::string>("label"), "Nightly");
    EXPECT_EQ(object->getValue<std::uint32_t>("retention"), 7U);
    EXPECT_GE(object->getValue<std::uint64_t>("start"), seconds(before));
    EXPECT_LE(object->getValue<std::uint64_t>("start"), seconds(after));
    EXPECT_LT(started.find("\"interval\""), started.find("\"label\""));
    EXPECT_LT(started.find("\"retention\""), started.find("\"start\""));

    {
        // Read as wall-clock time of the process's zone.
        const ScopedTimeZone zone("UTC-2");
        Put("schedule/start", {{"name", "A"},
                               {"start", "1970-01-01T03:00:00"},
                               {"interval", "1w"},
                               {"retention", "1"},
                               {"workspaceAccessToken", AdminToken}});
    }
    const std::string listed = Get("schedule/list", {{"workspaceAccessToken", AdminToken}});
    const auto array = Poco::JSON::Parser().parse(listed).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(array->size(), 2U);
    // "A" comes first although it was started second.
    EXPECT_EQ(array->getObject(0)->getValue<std::string>("label"), "A");
    EXPECT_EQ(array->getObject(0)->getValue<std::uint64_t>("start"), 3600U);
    // The 120 minutes given for "Nightly" come back as two hours, because the stored interval is
    // written in its largest fitting unit.
    EXPECT_EQ(array->getObject(1)->getValue<std::string>("interval"), "2h");

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Get("schedule/list"); }),
              "Empty required parameter 'workspaceAccessToken' is not allowed!");
    // Removes "Nightly" despite the lower case, which leaves only "A" in the store.
    EXPECT_EQ(Put("schedule/delete", {{"name", "nightly"}, {"workspaceAccessToken", AdminToken}}),
              "");
    EXPECT_EQ(world.store->Schedules().size(), 1U);
    EXPECT_EQ(PutRefusal("schedule/delete", {{"workspaceAccessToken", AdminToken}}),
              "Empty required parameter 'name' is not allowed!");
}

TEST_F(SnapshotRestTest, AWrongTokenChangesNothingAndNoTokenIsLogged)
{
    const std::string member = "member-token-77ab31";
    // The refused token has to come first: the check that nothing changed would fail once the
    // valid token had done its work. The explicit std::string gives both elements of the list the
    // same type.
    for (const std::string& token : {member, std::string(AdminToken)})
    {
        const HttpParameters withToken = {{"workspaceAccessToken", token}};
        // Appends the token to its own copy of the parameters and ignores the outcome. With the
        // member token every one of these requests throws, and what matters here is only the
        // effects and the log.
        const auto put = [&](const std::string& path, HttpParameters parameters) {
            parameters.insert(parameters.end(), withToken.begin(), withToken.end());
            try
            {
                Put(path, parameters);
            }
            catch (const std::exception&)
            {}
        };
        put("create", {{"name", "x"}});
        put("delete", {{"id", "1"}});
        put("schedule/start", {{"name", "n"}, {"interval", "1d"}, {"retention", "1"}});
        put("schedule/delete", {{"name", "n"}});
        if (token == member)
        {
            // Outside the helper, because the refusal itself is checked here, and on a GET that
            // the helper does not cover.
            EXPECT_EQ(
                ThrownMessage<UnauthorizedException>([&] { Get("schedule/list", withToken); }),
                "Admin access required");
            EXPECT_TRUE(NothingChanged());
        }
    }
    // One creation and one deletion, both from the second pass. This shows that the valid token
    // really was accepted, so the search below also covers the log of successful requests.
    EXPECT_EQ(world.snapshots->Calls().size(), 2U);
    // Looks through the records of all levels for both tokens, whether the request was refused or
    // carried out.
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(member), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find(AdminToken), std::string::npos) << record.text;
    }
}

TEST_F(SnapshotRestTest, AStoppedHandlerRefusesEveryRequest)
{
    // Stopping is final for the requests that follow: even the listing, which needs no token, is
    // refused.
    rest.Stop();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Get("list"); }),
              "Calling a stopped handler");
    EXPECT_TRUE(world.snapshots->Calls().empty());
}

} // namespace

} // namespace SnapshotRestTestLocal
