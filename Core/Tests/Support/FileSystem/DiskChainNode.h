#pragma once

// A filespace kept on disk, started as one node on an actor system of its own: the chain client
// (ChainFileSystemClient) over the filespace's metadata on LMDB, the data cache's page file and
// bookkeeping and a file-backed stand-in object store, all below one folder. A node started
// again over the same folders, identity and configuration key is the same node of the same
// filespace, in this process or a later one, so what it flushed outlives a killed process.
//
//     DiskChainPaths paths(root);                         // empties root
//     { DiskChainNode node(paths, identity, configKey); } // makes the filespace
//     KilledChild writer([&](int) { DiskChainNode node(paths, identity, configKey); ... });

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class LMDBStore;

// The folders of one filespace on disk, made empty below `root`.
struct DiskChainPaths
{
    explicit DiskChainPaths(const std::filesystem::path& root);

    std::filesystem::path metadata;
    std::filesystem::path objects;
    std::filesystem::path cache;
};

// A new filespace's folders below a folder of this process in the temporary directory, removed
// again at the end, with the versions, the identity and the configuration key that every node
// started over it takes:
//
//     DiskChainFilespace disk("my-test");
//     DiskChainNode node(disk.paths, disk.identity, disk.configKey);
struct DiskChainFilespace
{
    // The folder is "<name>-<process id>".
    explicit DiskChainFilespace(const std::string& name);
    ~DiskChainFilespace();

    DiskChainFilespace(const DiskChainFilespace&) = delete;
    DiskChainFilespace& operator=(const DiskChainFilespace&) = delete;

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    std::shared_ptr<ChainFilespaceIdentity> identity;
    SecureString configKey;
    std::filesystem::path root;
    DiskChainPaths paths;
};

class DiskChainNode
{
public:
    // Starts the node; `uploadDelayMs` is the data cache's upload delay. Throws what the start
    // throws.
    DiskChainNode(const DiskChainPaths& paths,
                  const std::shared_ptr<ChainFilespaceIdentity>& identity,
                  const SecureString& configKey, std::uint32_t uploadDelayMs = 10);
    // Stops the client, then the object store and the system; a failed stop is reported on
    // stderr.
    ~DiskChainNode();

    DiskChainNode(const DiskChainNode&) = delete;
    DiskChainNode& operator=(const DiskChainNode&) = delete;

    FileSystem& Fs() { return *client->GetFileSystem(); }
    // The chain's client, for its layers and its metadata store.
    ChainFileSystemClient& Client() { return *client; }
    ActorSystem& System() { return system; }
    // The file-system actor, for callers that run in actors of this system.
    ActorRef FileSystemActor() { return client->GetActorRefs().fileSystem; }
    // The commits of the filespace's metadata store on LMDB so far. Thread-safe.
    std::uint64_t MetadataCommits() const;
    // The syncs that made the metadata store's commits durable so far, and whether a commit
    // has ended since the last one began. Thread-safe.
    std::uint64_t MetadataSyncs() const;
    bool MetadataUnsynced() const;

private:
    // Each start makes a user key pair and, the first time, the server's and the root user's,
    // and the root's protected key is opened at every login: on the product's pairs and rounds
    // that took most of a start, and the kill loops start a node in every writer and every check.
    // A life of its own per node gives each start the same pairs the first one made, as a
    // restarted client of a filespace finds its keys again; a node beside another goes on
    // where the other is, so the two keep keys of their own.
    ReusedRsaKeys keys;
    std::shared_ptr<LMDBStore> metadata;
    ActorSystem system;
    StandInObjectStore objects;
    std::unique_ptr<ChainFileSystemClient> client;
};
