#pragma once

// The pinned roots of one filespace: the entries whose whole subtree is kept in the local block
// cache. The manager keeps the roots (no root below another once an adding operation ended),
// persists them in the local setting "FileSystem.PinnedEntries", keeps the list of pinned
// entries with their paths for the reports, answers whether an entry is pinned and the pin
// state of paths, and turns each pin and unpin into a preload request to the "Preloader" actor.
//
// A plain object owned by the file-system actor and called from its handlers only, on its
// fibers. Calls to other actors suspend the fiber; an actor-level mutex of the owner keeps the
// mutating operations from interleaving across those waits. The queries take no mutex and see
// the state as it is.

#include "Actors/ActorRef.h"
#include "Actors/Mutex.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/EntryPinState.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Pinning/PinningPathManager.h"
#include "FileSystem/Pinning/PinningTypes.h"
#include "FileSystem/Preloader/PreloadTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class Actor;
class NodeKvHelper;

class PinningManager
{
public:
    // Why pinning is paused; any bit set pauses it.
    enum PauseFlag : std::uint8_t
    {
        Unmounted = 1,
        CacheDisabled = 2,
        FullSync = 4,
    };

    static constexpr const char* SettingSection = "FileSystem";
    static constexpr const char* SettingName = "PinnedEntries";

    // The paths and the key builder are not owned and must outlive the manager; the mutex is
    // bound to `owner`, the actor whose fibers run every call.
    PinningManager(ActorRef configManager, PinningPathManager* paths,
                   const NodeKvHelper* keyBuilder, Actor* owner, ActorRef metaStore);
    virtual ~PinningManager();

    PinningManager(const PinningManager&) = delete;
    PinningManager& operator=(const PinningManager&) = delete;

    // Keeps the preload manager and loads the roots from the setting: a stored id that no longer
    // exists is listed as NotAccessible, a stored text that is no entry id is dropped with a
    // warning and the setting rewritten without it. Starts no preloader.
    void Init(ActorRefWeak preloadManager);
    // Makes the entry a root unless it already is pinned: the roots below it go (no unpin for
    // them), the setting is written, then pin preloaders start for it and for the shared
    // directories below it. Nothing before Init. A refused write of the setting reaches the
    // caller and leaves the roots as they were.
    void Pin(const FileId& id);
    // Unpins a root, or every root below a non-pinned entry; the setting is written before the
    // roots change (a refusal leaves them and reaches the caller), then an unpin preloader
    // starts for each. Throws InvalidStateException "Unpinning child of a pinned entry is not
    // allowed" for an entry inside a pinned subtree that is neither a root nor above one.
    // Nothing before Init.
    void Unpin(const FileId& id);
    // Whether the entry or one of its ancestors is a root.
    bool IsPinned(const FileId& id);
    std::vector<FileId> GetPinnedRootIds() const;
    bool HasPinnedRoots() const { return !pins.roots.empty(); }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() const;
    // One state per path: NotPinned below no listed readable entry; otherwise what the preload
    // manager reports (one call for all paths), Pinning during a full synchronisation alone,
    // Failed while otherwise paused or without a preload manager.
    std::vector<EntryPinState> GetPinnedState(const std::vector<boost::filesystem::path>& paths);
    // The entry's full path; empty when it cannot be had (logged at debug).
    boost::filesystem::path AwaitGetFullPathSafe(const FileId& id);

    std::uint8_t GetPauseFlags() const { return pauseFlags; }

    // ----- Events of the file system (PinningEvents.cpp) -----
    // Pauses: each sets or clears its bit and stops every running preloader; the event that
    // clears the last bit repins the list instead. While paused, only an unpin during a full
    // synchronisation is requested, and no restart.
    void OnUnmounted();
    void OnMounted();
    void OnCacheDisabled();
    void OnCacheEnabled();
    void OnSyncStarted();
    // Reloads the roots from the setting: roots whose entries vanished are dropped and the
    // setting rewritten. Waits first while the debug condition "PinningPauseFullSyncEnd" is set.
    void OnSyncFinished();
    bool IsSyncInProgress() const { return (pauseFlags & FullSync) != 0; }
    // A local move of `entry` from `oldParent` to `newParent` (equal for a rename in place).
    // Roots that the move puts inside a pinned subtree leave the set; the setting is not
    // rewritten.
    void OnEntryMoved(const FileId& entry, const FileId& oldParent, const FileId& newParent);
    // A deleted root leaves the set and the setting; no preloader starts.
    void OnEntryDeleted(const FileId& entry);
    void OnRemoteEntryMoved(const FileId& entry);
    // Filespace version 4 and later only.
    void OnRemotePathChanged(const FileId& entry);
    void RepinIfPinned(const FileId& entry);
    void RepinAll();
    // After a local write whose pinned state changed: pin or unpin the file.
    void RefreshPinState(const FileId& file);
    // Filespace version 4 and later only: a new entry inside a pinned subtree gets its records
    // (and a directory its entries) pinned in the metadata cache; a failure is logged at debug.
    void OnFsEntryCreated(const FileId& entry, FsEntry::Type type);
    // Rebuilds the list; stops the preloads of roots no longer readable and pins the newly
    // readable ones.
    void OnSharesChanged();

protected:
    struct Pins
    {
        std::unordered_set<FileId> roots;
        std::vector<PinnedEntryInfo> entries;
    };
    enum class LoadMode : std::uint8_t
    {
        // A stored id that no longer exists stays, listed as NotAccessible.
        Try = 0,
        // It is dropped and the setting rewritten.
        Strict = 1,
    };

    // Holds the mutex for the life of the guard.
    class Lock
    {
    public:
        explicit Lock(Mutex& mutex);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Mutex& mutex;
    };

    bool HasPreloadManager() const;
    ActorRef PreloadManagerRef() const;
    void StartPreloader(const FileId& id, PreloadType type);
    // Writes the roots into the setting, awaited; throws what the configuration manager throws.
    void SavePinnedEntries(const std::unordered_set<FileId>& roots);
    // The roots strictly below `id` leave `pins` with their listed entries; returns them.
    std::vector<FileId> RemoveNestedRoots(Pins& pins, const FileId& id);
    // Erases the listed entries at or below `id`.
    void RemoveEntriesUnder(Pins& pins, const FileId& id);
    std::vector<FileId> AddArtificialEntries(Pins& pins, const FileId& root,
                                             const std::vector<FileId>& sharedDirs);
    bool IsAccessible(const FileId& id);
    bool IsPinnedIn(const Pins& pins, const FileId& id);
    // The stored ids, in list order; a text that is no id is skipped with a warning, and
    // *dropped set.
    std::vector<FileId> AwaitReadPinnedEntries(bool* dropped);
    void Reload(LoadMode mode);
    void RemoveNestedPinnedEntries();
    // The entry of a root as the list shows it: NotAccessible, without a path, when the user
    // cannot read it or it no longer exists.
    PinnedEntryInfo MakeRootEntry(const FileId& root);

    void RepinList();
    void StopAllPreloaders();
    // The restart requests; skipped while paused. `which` names them in the debug lines.
    void RequestRestart(const std::string& which, const std::function<void(const ActorRef&)>& send);
    void RestartAllPreloaders();
    void RestartRelated(const FileId& id);
    void RestartParent(const FileId& id);
    bool AddArtificialEntriesUnder(const FileId& id);
    bool RefreshEntriesUnder(const FileId& id);
    void RebuildEntries();
    // Sets or clears the bit, then stops all preloaders, or repins once no bit is left.
    void SetPause(PauseFlag flag);
    void ClearPause(PauseFlag flag);

    ActorRef configManager;
    ActorRef metaStore;
    ActorRefWeak preloadManager;
    PinningPathManager* paths;
    const NodeKvHelper* keyBuilder;
    Actor* owner;
    Pins pins;
    Mutex mutex;
    Logger logger{"PinningManager"};
    std::uint8_t pauseFlags = 0;
};
