// The route "config" on the real REST service over loopback, in front of the recording
// configuration manager, a session that takes only the administrator's workspace token, the
// recording telemetry client and a recording telemetry actor: the documents of the five reads,
// what a change needs and what a refusal leaves unchanged, the telemetry of a change, and what
// never shows in a log line, a telemetry record or an answer.

#include "FileSystem/Client/Rest/Private/ClientConfigRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/Rest/ConfigRouteFakes.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Telemetry/RecordingTelemetryActor.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ClientConfigRestTestLocal {
namespace {

using namespace ConfigRouteTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Poco percent-encodes names and values, so spaces, empty pieces and non-ASCII letters in a test
// value reach the route unchanged. Pairs keep their order, which the tests rely on when they
// compare lists of refusals or events. No pairs give an empty string.
std::string Query(const Pairs& pairs)
{
    Poco::URI uri("/");
    for (const auto& [name, value] : pairs)
    {
        uri.addQueryParameter(name, value);
    }
    return uri.getRawQuery();
}

// The reply re-written without whitespace (members keep the order they were written in).
std::string Compact(const std::string& body)
{
    std::string compact;
    // Whitespace inside a JSON string is part of the value and has to stay, so the loop tracks
    // whether it is between quotes and whether the previous character was a backslash that escapes
    // this one.
    bool inString = false;
    bool escaped = false;
    for (const char c : body)
    {
        if (inString)
        {
            compact += c;
            // `escaped` still describes the previous character here, so it must be read before the
            // next line updates it. In "a\"b" the backslash sets it, the quote after it therefore
            // stays inside the string, and the last quote closes. After two backslashes it is
            // false again, so a quote that follows them does close the string.
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
        }
        else if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
        {
            compact += c;
            inString = c == '"';
        }
    }
    return compact;
}

// The "key" members of an array document with the members named by `field`, "key=field".
std::vector<std::string> Entries(const std::string& body, const std::string& field)
{
    // A body that is no JSON array, such as a plain refusal text, throws here and fails the test
    // instead of passing as an empty list.
    const auto array = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Array::Ptr>();
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < array->size(); ++i)
    {
        const auto entry = array->getObject(static_cast<unsigned int>(i));
        // Poco returns an empty value for a member that is absent as well as for one that is null,
        // so both come out as "null". Numbers are turned into text: a value of 100 gives
        // "DataCache.Size=100".
        const Poco::Dynamic::Var value = entry->get(field);
        entries.push_back(entry->getValue<std::string>("key") + "=" +
                          (value.isEmpty() ? "null" : value.convert<std::string>()));
    }
    return entries;
}

// Makes a global setting whose value is a string. A number needs its own type to be kept as one,
// which is why the constructor below builds DataCache.Size by hand from a std::uint64_t.
Config::ExtendedSetting Stored(const std::string& fullName, const std::string& value)
{
    return Config::ExtendedSetting(Config::Setting(fullName, value),
                                   Config::ExtendedSetting::Scope::Global);
}

// Runs the route between a real HTTP client and recording actors. A test sends a request with
// Send, then compares the reply with what the manager, the session and the two telemetry actors
// wrote into the shared recordings. Each test gets a fresh fixture, so counts start at zero.
class ClientConfigRestTest : public testing::Test
{
protected:
    ClientConfigRestTest()
    {
        // The actor factories reach the recordings through `this`. That works because those
        // members are initialised before the constructor body runs.
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [this] {
                auto manager = std::make_unique<RecordingConfigManager>(log);
                manager->definitions = RouteDefinitions();
                // These two values are the "before" state of the global scope. The telemetry test
                // derives its added and removed extensions and the old cache size from them, and
                // the test of the reads expects exactly this pair in this order.
                manager->globalValues = {
                    Stored("FileSystem.LockingExtensions", "a,b"),
                    Config::ExtendedSetting(Config::Setting("DataCache.Size", std::uint64_t{100}),
                                            Config::ExtendedSetting::Scope::Global)};
                return manager;
            });
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor",
                                       [this] { return std::make_unique<TokenSession>(checked); });
        telemetryClient =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [this] {
                return std::make_unique<RecordingTelemetryClient>(records);
            });
        telemetryActor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryActor", [this] {
                return std::make_unique<RecordingTelemetryActor>(events);
            });
        // The route is in place before the service starts, so no request can arrive at a service
        // that does not know "config" yet.
        Register(telemetryActor);
        service.Start();
        // The service was asked for port 0, so the system picks a free one and the number is known
        // only after Start. It is the text behind the last colon: an endpoint ending in ":50123"
        // gives 50123. Searching from the end skips a colon that belongs to a scheme.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~ClientConfigRestTest() override
    {
        // The service goes first: a request still being handled needs the actors, and the handler
        // would otherwise call into a stopped system.
        service.Stop();
        system.Stop(30);
    }

    // Can be called again while the service runs; the new handler then takes the place of the old
    // one, which is how a test changes the telemetry actor. The telemetry reference is weak, so
    // the route does not keep that actor alive.
    void Register(const ActorRefWeak& telemetry)
    {
        service.RegisterHandler("config",
                                std::make_shared<ClientConfigRest>(configManager, nullptr, session,
                                                                   telemetryClient, telemetry));
    }

    // Settings, values and the workspace token travel in the query for PUT and DELETE as well; the
    // body is always empty. The REST token is something else: it admits the caller to the service,
    // while `workspaceAccessToken` proves administrator rights to the route.
    RestReply Send(const std::string& method, const std::string& subPath, const Pairs& pairs = {},
                   const Pairs& headers = {}, bool withRestToken = true)
    {
        return SendRest(service, port, method, "/config/" + subPath + "?" + Query(pairs), "",
                        headers, withRestToken);
    }

    // Every change the manager received, in order.
    std::vector<std::string> Changes() const
    {
        std::vector<std::string> changes;
        for (const std::string& call : log->Calls())
        {
            // The log also holds reads such as "ConfigManager.GetLocalConfig()", which must not
            // count as changes. In a Set entry the number in brackets is how many settings the
            // call carried; a Delete entry names the setting.
            if (call.starts_with("ConfigManager.Set") || call.starts_with("ConfigManager.Delete"))
            {
                changes.push_back(call);
            }
        }
        return changes;
    }

    // The recordings are shared pointers declared ahead of `system`. Members are destroyed in
    // reverse order, so the fixture's own references outlast the actor system whose threads write
    // to them.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<CheckedProofs> checked = std::make_shared<CheckedProofs>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> records =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    std::shared_ptr<RecordingTelemetryActor::Sent> events =
        std::make_shared<RecordingTelemetryActor::Sent>();
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    ActorRef configManager;
    ActorRef session;
    ActorRef telemetryClient;
    ActorRef telemetryActor;
    // Declared after the actors and therefore destroyed before them. Port 0 lets several test
    // processes run side by side without fighting over a fixed number.
    RestfulService service{"127.0.0.1", 0, "ClientConfigRestTest"};
    uint16_t port = 0;
};

// The same text answers a missing token and one sent with an empty value, so the refusal table
// uses it for both.
const std::string EmptyToken = "Empty required parameter 'workspaceAccessToken' is not allowed!";

} // namespace

// The key is sent in the wrong case on purpose. The manager and the telemetry must see the
// definition's spelling, "Cache.Anyone", whatever the client typed.
TEST_F(ClientConfigRestTest, ASettingAnyoneMayEditNeedsNoToken)
{
    const RestReply reply = Send("PUT", "local", {{"cache.ANYONE", "3"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The body of a successful change lists the refused settings, so an empty array means that
    // each value was stored.
    EXPECT_EQ(Compact(reply.body), "[]");
    EXPECT_EQ(Changes(), std::vector<std::string>{"ConfigManager.SetLocalConfig(1)"});
    // No token was sent, and the session was not asked either: a local change to a setting with
    // the edit right Yes skips the check altogether.
    EXPECT_TRUE(checked->Get().empty());
    EXPECT_EQ(events->Get(1),
              std::vector<std::string>{R"(SettingChanged DirectRest {"settingName":"Cache.Anyone",)"
                                       R"("settingType":"Local"})"});
    // The same through DELETE, spelled as the definition writes it.
    EXPECT_EQ(Send("DELETE", "local", {{"CACHE.anyone", ""}}).status, 200);
    EXPECT_EQ(Changes().back(), "ConfigManager.DeleteLocalConfig(Cache.Anyone)");
    EXPECT_EQ(events->Get(1).size(), 1u) << "a delete sends no telemetry";
}

// Each row must fail with status 400 and its exact text. The checks after the loop then cover the
// whole table at once, so a single row that slipped through to the manager or to telemetry would
// show there.
TEST_F(ClientConfigRestTest, RefusedRequestsChangeNothing)
{
    struct Case
    {
        std::string method;
        std::string subPath;
        Pairs pairs;
        std::string refusal;
    };
    // The first four rows separate scope from edit right: a global change needs the token even for
    // Cache.Anyone, while a local one needs it only for a setting such as Cache.AdminOnly. The
    // refusal of a key repeats it as the client spelled it, for instance "cache.fixed".
    const Case cases[] = {
        {"PUT", "global", {{"Cache.Anyone", "1"}}, EmptyToken},
        {"PUT", "global", {{"Cache.Anyone", "1"}, {"workspaceAccessToken", ""}}, EmptyToken},
        {"PUT", "local", {{"Cache.AdminOnly", "1"}}, EmptyToken},
        {"DELETE", "global", {{"Cache.Anyone", ""}}, EmptyToken},
        {"PUT", "local", {}, "Missing keys."},
        {"DELETE", "local", {}, "Missing keys."},
        // Keys are refused before any value is looked at or any proof is asked for.
        {"PUT",
         "global",
         {{"workspaceAccessToken", AdminToken}, {"Cache.Anyone", "1"}, {"No.Such", "1"}},
         "Invalid key No.Such"},
        {"PUT",
         "local",
         {{"workspaceAccessToken", AdminToken}, {"cache.fixed", "1"}},
         "Invalid key cache.fixed"},
        {"PUT",
         "global",
         {{"workspaceAccessToken", AdminToken}, {"Cache.Hub", "1"}},
         "Invalid key Cache.Hub"},
        {"DELETE",
         "global",
         {{"workspaceAccessToken", AdminToken}, {"Cache.Hub", ""}},
         "Invalid key Cache.Hub"},
        // The header is checked before anything changes too.
        {"PUT", "local", {{"Cache.Anyone", "1"}}, "Unknown http request source: Bot"},
        // A member's token is checked and refused.
        {"PUT",
         "global",
         {{"workspaceAccessToken", MemberToken}, {"Cache.Anyone", "1"}},
         "Admin access required"},
        {"DELETE",
         "global",
         {{"workspaceAccessToken", MemberToken}, {"Cache.Anyone", ""}},
         "Admin access required"},
    };
    for (const Case& c : cases)
    {
        // A row has no field for headers, so the expected text decides: the one row that expects
        // the "Unknown http request source" refusal is sent with a source the route does not know.
        const Pairs headers = c.refusal.starts_with("Unknown http")
                                  ? Pairs{{"Zeltorane-Request-Source", "Bot"}}
                                  : Pairs{};
        const RestReply reply = Send(c.method, c.subPath, c.pairs, headers);
        const std::string what = c.method + " " + c.subPath + "?" + Query(c.pairs);
        EXPECT_EQ(reply.status, 400) << what;
        EXPECT_EQ(reply.body, c.refusal) << what;
    }
    EXPECT_TRUE(Changes().empty());
    // Exactly two proofs were looked at, those of the last two rows. The rows that carry the
    // administrator's token do not appear, which shows that a bad key ends the request before the
    // session is asked.
    EXPECT_EQ(checked->Get(), std::vector<std::string>(2, MemberToken));
    EXPECT_TRUE(events->Get().empty());
    EXPECT_TRUE(records->Updates().empty());
}

// Values are judged one by one, unlike keys, where a single bad one refuses the whole request. The
// status stays 200, and the client has to read the body to learn what was not stored.
TEST_F(ClientConfigRestTest, APartialSetStoresTheGoodValuesAndListsTheRefusedOnes)
{
    // Of the four pairs one is stored. 12 fails the validator, which wants less than 10, and
    // "lots" is no number. "password" is a parameter of the request and not a setting, so it is
    // neither stored nor reported as an invalid key.
    const RestReply reply = Send("PUT", "local",
                                 {{"Cache.Anyone", "5"},
                                  {"cache.below10", "12"},
                                  {"DataCache.Size", "lots"},
                                  {"password", "pw-not-a-key"}});
    EXPECT_EQ(reply.status, 200);
    // Refusals come in the order of the request and carry the key as it was sent, so a client can
    // match them to its own input.
    EXPECT_EQ(Compact(reply.body),
              R"([{"errorCode":"setting.validation.generic","errorMessage":)"
              R"("Invalid value! Setting validation failed.","key":"cache.below10"},)"
              R"({"errorCode":"setting.validation.nonNumericValue","errorMessage":)"
              R"("Invalid value! Numeric conversion failed for 'lots'.","key":"DataCache.Size"}])");
    EXPECT_EQ(Changes(), std::vector<std::string>{"ConfigManager.SetLocalConfig(1)"});
    EXPECT_EQ(events->Get(1).size(), 1u);
    // The library's layout at an indent of 4.
    EXPECT_NE(reply.body.find("\n    {\n        \"errorCode\""), std::string::npos) << reply.body;

    // Nothing parses: nothing is set and no proof is asked for, even globally.
    const RestReply none = Send("PUT", "global", {{"Cache.Anyone", "-1"}});
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(Entries(none.body, "errorCode"),
              std::vector<std::string>{"Cache.Anyone=setting.validation.negativeValue"});
    // Still the one change of the first request.
    EXPECT_EQ(Changes().size(), 1u);
    EXPECT_TRUE(checked->Get().empty());
}

// Setting FileSystem.MaxFsSize also sets FilespaceConfig.dataLimit to the same value. The key is
// sent in lower case because the companion has to be found by the setting it resolves to and not
// by the client's spelling.
TEST_F(ClientConfigRestTest, ALimitAndItsCompanionAreSetInTwoCallsWhateverTheKeysCase)
{
    const RestReply reply = Send(
        "PUT", "global", {{"workspaceAccessToken", AdminToken}, {"filesystem.maxfssize", "4096"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Changes(), (std::vector<std::string>{"ConfigManager.SetGlobalConfig(1)",
                                                   "ConfigManager.SetGlobalConfig(1)"}));
    // The call log shows only how many settings a call carried, so the names and values are read
    // back from the manager itself.
    const auto stored =
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetGlobalConfig);
    std::vector<std::string> names;
    for (const auto& setting : stored)
    {
        names.push_back(setting.GetFullName() + "=" + setting.ValueToString());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "FileSystem.MaxFsSize=4096"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "FilespaceConfig.dataLimit=4096"), names.end());
    // Two authorised steps for each of the two calls; telemetry only for the main list.
    EXPECT_EQ(checked->Get(), std::vector<std::string>(4, AdminToken));
    EXPECT_EQ(events->Get(1),
              std::vector<std::string>{R"(SettingChanged DirectRest {"settingName":)"
                                       R"("FileSystem.MaxFsSize","settingType":"Global"})"});
    // The telemetry client gets an update for each of the two calls, although the actor above
    // reports just the setting the client named.
    EXPECT_EQ(records->AwaitUpdates(2).size(), 2u);
}

// Three settings have an event of their own besides SettingChanged. The previous value must be
// read before the change is made, because afterwards the difference between old and new could no
// longer be worked out.
TEST_F(ClientConfigRestTest, ChangesAreReportedWithTheirPreviousValues)
{
    const Pairs cli = {{"Zeltorane-Request-Source", "Cli"}};
    ASSERT_EQ(Send("PUT", "global",
                   {{"workspaceAccessToken", AdminToken},
                    {"FileSystem.LockingExtensions", "b,c"},
                    {"DataCache.Size", "200"},
                    {"Corvelle.Location", "eu-1"}},
                   cli)
                  .status,
              200);
    // The stored "a,b" becomes "b,c": c is added, a is removed, and b, present in both, gives no
    // event. Additions come before removals. With three SettingChanged events, one for the cache
    // size and one for the location this makes seven. The source "Cli" comes from the request
    // header; without it the events say "DirectRest".
    EXPECT_EQ(events->Get(7),
              (std::vector<std::string>{
                  R"(SettingChanged Cli {"settingName":"FileSystem.LockingExtensions",)"
                  R"("settingType":"Global"})",
                  R"(LockingExtensionChanged Cli {"changeType":"Add","extensionName":"c"})",
                  R"(LockingExtensionChanged Cli {"changeType":"Remove","extensionName":"a"})",
                  R"(SettingChanged Cli {"settingName":"DataCache.Size","settingType":"Global"})",
                  R"(CacheSizeChanged Cli {"newCacheSize":"200","oldCacheSize":"100",)"
                  R"("settingType":"Global"})",
                  R"(SettingChanged Cli {"settingName":"Corvelle.Location",)"
                  R"("settingType":"Global"})",
                  R"(CorvelleConfigurationChanged Cli {"Location":"eu-1","SettingType":"Global"})",
              }));

    // Locally there was nothing before: every extension is added, duplicates and empty pieces
    // included, after lower-casing and trimming the whole value.
    events->Clear();
    ASSERT_EQ(Send("PUT", "local",
                   {{"filesystem.lockingextensions", " INDD,, Ä,indd "}, {"DataCache.Size", "7"}})
                  .status,
              200);
    // The value is trimmed as a whole and then split at commas, so " INDD,, Ä,indd " gives "indd",
    // "", " ä" and "indd"; the blank before ä stays because it is not at either end. Four
    // additions, two SettingChanged events and the cache size make seven again. With no earlier
    // local size, "oldCacheSize" is left out.
    EXPECT_EQ(
        events->Get(7),
        (std::vector<std::string>{
            R"(SettingChanged DirectRest {"settingName":"FileSystem.LockingExtensions",)"
            R"("settingType":"Local"})",
            R"(LockingExtensionChanged DirectRest {"changeType":"Add","extensionName":"indd"})",
            R"(LockingExtensionChanged DirectRest {"changeType":"Add","extensionName":""})",
            R"(LockingExtensionChanged DirectRest {"changeType":"Add","extensionName":" ä"})",
            R"(LockingExtensionChanged DirectRest {"changeType":"Add","extensionName":"indd"})",
            R"(SettingChanged DirectRest {"settingName":"DataCache.Size",)"
            R"("settingType":"Local"})",
            R"(CacheSizeChanged DirectRest {"newCacheSize":"7","settingType":"Local"})",
        }));
}

// Telemetry is optional for the route: without a receiver the change must neither fail nor do the
// extra work of reading old values.
TEST_F(ClientConfigRestTest, WithoutTheTelemetryActorChangesStillHappenSilently)
{
    Register(ActorRefWeak());
    const RestReply reply = Send("PUT", "local", {{"Cache.Anyone", "2"}, {"DataCache.Size", "9"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Changes(), std::vector<std::string>{"ConfigManager.SetLocalConfig(2)"});
    // DataCache.Size is among the changed settings because its event would need the old size. That
    // makes it a setting for which a needless read would show in the log.
    const auto calls = log->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConfigManager.GetLocalConfig()"), 0)
        << "no previous values are read";

    // An actor that stopped since is as good as none.
    system.StopActor(telemetryActor, 30);
    // The weak reference has to be made while the fixture still holds the actor. The reset that
    // follows drops the fixture's reference, so the route is left with one to an actor that has
    // stopped.
    Register(ActorRefWeak(telemetryActor));
    telemetryActor.reset();
    EXPECT_EQ(Send("PUT", "local", {{"Cache.Anyone", "3"}}).status, 200);
    EXPECT_EQ(Changes().size(), 2u);
    EXPECT_TRUE(events->Get().empty());
}

// The five documents are read without a workspace token, and the expected values follow from the
// definitions and the two stored globals alone.
TEST_F(ClientConfigRestTest, TheReadsWriteTheirDocuments)
{
    const RestReply list = Send("GET", "list");
    EXPECT_EQ(list.status, 200);
    const std::vector<std::string> edits = Entries(list.body, "edit");
    // The definitions list Cache.Fixed and Cache.Hub between AdminOnly and Below10. Below10 in
    // third place therefore shows that both were left out and that the order of the rest was kept.
    EXPECT_EQ(std::vector<std::string>(edits.begin(), edits.begin() + 4),
              (std::vector<std::string>{"Cache.Anyone=Yes", "Cache.AdminOnly=Admin",
                                        "Cache.Below10=Yes", "Secret.Client=Yes"}));
    for (const std::string& entry : edits)
    {
        EXPECT_FALSE(entry.starts_with("Cache.Fixed") || entry.starts_with("Cache.Hub") ||
                     entry.starts_with("FileSystem.AuditDirCryptoKey"))
            << entry;
    }
    for (const std::string& effect : Entries(list.body, "effect"))
    {
        EXPECT_TRUE(effect.ends_with("=Immediate") || effect.ends_with("=AfterRestart")) << effect;
    }

    // The hub's settings show in the effective document, those nobody edits do not.
    const std::vector<std::string> effective = Entries(Send("GET", "effective").body, "effective");
    EXPECT_NE(std::find(effective.begin(), effective.end(), "Cache.Hub=null"), effective.end());
    EXPECT_EQ(std::find(effective.begin(), effective.end(), "Cache.Fixed=null"), effective.end());

    EXPECT_EQ(Entries(Send("GET", "global").body, "value"),
              (std::vector<std::string>{"FileSystem.LockingExtensions=a,b", "DataCache.Size=100"}));
    // Nothing was set locally, which must give an empty array and not an error or an empty body.
    EXPECT_EQ(Compact(Send("GET", "local").body), "[]");
    EXPECT_EQ(Compact(Send("GET", "status").body), R"({"applyStatus":[]})");
}

TEST_F(ClientConfigRestTest, UnservedVerbsAndPathsAreNotImplemented)
{
    // The token and the key are valid, so the verb or the path is the only thing left that can be
    // refused.
    const Pairs pairs = {{"workspaceAccessToken", AdminToken}, {"Cache.Anyone", "1"}};
    // Sub-paths are compared exactly, unlike setting names: "Local" and "Global" are not served,
    // nor is a longer path such as "local/x". The documents "list" and "status" can be read but
    // not written.
    const std::pair<std::string, std::string> requests[] = {
        {"POST", "local"}, {"POST", "list"},     {"GET", "Local"},
        {"GET", ""},       {"GET", "lists"},     {"PUT", "Global"},
        {"PUT", "list"},   {"DELETE", "status"}, {"DELETE", "local/x"},
    };
    for (const auto& [method, subPath] : requests)
    {
        const RestReply reply = Send(method, subPath, pairs);
        EXPECT_EQ(reply.status, 405) << method << " " << subPath;
        EXPECT_EQ(reply.body, "This operation is not implemented.") << method << " " << subPath;
    }
    EXPECT_TRUE(Changes().empty());
}

// The service itself turns these requests away, with 401 and an empty body, before the route runs.
// A valid workspace token makes no difference, and not even a read reaches the manager.
TEST_F(ClientConfigRestTest, WithoutTheRestTokenNothingIsReadOrChanged)
{
    const Pairs pairs = {{"workspaceAccessToken", AdminToken}, {"Cache.Anyone", "1"}};
    for (const char* method : {"PUT", "DELETE", "GET"})
    {
        for (const char* subPath : {"local", "global"})
        {
            const RestReply reply = Send(method, subPath, pairs, {}, /*withRestToken=*/false);
            EXPECT_EQ(reply.status, 401) << method << " " << subPath;
            EXPECT_EQ(reply.body, "") << method << " " << subPath;
        }
    }
    EXPECT_TRUE(log->Calls().empty());
    EXPECT_TRUE(checked->Get().empty());
    EXPECT_TRUE(events->Get().empty());
}

// Sends both tokens and a password through accepted and refused requests, then searches the logs,
// the telemetry and the answers for them.
TEST_F(ClientConfigRestTest, NoLogLineTelemetryOrAnswerHoldsATokenOrPassword)
{
    const std::string password = "pw-9f8e7d6c";
    std::vector<std::string> bodies;
    {
        LogCapture capture;
        for (const std::string& token : {AdminToken, MemberToken})
        {
            const Pairs proof = {{"workspaceAccessToken", token}, {"password", password}};
            // The four additions lead down different paths: a setting for administrators, a value
            // that is no number, an unknown key and a setting encrypted on the client side. With
            // two tokens, two scopes and two verbs that makes 32 requests.
            for (const Pairs& more :
                 {Pairs{{"Cache.AdminOnly", "1"}}, Pairs{{"Cache.Below10", "x"}},
                  Pairs{{"No.Such", "1"}}, Pairs{{"Secret.Client", "c"}}})
            {
                Pairs pairs = proof;
                pairs.insert(pairs.end(), more.begin(), more.end());
                for (const char* subPath : {"local", "global"})
                {
                    bodies.push_back(Send("PUT", subPath, pairs).body);
                    bodies.push_back(Send("DELETE", subPath, pairs).body);
                }
            }
        }
        const auto logged = capture.GetRecords();
        // Without any log lines the search below would succeed without having checked anything;
        // the same holds for the telemetry updates further down.
        EXPECT_FALSE(logged.empty());
        for (const LogCapture::Record& record : logged)
        {
            for (const std::string& secret : {AdminToken, MemberToken, password})
            {
                EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
            }
        }
    }
    std::vector<std::string> telemetry = events->Get();
    for (const V6::TelemetryRecords& batch : records->AwaitUpdates(1))
    {
        for (const auto& [name, record] : batch)
        {
            // The record is copied by its size and not as a C string, so a zero byte in the data
            // cannot hide what follows it from the search.
            telemetry.push_back(name + " " + std::string(record.GetData(), record.GetSize()));
        }
    }
    EXPECT_FALSE(records->Updates().empty());
    telemetry.insert(telemetry.end(), bodies.begin(), bodies.end());
    for (const std::string& text : telemetry)
    {
        for (const std::string& secret : {AdminToken, MemberToken, password})
        {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

} // namespace ClientConfigRestTestLocal
