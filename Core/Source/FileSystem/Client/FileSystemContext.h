#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Locking/LockLosses.h"
#include "Metadata/FileSystemPrefetcherConfig.h"

#include <cstdint>
#include <filesystem>
#include <memory>

class HostOS;

// What the filespace client hands a file-system actor (and its snapshot variants) when it builds
// one: the actors it works with and how it serves the filespace. References that a variant does
// not use may be empty where noted.
struct FileSystemContext
{
    static constexpr std::uint32_t LiveSnapshot = 0xFFFFFFFF;

    // The metadata store of the filespace.
    ActorRef metaStore;
    // The metadata synchroniser (SynchronizerControl, StaleMetadata); may be empty.
    ActorRef synchronizer;
    // The "FileStore" actor; empty in the all-snapshots mode.
    ActorRef fileStore;
    std::shared_ptr<HostOS> hostOs;
    // The "ObjectScheduler" actor.
    ActorRef objectScheduler;
    // The "FileLockingClient" actor.
    ActorRef fileLocking;
    // The lock losses the "FileLockingClient" counts; empty where no lock can be lost, and then
    // changes through a handle are not checked against them.
    std::shared_ptr<LockLosses> lockLosses;
    // The "KeyRangeLockingProxy" actor: held, never called by the file system.
    ActorRef keyRangeLocking;
    // The configuration manager (ConfigManagerBase).
    ActorRef configManager;
    // The snapshot manager; the file-system actor does not take it.
    ActorRef snapshotManager;
    // The "DataCache" actor; may be empty.
    ActorRef dataCache;
    // The "TelemetryClient" actor.
    ActorRef telemetryClient;
    // The user session (Auth::SessionInfoProvider).
    ActorRef userSession;
    // The identity service (Auth::IdService).
    ActorRef idService;
    // 0 for the normal file system; 1 and 2 make the builder create a snapshot-mode actor.
    std::uint8_t snapshotMode = 0;
    // LiveSnapshot for the live filespace, else the snapshot whose view is served.
    std::uint32_t snapshotId = LiveSnapshot;
    // The access-mode state: 0 and 2 read-write, 1 and 3 read-only (3 forced).
    std::uint32_t accessMode = 0;
    FileSystemPrefetcherConfig prefetcherConfig;
    // Where the copies of conflicts' losing sides being made are kept (PendingConflictedCopies);
    // empty: in memory only.
    std::filesystem::path pendingConflictedCopies;
};
