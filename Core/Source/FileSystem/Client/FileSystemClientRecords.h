#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Common/FileSystemInitHelper.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The records a filespace client hands out or takes through FileSystemClientBase.

// The parameters of a new filespace or of an object-store change: text keys to text values.
using FileSystemInitParams = std::map<std::string, std::string>;

// Whether a service of the filespace can be reached.
enum class FileSystemState : std::uint32_t
{
    Connected = 0,
    NotConnected = 1,
    // Nothing to ask: the client has no such actor (yet).
    Deactivated = 2,
};

// How a filespace is started: live, on one snapshot or on all snapshots.
struct StartOptions
{
    static constexpr std::uint32_t NoSnapshot = 0xFFFFFFFF;

    // 0 the live filespace, 1 one snapshot, 2 all snapshots.
    std::uint8_t mountKind = 0;
    std::uint32_t snapshotId = NoSnapshot;
    // The filespace is served read-only whatever its access-mode setting says.
    bool readOnly = false;
};

// The format, encryption and block size of the running filespace.
struct FilespaceProperties
{
    FilespaceVersion version;
    std::string encryptionMode;
    std::uint32_t blockSize = 0;
};

// What a client tells about its filespace; fields stay empty or zero when their source does not
// exist.
struct FilespaceClientInfo
{
    std::string filespaceName;
    // The 36-character UUID text.
    std::string filespaceId;
    std::uint64_t fileSizeLimit = 0;
    bool compressionEnabled = false;
    std::string compressionScheme;
    FileSystemInitInfo initInfo;
    std::string webService;
    std::string loginEnvironment;
    // The workspace the user is logged in to; empty before the login.
    std::string workspaceId;
};

// The object store's latency classes, as the scheduler rates them.
struct ObjectStoreLatency
{
    std::uint8_t read = 0;
    std::uint8_t write = 0;
};

// What a mount stores for the next one.
struct MountSettings
{
    std::string mountPoint;
    std::optional<std::string> label;
    std::optional<std::string> rootPoint;
};

// The actors of one filespace that other components of the process talk to; empty references
// stay empty.
struct FilespaceActorRefs
{
    // The metadata store's actor, twice: as tuple key store and as metadata store.
    ActorRef metaStore;
    ActorRef keyStore;
    ActorRef synchronizer;
    ActorRef configManager;
    ActorRef userSession;
    ActorRef snapshotManager;
    ActorRef keyRangeLocking;
    ActorRef telemetryClient;
    ActorRef telemetryActor;
    ActorRef fileSystem;
    ActorRef preloader;
    ActorRef compressor;
    ActorRef cryptoStore;
    ActorRef fileStore;
    ActorRef dataCache;
    ActorRef logStore;
    ActorRef objectScheduler;
    ActorRef remoteCache;
};
