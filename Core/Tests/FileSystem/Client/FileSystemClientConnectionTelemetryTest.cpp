// The bodies and records with which the filespace client reports its connection and
// disconnection, as the sinks receive them: the environment record's order, the members that
// appear only when their condition holds, the "LogIn" and "LogOut" texts, and which sink hears
// of a stop.

#include "Actors/ActorState.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/UuidHelpers.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "Node/Node.h"
#include "Platform/Unix/MachineInfo.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingSession.h"
#include "Support/Telemetry/RecordingTelemetryActor.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"
#include "Telemetry/TelemetryClientBase.h"

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Puts what the set-up and the start would give into a client.
class FileSystemClientConnectionTelemetryPeer
{
public:
    // These accessors return references to the client's own members, so a test can put an actor or
    // a node in place through them as well as read what is there.
    static ActorRef& TelemetryActor(FileSystemClient& client) { return client.telemetryActor; }
    static ActorRef& TelemetryClient(FileSystemClient& client) { return client.telemetryClient; }
    static ActorRef& UserSession(FileSystemClient& client) { return client.userSession; }
    static std::unique_ptr<Node>& NodeOf(FileSystemClient& client) { return client.node; }
    static FilespaceStartupGuard& Guard(FileSystemClient& client) { return *client.startupGuard; }
    static TelemetryProperties& Extra(FileSystemClient& client)
    {
        return client.extraTelemetryProperties;
    }
};

namespace FileSystemClientConnectionTelemetryTestLocal {

using FileSystemClientTesting::FileSystemClientFixture;
using Peer = FileSystemClientConnectionTelemetryPeer;
using Records = std::map<std::string, Tuple>;

// Each record of the batches as "<record> <text>", in arrival order.
std::vector<std::string> RecordLines(const std::vector<V6::TelemetryRecords>& batches)
{
    std::vector<std::string> lines;
    for (const V6::TelemetryRecords& records : batches)
    {
        for (const auto& [name, value] : records)
        {
            // Only the first element of each tuple is kept, so every record needs at least one. A
            // "LogOut" record holding the text {...} becomes the line "LogOut {...}".
            lines.push_back(name + " " + value.Get(0).TextAsString());
        }
    }
    return lines;
}

// Derived from the host that runs the test, so the expected texts have to be put together at run
// time and can't be fixed literals.
std::string HashedMachineId()
{
    const std::string platformUuid = GetPlatformUuid();
    return NameToUuidString(platformUuid.data(), platformUuid.size());
}

// The text as a JSON string literal, quotes included (the hypervisor's vendor text may hold
// NUL bytes, which JSON escapes).
std::string JsonText(const std::string& text)
{
    // Lets the JSON writer do the escaping and then cuts the value out of a one-member object. For
    // the text ab the object is {"x":"ab"}, 10 characters long. Skipping the 5 characters of {"x":
    // and dropping the closing brace leaves substr(5, 4), which is "ab" with its quotes.
    Poco::JSON::Object holder;
    holder.set("x", text);
    std::ostringstream out;
    holder.stringify(out);
    const std::string written = out.str();
    return written.substr(5, written.size() - 6);
}

// Written without indentation, so that it compares with a one-line literal. Poco sorts an object's
// keys unless the object was made to keep insertion order, so comparing the whole text also checks
// the order of the members.
std::string Json(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream text;
    object->stringify(text);
    return text.str();
}

class FileSystemClientConnectionTelemetryTest : public FileSystemClientFixture
{
protected:
    FileSystemClientConnectionTelemetryTest()
        : configuration(new Poco::Util::LayeredConfiguration)
        , values(new Poco::Util::MapConfiguration)
    {
        // The values set below come back in the environment record, some of them in another form:
        // the text "3" as the number 3 for daemonInstance, and the true of runAsService as the
        // applicationMode "service".
        configuration->add(values, 0, true);
        values->setString("system.osArchitecture", "arm64");
        values->setString("system.nodeName", "studio-7");
        values->setString("instanceId", "3");
        values->setBool("application.runAsService", true);
        values->setString("logLevel", "debug");
        // The configuration member is declared before the client member, so it is still alive
        // whenever the client is destroyed.
        clientParams.processConfig = configuration.get();
        // Below the scratch folder, so that a reset's archive lands in it too.
        std::filesystem::create_directories(scratch.Path() / "state");
        clientParams.clientDirs.SetBase(StateFolder());
    }

    Poco::Path StateFolder() const
    {
        return Poco::Path::forDirectory((scratch.Path() / "state").string());
    }

    // Destroys the client while the rest of the fixture still stands. Left to the member order,
    // `sent` and `recorded`, which are declared after the client, would go before it.
    ~FileSystemClientConnectionTelemetryTest() override { client.reset(); }

    // Makes the client on first use, so a test can prepare the state folder or the parameters
    // beforehand. After client.reset() the next call builds a fresh one from the same parameters.
    FileSystemClient& Client()
    {
        if (!client)
        {
            client = std::make_unique<FileSystemClient>(clientParams);
        }
        return *client;
    }

    // The environment record's golden text, with the hypervisor and machine of this host.
    static std::string Environment()
    {
        // The closing brace is left out on purpose: a caller adds either "}" for the bare
        // environment record or the further members of the connected event and then the brace.
        return R"({"architecture":"arm64","machineName":"studio-7","hypervisorName":)" +
               JsonText(GetHypervisorVendor()) + R"(,"hashedMachineId":")" + HashedMachineId() +
               R"(","daemonInstance":3,"applicationMode":"service","rootLogLevel":"debug")";
    }

    // A node whose stored machine id is another machine's, or this one's.
    std::unique_ptr<Node> MakeNode(bool otherMachine)
    {
        const std::filesystem::path nodeFolder = scratch.Path() / "node";
        std::filesystem::create_directories(nodeFolder);
        // The stream is a temporary, closed at the end of this statement, so the whole
        // configuration is on disk before the node is constructed.
        std::ofstream(nodeFolder / Node::ConfigFileName)
            << R"({"nodeUuid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","nodeIndex":5,)"
            << R"("versionMajor":1,"versionMinor":0,"hashedMachineId":")"
            << (otherMachine ? std::string("another-machine") : HashedMachineId()) << R"("})";
        NodeParameters parameters;
        parameters.rootFolder = nodeFolder.string();
        // With this policy the node takes up the configuration written above, and so the stored
        // machine id that decides whether there is a mismatch.
        parameters.policy = NodeResourcePolicy::LoadOrCreate;
        parameters.nodeIndex = NodeId::MaxValue();
        return std::make_unique<Node>(parameters);
    }

    // Puts recording actors straight into the client's members, where its own start would
    // otherwise have put the real ones. Each flag picks one sink, and the function returns after
    // both references have been passed to Started.
    void AttachSinks(bool telemetryActor, bool telemetryClient)
    {
        if (telemetryActor)
        {
            Peer::TelemetryActor(Client()) =
                system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryActor", [this] {
                    return std::make_unique<RecordingTelemetryActor>(sent);
                });
        }
        if (telemetryClient)
        {
            Peer::TelemetryClient(Client()) =
                system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [this] {
                    return std::make_unique<RecordingTelemetryClient>(recorded);
                });
        }
        // A sink counts once it has started.
        Started(Peer::TelemetryActor(Client()));
        Started(Peer::TelemetryClient(Client()));
    }

    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    Poco::AutoPtr<Poco::Util::MapConfiguration> values;
    std::unique_ptr<FileSystemClient> client;
    // Both recordings are shared between the fixture and its sink actor, so a test can still read
    // them after the actor has been stopped, and can set a failure for the running sink to raise.
    std::shared_ptr<RecordingTelemetryActor::Sent> sent =
        std::make_shared<RecordingTelemetryActor::Sent>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> recorded =
        std::make_shared<RecordingTelemetryClient::Recorded>();
};

TEST_F(FileSystemClientConnectionTelemetryTest, ConnectedEventKeepsTheEnvironmentOrder)
{
    EXPECT_EQ(Json(Client().MakeEnvironmentRecord()), Environment() + "}");

    // An extra property is expected after the start time, at the very end of the event, and under
    // its own name unchanged.
    Peer::Extra(Client())["CacheLocation"] = "/cache";
    EXPECT_EQ(Json(Client().MakeConnectedEvent(1234)),
              Environment() + R"(,"clientStartTime":1234,"CacheLocation":"/cache"})");
}

TEST_F(FileSystemClientConnectionTelemetryTest, ResetAndMismatchAppearOnlyWhenFlagged)
{
    struct Case
    {
        bool recycled;
        bool otherMachine;
    };
    // The rows raise neither flag, then each flag alone, so a member that appeared for the wrong
    // condition would fail a row.
    for (const Case row : {Case{false, false}, Case{true, false}, Case{false, true}})
    {
        SCOPED_TRACE(std::to_string(row.recycled) + "/" + std::to_string(row.otherMachine));
        if (row.recycled)
        {
            // The marker has to be in the state folder before CheckStartup runs below, because
            // finding it is what makes the guard report Recycled.
            FilespaceStartupCorruption record("Detected inconsistent local file index.");
            FilespaceStartupGuard::WriteMarker(0, StateFolder(), record, KeyStackVersion::V3);
        }
        // Each row needs a new client: the guard's result and the node of the row before would
        // otherwise carry over.
        client.reset();
        FileSystemClient& fileSystemClient = Client();
        if (row.recycled)
        {
            // Stops the test at once when the reset did not happen, since the reset members
            // expected below depend on it.
            ASSERT_EQ(Peer::Guard(fileSystemClient).CheckStartup(StartupFlag::ResetLocalFs),
                      StartupCheckResult::Recycled);
        }
        Peer::NodeOf(fileSystemClient) = MakeNode(row.otherMachine);

        const Poco::JSON::Object::Ptr event = fileSystemClient.MakeConnectedEvent(1234);
        const Records properties = fileSystemClient.MakeConnectedProperties(1234);
        // The same facts are reported in two forms: the event uses names that begin with a small
        // letter, the property records names that begin with a capital. Both must agree on whether
        // a member is there and on its text.
        EXPECT_EQ(event->has("resetLocalIndex"), row.recycled);
        EXPECT_EQ(properties.count("ResetLocalIndex"), row.recycled ? 1u : 0u);
        if (row.recycled)
        {
            EXPECT_EQ(event->getValue<std::string>("resetLocalIndex"),
                      properties.at("ResetLocalIndex").Get(0).TextAsString());
        }
        EXPECT_EQ(event->has("machineIdMismatch"), row.otherMachine);
        EXPECT_EQ(properties.count("MachineIdMismatch"), row.otherMachine ? 1u : 0u);
        if (row.otherMachine)
        {
            EXPECT_EQ(event->getValue<std::string>("machineIdMismatch"), "MachineID Mismatch");
            EXPECT_EQ(properties.at("MachineIdMismatch").Get(0).TextAsString(),
                      "MachineID Mismatch");
        }
        EXPECT_EQ(event->getValue<std::int64_t>("clientStartTime"), 1234);
        // The start time is the number 1234 in the event but the text "1234ms" in the properties.
        EXPECT_EQ(properties.at("ClientStartTime").Get(0).TextAsString(), "1234ms");
        // Nobody logged in: the empty principal.
        EXPECT_EQ(properties.at("ZeltoUser").Get(0).TextAsString(), "");
        EXPECT_EQ(properties.at("MachineName").Get(0).TextAsString(), "studio-7");
        // The clock values differ from run to run, so only their presence is checked.
        EXPECT_TRUE(properties.count("LocalTime") == 1 && properties.count("UTCTime") == 1);
    }
}

TEST_F(FileSystemClientConnectionTelemetryTest, ConnectedPropertiesNameTheLoggedInUser)
{
    const std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // Filled in by the factory below. The actor stays the owner, so the pointer is good only while
    // the session actor exists. The test uses it to change the session's answers between calls.
    RecordingUserSession* session = nullptr;
    Peer::UserSession(Client()) =
        system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor", [&] {
            auto actor = std::make_unique<RecordingUserSession>(log);
            session = actor.get();
            return actor;
        });
    session->principal.key.name = "alice";
    EXPECT_EQ(Client().GetLoggedInPrincipal().key.name, "alice");
    // MakeLogInProperties folds all the records into a single "LogIn" record with JSON text. That
    // text includes the current times, so it is parsed and compared member by member.
    const Records login =
        FileSystemClient::MakeLogInProperties(Client().MakeConnectedProperties(7));
    const Poco::JSON::Object::Ptr parsed = Poco::JSON::Parser()
                                               .parse(login.at("LogIn").Get(0).TextAsString())
                                               .extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(parsed->getValue<std::string>("ZeltoUser"), "alice");
    EXPECT_EQ(parsed->getValue<std::string>("MachineName"), "studio-7");
    EXPECT_EQ(parsed->getValue<std::string>("ClientStartTime"), "7ms");

    // Logged out: the empty principal, no failure.
    session->loggedIn = false;
    EXPECT_EQ(Client().GetLoggedInPrincipal().key.name, "");
    // The failure is armed and the session logged in again to tell two cases apart. Being logged
    // out gives an empty principal, while a failed query for a logged-in user must reach the
    // caller as an exception.
    log->failing.insert("UserSession.GetPrincipal");
    session->loggedIn = true;
    EXPECT_THROW(Client().GetLoggedInPrincipal(), InvalidStateException);
}

TEST_F(FileSystemClientConnectionTelemetryTest, LogInTextHoldsTextsVersionsAndVersionLists)
{
    // One record for each kind of value. Text is taken as it is and a single version is written as
    // "3:7". Several versions become an indented JSON array that is itself stored as a string,
    // hence the escaped line breaks and quotes in the expected text. The number under "Count" and
    // the empty tuple under "Nothing" are left out of the result.
    const Records records = {
        {"Application", MakeTuple(std::string("ZeltoDaemon"))},
        {"Epoch", MakeTuple(Version(NodeId(3), 7))},
        {"Count", MakeTuple(std::uint32_t{5})},
        {"Versions", MakeTuple(Version(NodeId(1), 2), Version(NodeId(4), 9))},
        {"Nothing", Tuple()},
    };
    const Records login = FileSystemClient::MakeLogInProperties(records);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(
        login.at("LogIn").Get(0).TextAsString(),
        R"({"Application":"ZeltoDaemon","Epoch":"3:7","Versions":"[\n    \"1:2\",\n    \"4:9\"\n]"})");
}

TEST_F(FileSystemClientConnectionTelemetryTest, StopReportsToTheSinksThatRun)
{
    // The disconnect event carries the hashed machine id and nothing else, so its whole line can
    // be compared.
    const std::string disconnected =
        R"(FilespaceDisconnected <none> {"hashedMachineId":")" + HashedMachineId() + R"("})";
    // Ends just where the local time begins, because that value can't be predicted. The "UTCTime"
    // member that follows it is looked for separately.
    const std::string logOutStart =
        R"(LogOut {"HashedMachineId":")" + HashedMachineId() + R"(","LocalTime":")";

    // No sink: nothing to send, nothing fails.
    EXPECT_NO_THROW(Client().SendDisconnectTelemetry());

    AttachSinks(true, true);
    Client().SendDisconnectTelemetry();
    // The event is posted, the record awaited.
    EXPECT_EQ(sent->Get(1), std::vector<std::string>{disconnected});
    std::vector<std::string> records = RecordLines(recorded->Updates());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].starts_with(logOutStart)) << records[0];
    EXPECT_NE(records[0].find(R"(","UTCTime":")"), std::string::npos) << records[0];

    // Without "TelemetryActor" the record still goes out.
    system.StopActor(Peer::TelemetryActor(Client()), 30);
    Client().SendDisconnectTelemetry();
    // Still the one event of the first stop: with its sink stopped, the second stop sends no
    // event. The recorded updates are cumulative as well, so the new "LogOut" record is the second
    // in the list.
    EXPECT_EQ(sent->Get().size(), 1u);
    records = RecordLines(recorded->Updates());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].starts_with(logOutStart)) << records[1];

    // The telemetry client's failure is the stop's to handle.
    recorded->updateFailure = std::make_exception_ptr(IoException("store gone"));
    EXPECT_THROW(Client().SendDisconnectTelemetry(), IoException);
}

} // namespace FileSystemClientConnectionTelemetryTestLocal
