// The route "fsEntry" on the real REST service over loopback, in front of the real facade and a
// recording "FileSystem" actor: which lookup each request reaches with which arguments, the entry
// and state objects it writes, and that bad input is refused with a clear status before the actor
// is asked anything; in front of a facade with a short answer limit, that each read that gets no
// answer fails the request in time.

#include "FileSystem/Client/Rest/Private/FsEntryRest.h"

#include "Common/LogCapture.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Rest/StatisticsRoute.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace FsEntryRestTestLocal {
namespace {

using Args = std::vector<std::vector<std::string>>;

class FsEntryRestTest : public FacadeFixture
{
protected:
    FsEntryRestTest()
    {
        Build();
        service.RegisterHandler(
            "fsEntry", std::make_shared<FsEntryRest>(fileSystem, facade.get(), facade.get()));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
        FsEntry entry;
        entry.fileId = FileId(7, 3);
        entry.type = FsEntry::Type::File;
        entry.snapshotId = 12;
        entry.size = 4096;
        entry.creationTime = 1700000000000000001;
        entry.updateTime = 1700000000000000002;
        for (const char* op : {"GetEntry", "GetEntryById", "GetEntryWithParentIdHint"})
        {
            fake->SetResult(op, entry);
        }
        fake->SetResult("GetEntryPath", FileSystem::path("docs/a.bin"));
        fake->SetResult("GetDirectLink", std::string("https://app.zelto.io/l/abc"));
    }

    ~FsEntryRestTest() override { service.Stop(); }

    RestReply Send(const std::string& method, const std::string& target,
                   const std::string& body = "", bool withToken = true)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        if (withToken)
        {
            request.set("Authorization", "Bearer " + std::string(service.GetAccessToken()));
        }
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& stream = session.receiveResponse(response);
        RestReply reply;
        reply.status = response.getStatus();
        Poco::StreamCopier::copyToString(stream, reply.body);
        return reply;
    }

    // The lookups the actor was asked for, each as "<operation> <arguments...>".
    std::vector<std::string> Lookups() const
    {
        std::vector<std::string> lookups;
        for (const auto& call : fake->Calls())
        {
            std::string text = call.op;
            for (const std::string& arg : call.args)
            {
                text += " " + arg;
            }
            lookups.push_back(text);
        }
        return lookups;
    }

    RestfulService service{"127.0.0.1", 0, "FsEntryRestTest"};
    uint16_t port = 0;
};

const std::string EntryObject = "{\n"
                                "    \"creationTime\": 1700000000000000001,\n"
                                "    \"id\": \"7:3\",\n"
                                "    \"path\": \"docs/a.bin\",\n"
                                "    \"size\": 4096,\n"
                                "    \"snapshotId\": 12,\n"
                                "    \"type\": \"file\",\n"
                                "    \"updateTime\": 1700000000000000002\n"
                                "}";

// The route in front of the real facade with a 50 ms answer limit.
class FsEntryOverASilentFileSystemTest : protected LogCapturedFirst, public FacadeFixture
{
protected:
    FsEntryOverASilentFileSystemTest() { BuildWithAnswerLimit(std::chrono::milliseconds(50)); }

    std::shared_ptr<FsEntryRest> Handler()
    {
        return std::make_shared<FsEntryRest>(fileSystem, facade.get(), facade.get());
    }
};

} // namespace

TEST_F(FsEntryRestTest, EachGetReachesItsLookupWithTheArgumentsItNames)
{
    struct Case
    {
        std::string target;
        int status;
        std::string body;
        std::vector<std::string> lookups;
    };
    const std::string entryPath = "GetEntryPath 7:3 12";
    const std::vector<Case> cases = {
        {"/fsEntry?path=docs/a.bin", 200, EntryObject, {"GetEntry docs/a.bin 0", entryPath}},
        // Names are matched without regard to case; "path" wins over "id", "parentId" over "id".
        {"/fsEntry?PATH=docs/a.bin&id=1:2", 200, EntryObject, {"GetEntry docs/a.bin 0", entryPath}},
        {"/fsEntry?parentId=1:2&fileName=a%26b&id=1:3",
         200,
         EntryObject,
         {"GetEntryWithParentIdHint 1:2 1:3 a&b false", entryPath}},
        {"/fsEntry?id=1:3&fileNameEncrypted=&fileName=x&parentId=1:2",
         200,
         EntryObject,
         {"GetEntryWithParentIdHint 1:2 1:3 x true", entryPath}},
        {"/fsEntry?id=1:5", 200, EntryObject, {"GetEntryById 1:5 1:5 -1", entryPath}},
        {"/fsEntry?id=1:5&snapshot=%2B7", 200, EntryObject, {"GetEntryById 1:5 1:5 7", entryPath}},
        {"/fsEntry?snapshot=-3&id=1:5", 200, EntryObject, {"GetEntryById 1:5 1:5 -3", entryPath}},
        {"/fsEntry/direct-link?path=docs/a.bin",
         200,
         "{\n    \"result\": \"https://app.zelto.io/l/abc\"\n}",
         {"GetDirectLink docs/a.bin 1"}},
        // An empty path is passed on: the actor decides what it names.
        {"/fsEntry/direct-link?path=",
         200,
         "{\n    \"result\": \"https://app.zelto.io/l/abc\"\n}",
         {"GetDirectLink  1"}},
        // Refusals, before the actor is asked anything.
        {"/fsEntry", 405, "This operation is not implemented.", {}},
        {"/fsEntry?other=1", 405, "This operation is not implemented.", {}},
        {"/fsEntry/direct-link/x?path=a", 405, "This operation is not implemented.", {}},
        {"/fsEntry/Direct-Link?path=a", 405, "This operation is not implemented.", {}},
        {"/fsEntry/x?path=a", 405, "This operation is not implemented.", {}},
        {"/fsEntry/direct-link", 400, "Missing `path` parameter.", {}},
        {"/fsEntry?parentId=&fileName=n&id=1:3", 400, "Missing `parentId` parameter.", {}},
        {"/fsEntry?parentId=1:2&id=1:3", 400, "Missing `fileName` parameter.", {}},
        {"/fsEntry?parentId=1:2&fileName=&id=1:3", 400, "Missing `fileName` parameter.", {}},
        {"/fsEntry?parentId=1:2&fileName=n", 400, "Missing `id` parameter.", {}},
        {"/fsEntry?parentId=12&fileName=n&id=1:3", 400, "Invalid FileId: 12", {}},
        {"/fsEntry?id=", 400, "Empty FileId", {}},
        {"/fsEntry?id=13", 400, "Invalid FileId: 13", {}},
        {"/fsEntry?id=1:5&snapshot=x", 400, "Invalid snapshot value: x", {}},
        {"/fsEntry?id=1:5&snapshot=", 400, "Invalid snapshot value: ", {}},
        {"/fsEntry?id=1:5&snapshot=%2B-1", 400, "Invalid snapshot value: +-1", {}},
        {"/fsEntry?id=1:5&snapshot=4294967296", 400, "Invalid snapshot value: 4294967296", {}},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.target);
        fake->ClearCalls();
        const RestReply reply = Send("GET", each.target);
        EXPECT_EQ(reply.status, each.status);
        EXPECT_EQ(reply.body, each.body);
        EXPECT_EQ(Lookups(), each.lookups);
    }
}

TEST_F(FsEntryRestTest, TheEntryObjectWritesEveryFieldInKeyOrder)
{
    FsEntry entry;
    entry.fileId = FileId(2, 9);
    entry.snapshotId = -1;
    entry.type = FsEntry::Type{7};
    fake->SetResult("GetEntry", entry);
    fake->SetResult("GetEntryPath", FileSystem::path("/x/\"q\"&y"));
    const RestReply reply = Send("GET", "/fsEntry?path=x");
    ASSERT_EQ(reply.status, 200);
    // Outside any snapshot: the "no snapshot" value read as unsigned.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"creationTime\": 0,\n"
                          "    \"id\": \"2:9\",\n"
                          "    \"path\": \"/x/\\\"q\\\"&y\",\n"
                          "    \"size\": 0,\n"
                          "    \"snapshotId\": 4294967295,\n"
                          "    \"type\": \"unknown\",\n"
                          "    \"updateTime\": 0\n"
                          "}");
    EXPECT_EQ(Lookups(), (std::vector<std::string>{"GetEntry x 0", "GetEntryPath 2:9 4294967295"}));

    for (const auto& [type, text] : std::vector<std::pair<int, std::string>>{
             {0, "invalid"}, {1, "file"}, {2, "directory"}, {3, "link"}, {4, "datastream"}})
    {
        entry.type = static_cast<FsEntry::Type>(type);
        fake->SetResult("GetEntry", entry);
        EXPECT_NE(Send("GET", "/fsEntry?path=x").body.find("\"type\": \"" + text + "\""),
                  std::string::npos)
            << text;
    }
}

TEST_F(FsEntryRestTest, TheStateRequestAnswersOneObjectPerPathInOrder)
{
    FsEntryState first;
    first.pinState = EntryPinState::Pinned;
    first.isDirty = true;
    first.remoteData = FsEntryState::RemoteData::Stuck;
    FsEntryState second;
    second.pinState = static_cast<EntryPinState>(9);
    second.remoteData = static_cast<FsEntryState::RemoteData>(7);
    second.isRestrictedView = true;
    second.isExternal = true;
    fake->SetResult("GetEntriesState", std::vector<FsEntryState>{first, second});

    const RestReply reply =
        Send("POST", "/fsEntry/state", R"({"entries": ["docs/a \"q\" & b", 42], "more": 1})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "{\n"
                          "    \"result\": [\n"
                          "        {\n"
                          "            \"IsDirty\": \"yes\",\n"
                          "            \"IsExternalFile\": \"no\",\n"
                          "            \"IsVirtual\": \"no\",\n"
                          "            \"PinState\": \"Pinned\",\n"
                          "            \"RemoteUpload\": \"stuck\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"IsDirty\": \"no\",\n"
                          "            \"IsExternalFile\": \"yes\",\n"
                          "            \"IsVirtual\": \"yes\",\n"
                          "            \"PinState\": \"Unknown\",\n"
                          "            \"RemoteUpload\": \"Unknown\"\n"
                          "        }\n"
                          "    ]\n"
                          "}");
    EXPECT_EQ(ArgsOf("GetEntriesState"), (Args{{"docs/a \"q\" & b", "42"}}));
}

TEST_F(FsEntryRestTest, AMalformedStateRequestIsRefusedBeforeTheActorIsAsked)
{
    struct Case
    {
        std::string target;
        std::string body;
        int status;
        std::string message;
    };
    const std::string missing = "Missing entry path/s in the request body.";
    const std::vector<Case> cases = {
        {"/fsEntry/state", "", 400, missing},
        {"/fsEntry/state", R"({"entries": []})", 400, missing},
        {"/fsEntry/state", R"({"paths": ["a"]})", 400, "Null pointer ()"},
        {"/fsEntry/state", R"(["a"])", 400, "Null pointer ()"},
        {"/fsEntry/state", R"({"entries": "a"})", 400, "Null pointer ()"},
        {"/fsEntry/state", "entries: a", 400, ""},
        {"/fsEntry/State", R"({"entries": ["a"]})", 405, "This operation is not implemented."},
        {"/fsEntry", R"({"entries": ["a"]})", 405, "This operation is not implemented."},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.target + " " + each.body);
        fake->ClearCalls();
        const RestReply reply = Send("POST", each.target, each.body);
        EXPECT_EQ(reply.status, each.status);
        if (!each.message.empty())
        {
            EXPECT_EQ(reply.body, each.message);
        }
        else
        {
            EXPECT_FALSE(reply.body.empty());
        }
        EXPECT_TRUE(fake->Calls().empty());
    }
}

TEST_F(FsEntryRestTest, OtherVerbsAndRequestsWithoutTheTokenChangeNothing)
{
    for (const char* method : {"DELETE", "PUT"})
    {
        const RestReply reply = Send(method, "/fsEntry?path=a");
        EXPECT_EQ(reply.status, 405) << method;
        EXPECT_EQ(reply.body, "This operation is not implemented.") << method;
    }
    EXPECT_EQ(Send("GET", "/fsEntry?path=a", "", false).status, 401);
    EXPECT_EQ(Send("GET", "/fsEntry/direct-link?path=a", "", false).status, 401);
    EXPECT_EQ(Send("POST", "/fsEntry/state", R"({"entries": ["a"]})", false).status, 401);
    EXPECT_TRUE(fake->Calls().empty());
}

// A failure of the facade call reaches the caller with the status the service gives it.
TEST_F(FsEntryRestTest, TheActorsFailurePassesThrough)
{
    fake->SetError("GetEntry", InvalidPathException());
    const RestReply reply = Send("GET", "/fsEntry?path=nowhere");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(ArgsOf("GetEntryPath"), Args{});
}

// Each read of each request holds the facade's "FileSystem" actor in turn, the reads before it
// answered: the request fails in bounded time naming the actor, and answers again once the actor
// does.
TEST_F(FsEntryOverASilentFileSystemTest, EveryReadFailsInTimeWhenTheFileSystemNeverAnswers)
{
    struct Case
    {
        const char* held;
        const char* path;
    };
    for (const Case& item : {Case{"GetEntry", "?path=a"}, Case{"GetEntryPath", "?path=a"},
                             Case{"GetEntryById", "?id=1:5"},
                             Case{"GetEntryWithParentIdHint", "?parentId=1:2&fileName=n&id=1:3"},
                             Case{"GetDirectLink", "direct-link?path=a"}})
    {
        SCOPED_TRACE(item.held);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        fake->SetAction(item.held, [released] { released.wait(); });
        ExpectEveryRouteFailsInBoundedTime(capture, {{"fsEntry", Handler(), {item.path}}},
                                           "The actor \"FileSystem\" did not answer within 50 ms");
        release.set_value();
        fake->ClearAction(item.held);
    }
    StatisticsRoute route("fsEntry", Handler());
    for (const char* target : {"/fsEntry?path=a", "/fsEntry?id=1:5", "/fsEntry/direct-link?path=a"})
    {
        EXPECT_EQ(route.Send("GET", target).status, 200) << target;
    }
}

} // namespace FsEntryRestTestLocal
