// The route "pin" on the real REST service over loopback, in front of a recording facade and a
// recording block cache: the listing of the pinned roots under each combination of its flags,
// the single-path report with and without its pinned pages, pin and unpin, and the refusals that
// must pin nothing; a cache that never answers fails the report of pinned pages in bounded time.

#include "FileSystem/Pinning/PinningRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "FileSystem/Pinning/PinningTypes.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Rest/StatisticsRoute.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingFacade.h"
#include "Support/FileSystem/RestJson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace PinningRestTestLocal {
namespace {

// The objects whose pinned pages were asked for, shared with the test thread.
struct AskedObjects
{
    // Hands over the list and leaves an empty one behind in one step under the lock, so no id is
    // lost or seen twice between two looks.
    std::vector<ExtendedObjectId> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(ids, {});
    }

    // Guards `ids`, which the cache actor fills on a dispatcher thread while the test thread reads
    // it.
    std::mutex mutex;
    std::vector<ExtendedObjectId> ids;
};

// Answers 42 pinned pages for the live data of 7:1 and 0 for any other object.
class PinnedPagesCache : public RecordingDataCache
{
public:
    PinnedPagesCache(std::shared_ptr<CallLog> log, std::shared_ptr<AskedObjects> asked)
        : RecordingDataCache(std::move(log))
        , asked(std::move(asked))
    {}

    // Notes the object first and then answers, so a test can see both the number in the reply and
    // which object was asked for. The lock covers the note alone.
    std::uint64_t GetPinnedPages(const ExtendedObjectId& id) override
    {
        {
            std::lock_guard lock(asked->mutex);
            asked->ids.push_back(id);
        }
        return id == ExtendedObjectId(FileId(7, 1), -1) ? 42 : 0;
    }

private:
    // Owned jointly with the fixture, so the list stays valid whichever of the two is destroyed
    // first.
    std::shared_ptr<AskedObjects> asked;
};

// One listed root as "<path>|<state>|<id>|<artificial>".
std::vector<std::string> Listed(const std::string& body)
{
    // The entries keep the order of the reply, so comparing the result also checks the order of
    // the listing.
    std::vector<std::string> listed;
    const auto entries = RestJson::ArrayOf(body, "pinnedEntries");
    for (std::size_t index = 0; index < entries->size(); ++index)
    {
        const auto entry = entries->getObject(static_cast<unsigned>(index));
        listed.push_back(entry->getValue<std::string>("path") + "|" +
                         entry->getValue<std::string>("state") + "|" +
                         entry->getValue<std::string>("id") + "|" +
                         (entry->getValue<bool>("artificial") ? "true" : "false"));
    }
    return listed;
}

// This suite runs on real threads and a real port. The facade is filled directly before the
// service starts; later changes go through its Edit and Take.
class PinningRestTest : public ::testing::Test
{
protected:
    PinningRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        cache = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
            return std::make_unique<PinnedPagesCache>(std::make_shared<CallLog>(), asked);
        });
        // Both entries exist but only /a is pinned, so /x serves as the known, unpinned path.
        facade.AddEntry("/a", FileId(7, 1));
        facade.AddEntry("/x", FileId(7, 9));
        facade.pinned = {"/a"};
        // One root of each kind, with an ordinary one after the hidden one: if leaving out the
        // hidden root shifted the states, /b would show it.
        facade.pinnedRoots = {
            {"/a", FileId(7, 1), PinnedEntryKind::Ordinary},
            {"/shared", FileId(7, 2), PinnedEntryKind::Artificial},
            {"/hidden", FileId(7, 3), PinnedEntryKind::NotAccessible},
            {"/b", FileId(7, 4), PinnedEntryKind::Ordinary},
        };
        // There is no state for /shared, which is then reported as NotPinned. /hidden has the
        // state Pinned, which no expected line with states contains, so a slip by one position is
        // noticed.
        facade.pinStates = {{"/a", EntryPinState::Pinning},
                            {"/hidden", EntryPinState::Pinned},
                            {"/b", EntryPinState::Failed}};
        // The handler takes the facade twice, once for each role it needs, and by plain pointer,
        // so the facade must outlive the service.
        service.RegisterHandler("pin", std::make_shared<PinningRest>(&facade, &facade, cache));
        service.Start();
        // The service was asked for port 0, so the system picks a free one, known only after
        // Start. The digits behind the last colon are it: an endpoint ending in ":5000" gives
        // 5000.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~PinningRestTest() override
    {
        // The service stops before the cache actor, so no request can still be waiting for an
        // actor that is gone.
        service.Stop();
        system.StopActor(cache, 30);
    }

    // Sends a request without a body; `withToken` false leaves out the token that the service
    // demands.
    RestReply Send(const std::string& method, const std::string& uri, bool withToken = true)
    {
        return SendRest(service, port, method, uri, "", {}, withToken);
    }

    // The first member is destroyed last, after the service and the actor system, because the
    // handler holds a plain pointer to it.
    RecordingFacade facade;
    ActorSystem system;
    std::shared_ptr<AskedObjects> asked = std::make_shared<AskedObjects>();
    ActorRef cache;
    RestfulService service{"127.0.0.1", 0, "PinningRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace PinningRestTestLocal

using PinningRestTestLocal::Listed;
using PinningRestTestLocal::PinningRestTest;

TEST_F(PinningRestTest, TheListingFollowsItsFlags)
{
    // The states are asked for in one call that names all four roots, including the hidden one
    // that the listing may leave out.
    const std::string allStatesAsked = "GetEntriesState /a /shared /hidden /b";
    struct Case
    {
        const char* query;
        std::vector<std::string> listed;
        // Whether the pin states were asked for, of every root by position.
        bool asksStates;
    };
    // The hidden root appears only on request and then with a placeholder for its path and the
    // state Unknown, even where the facade would answer Pinned for it; its id is still given.
    const Case cases[] = {
        // Without the states every listed root reads "Pinned", its preloader running or not.
        {"", {"/a|Pinned|7:1|false", "/shared|Pinned|7:2|true", "/b|Pinned|7:4|false"}, false},
        // The hidden root is asked for too, so each listed root keeps its own position's state.
        {"?includePinState",
         {"/a|Pinning|7:1|false", "/shared|NotPinned|7:2|true", "/b|Failed|7:4|false"},
         true},
        {"?includeNonAccessible",
         {"/a|Pinned|7:1|false", "/shared|Pinned|7:2|true", "<Inaccessible>|Unknown|7:3|false",
          "/b|Pinned|7:4|false"},
         false},
        // Flags count by presence and their names ignore case.
        {"?INCLUDEPINSTATE=false&includenonaccessible=",
         {"/a|Pinning|7:1|false", "/shared|NotPinned|7:2|true", "<Inaccessible>|Unknown|7:3|false",
          "/b|Failed|7:4|false"},
         true},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send("GET", std::string("/pin") + item.query);
        // Fatal, since reading a refusal as a listing would fail in a less telling way.
        ASSERT_EQ(reply.status, 200) << item.query << ": " << reply.body;
        EXPECT_EQ(Listed(reply.body), item.listed) << item.query;
        std::vector<std::string> calls = {"GetPinnedRootsInfo"};
        if (item.asksStates)
        {
            calls.push_back(allStatesAsked);
        }
        // The exact list of calls also shows that the states are not fetched when nobody asked for
        // them.
        EXPECT_EQ(facade.Take(), calls) << item.query;
    }
}

TEST_F(PinningRestTest, ARootObjectComesOutInKeyOrder)
{
    // Keeps /a alone, so that the whole reply can be compared as text.
    facade.Edit([](RecordingFacade& self) { self.pinnedRoots.resize(1); });
    const RestReply reply = Send("GET", "/pin");
    // Fixes what Listed cannot see: the indentation, the spacing and the alphabetical order of the
    // keys.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"pinnedEntries\": [\n"
                          "        {\n"
                          "            \"artificial\": false,\n"
                          "            \"id\": \"7:1\",\n"
                          "            \"path\": \"/a\",\n"
                          "            \"state\": \"Pinned\"\n"
                          "        }\n"
                          "    ]\n"
                          "}");
}

TEST_F(PinningRestTest, NoRootsListsAnEmptyArrayAndStillAsksForStates)
{
    facade.Edit([](RecordingFacade& self) { self.pinnedRoots.clear(); });
    const RestReply reply = Send("GET", "/pin?includePinState");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(RestJson::ArrayOf(reply.body, "pinnedEntries")->size(), 0U) << reply.body;
    // The second call carries no paths: the handler does not skip the question for an empty list.
    EXPECT_EQ(facade.Take(), (std::vector<std::string>{"GetPinnedRootsInfo", "GetEntriesState"}));
}

TEST_F(PinningRestTest, RootsWithoutAnAnsweredStateAreNotClaimedPinned)
{
    // The facade now answers with no states at all, unlike an answer that reports a root as not
    // pinned.
    facade.Edit([](RecordingFacade& self) { self.answersStates = false; });
    const RestReply reply = Send("GET", "/pin?includePinState");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Unknown is given for each root, also for /shared, which reads NotPinned when states do
    // arrive. A missing answer must not fall back to the Pinned of a listing without states.
    EXPECT_EQ(Listed(reply.body),
              (std::vector<std::string>{"/a|Unknown|7:1|false", "/shared|Unknown|7:2|true",
                                        "/b|Unknown|7:4|false"}));
}

TEST_F(PinningRestTest, OnePathReportsWhetherItIsPinnedAndItsPinnedPagesWhenAsked)
{
    struct Case
    {
        const char* query;
        const char* body;
        std::vector<std::string> calls;
    };
    // Names ignore case, and pinnedPages counts by presence, so "no" still asks for the pages. An
    // unpinned path is reported too, with 0 pages.
    const Case cases[] = {
        {"?path=/a", "{\n    \"pinned\": true\n}", {"IsPinned /a"}},
        {"?PATH=/x", "{\n    \"pinned\": false\n}", {"IsPinned /x"}},
        {"?path=/a&pinnedPages=no",
         "{\n    \"pinned\": true,\n    \"pinnedPages\": 42\n}",
         {"IsPinned /a", "GetEntry /a 2"}},
        {"?pinnedpages&path=/x",
         "{\n    \"pinned\": false,\n    \"pinnedPages\": 0\n}",
         {"IsPinned /x", "GetEntry /x 2"}},
        // The first "path" counts.
        {"?path=/x&path=/a", "{\n    \"pinned\": false\n}", {"IsPinned /x"}},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send("GET", std::string("/pin") + item.query);
        ASSERT_EQ(reply.status, 200) << item.query << ": " << reply.body;
        EXPECT_EQ(reply.body, item.body) << item.query;
        // The entry is looked up only when the pages are wanted, since the cache is asked by the
        // entry's id and not by its path.
        EXPECT_EQ(facade.Take(), item.calls) << item.query;
    }
    // The cache was asked for the live data of each entry.
    EXPECT_EQ(asked->Take(), (std::vector<ExtendedObjectId>{ExtendedObjectId(FileId(7, 1), -1),
                                                            ExtendedObjectId(FileId(7, 9), -1)}));
}

TEST_F(PinningRestTest, PutPinsAndDeleteUnpinsThePathAsGiven)
{
    // The escaped blank is decoded before the path reaches the facade, which receives "/a/b c".
    RestReply reply = Send("PUT", "/pin?path=/a/b%20c");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    // With two paths the first one is taken, whatever the case of its name, and /other stays
    // untouched.
    reply = Send("DELETE", "/pin?Path=/a&path=/other");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(facade.Take(), (std::vector<std::string>{"Pin /a/b c", "Unpin /a"}));
}

TEST_F(PinningRestTest, RefusalsPinNothingAndWriteNoAnswer)
{
    struct Case
    {
        const char* method;
        const char* uri;
        int status;
        const char* message;
        std::vector<std::string> calls;
    };
    const char* const notImplemented = "This operation is not implemented.";
    // A change without a parameter named exactly "path" is answered like an unsupported method;
    // "paths" does not count. POST is refused even with a valid path.
    const Case cases[] = {
        {"PUT", "/pin", 405, notImplemented, {}},
        {"PUT", "/pin?paths=/a", 405, notImplemented, {}},
        {"DELETE", "/pin", 405, notImplemented, {}},
        {"POST", "/pin?path=/a", 405, notImplemented, {}},
        // A lookup that fails leaves no half-written answer.
        {"GET",
         "/pin?path=/missing&pinnedPages",
         400,
         "No such entry: /missing",
         {"IsPinned /missing", "GetEntry /missing 2"}},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, item.status) << item.method << " " << item.uri;
        EXPECT_NE(reply.body.find(item.message), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
        // Looks for the end of the key "pinned", which would be in the body if the answer had been
        // begun before the lookup failed.
        EXPECT_EQ(reply.body.find("pinned\""), std::string::npos) << reply.body;
        EXPECT_EQ(facade.Take(), item.calls) << item.method << " " << item.uri;
    }
    // The failed lookup yields no id, so the cache is never asked.
    EXPECT_TRUE(asked->Take().empty());
}

TEST_F(PinningRestTest, TheFacadesRefusalReachesTheCaller)
{
    facade.Edit([](RecordingFacade& self) {
        // Names the facade calls that are to fail; each then refuses with its own name in the
        // message, which shows where a reply came from.
        self.failing = {"Pin", "Unpin", "GetPinnedRootsInfo"};
    });
    for (const auto& [method, uri, message] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"PUT", "/pin?path=/a", "Pin refused"},
             {"DELETE", "/pin?path=/a/child", "Unpin refused"},
             {"GET", "/pin", "GetPinnedRootsInfo refused"}})
    {
        const RestReply reply = Send(method, uri);
        EXPECT_EQ(reply.status, 400) << method << " " << uri;
        EXPECT_NE(reply.body.find(message), std::string::npos) << reply.body;
    }
    // Replaces the earlier set, so the roots are listed again and the failure now comes in the
    // second step.
    facade.Edit([](RecordingFacade& self) { self.failing = {"GetEntriesState"}; });
    const RestReply reply = Send("GET", "/pin?includePinState");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("GetEntriesState refused"), std::string::npos) << reply.body;
    // The roots were already known when the states failed, yet none of them may appear beside the
    // error.
    EXPECT_EQ(reply.body.find("pinnedEntries"), std::string::npos) << reply.body;
}

// The token is checked before the handler runs: the facade sees no call, neither for changes nor
// for queries.
TEST_F(PinningRestTest, WithoutTheTokenNothingIsPinned)
{
    for (const char* method : {"PUT", "DELETE", "GET"})
    {
        EXPECT_EQ(Send(method, "/pin?path=/a", /*withToken=*/false).status, 401) << method;
    }
    EXPECT_EQ(Send("GET", "/pin", /*withToken=*/false).status, 401);
    EXPECT_TRUE(facade.Take().empty());
}

TEST_F(PinningRestTest, ACacheThatNeverAnswersFailsThePinnedPagesInBoundedTime)
{
    // Before the actor starts: its start logs from its own thread, and a capture made after it
    // would swap the channel under that write.
    LogCapture capture;
    // This actor takes requests and never answers them, which stands for a cache that hangs.
    const ActorRef silent = system.CreateActorOf(system.GetDefaultDispatcher(), "SilentCache", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    // A separate handler with a limit of 50 ms keeps the test short; it shares the facade but asks
    // the silent actor instead of the fixture's cache.
    const auto handler =
        std::make_shared<PinningRest>(&facade, &facade, silent, std::chrono::milliseconds(50));
    const std::string expected = "The actor \"SilentCache\" did not answer within 50 ms";
    {
        // The inner block ends the route before the handler is stopped below.
        StatisticsRoute route("pin", handler);
        const RestReply reply = route.Send("GET", "/pin?path=/a&pinnedPages");
        // The timeout becomes an ordinary refusal that names the actor and the limit, and the
        // pinned flag found earlier is not sent alone.
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_NE(reply.body.find(expected), std::string::npos) << reply.body;
        // Without the pages the cache is not asked: the report still answers.
        EXPECT_EQ(route.Send("GET", "/pin?path=/a").status, 200);
    }
    handler->Stop();
    // The same text must also be logged as a warning, so the slow cache is visible without the
    // reply.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, expected));
    // Stopped while `capture`, declared first, is still alive, so the log channel is not swapped
    // back under a running actor.
    system.StopActor(silent, 30);
}
