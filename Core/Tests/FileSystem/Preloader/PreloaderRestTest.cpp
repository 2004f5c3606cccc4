// The route "preloader" on the real REST service over loopback, in front of a recording facade
// and a recording preload manager: the listing and the counters as JSON, the simulation start,
// the stops and the clearing of finished preloaders, and the refusals that must start nothing;
// in front of the real facade, entry reads that get no answer fail in bounded time.

#include "FileSystem/Preloader/PreloaderRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Rest/StatisticsRoute.h"
#include "Support/FileSystem/RecordingFacade.h"
#include "Support/FileSystem/RestJson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace PreloaderRestTestLocal {
namespace {

// Derives the counters from one base so that no two are equal and a mixed-up field shows in the
// JSON: a base of 10 gives totalBytes 11, totalFetches 12 and so on up to outstandingReadDirs 16.
// The entry gets an id but no name, so a name in a listing can only come from the path lookup.
PreloaderInfo Preloader(FileId id, PreloaderState state, std::uint64_t base, bool simulated)
{
    PreloaderInfo info;
    info.entry.fileId = id;
    info.state = state;
    info.totalBytes = base + 1;
    info.totalFetches = base + 2;
    info.totalFiles = base + 3;
    info.totalDirs = base + 4;
    info.outstandingFetches = static_cast<std::uint32_t>(base + 5);
    info.outstandingReadDirs = static_cast<std::uint32_t>(base + 6);
    info.simulated = simulated;
    return info;
}

// Records every call as one line; lists `standard` for the standard group and a pre-hydration
// preloader for the other.
class RecordingPreloadManager : public CallableActor<PreloadManagerBase>
{
public:
    // State the test shares with the actor. The manager writes it on a thread of the dispatcher
    // while the test reads it on its own, so both sides go through the mutex. Being held by
    // shared_ptr, it doesn't depend on the actor's lifetime.
    struct Shared
    {
        // Returns the calls and leaves the list empty, so each check sees only what was called
        // since the last one.
        std::vector<std::string> Take()
        {
            std::lock_guard lock(mutex);
            return std::exchange(calls, {});
        }
        void Add(std::string call)
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        }

        std::mutex mutex;
        std::vector<std::string> calls;
        std::vector<PreloaderInfo> standard;
    };

    explicit RecordingPreloadManager(std::shared_ptr<Shared> shared)
        : shared(std::move(shared))
    {}

    void StartPreload(const FileId& id, PreloadType type) override
    {
        // The line carries the id and the type as text, for example "Start 7:2 simulation", so one
        // string comparison checks both arguments.
        shared->Add("Start " + id.ToString() + " " + PreloadTypeToString(type));
    }
    void RestartParentPreloads(const FileId& id) override
    {
        shared->Add("RestartParent " + id.ToString());
    }
    void RestartRelatedPreloaders(const FileId& id) override
    {
        shared->Add("RestartRelated " + id.ToString());
    }
    void RestartAllRunningPreloads() override { shared->Add("RestartAll"); }
    void StopPreload(const FileId& id) override { shared->Add("Stop " + id.ToString()); }
    void StopAllPreloads() override { shared->Add("StopAll"); }
    void StopPreloadsInSubtree(const FileId& id) override
    {
        shared->Add("StopSubtree " + id.ToString());
    }
    std::vector<PreloadEntryState>
    GetPreloadEntryStates(const std::vector<boost::filesystem::path>&) override
    {
        shared->Add("States");
        return {};
    }
    std::vector<PreloaderInfo> GetPreloaders(PreloadGroup group) const override
    {
        // Add takes and releases the mutex by itself, so it has to run before the lock below:
        // std::mutex isn't recursive, and calling it under the lock would deadlock.
        shared->Add("GetPreloaders " + std::to_string(static_cast<int>(group)));
        if (group == PreloadGroup::Standard)
        {
            std::lock_guard lock(shared->mutex);
            return shared->standard;
        }
        // The id 7:3 is used nowhere else, so finding it in a reply would show that the route had
        // listed the wrong group.
        return {Preloader(FileId(7, 3), PreloaderState::Running, 0, false)};
    }
    PreloadManagerPerformance GetPerformance() const override
    {
        shared->Add("GetPerformance");
        // Seven different values, so a counter written under another one's key can't go unnoticed.
        PreloadManagerPerformance counters;
        counters.totalFetches = 1;
        counters.totalBytesFetched = 2;
        counters.totalFilesPreloaded = 3;
        counters.totalDirsScanned = 4;
        counters.outstandingFetches = 5;
        counters.activePreloaders = 6;
        counters.pendingPreloaders = 7;
        return counters;
    }
    void RemoveFinishedPreloaders() override { shared->Add("RemoveFinished"); }

private:
    std::shared_ptr<Shared> shared;
};

class PreloaderRestTest : public ::testing::Test
{
protected:
    // Builds the route from the inside out: the manager actor, the entries the facade knows, then
    // the handler, and only then the service, so that no request can arrive before its handler is
    // registered.
    PreloaderRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        manager = system.CreateActorOf(system.GetDefaultDispatcher(), "Preloader", [this] {
            return std::make_unique<RecordingPreloadManager>(shared);
        });
        facade.AddEntry("a", FileId(7, 1));
        facade.AddEntry("dir/b", FileId(7, 2));
        // The entry that PUT and DELETE have to refuse with the snapshot message, although its
        // name resolves.
        facade.AddEntry("snap/a", FileId(7, 6), 4);
        // The handler gets the same recording facade for two parameters and keeps no ownership of
        // it, so the facade has to outlive the service.
        service.RegisterHandler("preloader",
                                std::make_shared<PreloaderRest>(manager, &facade, &facade));
        service.Start();
        // The service was given port 0, so the system picks a free one, known only after the
        // start. It is read from behind the last colon: an endpoint ending in ":50123" gives
        // 50123.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~PreloaderRestTest() override
    {
        // The service stops first, so no request is still on its way to the manager when that
        // actor stops.
        service.Stop();
        system.StopActor(manager, 30);
    }

    // Sends over the real loopback connection with an empty body. The token is included by
    // default, so only the test of the refused calls has to leave it out.
    RestReply Send(const std::string& method, const std::string& uri, bool withToken = true)
    {
        return SendRest(service, port, method, uri, "", {}, withToken);
    }

    // Declared first and so destroyed last, after the service and the handler that points to it.
    RecordingFacade facade;
    ActorSystem system;
    std::shared_ptr<RecordingPreloadManager::Shared> shared =
        std::make_shared<RecordingPreloadManager::Shared>();
    ActorRef manager;
    RestfulService service{"127.0.0.1", 0, "PreloaderRestTest"};
    uint16_t port = 0;
};

// The route in front of the real facade with a 50 ms answer limit, whose "FileSystem" actor
// holds every entry and path read until the test ends.
class PreloaderOverASilentFileSystemTest : protected LogCapturedFirst, public FacadeFixture
{
protected:
    PreloaderOverASilentFileSystemTest()
    {
        // The short limit keeps the test fast: a read that is held fails after 50 ms instead of
        // stalling the test.
        BuildWithAnswerLimit(std::chrono::milliseconds(50));
        manager = system.CreateActorOf(system.GetDefaultDispatcher(), "Preloader", [this] {
            return std::make_unique<RecordingPreloadManager>(shared);
        });
        // Holds both reads the route makes: GetEntry, which resolves the name of a start or a
        // stop, and GetEntryPath, which gives the names of a listing.
        for (const char* op : {"GetEntry", "GetEntryPath"})
        {
            // A copy: the fake's thread may still be returning from the wait while this
            // fixture's members go, before the fake itself stops.
            fake->SetAction(op, [released = released] { released.wait(); });
        }
    }

    ~PreloaderOverASilentFileSystemTest() override
    {
        // Lets go of the held reads before any actor is stopped. Otherwise the fake would still be
        // blocked in its wait while the fixture is torn down.
        release.set_value();
        system.StopActor(manager, 30);
    }

    // Takes the facade's raw pointer at the moment of the call, so a test that builds the facade
    // anew has to do that first and ask for the handler afterwards.
    std::shared_ptr<PreloaderRest> Handler()
    {
        return std::make_shared<PreloaderRest>(manager, facade.get(), facade.get());
    }

    // Has to stand before released, which is made from its future when the members are
    // initialised.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<RecordingPreloadManager::Shared> shared =
        std::make_shared<RecordingPreloadManager::Shared>();
    ActorRef manager;
};

} // namespace
} // namespace PreloaderRestTestLocal

using PreloaderRestTestLocal::Preloader;
using PreloaderRestTestLocal::PreloaderOverASilentFileSystemTest;
using PreloaderRestTestLocal::PreloaderRestTest;
using RestJson::ArrayOf;

TEST_F(PreloaderRestTest, InfoListsTheStandardPreloadersInOrderAndKeyOrder)
{
    {
        // The block ends the lock before the request is sent: the manager takes the same mutex on
        // its own thread to answer, and would wait for as long as the test held it.
        std::lock_guard lock(shared->mutex);
        shared->standard = {
            Preloader(FileId(7, 1), PreloaderState::Running, 10, true),
            // A root that went away, and a state byte nobody knows.
            Preloader(FileId(7, 8), static_cast<PreloaderState>(9), 20, false),
            Preloader(FileId(7, 2), PreloaderState::Completed, 30, false),
        };
    }
    const RestReply reply = Send("GET", "/preloader/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compares the whole text, which fixes three things at once: the preloaders keep the manager's
    // order, the keys of each object are sorted by name, and the root without a path is listed
    // with an empty name rather than dropped or failing the listing.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"preloaders\": [\n"
                          "        {\n"
                          "            \"id\": \"7:1\",\n"
                          "            \"name\": \"a\",\n"
                          "            \"outstandingFetches\": 15,\n"
                          "            \"outstandingReadDirs\": 16,\n"
                          "            \"simulated\": true,\n"
                          "            \"state\": \"running\",\n"
                          "            \"totalBytes\": 11,\n"
                          "            \"totalDirs\": 14,\n"
                          "            \"totalFetches\": 12,\n"
                          "            \"totalFiles\": 13\n"
                          "        },\n"
                          "        {\n"
                          "            \"id\": \"7:8\",\n"
                          "            \"name\": \"\",\n"
                          "            \"outstandingFetches\": 25,\n"
                          "            \"outstandingReadDirs\": 26,\n"
                          "            \"simulated\": false,\n"
                          "            \"state\": \"unknown\",\n"
                          "            \"totalBytes\": 21,\n"
                          "            \"totalDirs\": 24,\n"
                          "            \"totalFetches\": 22,\n"
                          "            \"totalFiles\": 23\n"
                          "        },\n"
                          "        {\n"
                          "            \"id\": \"7:2\",\n"
                          "            \"name\": \"dir/b\",\n"
                          "            \"outstandingFetches\": 35,\n"
                          "            \"outstandingReadDirs\": 36,\n"
                          "            \"simulated\": false,\n"
                          "            \"state\": \"completed\",\n"
                          "            \"totalBytes\": 31,\n"
                          "            \"totalDirs\": 34,\n"
                          "            \"totalFetches\": 32,\n"
                          "            \"totalFiles\": 33\n"
                          "        }\n"
                          "    ]\n"
                          "}");
    // One question for the standard group only; the other group is not even asked for.
    EXPECT_EQ(shared->Take(), std::vector<std::string>{"GetPreloaders 0"});
    // Live paths of every root, the missing one included.
    EXPECT_EQ(facade.Take(), (std::vector<std::string>{"GetEntryPath 7:1 4294967295",
                                                       "GetEntryPath 7:8 4294967295",
                                                       "GetEntryPath 7:2 4294967295"}));
}

TEST_F(PreloaderRestTest, EveryStateHasItsText)
{
    {
        std::lock_guard lock(shared->mutex);
        // The two states the full listing above doesn't cover. Both preloaders have the same root,
        // and each is still listed with its own state.
        shared->standard = {Preloader(FileId(7, 1), PreloaderState::Aborting, 0, false),
                            Preloader(FileId(7, 1), PreloaderState::Aborted, 0, false)};
    }
    const RestReply reply = Send("GET", "/preloader/info");
    EXPECT_NE(reply.body.find("\"state\": \"aborting\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("\"state\": \"aborted\""), std::string::npos) << reply.body;
}

TEST_F(PreloaderRestTest, NoStandardPreloaderListsAnEmptyArray)
{
    // The shared list starts empty, so nothing needs to be set up for the standard group.
    const RestReply reply = Send("GET", "/preloader/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The pre-hydration preloader of the other group never shows.
    EXPECT_EQ(ArrayOf(reply.body, "preloaders")->size(), 0U) << reply.body;
    EXPECT_EQ(reply.body.find("7:3"), std::string::npos) << reply.body;
}

TEST_F(PreloaderRestTest, PerfAnswersTheManagersCounters)
{
    const RestReply reply = Send("GET", "/preloader/perf");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The manager numbered its counters 1 to 7 in its own order, while the reply is sorted by key,
    // so the values come out as 6, 5, 7, 2, 4, 1, 3.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"activePreloaders\": 6,\n"
                          "    \"outstandingFetches\": 5,\n"
                          "    \"pendingPreloaders\": 7,\n"
                          "    \"totalBytesFetched\": 2,\n"
                          "    \"totalDirsScanned\": 4,\n"
                          "    \"totalFetches\": 1,\n"
                          "    \"totalFilesPreloaded\": 3\n"
                          "}");
}

TEST_F(PreloaderRestTest, PutStartsASimulationOfTheEntry)
{
    // The path after the route's name may itself contain a slash: all of "dir/b" is the entry's
    // name.
    const RestReply reply = Send("PUT", "/preloader/dir/b");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "{\n    \"id\": \"7:2\"\n}");
    // The name is resolved with a single lookup, and the id it yields is the one in both the reply
    // and the start.
    EXPECT_EQ(facade.Take(), std::vector<std::string>{"GetEntry dir/b 2"});
    EXPECT_EQ(shared->Take(), std::vector<std::string>{"Start 7:2 simulation"});
}

TEST_F(PreloaderRestTest, DeleteClearsFinishedOrStopsTheEntry)
{
    struct Case
    {
        const char* uri;
        const char* body;
        std::vector<std::string> managerCalls;
    };
    // Covers the two meanings of DELETE: with the state "finished" it clears the finished
    // preloaders and answers with an empty body, and otherwise it resolves the path and stops that
    // entry.
    const Case cases[] = {
        // The remainder is not looked at, and the name ignores case.
        {"/preloader/nowhere?STATE=finished", "", {"RemoveFinished"}},
        {"/preloader?state=finished", "", {"RemoveFinished"}},
        // The value is compared exactly: anything else names an entry.
        {"/preloader/a?state=Finished", "a stopping.", {"Stop 7:1"}},
        // Stopping an entry without a preloader still answers.
        {"/preloader/dir/b", "dir/b stopping.", {"Stop 7:2"}},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send("DELETE", item.uri);
        ASSERT_EQ(reply.status, 200) << item.uri << ": " << reply.body;
        EXPECT_EQ(reply.body, item.body) << item.uri;
        // Take also empties the record, so each case is compared with its own calls alone. The
        // clearing cases thereby show that no Stop came with them.
        EXPECT_EQ(shared->Take(), item.managerCalls) << item.uri;
    }
}

TEST_F(PreloaderRestTest, RefusalsStartAndStopNothing)
{
    struct Case
    {
        const char* method;
        const char* uri;
        int status;
        const char* message;
    };
    const char* const notImplemented = "This operation is not implemented.";
    const char* const inSnapshot = "Cannot preload entries in snapshot mode.";
    // Two kinds of refusal: 400 when the method is right but the entry can't be used, 405 when no
    // operation matches. The "Info" case shows that operation names, unlike the query's name, are
    // compared with their case, and "info/more" that the whole remainder has to match. With
    // "state=done" a DELETE still looks for the entry, since only "finished" clears.
    const Case cases[] = {
        {"PUT", "/preloader/snap/a", 400, inSnapshot},
        {"DELETE", "/preloader/snap/a", 400, inSnapshot},
        {"PUT", "/preloader/missing", 400, "No such entry: missing"},
        {"DELETE", "/preloader/missing?state=done", 400, "No such entry: missing"},
        {"GET", "/preloader/Info", 405, notImplemented},
        {"GET", "/preloader/info/more", 405, notImplemented},
        {"GET", "/preloader/", 405, notImplemented},
        {"GET", "/preloader/a", 405, notImplemented},
        {"POST", "/preloader/a", 405, notImplemented},
        {"POST", "/preloader/info", 405, notImplemented},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, item.status) << item.method << " " << item.uri;
        // Looks for the message inside the body, so the test doesn't depend on what the service
        // wraps around an error.
        EXPECT_NE(reply.body.find(item.message), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
        EXPECT_EQ(reply.body.find("stopping."), std::string::npos) << reply.body;
    }
    // Checked once after the loop, as nothing empties the record in between: a manager call from
    // any of the cases would still be in it.
    EXPECT_TRUE(shared->Take().empty());
}

TEST_F(PreloaderRestTest, WithoutTheTokenNothingStarts)
{
    // The token is required for reading as well as for changing, so the listing at the end is
    // refused like the rest.
    EXPECT_EQ(Send("PUT", "/preloader/a", /*withToken=*/false).status, 401);
    EXPECT_EQ(Send("DELETE", "/preloader/a", /*withToken=*/false).status, 401);
    EXPECT_EQ(Send("DELETE", "/preloader?state=finished", /*withToken=*/false).status, 401);
    EXPECT_EQ(Send("GET", "/preloader/info", /*withToken=*/false).status, 401);
    EXPECT_TRUE(shared->Take().empty());
    // The facade is untouched too: the refusal comes before the name is looked up, so the reply
    // can't tell whether the entry exists.
    EXPECT_TRUE(facade.Take().empty());
}

// A start or a stop whose entry gets no answer fails in bounded time before the manager is
// asked; so does a listing whose name gets none, which lists no preloader as gone.
TEST_F(PreloaderOverASilentFileSystemTest, EntryReadsThatGetNoAnswerFailInTimeAndChangeNothing)
{
    // Runs a start and a stop of the same entry, each with a handler of its own. Both hang in
    // GetEntry, the first thing they need.
    ExpectEveryRouteFailsInBoundedTime(
        capture,
        {{"preloader", Handler(), {"a"}, "PUT"}, {"preloader", Handler(), {"a"}, "DELETE"}},
        "The actor \"FileSystem\" did not answer within 50 ms");
    // The id comes from the entry read, so without an answer there is nothing to pass to the
    // manager.
    EXPECT_TRUE(shared->Take().empty());

    {
        // A listing without preloaders would look up no path and succeed, so one is needed for the
        // held read to matter.
        std::lock_guard lock(shared->mutex);
        shared->standard = {Preloader(FileId(7, 1), PreloaderState::Running, 0, false)};
    }
    ExpectEveryRouteFailsInBoundedTime(capture, {{"preloader", Handler(), {"info"}}},
                                       "The actor \"FileSystem\" did not answer within 50 ms");
    // A listing works the other way round from a start: the manager is asked first, and then the
    // names fail. Its one call is therefore expected here, while the start and the stop above
    // leave none.
    EXPECT_EQ(shared->Take(), std::vector<std::string>{"GetPreloaders 0"});
}

// Each name answers in 250 ms, within the facade's one-second limit: a listing of two answers,
// one of five fails when the listing's one limit is spent, as a file system that never answers
// fails it, and the next listing has a whole limit again.
TEST_F(PreloaderOverASilentFileSystemTest, TheNamesOfAListingShareOneAnswerLimit)
{
    // Replaces the 50 ms of the constructor before the handler is made, so the route below works
    // with the facade that has the one-second limit.
    BuildWithAnswerLimit(std::chrono::milliseconds(1000));
    fake->SetDelay("GetEntryPath", std::chrono::milliseconds(250));
    StatisticsRoute route("preloader", Handler());
    struct Case
    {
        std::uint64_t preloaders;
        int status;
    };
    // Two names take about 500 ms and fit into the limit of 1000 ms. Five would take 1250 ms, so
    // the listing fails although each single answer is well in time; a limit counted for each name
    // would let it pass. The last case shows that the spent limit isn't carried over to the next
    // request.
    for (const Case& item : {Case{2, 200}, Case{5, 400}, Case{1, 200}})
    {
        SCOPED_TRACE(item.preloaders);
        {
            // Released before the request below, which needs the same mutex for the manager's
            // answer.
            std::lock_guard lock(shared->mutex);
            shared->standard.clear();
            for (std::uint64_t index = 1; index <= item.preloaders; ++index)
            {
                shared->standard.push_back(
                    Preloader(FileId(7, index), PreloaderState::Running, 0, false));
            }
        }
        const RestReply reply = route.Send("GET", "/preloader/info");
        EXPECT_EQ(reply.status, item.status) << reply.body;
        if (item.status == 200)
        {
            const auto preloaders = ArrayOf(reply.body, "preloaders");
            // Stops the test on a wrong size, so that the first element is only read when it
            // exists.
            ASSERT_EQ(preloaders->size(), item.preloaders);
            EXPECT_EQ(preloaders->getObject(0)->getValue<std::string>("name"), "docs/a.bin");
        }
        else
        {
            // The message names the whole limit of 1000 ms, not the part that was left when the
            // last name was asked for.
            EXPECT_NE(reply.body.find("The actor \"FileSystem\" did not answer within 1000 ms"),
                      std::string::npos)
                << reply.body;
        }
        // The manager is asked once per request, whether the names that follow succeed or not.
        EXPECT_EQ(shared->Take(), std::vector<std::string>{"GetPreloaders 0"});
    }
}
