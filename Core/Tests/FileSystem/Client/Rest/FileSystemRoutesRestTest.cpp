// The routes "fs", "files" and "v1/<name>" on the real REST service over loopback, in front of
// the real facade (for "fs") and a recording "FileSystem" actor: what each answers, how the
// listing walks a small tree, and that bad input is refused with a clear status before anything
// is touched. Every statistics and listing route of a filespace outside the block store, in
// front of an actor that never answers, fails in bounded time naming the actor.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Client/Rest/Private/FileSystemRest.h"
#include "FileSystem/Client/Rest/Private/FilesRest.h"
#include "FileSystem/Client/Rest/Private/RemoteCacheRest.h"
#include "FileSystem/Client/Rest/Public/V1FilespaceRest.h"
#include "FileSystem/Locking/FileLockingRest.h"
#include "FileSystem/Pinning/PinningRest.h"
#include "FileSystem/Pinning/PinningTypes.h"
#include "FileSystem/Preloader/PreloaderRest.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizerRest.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreRest.h"
#include "MetaStore/MetaStore/KeyStoreRest.h"
#include "MetaStore/MetaStoreClient/MetaStoreClientRest.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRest.h"
#include "ObjectStore/RemoteCache/RemoteCacheBase.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Rest/StatisticsRoute.h"
#include "Support/Actors/HoldingActor.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace FileSystemRoutesRestTestLocal {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string Query(const Pairs& pairs)
{
    Poco::URI uri("/");
    for (const auto& [name, value] : pairs)
    {
        uri.addQueryParameter(name, value);
    }
    return uri.getRawQuery();
}

Poco::Dynamic::Var Parse(const std::string& body)
{
    Poco::JSON::Parser parser;
    return parser.parse(body);
}

std::vector<std::string> KeysOf(const Poco::JSON::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
    {
        keys.push_back(key);
    }
    return keys;
}

FsEntry Entry(std::uint32_t counter, const std::string& name, FsEntry::Type type)
{
    FsEntry entry;
    entry.fileId = FileId(7, counter);
    entry.name = name;
    entry.type = type;
    entry.size = counter * 10;
    entry.creationTime = 1000 + counter;
    entry.updateTime = 2000 + counter;
    return entry;
}

constexpr auto File = FsEntry::Type::File;
constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto Link = FsEntry::Type::Link;

class FileSystemRoutesRestTest : public FacadeFixture
{
protected:
    FileSystemRoutesRestTest()
    {
        Build();
        service.RegisterHandler("fs", std::make_shared<FileSystemRest>(facade.get()));
        service.RegisterHandler("files", std::make_shared<FilesRest>(fileSystem));
        service.RegisterHandler("v1/Memory.zelto", std::make_shared<V1FilespaceRest>(fileSystem));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~FileSystemRoutesRestTest() override { service.Stop(); }

    RestReply Send(const std::string& method, const std::string& target, const Pairs& pairs = {},
                   bool withRestToken = true)
    {
        const std::string query = pairs.empty() ? "" : "?" + Query(pairs);
        return SendRest(service, port, method, target + query, "", {}, withRestToken);
    }

    // The tree under "/top": a.bin, sub/ (deep.txt, subsub/ (x)), ln, and an entry of type 0.
    // Directories are read by their full path, as the listing asks for them.
    void ServeTree()
    {
        fake->SetResult("GetEntry", Entry(1, "top", Dir));
        fake->SetResult("GetEntryPath", FileSystem::path("/top"));
        const std::map<std::string, std::vector<FsEntry>> tree = {
            {"/top",
             {Entry(2, "a.bin", File), Entry(3, "sub", Dir), Entry(4, "ln", Link),
              Entry(5, "odd", FsEntry::Type{})}},
            {"/top/sub", {Entry(6, "deep.txt", File), Entry(7, "subsub", Dir)}},
            {"/top/sub/subsub", {Entry(8, "x", File)}},
        };
        fake->SetAnswer("ReadDir", [tree](const std::vector<std::string>& args) -> std::any {
            const auto found = tree.find(args.at(0));
            return found == tree.end() ? std::vector<FsEntry>{} : found->second;
        });
    }

    std::vector<std::string> ListedNames(const Pairs& pairs)
    {
        const RestReply reply = Send("GET", "/files/top", pairs);
        EXPECT_EQ(reply.status, 200) << Query(pairs) << ": " << reply.body;
        std::vector<std::string> names;
        if (reply.status != 200)
        {
            return names;
        }
        const auto listing = Parse(reply.body).extract<Poco::JSON::Array::Ptr>();
        for (std::size_t index = 0; index < listing->size(); ++index)
        {
            names.push_back(
                listing->getObject(static_cast<unsigned>(index))->getValue<std::string>("name"));
        }
        return names;
    }

    RestfulService service{"127.0.0.1", 0, "FileSystemRoutesRestTest"};
    uint16_t port = 0;
};

using Names = std::vector<std::string>;

// A remote cache that is always enabled, so that a pre-hydration request reaches the facade.
class EnabledRemoteCache : public CallableActor<RemoteCacheBase>
{
public:
    bool IsEnabled() const override { return true; }
    std::optional<RemoteCacheConfiguration> GetConfiguration() const override { return {}; }
};

} // namespace

TEST_F(FileSystemRoutesRestTest, PerfPublishesEveryCounterOfTheFacadeWithTheNotificationSums)
{
    // Kinds 2 and 5 to 10 show only in the sums.
    for (std::size_t kind = 0; kind < FileSystemPerformance::NotificationKinds; ++kind)
    {
        actorRecord.notifProcessedByKind[kind] = 100 + kind;
        actorRecord.notifPendingByKind[kind] = static_cast<std::uint32_t>(1 + kind);
    }
    actorRecord.notifActive = 3;

    const RestReply reply = Send("GET", "/fs/perf");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto document = Parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    const std::vector<std::string> keys = KeysOf(*document);
    EXPECT_EQ(keys.size(), 58u);
    EXPECT_EQ(keys.front(), "getInfoLatencies");
    EXPECT_EQ(keys.back(), "writeLatencies");
    // Written in ascending key order, indented by 4.
    EXPECT_EQ(reply.body.find("\n    \"getInfoLatencies\""), 1u) << reply.body.substr(0, 60);

    const std::map<std::string, std::uint64_t> notifications = {
        {"notifActive", 3},          {"notifPending", 66},
        {"notifProcessed", 1155},    {"notifMetaPending", 1},
        {"notifPathPending", 2},     {"notifPathDelPending", 4},
        {"notifAttrPending", 5},     {"notifMetaProcessed", 100},
        {"notifPathProcessed", 101}, {"notifPathDelProcessed", 103},
        {"notifAttrProcessed", 104}};
    for (const std::string& key : keys)
    {
        if (key.ends_with("Latencies"))
        {
            const auto bands = document->getArray(key);
            EXPECT_EQ(bands->size(), 15u) << key;
            continue;
        }
        const auto expected = notifications.find(key);
        EXPECT_EQ(document->getValue<std::uint64_t>(key),
                  expected == notifications.end() ? 0 : expected->second)
            << key;
    }
    for (const char* key :
         {"totalBytesRead", "totalTimedoutOps", "totalOther", "totalOtherFailures",
          "outstandingOther", "totalOtherTime", "totalOps", "totalOpFailures", "outstandingOps",
          "totalOpTime", "totalGetInfos", "outstandingGetInfos", "totalLockFailures"})
    {
        EXPECT_TRUE(document->has(key)) << key;
    }
}

TEST_F(FileSystemRoutesRestTest, PerfCountsTheFacadeOperationsServedBefore)
{
    fake->SetResult("FileExists", true);
    facade->FileExists("a");
    fake->SetError("DirExists", InvalidPathException());
    EXPECT_ANY_THROW(facade->DirExists("b"));

    const auto document = Parse(Send("GET", "/fs/perf").body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->getValue<std::uint64_t>("totalOps"), 1u);
    EXPECT_EQ(document->getValue<std::uint64_t>("totalOpFailures"), 1u);
    EXPECT_EQ(document->getValue<std::uint64_t>("outstandingOps"), 0u);
    // The bands come over in order, as the facade holds them.
    const std::vector<std::uint64_t> held = Stats().opsLatencies.GetCounts();
    const auto bands = document->getArray("opsLatencies");
    std::vector<std::uint64_t> published;
    for (unsigned band = 0; band < bands->size(); ++band)
    {
        published.push_back(bands->getElement<std::uint64_t>(band));
    }
    EXPECT_EQ(published, held);
    EXPECT_NE(std::count(held.begin(), held.end(), 0u), 15);
}

TEST_F(FileSystemRoutesRestTest, StatsHasTheFiveFiguresOfTheFilespace)
{
    FsStats stats;
    stats.files = 12;
    stats.directories = 3;
    stats.links = 1;
    stats.size.data = 4096;
    stats.size.storage = 8192;
    fake->SetResult("GetStatistics", stats);

    const RestReply reply = Send("GET", "/fs/stats", {{"ignored", "1"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto document = Parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(KeysOf(*document), (Names{"totalDataSize", "totalDirCount", "totalFileCount",
                                        "totalSymLinkCount", "totalUsedStorage"}));
    EXPECT_EQ(document->getValue<std::int64_t>("totalDataSize"), 4096);
    EXPECT_EQ(document->getValue<std::uint64_t>("totalDirCount"), 3u);
    EXPECT_EQ(document->getValue<std::uint64_t>("totalFileCount"), 12u);
    EXPECT_EQ(document->getValue<std::uint64_t>("totalSymLinkCount"), 1u);
    EXPECT_EQ(document->getValue<std::int64_t>("totalUsedStorage"), 8192);
}

TEST_F(FileSystemRoutesRestTest, FsAnswersOtherSubPathsEmptyOtherVerbs405AndFailuresWithoutBody)
{
    for (const char* target : {"/fs", "/fs/Perf", "/fs/stats/more", "/fs/other"})
    {
        const RestReply reply = Send("GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.body, "") << target;
    }
    EXPECT_TRUE(fake->Ops().empty());
    for (const char* method : {"POST", "PUT", "DELETE"})
    {
        EXPECT_EQ(Send(method, "/fs/perf").status, 405) << method;
    }
    // Without a facade (a filespace that is not started) the figures are refused, not guessed.
    FileSystemRest withoutFacade(nullptr);
    std::ostringstream out;
    EXPECT_THROW(withoutFacade.Get("perf", {}, {}, nullptr, &out), InvalidStateException);
    EXPECT_THROW(withoutFacade.Get("stats", {}, {}, nullptr, &out), InvalidStateException);
    EXPECT_EQ(out.str(), "");

    fake->SetError("GetStatistics", InvalidStateException("The file system is stopped."));
    const RestReply failed = Send("GET", "/fs/stats");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, "The file system is stopped.");
}

TEST_F(FileSystemRoutesRestTest, ListingFollowsDepthTypesAndFields)
{
    ServeTree();
    struct Case
    {
        Pairs query;
        Names names;
    };
    const Case cases[] = {
        {{}, {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd"}},
        {{{"depth", "0"}}, {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd"}},
        {{{"depth", "+1"}}, {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd"}},
        // Breadth first: every first-level entry before the second level.
        {{{"DEPTH", "2"}},
         {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd", "/top/sub/deep.txt", "/top/sub/subsub"}},
        {{{"depth", "-1"}},
         {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd", "/top/sub/deep.txt", "/top/sub/subsub",
          "/top/sub/subsub/x"}},
        {{{"depth", "2147483647"}},
         {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd", "/top/sub/deep.txt", "/top/sub/subsub",
          "/top/sub/subsub/x"}},
        // Directories left out are not descended into.
        {{{"depth", "2"}, {"types", "file"}}, {"/top/a.bin"}},
        {{{"depth", "2"}, {"types", " file , dir "}},
         {"/top/a.bin", "/top/sub", "/top/sub/deep.txt", "/top/sub/subsub"}},
        {{{"types", "link"}}, {"/top/ln"}},
        // The empty element after a trailing comma selects type 0.
        {{{"types", "file,"}}, {"/top/a.bin", "/top/odd"}},
        {{{"types", "nothing"}}, {"/top/odd"}},
        {{{"types", ""}}, {"/top/a.bin", "/top/sub", "/top/ln", "/top/odd"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ListedNames(c.query), c.names) << Query(c.query);
    }
    // The whole-subtree listing stopped once the deepest level was read: one read per directory.
    fake->ClearCalls();
    ListedNames({{"depth", "-1"}});
    EXPECT_EQ(ArgsOf("ReadDir"),
              (std::vector<std::vector<std::string>>{{"/top"}, {"/top/sub"}, {"/top/sub/subsub"}}));
    EXPECT_EQ(ArgsOf("GetEntry"), (std::vector<std::vector<std::string>>{{"top", "0"}}));
    EXPECT_EQ(ArgsOf("GetEntryPath"),
              (std::vector<std::vector<std::string>>{{"7:1", "4294967295"}}));
}

TEST_F(FileSystemRoutesRestTest, ListedObjectsCarryTheSelectedKeysInKeyOrder)
{
    ServeTree();
    struct Case
    {
        std::string fields;
        Names keys;
    };
    const Names all = {"creationTime", "id", "name", "size", "type", "updateTime"};
    const Case cases[] = {
        {"", all},    {"name", {"name"}}, {"name,", {"name"}}, {" size , id", {"id", "size"}},
        {"Name", {}},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("GET", "/files/top", {{"fields", c.fields}});
        ASSERT_EQ(reply.status, 200) << c.fields;
        const auto listing = Parse(reply.body).extract<Poco::JSON::Array::Ptr>();
        ASSERT_EQ(listing->size(), 4u);
        EXPECT_EQ(KeysOf(*listing->getObject(0)), c.keys) << c.fields;
    }

    const auto listing = Parse(Send("GET", "/files/top").body).extract<Poco::JSON::Array::Ptr>();
    const auto file = listing->getObject(0);
    EXPECT_EQ(file->getValue<std::string>("id"), "7:2");
    EXPECT_EQ(file->getValue<std::uint64_t>("size"), 20u);
    EXPECT_EQ(file->getValue<std::uint64_t>("creationTime"), 1002u);
    EXPECT_EQ(file->getValue<std::uint64_t>("updateTime"), 2002u);
    Names types;
    for (unsigned index = 0; index < listing->size(); ++index)
    {
        types.push_back(listing->getObject(index)->getValue<std::string>("type"));
    }
    EXPECT_EQ(types, (Names{"file", "directory", "link", "invalid"}));
}

TEST_F(FileSystemRoutesRestTest, ListingRefusesBadDepthAndSkipsUnreadableFolders)
{
    ServeTree();
    for (const char* depth : {"", "two", "1.5", "2147483648", " 1"})
    {
        fake->ClearCalls();
        const RestReply reply = Send("GET", "/files/top", {{"depth", depth}});
        EXPECT_EQ(reply.status, 400) << depth;
        EXPECT_NE(reply.body.find("bad lexical cast"), std::string::npos) << reply.body;
        EXPECT_TRUE(fake->Ops().empty()) << depth;
    }

    // A folder that cannot be read is left out; the rest of the listing comes back.
    fake->SetAnswer("ReadDir", [](const std::vector<std::string>& args) -> std::any {
        if (args.at(0) == "/top/sub")
        {
            throw AuthorizationException();
        }
        if (args.at(0) == "/top")
        {
            return std::vector<FsEntry>{Entry(3, "sub", Dir), Entry(9, "other", Dir)};
        }
        return std::vector<FsEntry>{Entry(10, "inner", File)};
    });
    EXPECT_EQ(ListedNames({{"depth", "-1"}}),
              (Names{"/top/sub", "/top/other", "/top/other/inner"}));

    // A path that names a file lists nothing.
    fake->SetResult("GetEntry", Entry(2, "a.bin", File));
    fake->ClearCalls();
    const RestReply onFile = Send("GET", "/files/top/a.bin");
    EXPECT_EQ(onFile.status, 200);
    EXPECT_EQ(Parse(onFile.body).extract<Poco::JSON::Array::Ptr>()->size(), 0u);
    EXPECT_TRUE(ArgsOf("ReadDir").empty());

    // A path that does not resolve fails the request and lists nothing.
    fake->SetError("GetEntry", InvalidPathException());
    const RestReply missing = Send("GET", "/files/nowhere");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "The path is invalid.");
}

TEST_F(FileSystemRoutesRestTest, FlushOnlyAsFirstParameterAndTheHandleIsAlwaysClosed)
{
    FileHandle handle;
    handle.fileId = FileId(7, 5);
    handle.handleNumber = 42;
    fake->SetResult("Open", handle);

    const RestReply flushed = Send("PUT", "/files/dir/a.bin", {{"flush", "1"}, {"x", "2"}});
    EXPECT_EQ(flushed.status, 200) << flushed.body;
    EXPECT_EQ(flushed.body, "");
    EXPECT_EQ(fake->Ops(), (Names{"Open", "Flush", "Close"}));
    EXPECT_EQ(ArgsOf("Open"),
              (std::vector<std::vector<std::string>>{{"dir/a.bin", "2", "0,,false", "false"}}));
    EXPECT_EQ(ArgsOf("Flush"), (std::vector<std::vector<std::string>>{{"7:5#42"}}));
    EXPECT_EQ(ArgsOf("Close"), (std::vector<std::vector<std::string>>{{"7:5#42"}}));

    for (const Pairs& pairs : {Pairs{}, Pairs{{"x", "1"}, {"flush", ""}}, Pairs{{"Flush", "1"}}})
    {
        fake->ClearCalls();
        EXPECT_EQ(Send("PUT", "/files/dir/a.bin", pairs).status, 405) << Query(pairs);
        EXPECT_TRUE(fake->Ops().empty()) << Query(pairs);
    }
    for (const char* method : {"POST", "DELETE"})
    {
        EXPECT_EQ(Send(method, "/files/dir/a.bin", {{"flush", "1"}}).status, 405) << method;
    }

    // A failed flush is reported, and the file opened for it is closed all the same.
    fake->ClearCalls();
    fake->SetError("Flush", FileReadOnlyException());
    const RestReply failed = Send("PUT", "/files/dir/a.bin", {{"flush", ""}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(fake->Ops(), (Names{"Open", "Flush", "Close"}));

    fake->ClearCalls();
    fake->SetError("Open", InvalidPathException());
    EXPECT_EQ(Send("PUT", "/files/nowhere", {{"flush", ""}}).status, 400);
    EXPECT_EQ(fake->Ops(), (Names{"Open"}));
}

TEST_F(FileSystemRoutesRestTest, V1FilesReportsTheUploadStateOfOneFile)
{
    ScopedFilespaceVersion version(FilespaceVersion::V4);
    fake->SetResult("GetEntry", Entry(2, "a.bin", File));
    const std::pair<FsEntryState::RemoteData, std::string> states[] = {
        {FsEntryState::RemoteData::No, "no"},
        {FsEntryState::RemoteData::Yes, "yes"},
        {FsEntryState::RemoteData::Stuck, "stuck"},
        {static_cast<FsEntryState::RemoteData>(9), "Unknown"},
    };
    for (const auto& [state, text] : states)
    {
        fake->SetResult("GetRemoteUploadState", state);
        fake->ClearCalls();
        const RestReply reply = Send("GET", "/v1/Memory.zelto/files", {{"path", "dir/a.bin"}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto document = Parse(reply.body).extract<Poco::JSON::Object::Ptr>();
        EXPECT_EQ(KeysOf(*document), Names{"files"});
        const auto files = document->getArray("files");
        ASSERT_EQ(files->size(), 1u);
        const auto file = files->getObject(0);
        EXPECT_EQ(KeysOf(*file), (Names{"id", "path", "remoteUpload"}));
        EXPECT_EQ(file->getValue<std::string>("id"), "7:2");
        EXPECT_EQ(file->getValue<std::string>("path"), "dir/a.bin");
        EXPECT_EQ(file->getValue<std::string>("remoteUpload"), text);
        EXPECT_EQ(ArgsOf("GetEntry"), (std::vector<std::vector<std::string>>{{"dir/a.bin", "1"}}));
        EXPECT_EQ(ArgsOf("GetRemoteUploadState"),
                  (std::vector<std::vector<std::string>>{{"dir/a.bin"}}));
    }
}

TEST_F(FileSystemRoutesRestTest, V1RefusesWithTheStatusOfEachFault)
{
    fake->SetResult("GetEntry", Entry(2, "a.bin", File));
    const std::string format = "API is only supported on Zeltorane Filespace format 2.0 and above.";
    const std::string noPath = "'path' parameter not found, or empty.";
    struct Case
    {
        FilespaceVersion version;
        std::string method;
        std::string target;
        Pairs query;
        int status;
        std::string body;
        // Whether the file system was asked.
        bool reached;
    };
    const Case cases[] = {
        // Version 3 is refused before the parameters are looked at.
        {FilespaceVersion::V3, "GET", "/v1/Memory.zelto/files", {}, 405, format, false},
        {FilespaceVersion::V3,
         "GET",
         "/v1/Memory.zelto/files",
         {{"path", "a"}},
         405,
         format,
         false},
        {FilespaceVersion::V10, "GET", "/v1/Memory.zelto/files", {}, 400, noPath, false},
        {FilespaceVersion::V10,
         "GET",
         "/v1/Memory.zelto/files",
         {{"path", ""}},
         400,
         noPath,
         false},
        {FilespaceVersion::V10,
         "GET",
         "/v1/Memory.zelto/files",
         {{"PATH", "a"}, {"x", "1"}},
         400,
         "",
         false},
        {FilespaceVersion::V10,
         "GET",
         "/v1/Memory.zelto/files",
         {{"path", "a"}, {"path", "b"}},
         400,
         "",
         false},
        {FilespaceVersion::V10, "GET", "/v1/Memory.zelto", {{"path", "a"}}, 404, "", false},
        {FilespaceVersion::V10, "GET", "/v1/Memory.zelto/other", {{"path", "a"}}, 404, "", false},
        {FilespaceVersion::V10, "GET", "/v1/Memory.zelto/files/x", {{"path", "a"}}, 404, "", false},
        {FilespaceVersion::V10,
         "POST",
         "/v1/Memory.zelto/files",
         {{"path", "a"}},
         405,
         "This operation is not implemented.",
         false},
        {FilespaceVersion::V10,
         "PUT",
         "/v1/Memory.zelto/files",
         {{"path", "a"}},
         405,
         "This operation is not implemented.",
         false},
        {FilespaceVersion::Unknown,
         "GET",
         "/v1/Memory.zelto/files",
         {{"path", "a"}},
         400,
         "Querying the filespace version before it is known.",
         false},
    };
    for (const Case& c : cases)
    {
        ScopedFilespaceVersion version(c.version);
        fake->ClearCalls();
        const RestReply reply = Send(c.method, c.target, c.query);
        const std::string what = c.method + " " + c.target + "?" + Query(c.query);
        EXPECT_EQ(reply.status, c.status) << what;
        EXPECT_EQ(reply.body, c.body) << what;
        EXPECT_EQ(!fake->Ops().empty(), c.reached) << what;
    }

    ScopedFilespaceVersion version(FilespaceVersion::V10);
    // A folder is not a file.
    fake->SetResult("GetEntry", Entry(3, "dir", Dir));
    fake->ClearCalls();
    RestReply reply = Send("GET", "/v1/Memory.zelto/files", {{"path", "dir"}});
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(fake->Ops(), Names{"GetEntry"});
    // An invalid path is not found, from either call.
    fake->SetError("GetEntry", InvalidPathException());
    EXPECT_EQ(Send("GET", "/v1/Memory.zelto/files", {{"path", "//bad"}}).status, 404);
    fake->ClearAction("GetEntry");
    fake->SetResult("GetEntry", Entry(2, "a.bin", File));
    fake->SetError("GetRemoteUploadState", InvalidPathException());
    EXPECT_EQ(Send("GET", "/v1/Memory.zelto/files", {{"path", "a.bin"}}).status, 404);
    // Other failures pass as they are.
    fake->SetError("GetRemoteUploadState", AuthorizationException());
    reply = Send("GET", "/v1/Memory.zelto/files", {{"path", "a.bin"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body, "");
}

TEST_F(FileSystemRoutesRestTest, EveryRouteRefusesARequestWithoutTheRestToken)
{
    ScopedFilespaceVersion version(FilespaceVersion::V10);
    ServeTree();
    const std::pair<std::string, std::string> requests[] = {
        {"GET", "/fs/perf"},
        {"GET", "/fs/stats"},
        {"GET", "/files/top?depth=-1"},
        {"PUT", "/files/top/a.bin?flush=1"},
        {"GET", "/v1/Memory.zelto/files?path=a.bin"},
    };
    for (const auto& [method, target] : requests)
    {
        fake->ClearCalls();
        const RestReply reply = SendRest(service, port, method, target, "", {}, false);
        EXPECT_EQ(reply.status, 401) << method << " " << target;
        EXPECT_EQ(reply.body, "") << target;
        EXPECT_TRUE(fake->Ops().empty()) << target;
    }
}

class PreHydrationRouteTest : protected LogCapturedFirst, public FileSystemRoutesRestTest
{};

// The facade's "FileSystem" actor holds the pre-hydration listing until the end of the test: the
// route fails in bounded time naming it, as the listings of the silent actor below do.
TEST_F(PreHydrationRouteTest, ThePreHydrationListingOfAFileSystemThatNeverAnswersFailsInTime)
{
    const ActorRef remoteCache =
        system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteCacheActor",
                             [] { return std::make_unique<EnabledRemoteCache>(); });
    FileSystemAspectsParams params = Params();
    params.answerLimit = std::chrono::milliseconds(50);
    FileSystemAspects bounded(params);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fake->SetAction("GetPreHydrationRoots", [released] { released.wait(); });

    ExpectEveryRouteFailsInBoundedTime(
        capture,
        {{"corvelle",
          std::make_shared<RemoteCacheRest>(remoteCache, remoteCache, &bounded, &bounded),
          {"pre-hydrations"}}},
        "The actor \"FileSystem\" did not answer within 50 ms");
    release.set_value();
    system.StopActor(remoteCache, 30);
}

// Each read of the "pin" route holds the facade's "FileSystem" actor in turn, the reads before
// it answered: the request fails in bounded time naming the actor, as the listings do.
TEST_F(PreHydrationRouteTest, EveryReadOfThePinRouteFailsInTimeWhenTheFileSystemNeverAnswers)
{
    const ActorRef cache = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    FileSystemAspectsParams params = Params();
    params.answerLimit = std::chrono::milliseconds(50);
    FileSystemAspects bounded(params);
    fake->SetResult("GetPinnedRootsInfo",
                    std::vector<PinnedEntryInfo>{{"/a", FileId(7, 1), PinnedEntryKind::Ordinary}});
    fake->SetResult("IsPinned", true);
    fake->SetResult("GetEntry", Entry(1, "a", File));
    struct Case
    {
        const char* held;
        const char* path;
    };
    for (const Case& item :
         {Case{"GetPinnedRootsInfo", ""}, Case{"GetEntriesState", "?includePinState"},
          Case{"IsPinned", "?path=a"}, Case{"GetEntry", "?path=a&pinnedPages"}})
    {
        SCOPED_TRACE(item.held);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        fake->SetAction(item.held, [released] { released.wait(); });
        ExpectEveryRouteFailsInBoundedTime(
            capture,
            {{"pin", std::make_shared<PinningRest>(&bounded, &bounded, cache), {item.path}}},
            "The actor \"FileSystem\" did not answer within 50 ms");
        release.set_value();
        fake->ClearAction(item.held);
    }
    // The reads answer again once the actor does.
    StatisticsRoute route("pin", std::make_shared<PinningRest>(&bounded, &bounded, cache));
    EXPECT_EQ(route.Send("GET", "/pin?includePinState").status, 200);
    system.StopActor(cache, 30);
}

// The silent actor stands for the key store, the synchroniser, the metadata client, the object
// scheduler, the remote cache and its router, the preloader and the file system's lock audit.
TEST(UnansweredRoutesTest, EveryQueryRouteFailsInBoundedTimeAndNamesTheSilentActor)
{
    // Before the actors' threads start and after they stop: a capture swaps the log channel.
    LogCapture capture;
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef silent = system.CreateActorOf(system.GetDefaultDispatcher(), "SilentActor", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    constexpr std::chrono::milliseconds limit(50);
    const std::vector<UnansweredRouteCase> cases = {
        {"keyStore", std::make_shared<KeyStoreRest>(silent, limit), {"stats"}},
        {"keyStore", std::make_shared<V3::KeyStoreRest>(silent, limit), {"stats", "vksStats"}},
        {"synchronizer", std::make_shared<V3::KeyStoreSynchronizerRest>(silent, limit), {"perf"}},
        {"metastore", std::make_shared<MetaStoreClientRest>(silent, limit), {"stats", "info"}},
        {"objectstore",
         std::make_shared<ObjectStoreSchedulerRest>(silent, limit),
         {"info", "perf"}},
        {"corvelle",
         std::make_shared<RemoteCacheRest>(silent, silent, nullptr, nullptr, limit),
         {"stats", "pre-hydrations"}},
        {"preloader",
         std::make_shared<PreloaderRest>(silent, nullptr, nullptr, limit),
         {"info", "perf"}},
        {"fileLocks", std::make_shared<FileLockingRest>(silent, limit), {"locks"}},
    };
    ExpectEveryRouteFailsInBoundedTime(capture, cases,
                                       "The actor \"SilentActor\" did not answer within 50 ms");
    system.StopActor(silent, 30);
}

} // namespace FileSystemRoutesRestTestLocal
