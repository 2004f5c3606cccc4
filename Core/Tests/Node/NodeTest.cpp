/*
 * Starts Node over a scratch folder and checks the identity it takes from node.cfg or makes anew,
 * and the file it leaves behind. Construction reads or writes the file as the policy demands; an
 * index not yet assigned is drawn from the atomic counter at the first GetNodeInfo and then saved.
 * That counter is a proxy actor before a scripted service, so a test pushes the values to draw
 * before it calls. Expected files are built as text and compared byte for byte. The last tests
 * kill a child process while it rewrites the file.
 */
#include "Node/Node.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/Utils/UuidHelpers.h"
#include "MetaStore/Common/Settings.h"
#include "Node/AtomicCounter.pb.h"
#include "Node/AtomicCounterProxy.h"
#include "Node/CounterAnswers.h"
#include "Platform/Unix/MachineInfo.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ScriptedService.h"

#include <boost/uuid/uuid_io.hpp>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace NodeTestLocal {
namespace {

using NodeTestSupport::CounterValue;
using ServiceTest::Answer;

// Put into the hand-made files. A node that shows this UUID took its identity from the file; with
// any other it made a new one.
constexpr const char* FileUuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// How the file states that no index is assigned. In NodeParameters the largest NodeId plays that
// part.
constexpr std::int64_t Unassigned = -1;

// The machine id as the file is expected to hold it: a UUID text derived from the raw bytes of the
// platform's UUID, not that UUID itself.
std::string ThisMachine()
{
    const std::string platform = GetPlatformUuid();
    return NameToUuidString(platform.data(), platform.size());
}

// The node file as the node writes it, byte for byte.
std::string NodeFile(const std::string& uuid, std::int64_t index, int major = 3, int minor = 7,
                     const std::string& machine = ThisMachine())
{
    // The layout is part of the check: four spaces of indentation, numbers without quotes and no
    // newline after the closing brace.
    return "{\n    \"nodeUuid\": \"" + uuid + "\",\n    \"nodeIndex\": " + std::to_string(index) +
           ",\n    \"versionMajor\": " + std::to_string(major) +
           ",\n    \"versionMinor\": " + std::to_string(minor) + ",\n    \"hashedMachineId\": \"" +
           machine + "\"\n}";
}

// A file the node did not write itself: compact, so that a rewrite shows.
std::string CompactFile(std::int64_t index, int major = 3, int minor = 7,
                        const std::optional<std::string>& machine = ThisMachine())
{
    std::string text =
        std::string("{\"nodeUuid\":\"") + FileUuid + "\",\"nodeIndex\":" + std::to_string(index) +
        ",\"versionMajor\":" + std::to_string(major) + ",\"versionMinor\":" + std::to_string(minor);
    // Without a machine id the member is left out altogether, which is a different case from a
    // member with another value.
    if (machine)
    {
        text += ",\"hashedMachineId\":\"" + *machine + "\"";
    }
    return text + "}";
}

// A missing file gives nullopt and an empty one "", so the tests can tell "still no file" from
// "file emptied". Binary mode keeps the bytes as they are.
std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
    {
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary that closes at the end of the statement, so the whole text is in
    // the file before a node opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The UUID text of a file the node wrote, or "" when it has none where the node puts it.
std::string UuidOfFile(const std::string& text)
{
    const std::string prefix = "{\n    \"nodeUuid\": \"";
    // rfind from position 0 matches only at the start of the text, so this is a prefix test. 36 is
    // the length of a UUID in text form.
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size(), 36) : "";
}

class MapSettings : public Settings
{
public:
    explicit MapSettings(std::map<std::string, Poco::Dynamic::Var> values)
        : values(std::move(values))
    {}
    Poco::Dynamic::Var Get(const std::string& key,
                           const Poco::Dynamic::Var& defaultValue) const override
    {
        // A key that is not in the map gives the caller's default, which lets a test pass settings
        // that lack the key in question.
        const auto found = values.find(key);
        return found == values.end() ? defaultValue : found->second;
    }

private:
    std::map<std::string, Poco::Dynamic::Var> values;
};

// A node folder and the atomic counter proxy before a scripted hub service, on a system of
// threads (the node blocks its own thread on the counter).
class NodeTest : public ::testing::Test
{
protected:
    NodeTest()
    {
        Dispatcher* dispatcher = system.GetDefaultDispatcher();
        service = system.CreateActorOf(dispatcher, "AtomicCounter", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        // The factory may run on a pool thread and reads `service` there, so that member is
        // assigned before this actor is created.
        counter = system.CreateActorOf(dispatcher, "RemoteAtomicCounter", [this] {
            return std::make_unique<AtomicCounterProxy>(service, ActorRef(), ActorRef());
        });
    }

    ~NodeTest() override
    {
        // The actors use the fixture's members from other threads, so they are stopped before
        // those members are destroyed.
        system.Stop(30);
        // The key stack version is global to the process. Without the reset, a test that chose V3
        // would change the index range for the tests after it.
        SetCurrentKeyStackVersion(savedKeyStack);
    }

    // The largest NodeId means that no index is given, so the node takes it from the file or draws
    // one.
    NodeParameters Parameters(NodeResourcePolicy policy = NodeResourcePolicy::LoadOrCreate) const
    {
        NodeParameters parameters;
        parameters.rootFolder = folder.Path().string();
        parameters.atomicCounter = counter;
        parameters.policy = policy;
        parameters.nodeIndex = NodeId::MaxValue();
        return parameters;
    }

    std::filesystem::path ConfigPath() const { return folder.Path() / "node.cfg"; }

    // The level of the tests' log captures, which read info records and above: the fixture's
    // actors may still be starting or finishing a call when a capture begins or ends, and their
    // debug records would reach its channel while that is swapped without a lock.
    static constexpr LogLevel CaptureLevel = LogLevel::Info;

    // Read while the members are initialised, and so before a test body can change the version.
    const KeyStackVersion savedKeyStack = CurrentKeyStackVersion();
    ScratchFolder folder;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    ActorRef service;
    ActorRef counter;
};

// The kind of error a row expects from construction. MessageOf gives the real message only when
// the caught type fits the kind, so a right text on a wrong type does not pass.
enum class Failure
{
    None,
    Corrupted,     // MetadataCorruptedException "The node config file is invalid."
    NewerVersion,  // ClientVersionException
    RequiredFile,  // InvalidArgumentException
    ReservedIndex, // InvalidStateException "Invalid node id: ..."
    NotAUuid,      // the UUID parser's error
};

// Errors raised through the exception wrapper give their text by GetWhat; others, such as the UUID
// parser's, have only what().
std::string PlainMessage(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

// The failure's plain message when it is of the kind, else a text that says what came.
std::string MessageOf(Failure kind, const std::function<void()>& run)
{
    // Handlers are tried from top to bottom, so the one for std::runtime_error has to stay last:
    // above the others it would catch those that derive from it.
    try
    {
        run();
        // The texts in angle brackets match no expected message, so a mismatch shows in the test
        // output what really came.
        return "<no failure>";
    }
    catch (const MetadataCorruptedException& error)
    {
        return kind == Failure::Corrupted ? PlainMessage(error) : "<corrupted>";
    }
    catch (const ClientVersionException& error)
    {
        // The error must also name the running executable's version as the client version, or the
        // row fails despite the right type.
        const bool both = error.GetClientVersion() == ExecutableVersion::current.version;
        return kind == Failure::NewerVersion && both ? PlainMessage(error) : "<version>";
    }
    catch (const InvalidArgumentException& error)
    {
        return kind == Failure::RequiredFile ? PlainMessage(error) : "<invalid argument>";
    }
    catch (const InvalidStateException& error)
    {
        return kind == Failure::ReservedIndex ? PlainMessage(error) : "<invalid state>";
    }
    catch (const std::runtime_error& error)
    {
        return kind == Failure::NotAUuid ? error.what() : "<other> " + PlainMessage(error);
    }
}

TEST_F(NodeTest, PolicyAndFileStateGiveTheIdentityAndTheFile)
{
    enum class After
    {
        Unchanged, // the file as it was (or still no file)
        Rewritten, // NodeFile of the node's UUID and index
    };
    // The members after `message` have defaults, so a row that expects a failure ends with its
    // message.
    struct Row
    {
        const char* name;
        NodeResourcePolicy policy;
        // nullopt means that no file exists, while "" is an existing empty file, which counts as
        // corrupted.
        std::optional<std::string> before;
        // Outcome: the failure and its message, or the identity and the file.
        Failure failure;
        // For a successful row this is empty and not compared.
        const char* message;
        bool keepsFileUuid = false;
        std::int64_t index = Unassigned;
        // True only for a file that names another machine. A file without a machine id is
        // completed and raises no mismatch.
        bool mismatch = false;
        After after = After::Unchanged;
        // Value of the reservedNodeId setting; nullopt leaves the parameters as the policy made
        // them.
        std::optional<std::int64_t> reserved = std::nullopt;
        KeyStackVersion keyStack = KeyStackVersion::V2;
    };
    using P = NodeResourcePolicy;
    // Stands in the file for another machine. The node reports the mismatch and writes its own id,
    // but keeps the UUID and the index.
    const std::string other = "00-11-22-33-44-55-66-77-88-99-AA-BB-CC-DD-EE-FF";
    // The current version is 3.7. 3.8 and 4.0 are newer and refused; 3.6 and 2.9 are older and
    // lead to a rewrite, so the major number decides before the minor. A missing member or another
    // machine id causes a rewrite too, while a complete file stays as it is, even with a different
    // layout. With a reserved id the file plays no part: an invalid one does no harm and none is
    // created.
    const std::vector<Row> rows = {
        {"no file", P::LoadOrCreate, std::nullopt, Failure::None, "", false, Unassigned, false,
         After::Rewritten},
        {"full file", P::LoadOrCreate, CompactFile(12), Failure::None, "", true, 12, false,
         After::Unchanged},
        {"the node's own file", P::LoadOrCreate, NodeFile(FileUuid, 12), Failure::None, "", true,
         12, false, After::Unchanged},
        {"unassigned index", P::LoadOrCreate, CompactFile(-1), Failure::None, "", true, Unassigned,
         false, After::Unchanged},
        {"only nodeUuid", P::LoadOrCreate, std::string("{\"nodeUuid\": \"") + FileUuid + "\"}",
         Failure::None, "", true, Unassigned, false, After::Rewritten},
        {"empty file", P::LoadOrCreate, "", Failure::Corrupted, "The node config file is invalid."},
        {"truncated file", P::LoadOrCreate, CompactFile(12).substr(0, 30), Failure::Corrupted,
         "The node config file is invalid."},
        {"not an object", P::LoadOrCreate, "[1]", Failure::Corrupted,
         "The node config file is invalid."},
        {"index as text", P::LoadOrCreate, "{\"nodeIndex\": \"12\"}", Failure::Corrupted,
         "The node config file is invalid."},
        {"nodeUuid not a UUID", P::LoadOrCreate, "{\"nodeUuid\": \"node\", \"nodeIndex\": 1}",
         Failure::NotAUuid, "invalid uuid string"},
        {"newer minor", P::LoadOrCreate, CompactFile(12, 3, 8), Failure::NewerVersion,
         "Incompatible client version."},
        {"newer major", P::LoadOrCreate, CompactFile(12, 4, 0), Failure::NewerVersion,
         "Incompatible client version."},
        {"older minor", P::LoadOrCreate, CompactFile(12, 3, 6), Failure::None, "", true, 12, false,
         After::Rewritten},
        {"older major", P::LoadOrCreate, CompactFile(12, 2, 9), Failure::None, "", true, 12, false,
         After::Rewritten},
        {"machine id missing", P::LoadOrCreate, CompactFile(12, 3, 7, std::nullopt), Failure::None,
         "", true, 12, false, After::Rewritten},
        {"machine id different", P::LoadOrCreate, CompactFile(12, 3, 7, other), Failure::None, "",
         true, 12, true, After::Rewritten},
        {"Recreate over a full file", P::Recreate, CompactFile(12), Failure::None, "", false,
         Unassigned, false, After::Rewritten},
        {"Recreate over an invalid file", P::Recreate, "{", Failure::None, "", false, Unassigned,
         false, After::Rewritten},
        {"RequireExisting without a file", P::RequireExisting, std::nullopt, Failure::RequiredFile,
         "Presence of node.cfg is required for this server node."},
        {"RequireExisting with a file", P::RequireExisting, CompactFile(12), Failure::None, "",
         true, 12, false, After::Unchanged},
        {"last regular index below V3", P::LoadOrCreate, CompactFile(65434), Failure::None, "",
         true, 65434, false, After::Unchanged},
        {"reserved index below V3", P::LoadOrCreate, CompactFile(65435), Failure::ReservedIndex,
         "Invalid node id: 65435"},
        {"65435 from V3 on", P::LoadOrCreate, CompactFile(65435), Failure::None, "", true, 65435,
         false, After::Unchanged, std::nullopt, KeyStackVersion::V3},
        {"reservedNodeId over a full file", P::LoadOrCreate, CompactFile(12), Failure::None, "",
         false, 7, false, After::Unchanged, 7},
        {"reservedNodeId without a file", P::LoadOrCreate, std::nullopt, Failure::None, "", false,
         7, false, After::Unchanged, 7},
        {"reservedNodeId over an invalid file", P::LoadOrCreate, "{", Failure::None, "", false, 7,
         false, After::Unchanged, 7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Set before the node is built, because the version decides whether an index such as 65435
        // is reserved.
        SetCurrentKeyStackVersion(row.keyStack);
        // Clears what the row before left behind; removing a file that does not exist is no error.
        std::filesystem::remove(ConfigPath());
        if (row.before)
        {
            WriteFile(ConfigPath(), *row.before);
        }
        NodeParameters parameters = Parameters(row.policy);
        if (row.reserved)
        {
            const MapSettings settings({{"reservedNodeId", Poco::Dynamic::Var(*row.reserved)}});
            // Has to come before construction, as it changes the policy and the index that the
            // node is built from.
            Node::ApplyReservedNodeId(parameters, &settings);
        }
        // Declared outside the lambda so that the node is still there after MessageOf returns.
        std::unique_ptr<Node> node;
        const std::string message =
            MessageOf(row.failure, [&] { node = std::make_unique<Node>(parameters); });
        if (row.failure != Failure::None)
        {
            EXPECT_EQ(message, row.message);
            // A failure writes nothing.
            EXPECT_EQ(ReadFile(ConfigPath()), row.before);
            continue;
        }
        // Ends the test on a failure, since `node` would be null in the checks that follow.
        ASSERT_EQ(message, "<no failure>");
        const std::optional<std::string> after = ReadFile(ConfigPath());
        if (row.after == After::Unchanged)
        {
            EXPECT_EQ(after, row.before);
        }
        else
        {
            ASSERT_TRUE(after);
            // A new UUID cannot be foreseen, so it is read back from the file to build the
            // expected text. Comparing it with FileUuid then shows whether the old identity was
            // kept.
            const std::string uuid = UuidOfFile(*after);
            EXPECT_EQ(*after, NodeFile(uuid, row.index));
            EXPECT_EQ(uuid == FileUuid, row.keepsFileUuid);
        }
        EXPECT_EQ(node->HasMachineIdMismatch(), row.mismatch);
        // GetNodeInfo would draw an index for such a node, and this test scripts no counter
        // answer.
        if (row.index == Unassigned)
        {
            continue;
        }
        // An assigned index is never drawn again.
        const NodeInfo info = node->GetNodeInfo();
        EXPECT_EQ(info.nodeIndex, NodeId(static_cast<std::uint32_t>(row.index)));
        EXPECT_EQ(boost::uuids::to_string(info.nodeUuid) == FileUuid, row.keepsFileUuid);
        EXPECT_EQ(info.hashedMachineId, ThisMachine());
        EXPECT_EQ(info.version, ExecutableVersion::current.version);
    }
    // Neither building a node nor asking for an index already assigned sends a request to the
    // counter.
    EXPECT_EQ(script->ReceivedCount(), 0u);
}

TEST_F(NodeTest, FirstNodeInfoDrawsTheIndexAndKeepsIt)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    script->Push(CounterValue(3));
    NodeParameters parameters = Parameters();
    parameters.dataEndpoints = {"10.0.0.1:443"};
    parameters.restEndpoints = {"127.0.0.1:8080"};
    LogCapture capture("", CaptureLevel);
    // The lambda destroys the first node before the second starts, so the second can have the
    // identity only from the file.
    const NodeInfo first = [&] {
        Node node(parameters);
        const NodeInfo info = node.GetNodeInfo();
        // Checked while the node is still alive: the index is in the file by the time GetNodeInfo
        // returns, not only after the node is destroyed.
        EXPECT_EQ(ReadFile(ConfigPath()), NodeFile(boost::uuids::to_string(info.nodeUuid), 3));
        return info;
    }();
    EXPECT_EQ(first.nodeIndex, NodeId(3));
    EXPECT_EQ(first.dataEndpoints, parameters.dataEndpoints);
    EXPECT_EQ(first.restEndpoints, parameters.restEndpoints);
    EXPECT_EQ(script->ReceivedCount(), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New node index assigned: 3"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Node rest endpoints:"));
    EXPECT_EQ(capture.Count(LogLevel::Info, "    10.0.0.1:443"), 1u);

    // The next start keeps the identity and draws nothing.
    Node again(Parameters());
    const NodeInfo second = again.GetNodeInfo();
    EXPECT_EQ(second.nodeUuid, first.nodeUuid);
    EXPECT_EQ(second.nodeIndex, NodeId(3));
    // Still the one request of the first node.
    EXPECT_EQ(script->ReceivedCount(), 1u);
}

TEST_F(NodeTest, DrawnValuesOutsideTheRegularRangeAreRefused)
{
    struct Row
    {
        KeyStackVersion keyStack;
        std::int64_t drawn;
        bool accepted;
    };
    // In both key stacks the top 101 values are not regular: 65536 - 101 is 65435, and 4294967296
    // - 101 is 4294967195. The value just below each is the last one accepted, and 0 is accepted
    // as well. The last row would turn into 5 if it were cut to 32 bits.
    const std::vector<Row> rows = {
        {KeyStackVersion::V2, 65434, true},
        {KeyStackVersion::V2, 0, true},
        // Inside the reserved range: the next start would refuse the file.
        {KeyStackVersion::V2, 65435, false},
        {KeyStackVersion::V2, 65500, false},
        {KeyStackVersion::V2, 65535, false},
        // Truncated to 16 bits this would be 5, another node's index.
        {KeyStackVersion::V2, 65541, false},
        {KeyStackVersion::V2, -1, false},
        {KeyStackVersion::V3, 65541, true},
        {KeyStackVersion::V3, 4294967194, true},
        {KeyStackVersion::V3, 4294967195, false},
        {KeyStackVersion::V3, 4294967296 + 5, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.drawn);
        SetCurrentKeyStackVersion(row.keyStack);
        std::filesystem::remove(ConfigPath());
        script->Push(CounterValue(row.drawn));
        // Construction writes the file with index -1 and draws nothing, so the pushed value waits
        // for GetNodeInfo.
        Node node(Parameters());
        // The state before the draw: a refused value must leave exactly this text.
        const std::optional<std::string> written = ReadFile(ConfigPath());
        if (row.accepted)
        {
            EXPECT_EQ(node.GetNodeInfo().nodeIndex, NodeId(static_cast<std::uint32_t>(row.drawn)));
            // Uses the UUID from before the draw, so the assignment may change nothing in the file
            // but the index.
            EXPECT_EQ(ReadFile(ConfigPath()), NodeFile(UuidOfFile(*written), row.drawn));
            continue;
        }
        // Created after the construction, so it holds the records of the refused draw and not
        // those of the start.
        LogCapture capture("", CaptureLevel);
        const std::string text =
            "Cannot assign node index, invalid value " + std::to_string(row.drawn);
        try
        {
            node.GetNodeInfo();
            ADD_FAILURE() << "the value was taken";
        }
        catch (const InvalidStateException& error)
        {
            EXPECT_EQ(PlainMessage(error), text);
        }
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to assign a node index: " + text));
        // Still unassigned, in memory and in the file: the next call draws again.
        EXPECT_EQ(ReadFile(ConfigPath()), written);
        script->Push(CounterValue(9));
        EXPECT_EQ(node.GetNodeInfo().nodeIndex, NodeId(9));
    }
}

TEST_F(NodeTest, AssignmentFailuresLeaveTheIndexUnassigned)
{
    {
        NodeParameters parameters = Parameters();
        // Without a counter the call fails before a draw is tried, and the log gets no "Failed to
        // assign" record, unlike for the failures further down.
        parameters.atomicCounter = nullptr;
        Node node(parameters);
        LogCapture capture("", CaptureLevel);
        try
        {
            node.GetNodeInfo();
            ADD_FAILURE() << "no counter, and an index";
        }
        catch (const InvalidStateException& error)
        {
            EXPECT_EQ(PlainMessage(error), "Cannot assign node index, no atomic counter");
        }
        EXPECT_FALSE(capture.Contains(LogLevel::Error, "Failed to assign a node index: "));
    }
    // The counter's error reaches the caller with its own type. The second answer is for the retry
    // on the same node, which shows that a failed draw is not remembered.
    script->Push(Answer::Error(4, "no counters today"));
    script->Push(CounterValue(4));
    Node node(Parameters());
    LogCapture capture("", CaptureLevel);
    EXPECT_THROW(node.GetNodeInfo(), InvalidArgumentException);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Failed to assign a node index: no counters today"));
    EXPECT_EQ(node.GetNodeInfo().nodeIndex, NodeId(4));
}

TEST_F(NodeTest, ReservedNodeIdSettingChangesIndexAndPolicy)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V2);
    NodeParameters parameters = Parameters();
    // Null settings are allowed and change nothing, just like settings without the key, checked
    // next.
    Node::ApplyReservedNodeId(parameters, nullptr);
    EXPECT_EQ(parameters.policy, NodeResourcePolicy::LoadOrCreate);
    Node::ApplyReservedNodeId(
        parameters,
        std::make_unique<MapSettings>(std::map<std::string, Poco::Dynamic::Var>{}).get());
    EXPECT_EQ(parameters.nodeIndex, NodeId::MaxValue());
    // The largest id means none.
    const MapSettings none({{"reservedNodeId", Poco::Dynamic::Var(65535)}});
    Node::ApplyReservedNodeId(parameters, &none);
    EXPECT_EQ(parameters.policy, NodeResourcePolicy::LoadOrCreate);
    // The setting may be text: "7" is converted to the number.
    const MapSettings text({{"reservedNodeId", Poco::Dynamic::Var("7")}});
    Node::ApplyReservedNodeId(parameters, &text);
    EXPECT_EQ(parameters.nodeIndex, NodeId(7));
    // A reserved id also switches the policy, so that the node leaves node.cfg alone, as the last
    // rows of the policy table show.
    EXPECT_EQ(parameters.policy, NodeResourcePolicy::NonPersistent);
    // Not a number, below zero, and 2^32, one more than 32 bits can hold. The conversion must fail
    // before the parameters are touched.
    for (const char* bad : {"seven", "-1", "4294967296"})
    {
        SCOPED_TRACE(bad);
        NodeParameters unchanged = Parameters();
        const MapSettings settings({{"reservedNodeId", Poco::Dynamic::Var(bad)}});
        EXPECT_THROW(Node::ApplyReservedNodeId(unchanged, &settings), Poco::Exception);
        EXPECT_EQ(unchanged.policy, NodeResourcePolicy::LoadOrCreate);
    }
}

TEST_F(NodeTest, RootFolderIsMadeAndResolved)
{
    // The current folder belongs to the whole process, so it is kept here and put back before the
    // result is checked.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    NodeParameters parameters = Parameters(NodeResourcePolicy::Recreate);
    parameters.rootFolder = "a/b";
    // Neither "a" nor "b" exists, so the node must create both levels. A failure here does not end
    // the test, and the folder below is still restored.
    EXPECT_NO_THROW(Node{parameters});
    std::filesystem::current_path(saved);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() / "a" / "b" / "node.cfg"));

    // A plain file in the middle of the path makes it impossible to create the folder beneath it.
    WriteFile(folder.Path() / "plain", "x");
    parameters.rootFolder = (folder.Path() / "plain" / "sub").string();
    try
    {
        Node node(parameters);
        ADD_FAILURE() << "a folder below a file";
    }
    catch (const InitException& error)
    {
        // The cast to a reference throws std::bad_cast when the error is not wrapped, and that
        // fails the test.
        const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ(wrapped.GetWhat(), "Failed to create the root folder");
        // The message itself does not name the folder; the brief report has to.
        EXPECT_NE(std::string(wrapped.GetBriefReport()).find(parameters.rootFolder),
                  std::string::npos);
    }
}

// The node file cannot be replaced while a folder stands in its place.
TEST_F(NodeTest, FailedWritesFailAndKeepTheFileToWrite)
{
    std::filesystem::create_directory(ConfigPath());
    // At construction: a new identity that could not be kept is no identity.
    EXPECT_THROW(Node{Parameters(NodeResourcePolicy::Recreate)}, IoException);

    // At assignment: the index is not taken, and the next call draws and saves again.
    std::filesystem::remove(ConfigPath());
    // 5 is drawn for the save that fails and is lost with it; 6 is what the second call gets. The
    // counter is not asked for the same value again.
    script->Push(CounterValue(5));
    script->Push(CounterValue(6));
    Node node(Parameters());
    // Read now because the file is about to be replaced by a folder. The later save must bring
    // this UUID back from the node's memory.
    const std::string uuid = UuidOfFile(*ReadFile(ConfigPath()));
    std::filesystem::remove(ConfigPath());
    std::filesystem::create_directory(ConfigPath());
    LogCapture capture("", CaptureLevel);
    // Unlike at construction, the node stays usable after this error and only its index remains
    // unassigned.
    EXPECT_THROW(node.GetNodeInfo(), IoException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to assign a node index: "));
    std::filesystem::remove(ConfigPath());
    EXPECT_EQ(node.GetNodeInfo().nodeIndex, NodeId(6));
    EXPECT_EQ(ReadFile(ConfigPath()), NodeFile(uuid, 6));
}

// Kills a child that writes a new identity over and over, `cycles` times at a random moment:
// the file always holds a whole identity.
void KillWhileWriting(int cycles)
{
    ScratchFolder folder;
    NodeParameters parameters;
    parameters.rootFolder = folder.Path().string();
    // Recreate makes every construction write a new file. GetNodeInfo is not called, so no counter
    // is needed and the index in the file stays -1.
    parameters.policy = NodeResourcePolicy::Recreate;
    parameters.nodeIndex = NodeId::MaxValue();
    // A fixed seed gives the same series of delays in each run.
    std::srand(42);
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE(cycle);
        KilledChild child([&](int reportFd) {
            // The log would only slow the writes down.
            SetLogLevel("", 0);
            // The loop has no end of its own: only the kill stops the child, at whatever point of
            // a write it has reached.
            for (;;)
            {
                Node node(parameters);
                // One byte goes to the parent after each finished construction, and so after each
                // complete write.
                const char written = 1;
                static_cast<void>(::write(reportFd, &written, 1));
            }
        });
        char report = 0;
        // Waits for the first report, so that a file exists even in the first cycle. The sleep
        // that follows lasts 0 to 1999 microseconds and lets the kill land at different points of
        // the later writes.
        ASSERT_TRUE(child.Read(report));
        ::usleep(static_cast<useconds_t>(std::rand() % 2000));
        child.Kill();
        const std::optional<std::string> text = ReadFile(folder.Path() / "node.cfg");
        ASSERT_TRUE(text);
        const std::string uuid = UuidOfFile(*text);
        // Compares the whole text, so a file cut short or mixed from two writes fails here. If the
        // start is damaged, the UUID comes out empty and the expected text does not match either.
        ASSERT_EQ(*text, NodeFile(uuid, Unassigned));
    }
}

TEST(NodeKillTest, KilledWhileWritingTheFileKeepsAWholeIdentity)
{
    KillWhileWriting(40);
}

// The same check with more cycles. GoogleTest skips tests with the DISABLED_ prefix unless it is
// told to run them.
TEST(NodeKillTest, DISABLED_KilledWhileWritingTheFileKeepsAWholeIdentityLong)
{
    KillWhileWriting(1000);
}

} // namespace
} // namespace NodeTestLocal
