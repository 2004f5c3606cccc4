#pragma once

// The enumerations and report records of the preload subsystem: what a preload does, its group,
// a preloader's and the manager's states, a path's preload state, and the records the manager
// reports on its preloaders and on itself.

#include "Common/FileSystem/FsEntry.h"

#include <cstdint>
#include <string>

// Every call preloading makes to the file system, the block cache and the metadata store: the
// lowest mailbox band, below ordinary file operations.
inline constexpr std::int8_t PreloadMessagePriority = -5;
// The snapshot argument that names the live file system.
inline constexpr std::uint32_t PreloadLiveSnapshot = 0xFFFFFFFF;

// What a preload does with the subtree it walks.
enum class PreloadType : std::uint8_t
{
    Simulation = 0,
    Pin = 1,
    Unpin = 2,
    PreHydration = 3,
};

enum class PreloadGroup : std::uint8_t
{
    Standard = 0,     // Simulation, Pin, Unpin
    PreHydration = 1, // PreHydration
};

// Completed and Aborted are the finished states.
enum class PreloaderState : std::uint8_t
{
    Running = 0,
    // A stop was asked for while IOs were outstanding.
    Aborting = 1,
    Completed = 2,
    Aborted = 3,
};

enum class PreloadManagerState : std::uint8_t
{
    Normal = 0,
    // At least one pin or pre-hydration preloader waits for the cache or the object store.
    Retrying = 1,
    // The actor is being stopped; never left.
    Stopping = 2,
};

// A path's answer of GetPreloadEntryStates, numbered like the pin states of pinning.
enum class PreloadEntryState : std::uint8_t
{
    // The pin preloader that covers the path has not begun its walk.
    NotStarted = 0,
    // A pin preloader still works on the path.
    InProgress = 1,
    // No preloader works on it.
    Done = 2,
    // The pin preloader that covers it is retrying.
    Retrying = 3,
};

// "simulation", "pin", "unpin", "pre-hydration"; "unknown" for any other value.
std::string PreloadTypeToString(PreloadType type);

// Simulation, Pin and Unpin are Standard, PreHydration its own group. Throws
// AssertionFailedException "Unknown preload type: <number>" for any other value.
PreloadGroup GetPreloadGroup(PreloadType type);

inline bool IsFinished(PreloaderState state)
{
    return state == PreloaderState::Completed || state == PreloaderState::Aborted;
}

// One preloader as the manager reports it.
struct PreloaderInfo
{
    FsEntry entry;
    PreloaderState state = PreloaderState::Running;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFetches = 0;
    std::uint64_t totalFiles = 0;
    std::uint64_t totalDirs = 0;
    std::uint32_t outstandingFetches = 0;
    std::uint32_t outstandingReadDirs = 0;
    bool simulated = false;
};

// The manager's statistics.
struct PreloadManagerPerformance
{
    std::uint64_t totalFetches = 0;
    std::uint64_t totalBytesFetched = 0;
    std::uint64_t totalFilesPreloaded = 0;
    std::uint64_t totalDirsScanned = 0;
    std::uint32_t outstandingFetches = 0;
    std::uint32_t activePreloaders = 0;
    std::uint32_t pendingPreloaders = 0;
};

// The outcome of one finished preload IO.
enum class PreloadIoResult : std::uint8_t
{
    Success = 0,
    PinningQuotaReached = 1,
    ObjectStoreInaccessible = 2,
    PinRangeNotFound = 3,
};
