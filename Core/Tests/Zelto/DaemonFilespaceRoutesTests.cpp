// The routes "cache", "pin", "corvelle" and "preloader" of a hub-linked filespace on the daemon's
// REST service, as the filespace client registers them: over the real block cache, preload
// manager, remote cache and object-store scheduler. A request without the REST token must change
// nothing (the cache stays on, nothing is pinned, no preload starts); with it each route answers
// from the real actors, and every route goes with the unlink.

#include "Actors/ExternalQuery.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace DaemonFilespaceRoutesTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;

struct Answer
{
    int status = 0;
    std::string body;
};

Poco::JSON::Object::Ptr ObjectOf(const Answer& answer)
{
    return Poco::JSON::Parser().parse(answer.body).extract<Poco::JSON::Object::Ptr>();
}

class DaemonFilespaceRoutesTest : public testing::Test
{
protected:
    // `seed` names the stand-in hub's seed: "ram" or "s3".
    explicit DaemonFilespaceRoutesTest(const char* seed = "ram")
        : world(seed)
    {}

    void SetUp() override
    {
        world.GrantShares();
        world.service->Switch(R"({"isAdmin": true})");
        world.Link();
    }

    // The request on the daemon's REST service with `restToken` (none when absent).
    Answer Send(const std::string& method, const std::string& target,
                const std::optional<std::string>& restToken)
    {
        const std::string endpoint = world.Daemon().GetRestService()->GetEndpoints().at(0);
        const auto colon = endpoint.rfind(':');
        Poco::Net::HTTPClientSession session(
            endpoint.substr(0, colon),
            static_cast<Poco::UInt16>(std::stoi(endpoint.substr(colon + 1))));
        session.setTimeout(Poco::Timespan(120, 0));
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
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
    Answer Send(const std::string& method, const std::string& target)
    {
        return Send(method, target, std::string(world.Daemon().GetRestService()->GetAccessToken()));
    }

    Poco::JSON::Object::Ptr CacheInfo()
    {
        const Answer info = Send("GET", "/cache/info");
        EXPECT_EQ(info.status, 200) << info.body;
        return ObjectOf(info);
    }

    std::size_t Preloaders()
    {
        const Answer info = Send("GET", "/preloader/info");
        EXPECT_EQ(info.status, 200) << info.body;
        return ObjectOf(info)->getArray("preloaders")->size();
    }

    // The pinned roots as the file-system actor keeps them, past the facade.
    std::vector<FileId> PinnedRootIds()
    {
        return ExternalQuery<>::AwaitCall(0,
                                          world.Daemon().GetActorSystem()->GetActor("FileSystem"),
                                          &FileSystem::GetPinnedRootIds);
    }

    // A new folder at the root, with one file in it.
    std::string MakeFolder()
    {
        FileSystem& fs = world.Facade();
        fs.Close(fs.CreateDir("/routes"));
        const FileHandle file = fs.Create("/routes/f.bin", FileSystem::LockingOptions{});
        fs.Close(file);
        return "routes";
    }

    HubLinkWorld world;
};

} // namespace
} // namespace DaemonFilespaceRoutesTestsLocal

using DaemonFilespaceRoutesTestsLocal::DaemonFilespaceRoutesTest;
using DaemonFilespaceRoutesTestsLocal::ObjectOf;

TEST_F(DaemonFilespaceRoutesTest, WithoutTheRestTokenNothingChanges)
{
    const std::string folder = MakeFolder();
    ASSERT_TRUE(CacheInfo()->getValue<bool>("enabled"));
    ASSERT_TRUE(CacheInfo()->getValue<bool>("backendWritesEnabled"));
    const std::string wrong = std::string(world.Daemon().GetRestService()->GetAccessToken()) + "x";
    for (const std::optional<std::string>& restToken :
         {std::optional<std::string>(), std::optional(wrong)})
    {
        for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
                 {"PUT", "/cache/off"},
                 {"PUT", "/cache/drop"},
                 {"PUT", "/cache/writeBack?state=disabled"},
                 {"PUT", "/pin?path=/" + folder},
                 {"POST", "/corvelle/pre-hydrations?path=/" + folder},
                 {"PUT", "/preloader/" + folder},
                 {"GET", "/cache/info"},
                 {"GET", "/corvelle/stats"}})
        {
            EXPECT_EQ(Send(method, target, restToken).status, 401) << method << " " << target;
        }
    }
    EXPECT_TRUE(CacheInfo()->getValue<bool>("enabled"));
    EXPECT_TRUE(CacheInfo()->getValue<bool>("backendWritesEnabled"));
    EXPECT_TRUE(PinnedRootIds().empty());
    EXPECT_EQ(Preloaders(), 0U);
    world.Unlink();
}

TEST_F(DaemonFilespaceRoutesTest, EachRouteAnswersFromTheRealActorsUntilTheUnlink)
{
    // The size of "on" is refused before the cache hears of it.
    const std::uint64_t totalPages = CacheInfo()->getValue<std::uint64_t>("totalPages");
    const auto sized = Send("PUT", "/cache/on?size=1");
    EXPECT_EQ(sized.status, 400);
    EXPECT_EQ(sized.body, "The 'size' parameter is deprecated. Use the 'config' API.");
    EXPECT_TRUE(CacheInfo()->getValue<bool>("enabled"));
    EXPECT_EQ(CacheInfo()->getValue<std::uint64_t>("totalPages"), totalPages);
    EXPECT_EQ(Send("GET", "/cache/perf").status, 200);

    // The in-memory object store of this seed has no router below the scheduler, whose refusal
    // reaches the caller as it is; and with no remote cache location set, the pre-hydrations are
    // refused.
    const auto stats = Send("GET", "/corvelle/stats");
    EXPECT_EQ(stats.status, 405);
    EXPECT_EQ(stats.body, "This operation is not implemented.");
    const auto preHydrations = Send("GET", "/corvelle/pre-hydrations");
    EXPECT_EQ(preHydrations.status, 400);
    EXPECT_EQ(preHydrations.body, "Corvelle is not enabled and/or configured.");

    // A simulation of a folder is listed until the finished preloaders are cleared.
    const std::string folder = MakeFolder();
    const auto started = Send("PUT", "/preloader/" + folder);
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = ObjectOf(started)->getValue<std::string>("id");
    const auto listed = Send("GET", "/preloader/info");
    EXPECT_NE(listed.body.find("\"id\": \"" + id + "\""), std::string::npos) << listed.body;
    EXPECT_TRUE(DaemonHubLinkTesting::WaitFor([&] {
        const std::string body = Send("GET", "/preloader/info").body;
        return body.find("\"running\"") == std::string::npos &&
               body.find("\"aborting\"") == std::string::npos;
    }));
    EXPECT_EQ(Send("DELETE", "/preloader?state=finished").status, 200);
    EXPECT_EQ(Preloaders(), 0U);
    const auto stopped = Send("DELETE", "/preloader/" + folder);
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, folder + " stopping.");

    // A pin of the folder through the facade: listed, reported pinned with its pages, unpinned.
    ASSERT_EQ(Send("PUT", "/pin?path=/" + folder).status, 200);
    EXPECT_EQ(PinnedRootIds().size(), 1U);
    const auto roots = ObjectOf(Send("GET", "/pin"))->getArray("pinnedEntries");
    ASSERT_EQ(roots->size(), 1U);
    // The path as the pinning manager keeps it, rooted or not.
    const std::string listedPath = roots->getObject(0)->getValue<std::string>("path");
    EXPECT_EQ(listedPath.substr(listedPath.find_first_not_of('/')), folder);
    EXPECT_EQ(roots->getObject(0)->getValue<std::string>("state"), "Pinned");
    // The states as the file system answers them: "Unknown" while it answers none.
    const auto states = Send("GET", "/pin?includePinState");
    EXPECT_EQ(states.status, 200) << states.body;
    const std::string state =
        ObjectOf(states)->getArray("pinnedEntries")->getObject(0)->getValue<std::string>("state");
    EXPECT_TRUE(state == "Pinning" || state == "Pinned" || state == "Unknown") << state;
    const auto one = Send("GET", "/pin?path=/" + folder + "&pinnedPages");
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_TRUE(ObjectOf(one)->getValue<bool>("pinned")) << one.body;
    EXPECT_TRUE(ObjectOf(one)->has("pinnedPages")) << one.body;
    ASSERT_EQ(Send("DELETE", "/pin?path=/" + folder).status, 200);
    EXPECT_TRUE(PinnedRootIds().empty());
    EXPECT_EQ(ObjectOf(Send("GET", "/pin"))->getArray("pinnedEntries")->size(), 0U);
    EXPECT_FALSE(ObjectOf(Send("GET", "/pin?path=/" + folder))->getValue<bool>("pinned"));

    world.Unlink();
    for (const char* target : {"/cache/info", "/pin", "/corvelle/stats", "/preloader/info"})
    {
        EXPECT_EQ(Send("GET", target).status, 404) << target;
    }
}

namespace DaemonFilespaceRoutesTestsLocal {
namespace {

// The S3 seed reads through the object-store router, whose counters "corvelle/stats" reports.
class DaemonFilespaceRoutesS3Test : public DaemonFilespaceRoutesTest
{
protected:
    DaemonFilespaceRoutesS3Test()
        : DaemonFilespaceRoutesTest("s3")
    {}
};

} // namespace
} // namespace DaemonFilespaceRoutesTestsLocal

using DaemonFilespaceRoutesTestsLocal::DaemonFilespaceRoutesS3Test;

TEST_F(DaemonFilespaceRoutesS3Test, StatsCountTheReadsOfDataTheCacheNoLongerHolds)
{
    const std::string data = ChainWalk::RandomBytes(300000, 80);
    ChainWalk::Model model;
    ChainWalk::WriteInPieces(world.Facade(), "/counted.bin", model, data, 0, data.size());
    // The unlink seals the data into the bucket; after the relink, off and on leave an empty
    // cache, so the read below must reach the bucket.
    world.Unlink();
    world.Link();
    ASSERT_EQ(Send("PUT", "/cache/off").status, 200);
    ASSERT_EQ(Send("PUT", "/cache/on").status, 200);
    const auto before = ObjectOf(Send("GET", "/corvelle/stats"));
    FileSystem& fs = world.Facade();

    EXPECT_EQ(ChainWalk::ReadAll(fs, "/counted.bin"), data);

    const auto stats = Send("GET", "/corvelle/stats");
    ASSERT_EQ(stats.status, 200) << stats.body;
    const auto after = ObjectOf(stats);
    const auto counter = [](const Poco::JSON::Object::Ptr& document, const char* group,
                            const char* key) {
        return document->getObject(group)->getValue<std::uint64_t>(key);
    };
    EXPECT_GT(counter(after, "objectStore", "directGets"),
              counter(before, "objectStore", "directGets"))
        << stats.body;
    EXPECT_GT(counter(after, "objectStore", "directGetTotalBytes"),
              counter(before, "objectStore", "directGetTotalBytes"))
        << stats.body;
    // No remote cache is set up: nothing went through one.
    EXPECT_EQ(counter(after, "objectStore", "cacheGets"), 0U) << stats.body;
    EXPECT_EQ(counter(after, "httpStore", "cacheGets"), 0U) << stats.body;
    world.Unlink();
}
