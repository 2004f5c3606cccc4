/*
 * Keeps a node's identity (uuid, index, version and hashed machine id) and stores it as JSON under
 * the root folder, so that it survives restarts. The constructor first fills in the values of a
 * new node; the start policy then decides whether the file replaces them, is rewritten or is left
 * alone. saveNeeded carries that decision to the constructor's end, where the file is written. An
 * index not drawn yet is held as NodeId::MaxValue(), and the first GetNodeInfo draws one from the
 * atomic counter and saves it.
 */
#include "Node/Node.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/FileSystem/AtomicFileWriter.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/HostName.h"
#include "Common/Utils/RandomUuid.h"
#include "Common/Utils/UuidHelpers.h"
#include "MetaStore/Common/Settings.h"
#include "Node/AtomicCounterBase.h"
#include "Platform/Unix/MachineInfo.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace NodeLocal {
namespace {

// These names are the file format. After a renaming, existing files would read as lacking the
// member, which for the index means 0 and not "unassigned".
constexpr const char* UuidKey = "nodeUuid";
constexpr const char* IndexKey = "nodeIndex";
constexpr const char* MajorKey = "versionMajor";
constexpr const char* MinorKey = "versionMinor";
constexpr const char* MachineIdKey = "hashedMachineId";
constexpr mode_t NodeFileMode = 0644;

// LoadConfig compares this text with the one in the file, so the same machine must yield the same
// text at every start.
std::string ThisMachineId()
{
    const std::string platformUuid = GetPlatformUuid();
    return NameToUuidString(platformUuid.data(), platformUuid.size());
}

// A file that cannot be opened comes back as empty text, which ParseNodeFile rejects because it is
// not JSON.
std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The node file's object, or nothing when the text is not one: a file the node never writes
// (not JSON, not an object, a member of another type) is as unreadable as a truncated one.
bool ParseNodeFile(const std::string& text, rapidjson::Document& document)
{
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject())
    {
        return false;
    }
    // An absent member passes, but a present one must have the type its getter needs, since
    // rapidjson's getters assert on any other. An index of -1 passes, while "5" in quotes makes
    // the whole file invalid.
    const auto typed = [&document](const char* key, bool (rapidjson::Value::*is)() const) {
        const auto member = document.FindMember(key);
        return member == document.MemberEnd() || (member->value.*is)();
    };
    return typed(UuidKey, &rapidjson::Value::IsString) &&
           typed(IndexKey, &rapidjson::Value::IsInt64) &&
           typed(MajorKey, &rapidjson::Value::IsUint) &&
           typed(MinorKey, &rapidjson::Value::IsUint) &&
           typed(MachineIdKey, &rapidjson::Value::IsString);
}

// An absent member reads as 0.
std::uint32_t UintMember(const rapidjson::Document& document, const char* key)
{
    const auto member = document.FindMember(key);
    // GetUint relies on ParseNodeFile having checked the member's type.
    return member == document.MemberEnd() ? 0 : member->value.GetUint();
}

} // namespace
} // namespace NodeLocal

// The order of steps matters: the folder must exist before a save, and the fresh values must be in
// place before the policy step loads the file over them. The member rootFolder must be declared
// before configPath, which is built from it.
Node::Node(const NodeParameters& parameters)
    : atomicCounter(parameters.atomicCounter)
    , rootFolder(std::filesystem::absolute(parameters.rootFolder))
    , configPath(rootFolder / ConfigFileName)
{
    CreateRootFolder();
    InitNodeInfo(parameters);
    HandleStartPolicy(parameters.policy);
    nodeInfo.dataEndpoints = parameters.dataEndpoints;
    if (saveNeeded)
    {
        SaveConfig();
    }
    LogNodeInfo();
}

Node::~Node() = default;

// The draw waits for the counter here and not in the constructor. When the draw or the save fails,
// the exception passes through and the index stays unassigned, so the next call tries again.
NodeInfo Node::GetNodeInfo()
{
    if (nodeInfo.nodeIndex == NodeId::MaxValue())
    {
        AssignNodeIndex();
    }
    return nodeInfo;
}

// Draws no index, so the result may hold NodeId::MaxValue(). The version is the one found in the
// file at load, even after the file has been rewritten with the running version.
NodeIdentity Node::GetIdentity() const
{
    return NodeIdentity{nodeInfo.nodeUuid, nodeInfo.nodeIndex, recordedVersion,
                        nodeInfo.hashedMachineId};
}

// Changes the parameters, so it has to run before the Node is built from them. NodeId::MaxValue()
// is the default that means no reservation; any other value fixes the index and makes
// HandleStartPolicy return without reading the file or asking for a save.
void Node::ApplyReservedNodeId(NodeParameters& parameters, const Settings* settings)
{
    if (settings == nullptr)
    {
        return;
    }
    const std::uint32_t maxValue = NodeId::MaxValue();
    const auto reserved =
        settings->Get("reservedNodeId", Poco::Dynamic::Var(maxValue)).convert<std::uint32_t>();
    if (reserved != maxValue)
    {
        parameters.nodeIndex = reserved;
        parameters.policy = NodeResourcePolicy::NonPersistent;
    }
}

void Node::CreateRootFolder()
{
    std::error_code error;
    // A folder that already exists is not an error. The error code form lets a failure surface as
    // InitException with the path.
    std::filesystem::create_directories(rootFolder, error);
    if (error)
    {
        THROW_EXCEPTION(InitException("Failed to create the root folder"), rootFolder.string(),
                        error.message());
    }
}

// Gives every field the value for a new node. LoadConfig overwrites only what the file holds, so
// the host name and the rest endpoints always come from here.
void Node::InitNodeInfo(const NodeParameters& parameters)
{
    currentVersion = ExecutableVersion::current.version;
    recordedVersion = currentVersion;
    nodeInfo.nodeUuid = GenerateRandomUuid();
    nodeInfo.nodeIndex = parameters.nodeIndex;
    nodeInfo.hostName = GetHostName();
    nodeInfo.version = currentVersion;
    nodeInfo.hashedMachineId = NodeLocal::ThisMachineId();
    nodeInfo.restEndpoints = parameters.restEndpoints;
}

// Recreate does not look at an existing file: the constructor's save replaces it with the new uuid
// and the index from the parameters. The policies that reach the end of the switch load a file
// when there is one.
void Node::HandleStartPolicy(NodeResourcePolicy policy)
{
    switch (policy)
    {
    case NodeResourcePolicy::Recreate:
        saveNeeded = true;
        return;
    case NodeResourcePolicy::NonPersistent:
        GetDefaultLogger().Log(LogLevel::Debug, "Non persistent node ID: ", nodeInfo.nodeIndex);
        return;
    default:
        break;
    }
    // Throws for a failure other than a missing entry.
    if (std::filesystem::exists(configPath))
    {
        LoadConfig();
        return;
    }
    if (policy == NodeResourcePolicy::RequireExisting)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string("Presence of ") + ConfigFileName +
                                                 " is required for this server node."));
    }
    // First start in this folder: the constructor writes the fresh identity, with index -1 if the
    // parameters left it unassigned.
    saveNeeded = true;
}

// Fills the members while it reads and checks the version and the index last, so an exception can
// leave them partly replaced; the constructor then fails as well.
void Node::LoadConfig()
{
    const DefaultLogger& logger = GetDefaultLogger();
    rapidjson::Document document;
    if (!NodeLocal::ParseNodeFile(NodeLocal::ReadWholeFile(configPath), document))
    {
        logger.Log(LogLevel::Error, "The node config file is invalid: ", configPath.string());
        THROW_EXCEPTION(MetadataCorruptedException("The node config file is invalid."));
    }
    if (const auto uuid = document.FindMember(NodeLocal::UuidKey); uuid != document.MemberEnd())
    {
        nodeInfo.nodeUuid = boost::uuids::string_generator()(
            std::string(uuid->value.GetString(), uuid->value.GetStringLength()));
        // A file of an early kind, written before the index existed: the rest is filled in.
        if (document.MemberCount() == 1)
        {
            // Version 0.0.0 records that the file named none. The index and machine id keep the
            // values from InitNodeInfo, and the constructor's save completes the file.
            recordedVersion = ExecutableVersion::SemVer(0, 0, 0);
            saveNeeded = true;
            return;
        }
    }

    // In the file, -1 stands for an index not drawn yet and becomes NodeId::MaxValue(), so that
    // GetNodeInfo draws one. A missing member reads as 0, which counts as an assigned index.
    const auto index = document.FindMember(NodeLocal::IndexKey);
    const std::int64_t fileIndex = index == document.MemberEnd() ? 0 : index->value.GetInt64();
    nodeInfo.nodeIndex =
        fileIndex == -1 ? NodeId::MaxValue() : NodeId(static_cast<std::uint32_t>(fileIndex));

    // The file records only major and minor, so the patch number is taken as 0.
    const ExecutableVersion::SemVer fileVersion(
        static_cast<std::uint8_t>(NodeLocal::UintMember(document, NodeLocal::MajorKey)),
        static_cast<std::uint8_t>(NodeLocal::UintMember(document, NodeLocal::MinorKey)), 0);
    // Used further down: 2 means the file is older and gets rewritten, 1 means it is refused, and
    // other results need no action.
    const int order = fileVersion.Compare(currentVersion);
    recordedVersion = fileVersion;

    const auto machineId = document.FindMember(NodeLocal::MachineIdKey);
    if (machineId == document.MemberEnd())
    {
        nodeInfo.hashedMachineId = NodeLocal::ThisMachineId();
        SaveConfig();
    }
    else
    {
        const std::string fileMachineId(machineId->value.GetString(),
                                        machineId->value.GetStringLength());
        const std::string thisMachineId = NodeLocal::ThisMachineId();
        if (fileMachineId != thisMachineId)
        {
            // Another machine is not an error: the uuid and index stay, and the file takes the new
            // id at once, so the next start here finds a match.
            machineIdMismatch = true;
            logger.Log(LogLevel::Warning,
                       "The hash of the machine ID mismatches from config file - Machine ID value "
                       "in config file: ",
                       fileMachineId, " - MachineId retrieved value: ", thisMachineId);
            nodeInfo.hashedMachineId = thisMachineId;
            SaveConfig();
        }
        else
        {
            nodeInfo.hashedMachineId = fileMachineId;
        }
    }

    if (order == 2)
    {
        logger.Log(LogLevel::Debug, "Found older version ", fileVersion,
                   " in config file. Rewriting to the newer ", currentVersion,
                   " since we are forward compatible!");
        // Set after the saves above, because SaveConfig clears the flag.
        saveNeeded = true;
    }
    else if (order == 1)
    {
        logger.Log(LogLevel::Error,
                   "Incompatible versions according to the config file! Current software version: ",
                   currentVersion, ", your version: ", fileVersion, "!");
        THROW_EXCEPTION(ClientVersionException(fileVersion, currentVersion));
    }

    // The unassigned value is exempt, as GetNodeInfo will replace it. AssignNodeIndex applies the
    // same upper bound, so an index it stored is accepted here.
    if (nodeInfo.nodeIndex != NodeId::MaxValue() && nodeInfo.nodeIndex >= NodeId::MaxRegularValue())
    {
        const std::string text =
            "Invalid node id: " + std::to_string(std::uint32_t{nodeInfo.nodeIndex});
        logger.Log(LogLevel::Fatal, text);
        THROW_EXCEPTION(InvalidStateException(text));
    }
}

// Writes the running version and not recordedVersion, so the next start of the same software finds
// nothing to upgrade.
void Node::SaveConfig()
{
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key(NodeLocal::UuidKey);
    writer.String(boost::uuids::to_string(nodeInfo.nodeUuid).c_str());
    writer.Key(NodeLocal::IndexKey);
    // LoadConfig turns -1 back into NodeId::MaxValue(); an index such as 12 is written as it is.
    writer.Int64(nodeInfo.nodeIndex == NodeId::MaxValue() ? -1 : std::int64_t{nodeInfo.nodeIndex});
    writer.Key(NodeLocal::MajorKey);
    writer.Uint(currentVersion.major);
    writer.Key(NodeLocal::MinorKey);
    writer.Uint(currentVersion.minor);
    writer.Key(NodeLocal::MachineIdKey);
    writer.String(nodeInfo.hashedMachineId.c_str(),
                  static_cast<rapidjson::SizeType>(nodeInfo.hashedMachineId.size()));
    writer.EndObject();

    // Replaced whole: truncated in place, a crash would leave an empty file, and the next start
    // would throw the identity away and draw another index.
    AtomicFileWriter::WriteFile(configPath, std::string_view(text.GetString(), text.GetSize()),
                                NodeLocal::NodeFileMode);
    // Reached only when the write did not throw, so a failed save does not clear the request.
    saveNeeded = false;
}

void Node::AssignNodeIndex()
{
    // A node without a counter still works as long as its index comes from the parameters or the
    // file.
    if (!atomicCounter)
    {
        THROW_EXCEPTION(InvalidStateException("Cannot assign node index, no atomic counter"));
    }
    try
    {
        // A number drawn here is not given back when a later step fails; the next attempt asks the
        // counter again.
        const std::int64_t drawn =
            ExternalQuery<>::AwaitCall(0, atomicCounter, &AtomicCounterBase::Increment,
                                       std::string(NodeIndexCounter), std::int64_t{1});
        // Truncating a value beyond the node ids would give another node's index (65541 becomes
        // 5 below key stack V3), and one in the reserved range would be refused at the next
        // start.
        if (drawn < 0 || drawn >= std::int64_t{NodeId::MaxRegularValue()})
        {
            THROW_EXCEPTION(InvalidStateException("Cannot assign node index, invalid value " +
                                                  std::to_string(drawn)));
        }
        const NodeId value(static_cast<std::uint32_t>(drawn));
        // Set before the save because SaveConfig writes the member, not a value passed to it.
        nodeInfo.nodeIndex = value;
        try
        {
            SaveConfig();
        }
        catch (...)
        {
            // An index that is not in the file would be lost at the next start.
            nodeInfo.nodeIndex = NodeId::MaxValue();
            throw;
        }
        GetDefaultLogger().Log(LogLevel::Info, "New node index assigned: ", value);
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Error,
                               "Failed to assign a node index: ", PlainMessage(error));
        // Rethrown so that GetNodeInfo fails and never returns an unassigned index.
        throw;
    }
}

// Called last in the constructor, when the endpoints are set; an index still to be drawn is logged
// as the unassigned value.
void Node::LogNodeInfo() const
{
    const DefaultLogger& logger = GetDefaultLogger();
    logger.Log(LogLevel::Info, "Node name: ", nodeInfo.hostName);
    logger.Log(LogLevel::Info, "Node UUID: ", boost::uuids::to_string(nodeInfo.nodeUuid));
    logger.Log(LogLevel::Info, "Node index: ", nodeInfo.nodeIndex);
    logger.Log(LogLevel::Info, "Hashed Machine ID: ", nodeInfo.hashedMachineId);
    logger.Log(LogLevel::Info, "Node version: ", nodeInfo.version);
    logger.Log(LogLevel::Info, "Node data endpoints:");
    for (const std::string& endpoint : nodeInfo.dataEndpoints)
    {
        logger.Log(LogLevel::Info, "    ", endpoint);
    }
    if (!nodeInfo.restEndpoints.empty())
    {
        logger.Log(LogLevel::Info, "Node rest endpoints:");
        for (const std::string& endpoint : nodeInfo.restEndpoints)
        {
            logger.Log(LogLevel::Info, "    ", endpoint);
        }
    }
}
