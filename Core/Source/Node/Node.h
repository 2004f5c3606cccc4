#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Node/NodeBase.h"
#include "Node/NodeInfo.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class Settings;

// What a node does with its node file "node.cfg" at construction.
enum class NodeResourcePolicy : std::uint32_t
{
    // Loads the file when it exists, else starts with a new identity and writes it.
    LoadOrCreate = 0,
    // Starts with a new identity and writes it over any existing file, unread.
    Recreate = 1,
    // The file must exist (a server node); loads it.
    RequireExisting = 2,
    // Keeps the identity in memory only: the file is neither read nor written, and the index
    // comes from the configuration key `reservedNodeId`.
    NonPersistent = 3,
};

// The identity as the node file gave it, for the checks of the local metadata that the file
// belongs with.
struct NodeIdentity
{
    // Nil when no identity was loaded or made.
    boost::uuids::uuid nodeUuid{};
    // NodeId::MaxValue while none is assigned.
    NodeId nodeIndex;
    // The software version the node file recorded when it was read (patch 0, as the file keeps
    // major and minor only); 0.0.0 for a file of the early kind, which kept no version; the
    // running version for an identity made at this start.
    ExecutableVersion::SemVer recordedVersion;
    std::string hashedMachineId;
};

struct NodeParameters
{
    // The node's folder; a relative one is taken against the current directory.
    std::string rootFolder;
    // The AtomicCounterBase actor the node index is drawn from (the atomic counter proxy); may
    // be empty.
    ActorRef atomicCounter;
    std::vector<std::string> dataEndpoints;
    NodeResourcePolicy policy = NodeResourcePolicy::LoadOrCreate;
    // The initial index; NodeId::MaxValue() for none.
    NodeId nodeIndex;
    std::vector<std::string> restEndpoints;
};

// This client's identity as a node of its filespace: a UUID, a node index drawn once from the
// hub's counter "NodeIndex", the software version that last wrote the identity and a hashed id
// of the machine, kept across restarts in "node.cfg" in the node's folder. The file is replaced
// whole (AtomicFileWriter), so a crash while it is written leaves the old identity or the new
// one; a write that fails fails the construction or the index assignment.
//
// Not thread-safe: used on its owner's thread. GetNodeInfo blocks that thread while it draws an
// index, so it must not run on an actor's thread.
class Node : public NodeBase
{
public:
    // The name of the counter the node index is drawn from.
    static constexpr const char* NodeIndexCounter = "NodeIndex";
    static constexpr const char* ConfigFileName = "node.cfg";

    // Builds the identity and does the work of the node file that the policy asks for. Throws
    // InitException "Failed to create the root folder" (with the folder and the system error),
    // InvalidArgumentException when RequireExisting finds no file, MetadataCorruptedException
    // "The node config file is invalid." for a file that is not a JSON object of the node file's
    // members, the UUID parser's error for a "nodeUuid" that is no UUID, ClientVersionException
    // for a file of a newer major.minor, InvalidStateException "Invalid node id: <n>" for a
    // file's index in the reserved range, and IoException when the file cannot be written.
    explicit Node(const NodeParameters& parameters);
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // A copy of the description; without an index, one is drawn first (AssignNodeIndex). Throws
    // what AssignNodeIndex throws, leaving the index unassigned for the next call.
    NodeInfo GetNodeInfo() override;

    // The identity as loaded or made at construction; draws no index.
    NodeIdentity GetIdentity() const;

    // Whether the node file held another machine's hashed id at construction.
    bool HasMachineIdMismatch() const { return machineIdMismatch; }

    // Reads `reservedNodeId` from the settings (none: nothing happens): a value other than
    // NodeId::MaxValue() becomes the parameters' index, with the policy NonPersistent. Throws
    // the settings value's conversion error for a value that is no unsigned 32-bit number.
    static void ApplyReservedNodeId(NodeParameters& parameters, const Settings* settings);

private:
    void CreateRootFolder();
    void InitNodeInfo(const NodeParameters& parameters);
    void HandleStartPolicy(NodeResourcePolicy policy);
    void LoadConfig();
    void SaveConfig();
    // Draws an index from the counter, refuses one that is no regular node id of the current key
    // stack, and stores it in the node file.
    void AssignNodeIndex();
    void LogNodeInfo() const;

    ActorRef atomicCounter;
    std::filesystem::path rootFolder;
    std::filesystem::path configPath;
    bool saveNeeded = false;
    NodeInfo nodeInfo;
    ExecutableVersion::SemVer currentVersion;
    ExecutableVersion::SemVer recordedVersion;
    bool machineIdMismatch = false;
};
