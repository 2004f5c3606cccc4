// The daemon's route "app" over the real REST service of a started daemon with the in-memory
// filespace: the guards (an asynchronous link or unlink still running, a daemon that stops), the
// parameter rules of the log routes and of "async", the refusals, the token rule, and what never
// reaches a log line, a document or an error text.

#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/AzureLayerProbe.h"
#include "Zelto/Client/ZeltoServiceBase.h"
#include "Zelto/DaemonLinkWorld.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace DaemonRestTestsLocal {

using namespace DaemonLinkSupport;

namespace {

// Distinctive enough that finding it in a log line means the password itself was written there.
constexpr const char* Password = "pw-Secret-4711";
// This text and the two below are compared with whole reply bodies, so they must match the
// daemon's wording letter for letter.
constexpr const char* PendingText = "There's a pending link/unlink command!";
constexpr const char* StoppingText = "The file system has been stoped!";
constexpr const char* NotImplementedText = "This operation is not implemented.";

std::string WorkspaceToken()
{
    Poco::JWT::Token token;
    token.payload().set("email", std::string("ann@example.com"));
    return Poco::JWT::Signer("0123456789ABCDEF0123456789ABCDEF")
        .sign(token, Poco::JWT::Signer::ALGO_HS256);
}

// A link request that passes every check; the in-memory client ignores its keys.
HttpParameters RestLink()
{
    // The order matters: a test takes the workspace token from this list by its index, 5. An entry
    // inserted before it would shift that index.
    return {{"fileSystemName", "Memory.zelto"},
            {"password", Password},
            {"filespaceId", "fs-id"},
            {"unencryptedWorkspaceCommonKey", "Y29tbW9u"},
            {"unencryptedPrivateKey", "cHJpdmF0ZQ=="},
            {"workspaceAccessToken", WorkspaceToken()},
            {"hubEndpoints", "hub1"},
            {"noMount", ""}};
}

// Works on a copy, so the caller's list stays as it was. It appends and does not replace: a name
// already in the list would be sent twice.
HttpParameters With(HttpParameters parameters, const std::string& name, const std::string& value)
{
    parameters.emplace_back(name, value);
    return parameters;
}

// The defaults describe a permitted caller. The token test fills the fields by position, so their
// order must not change.
struct CallOptions
{
    bool withToken = true;
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Sends the parameters in the order given, which the log routes depend on. It reads the service
// and its port anew for each call and dereferences the service, so the daemon must be started and
// not yet stopped.
RestReply Call(TestDaemon& daemon, const std::string& method, const std::string& path,
               const HttpParameters& parameters = {}, const CallOptions& options = {})
{
    // The path may carry a query of its own, such as "logConfig?logger=Daemon"; parameters added
    // below are appended to it.
    Poco::URI uri("/app/" + path);
    for (const auto& [name, value] : parameters)
    {
        uri.addQueryParameter(name, value);
    }
    RestfulServiceBase& service = *daemon.GetRestService();
    const std::string endpoint = service.GetEndpoints().front();
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    return SendRest(service, port, method, uri.getPathAndQuery(), options.host, options.headers,
                    options.withToken);
}

// Throws when the body is not JSON or its top level is not an object, which ends the test with
// that exception.
Poco::JSON::Object::Ptr Json(const RestReply& reply)
{
    return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
}

using State = std::pair<std::string, std::string>;

// Returns the state and its details. The details are empty or a number, a colon and a text, as in
// "6:no cache directory".
State ClientState(TestDaemon& daemon)
{
    const RestReply reply = Call(daemon, "GET", "status");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto state = Json(reply)->getObject("clientState");
    return {state->getValue<std::string>("state"), state->getValue<std::string>("details")};
}

// Polls until the condition holds; fails the test after a generous deadline.
void WaitUntil(const std::function<bool()>& condition, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        // A fatal assertion leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiting for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Until the last asynchronous operation has ended: a guarded request passes the pending guard.
void WaitForPendingToEnd(TestDaemon& daemon)
{
    // Asks a route that the guard covers, since "status" and "info" answer even during a pending
    // operation. Any other body ends the wait, the refusal of a stopping daemon included.
    WaitUntil([&] { return Call(daemon, "GET", "logConfig?logger=Daemon").body != PendingText; },
              "the pending operation");
}

// Throws if the route is not registered.
std::shared_ptr<HttpHandlerBase> AppHandler(TestDaemon& daemon)
{
    return daemon.GetRestService()->GetHandlers().at("app");
}

// Claims that the process runs as a system service, the condition under which the exit route
// refuses.
class RunningService : public ZeltoServiceBase
{
public:
    bool IsRunningAsService() const override { return true; }
    bool PersistCredentials() const override { return false; }
};

// Holds the deactivations at a gate, so that a test can look at the route while a stop runs.
class GatedDeactivationDaemon : public TestDaemon
{
public:
    using TestDaemon::TestDaemon;
    // While this is null, deactivations pass without waiting. A test sets it once the daemon is
    // linked and before it starts the stop.
    std::shared_ptr<Gate> deactivationGate;

protected:
    void OnFilespaceDeactivating() override
    {
        if (deactivationGate)
        {
            deactivationGate->WaitOpen();
        }
    }
};

} // namespace

// The gate holds the link halfway, so the pending state lasts for as long as the test sends
// requests. Opening it lets the same link finish, and a plain unlink follows.
TEST(DaemonRestTest, AnAsynchronousLinkLeavesOnlyStatusAndInfoAnswering)
{
    LogCapture capture;
    LinkWorld world("zt-app-async");
    world.gate = std::make_shared<Gate>();
    TestDaemon& daemon = world.MakeStarted();
    const std::string restToken = std::string(daemon.GetRestService()->GetAccessToken());
    const HttpParameters link = RestLink();
    // Entry 5 is "workspaceAccessToken". The value is kept so that the log can be searched for
    // exactly the token that was sent.
    const std::string workspaceToken = link[5].second;

    // The reply says only that the link was started: status 200 with an empty body, while the link
    // still waits at the gate.
    const RestReply started = Call(daemon, "PUT", "link", With(link, "async", "1"));
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body, "");
    // Without this wait the status below could be read before the link has reached its held step.
    world.gate->AwaitArrivals(1);

    EXPECT_EQ(ClientState(daemon), State("Linking", "0:Setting up the link procedure..."));
    EXPECT_EQ(Call(daemon, "GET", "info").status, 200);
    // The guard comes before the path and the parameters are looked at. So "nothing" gets 400 and
    // not the 405 of an unknown path, and "link" without parameters is not told what it lacks.
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "fsSize"},
                                                          {"GET", "logConfig"},
                                                          {"GET", "nothing"},
                                                          {"PUT", "unlink"},
                                                          {"PUT", "link"},
                                                          {"PUT", "sync"},
                                                          {"PUT", "nothing"}})
    {
        const RestReply refused = Call(daemon, method, path);
        EXPECT_EQ(refused.status, 400) << method << " " << path;
        EXPECT_EQ(refused.body, PendingText) << method << " " << path;
    }

    world.gate->Open();
    WaitUntil([&] { return ClientState(daemon).first == "Linked"; }, "Linked");
    // The state can read "Linked" slightly before the operation itself has ended, and until then
    // "fsSize" would still be refused.
    WaitForPendingToEnd(daemon);
    const RestReply status = Call(daemon, "GET", "status");
    const auto document = Json(status);
    EXPECT_EQ(document->getObject("fileSystem")->getValue<std::string>("name"), "Memory.zelto");
    EXPECT_EQ(document->getValue<std::string>("daemonMode"), "application");
    const RestReply size = Call(daemon, "GET", "fsSize");
    ASSERT_EQ(size.status, 200) << size.body;
    EXPECT_TRUE(Json(size)->has("maxExternalFilesCount"));

    ASSERT_EQ(Call(daemon, "PUT", "unlink").status, 200);
    // Without "async" the unlink is complete when its reply arrives, so no polling is needed.
    EXPECT_EQ(ClientState(daemon), State("Unlinked", ""));
    daemon.Stop();

    // Searched after Stop(), so that the lines of the link, the unlink and the stop are all
    // covered.
    for (const auto& record : capture.GetRecords())
    {
        for (const std::string& secret : {std::string(Password), workspaceToken, restToken})
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
        }
    }
    EXPECT_EQ(status.body.find(Password), std::string::npos);
}

TEST(DaemonRestTest, AsyncCountsByItsNameAloneAndAFailedLinkLetsTheNextOneIn)
{
    LinkWorld world("zt-app-async-name");
    // Makes the links fail with this exception until it is set to null further down.
    world.failure = std::make_exception_ptr(CacheDirMissingException("no cache directory"));
    TestDaemon& daemon = world.MakeStarted();

    struct AsyncCase
    {
        const char* name;
        HttpParameters extra;
        bool async;
    };
    // Only the presence of the exact name "async" counts. The value "0" or "false" still gives an
    // asynchronous link with status 200, while "Async" with "1" is ignored and the caller waits
    // for the 400.
    const std::vector<AsyncCase> cases = {
        {"value 1", {{"async", "1"}}, true},           {"value 0", {{"async", "0"}}, true},
        {"value false", {{"async", "false"}}, true},   {"empty value", {{"async", ""}}, true},
        {"capitalised name", {{"Async", "1"}}, false}, {"absent", {}, false},
    };
    for (const AsyncCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        HttpParameters parameters = RestLink();
        parameters.insert(parameters.end(), row.extra.begin(), row.extra.end());
        const RestReply reply = Call(daemon, "PUT", "link", parameters);
        if (row.async)
        {
            // The failure shows only in the status, never to the requester.
            EXPECT_EQ(reply.status, 200) << reply.body;
            // The operation must end first: until then the status does not show the failure, and
            // the link of the next row would be refused as pending.
            WaitForPendingToEnd(daemon);
        }
        else
        {
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.body, "no cache directory");
        }
        // Both ways leave the same trace, so a caller that did not wait can still learn the reason
        // here.
        EXPECT_EQ(ClientState(daemon), State("Unlinked", "6:no cache directory"));
    }

    // The finished futures pass the guard: a link that can succeed now does.
    world.failure = nullptr;
    const RestReply linked = Call(daemon, "PUT", "link", RestLink());
    EXPECT_EQ(linked.status, 200) << linked.body;
    EXPECT_EQ(ClientState(daemon).first, "Linked");
    daemon.Stop();
}

TEST(DaemonRestTest, AStoppingDaemonRefusesGuardedRequestsAfterThePendingCheck)
{
    LinkWorld world("zt-app-exiting");
    world.gate = std::make_shared<Gate>();
    TestDaemon& daemon = world.MakeStarted();
    ASSERT_EQ(Call(daemon, "PUT", "link", With(RestLink(), "async", "")).status, 200);
    world.gate->AwaitArrivals(1);
    // Sets the mark on the route alone. The daemon itself is not stopping, so its REST service
    // stays up and the refusals can be read.
    AppHandler(daemon)->SetExiting();

    // The pending operation is reported first.
    EXPECT_EQ(Call(daemon, "GET", "fsSize").body, PendingText);
    world.gate->Open();
    // The body changes from the pending text to the stopping text once the link has ended, which
    // shows the order of the two guards.
    WaitUntil([&] { return Call(daemon, "GET", "fsSize").body == StoppingText; }, "exiting");
    // None of these reaches its own checks: "link" comes without parameters and "exit" would
    // otherwise act on the process.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PUT", "sync"}, {"PUT", "link"}, {"PUT", "exit"}, {"GET", "discovery/filespace"}})
    {
        const RestReply refused = Call(daemon, method, path);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(refused.body, StoppingText) << path;
    }
    // Status and info pass both guards, so a client can still follow a daemon that is going down.
    EXPECT_EQ(Call(daemon, "GET", "status").status, 200);
    EXPECT_EQ(Call(daemon, "GET", "info").status, 200);
    daemon.Stop();
}

TEST(DaemonRestTest, TheRouteAnswersTheStatusUntilTheFilespaceIsGone)
{
    LinkWorld world("zt-app-stop");
    auto& daemon = world.MakeStarted<GatedDeactivationDaemon>();
    // Links directly and waits on the returned future, so the daemon is linked before the gate is
    // put in place.
    daemon
        .LinkToFS([] {
            LinkToFileSystemParams params;
            params.fileSystemName = "Memory.zelto";
            params.noMount = true;
            return params;
        }())
        .get();
    daemon.deactivationGate = std::make_shared<Gate>();
    // Stop() blocks at the gate, so it needs its own thread; the requests below come from the
    // test's thread.
    std::thread stopping([&] { daemon.Stop(); });
    // Returns once the stop is inside the deactivation. Earlier, the daemon could still answer as
    // a linked one.
    daemon.deactivationGate->AwaitArrivals(1);

    // The stop holds the daemon mutex now, inside the deactivation.
    EXPECT_EQ(ClientState(daemon), State("Unlinking", "0:Stopping the client..."));
    for (const char* path : {"fsSize", "logConfig"})
    {
        EXPECT_EQ(Call(daemon, "GET", path).body, StoppingText) << path;
    }
    EXPECT_EQ(Call(daemon, "PUT", "link", RestLink()).body, StoppingText);
    // The public route is withdrawn early in the stop, while the service itself still answers.
    EXPECT_FALSE(daemon.GetRestService()->GetHandlers().contains("v1"));

    daemon.deactivationGate->Open();
    // Only after the join is the stop complete, so the null service and the final state can be
    // relied on.
    stopping.join();
    EXPECT_EQ(daemon.GetRestService(), nullptr);
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Unlinked);
}

TEST(DaemonRestTest, LogRoutesTakeTheirParametersInOrder)
{
    LinkWorld world("zt-app-log");
    TestDaemon& daemon = world.MakeStarted();
    const RestReply levels = Call(daemon, "GET", "logConfig");
    ASSERT_EQ(levels.status, 200) << levels.body;
    // The root logger has the empty name, hence the empty key. Its level is kept so that a later
    // row can set the same one again.
    const std::string rootLevel = Json(levels)->getValue<std::string>("");

    struct OrderCase
    {
        std::string method;
        std::string path;
        HttpParameters parameters;
        int status;
        std::string body;
    };
    // The rows run in order on one daemon and build on each other: the first valid setLogLevel
    // creates "Zt.RestProbe" and reports false, the second finds it and reports true, and the GET
    // then shows "debug". Parameters are judged by position, so "logger" before "logLevel" is
    // refused although both are there.
    const std::vector<OrderCase> cases = {
        {"PUT", "setLogLevel", {}, 400, "logLevel should be provided"},
        {"PUT",
         "setLogLevel",
         {{"logger", "Daemon"}, {"logLevel", "debug"}},
         400,
         "logLevel should be provided"},
        {"PUT",
         "setLogLevel",
         {{"logLevel", "debug"}, {"name", "Daemon"}},
         400,
         "logger should be provided"},
        {"PUT",
         "setLogLevel",
         {{"logLevel", "debug"}, {"logger", "Zt.RestProbe"}},
         200,
         "{\n    \"preExisting\": false\n}"},
        {"PUT",
         "setLogLevel",
         {{"logLevel", "debug"}, {"logger", "Zt.RestProbe"}},
         200,
         "{\n    \"preExisting\": true\n}"},
        {"GET",
         "logConfig",
         {{"logger", "Zt.RestProbe"}},
         200,
         "{\n    \"Zt.RestProbe\": \"debug\"\n}"},
        // The root level goes to every logger below it.
        {"PUT", "setLogLevel", {{"logLevel", rootLevel}}, 200, "{\n    \"preExisting\": true\n}"},
        {"PUT", "logConfig", {}, 400, "Invalid argument"},
        {"PUT", "logConfig", {{"pattern", "x"}, {"format", "default"}}, 400, "Invalid argument"},
        {"PUT", "logConfig", {{"format", "default"}}, 200, ""},
        {"GET", "logConfig", {{"name", "x"}, {"logger", "Daemon"}}, 400, "Invalid argument"},
        {"GET", "logConfig", {{"logger", "No.Such.Logger"}}, 400, "Unknown logger name"},
    };
    for (const OrderCase& row : cases)
    {
        const RestReply reply = Call(daemon, row.method, row.path, row.parameters);
        EXPECT_EQ(reply.status, row.status) << row.method << " " << row.path << " " << reply.body;
        EXPECT_EQ(reply.body, row.body) << row.method << " " << row.path;
    }
    // None of the rows may have changed the root level, the refused ones included.
    EXPECT_EQ(Json(Call(daemon, "GET", "logConfig"))->getValue<std::string>(""), rootLevel);
    daemon.Stop();
}

// The logger name "Azure" reaches the Azure request layer: a level set through the route decides
// which lines the layer writes of its requests to azurite.
TEST(DaemonRestTest, TheAzureLevelDecidesWhatTheRequestLayerLogs)
{
    LinkWorld world("zt-app-azure");
    TestDaemon& daemon = world.MakeStarted();
    const std::string container = "zt-app-azure-level-missing";
    const auto setAzureLevel = [&](const std::string& level) {
        return Call(daemon, "PUT", "setLogLevel", {{"logLevel", level}, {"logger", "Azure"}});
    };
    struct LevelCase
    {
        std::string level;
        // The layer's lines of one request: its start (debug) and its outcome (info).
        std::size_t lines;
    };
    // A level lets through its own lines and the more severe ones. So "Debug" shows start and
    // outcome, 2 lines, "info" only the outcome, 1, and "error" neither, 0. The capital letter
    // shows that case does not matter.
    for (const LevelCase& row : {LevelCase{"Debug", 2}, LevelCase{"info", 1}, LevelCase{"error", 0},
                                 LevelCase{"trace", 2}, LevelCase{"disabled", 0}})
    {
        const RestReply reply = setAzureLevel(row.level);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // True from the first row on, unlike a new logger name, which reports false when it is
        // first set.
        EXPECT_EQ(reply.body, "{\n    \"preExisting\": true\n}");
        EXPECT_EQ(AzureLayerProbe::LinesOfOneRequest(container), row.lines) << row.level;
    }
    // A bad level is refused and leaves the layer's level as it was.
    setAzureLevel("warning");
    // The "warning" set just before gives a known level, so a change made by the refused "loud"
    // would be noticed.
    EXPECT_EQ(setAzureLevel("loud").status, 400);
    EXPECT_EQ(AzureLayerProbe::LayerLevel(), 2);
    // The name is the layer's, not a logger of the process, and nothing is stored for it.
    EXPECT_EQ(Poco::Logger::has("Azure"), nullptr);
    EXPECT_FALSE(world.configuration->has("logger.Azure"));
    setAzureLevel("disabled");
    daemon.Stop();
}

TEST(DaemonRestTest, UnknownPathsAndVerbsAreNotImplemented)
{
    LinkWorld world("zt-app-405");
    TestDaemon& daemon = world.MakeStarted();
    // Covers a known path with the wrong verb, an empty path and a path with an extra segment. All
    // get 405 with the same text, not 404.
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"POST", "status"},
                                                          {"DELETE", "info"},
                                                          {"GET", "link"},
                                                          {"PUT", "status"},
                                                          {"GET", ""},
                                                          {"PUT", "sync/other"}})
    {
        const RestReply reply = Call(daemon, method, path);
        EXPECT_EQ(reply.status, 405) << method << " " << path;
        EXPECT_EQ(reply.body, NotImplementedText) << method << " " << path;
    }
    // Without a name the discovery answers an empty object and asks nobody.
    LogCapture capture("Daemon");
    // The second list has a name, but spelled "FileSystemName". Parameter names are
    // case-sensitive, so it counts as no name and the given proxy is not used either.
    for (const HttpParameters& parameters :
         {HttpParameters{}, HttpParameters{{"FileSystemName", "fs"}, {"proxy", "p:1"}}})
    {
        const RestReply reply = Call(daemon, "GET", "discovery/filespace", parameters);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(Json(reply)->size(), 0u) << reply.body;
    }
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Discovering filespace"));
    daemon.Stop();
}

TEST(DaemonRestTest, EveryPathNeedsTheTokenAndALocalHost)
{
    std::vector<ProcessTerminationRequest> terminations;
    // Collects the requests to end the process, so an exit that got through would show up as an
    // entry in the list.
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { terminations.push_back(request); });
    LogCapture capture;
    LinkWorld world("zt-app-token");
    TestDaemon& daemon = world.MakeStarted();
    const std::string token = std::string(daemon.GetRestService()->GetAccessToken());

    // Each caller fails for one reason. The wrong token is the real one plus "x", so a comparison
    // of the beginning alone would accept it; the foreign host comes with a valid token and is
    // refused for the host.
    const std::vector<std::pair<std::string, CallOptions>> callers = {
        {"no token", {false, "", {}}},
        {"wrong token", {false, "", {{"Authorization", "Bearer " + token + "x"}}}},
        {"foreign host", {true, "evil.example", {}}},
    };
    // The requests are valid in themselves, so a refusal can only be due to the caller. Those that
    // change something have a visible effect, such as a new logger "Zt.Intruder", which is looked
    // for afterwards.
    const std::vector<std::tuple<std::string, std::string, HttpParameters>> requests = {
        {"GET", "status", {}},
        {"GET", "info", {}},
        {"GET", "fsSize", {}},
        {"PUT", "setLogLevel", {{"logLevel", "trace"}, {"logger", "Zt.Intruder"}}},
        {"PUT", "link", RestLink()},
        {"PUT", "exit", {}},
    };
    for (const auto& [caller, options] : callers)
    {
        for (const auto& [method, path, parameters] : requests)
        {
            const RestReply reply = Call(daemon, method, path, parameters, options);
            EXPECT_TRUE(reply.status == 401 || reply.status == 403)
                << caller << " " << path << " " << reply.status;
            // The refusal carries no text, so a caller without access learns nothing about the
            // path.
            EXPECT_EQ(reply.body, "") << caller << " " << path;
        }
    }
    // Nothing changed.
    for (const auto& [name, level] : GetLoggerLevels())
    {
        EXPECT_NE(name, "Zt.Intruder");
    }
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Unlinked);
    EXPECT_EQ(daemon.GetLinkStatus().message, "");
    EXPECT_EQ(daemon.GetClient(), nullptr);
    EXPECT_TRUE(terminations.empty());
    daemon.Stop();
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(Password), std::string::npos) << record.text;
        // The wrong token contains the real one, so logging a rejected Authorization header would
        // fail here as well.
        EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    }
}

TEST(DaemonRestTest, ExitIsRefusedToASystemService)
{
    std::vector<ProcessTerminationRequest> terminations;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { terminations.push_back(request); });
    DaemonTestWorld world("zt-app-exit");
    RunningService service;
    // Built by hand and not through world.Make(), because this daemon needs the service object
    // that claims to run as a system service.
    world.daemon = std::make_unique<TestDaemon>(
        world.configuration.get(),
        [](const SystemContext& context) {
            return std::make_unique<Client>(context, Client::MountFactory());
        },
        &service, nullptr, CreateRestfulService, nullptr, [](Poco::Util::LayeredConfiguration*) {});
    world.daemon->Start();
    const RestReply reply = Call(*world.daemon, "PUT", "exit");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Exit failed. Zelto is currently running as a service. Please use zelto "
                          "service --stop to exit Zelto.");
    // The refusal comes before the process is asked to end, so the daemon is still running and has
    // to be stopped below.
    EXPECT_TRUE(terminations.empty());
    world.daemon->Stop();
}

} // namespace DaemonRestTestsLocal
