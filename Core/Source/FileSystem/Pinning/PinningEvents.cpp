// How the pinning manager follows the file system: pauses and repinning, local and remote moves,
// deletions, creations and writes, and changes of the user's shared directories.

#include "Actors/Actor.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Pinning/PinningManager.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <algorithm>
#include <optional>

namespace PinningEventsLocal {

// The equality test comes first, so an id counts as at itself without any lookup, even if it has
// vanished from the tree. For two different ids, a vanished one counts as not below; other
// exceptions reach the caller.
bool AtOrBelow(PinningPathManager& paths, const FileId& ancestor, const FileId& id)
{
    if (id == ancestor)
    {
        return true;
    }
    try
    {
        return paths.IsInSubtree(ancestor, id);
    }
    catch (const InvalidKeyException&)
    {
        return false;
    }
}

// This and AnyRootStrictlyAbove differ only in which side is the ancestor. With the single root
// A/B, the directory A has a root below it, A/B/f has one above it, and A/B itself has neither,
// because a root is not compared with itself.
bool AnyRootStrictlyBelow(PinningPathManager& paths, const std::unordered_set<FileId>& roots,
                          const FileId& id)
{
    return std::any_of(roots.begin(), roots.end(), [&](const FileId& root) {
        return root != id && AtOrBelow(paths, id, root);
    });
}

bool AnyRootStrictlyAbove(PinningPathManager& paths, const std::unordered_set<FileId>& roots,
                          const FileId& id)
{
    return std::any_of(roots.begin(), roots.end(), [&](const FileId& root) {
        return root != id && AtOrBelow(paths, root, id);
    });
}

// The result points into the given vector and holds only until that vector changes, so use it
// before adding or removing entries. Null means the id is not listed.
const PinnedEntryInfo* Find(const std::vector<PinnedEntryInfo>& entries, const FileId& id)
{
    const auto found =
        std::find_if(entries.begin(), entries.end(),
                     [&](const PinnedEntryInfo& entry) { return entry.fileId == id; });
    return found == entries.end() ? nullptr : &*found;
}

bool FromVersion4()
{
    return CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4;
}

} // namespace PinningEventsLocal

void PinningManager::RepinList()
{
    // A copy: a start may suspend, and an event meanwhile may change the list.
    const std::vector<PinnedEntryInfo> entries = pins.entries;
    for (const PinnedEntryInfo& entry : entries)
    {
        // An entry the user cannot read is skipped here; OnSharesChanged starts it once it becomes
        // readable.
        if (entry.kind != PinnedEntryKind::NotAccessible)
        {
            StartPreloader(entry.fileId, PreloadType::Pin);
        }
    }
}

// Waits for the manager's answer, whereas the restart requests below are sent without waiting. If
// the weak reference to the manager has lapsed, nothing happens.
void PinningManager::StopAllPreloaders()
{
    if (const ActorRef manager = PreloadManagerRef())
    {
        CallActor(owner->GetCurrentPriority(), manager, &PreloadManagerBase::StopAllPreloads);
    }
}

// The callback runs before this method returns, which is why the callers' lambdas may capture an
// id by reference. During a pause the request is dropped, not queued: the pinned list is started
// again when the last pause flag is cleared.
void PinningManager::RequestRestart(const std::string& which,
                                    const std::function<void(const ActorRef&)>& send)
{
    if (pauseFlags != 0)
    {
        logger.Log(LogLevel::Debug, "Restarting all ", which,
                   " not executed due to stopped cache.");
        return;
    }
    logger.Log(LogLevel::Debug, "Restarting all ", which);
    if (const ActorRef manager = PreloadManagerRef())
    {
        send(manager);
    }
}

void PinningManager::RestartAllPreloaders()
{
    RequestRestart("preloaders", [this](const ActorRef& manager) {
        CallActorNoWait(owner->GetCurrentPriority(), manager,
                        &PreloadManagerBase::RestartAllRunningPreloads);
    });
}

void PinningManager::RestartRelated(const FileId& id)
{
    RequestRestart("related preloaders", [this, &id](const ActorRef& manager) {
        CallActorNoWait(owner->GetCurrentPriority(), manager,
                        &PreloadManagerBase::RestartRelatedPreloaders, id);
    });
}

void PinningManager::RestartParent(const FileId& id)
{
    RequestRestart("parent preloaders", [this, &id](const ActorRef& manager) {
        CallActorNoWait(owner->GetCurrentPriority(), manager,
                        &PreloadManagerBase::RestartParentPreloads, id);
    });
}

// Gives a listed entry to shared directories at or below id that have none yet, and tells whether
// any was added. The caller checks first that id is pinned. A shared directory that is itself a
// root is already listed as Ordinary, so the lookup in the list keeps it from appearing twice.
bool PinningManager::AddArtificialEntriesUnder(const FileId& id)
{
    bool added = false;
    for (const FileId& shared : paths->GetSharedDirIds())
    {
        if (PinningEventsLocal::AtOrBelow(*paths, id, shared) &&
            PinningEventsLocal::Find(pins.entries, shared) == nullptr)
        {
            pins.entries.push_back(
                {paths->GetEntryFullPath(shared).string(), shared, PinnedEntryKind::Artificial});
            added = true;
        }
    }
    return added;
}

// Brings the stored paths at or below id up to date after a move. The result is true only if the
// path text of a kept entry changed; dropping an entry does not count.
bool PinningManager::RefreshEntriesUnder(const FileId& id)
{
    bool replaced = false;
    std::vector<PinnedEntryInfo> kept;
    kept.reserve(pins.entries.size());
    for (PinnedEntryInfo& entry : pins.entries)
    {
        // An entry the user cannot read has no path to refresh.
        if (entry.kind != PinnedEntryKind::NotAccessible &&
            PinningEventsLocal::AtOrBelow(*paths, id, entry.fileId))
        {
            // An artificial entry is listed only because a pinned root covers it, so it goes once
            // it has moved out from under that root. Ordinary entries are roots themselves and
            // stay wherever they move. IsPinned reads the roots, not the entries being moved out
            // of the list here.
            if (entry.kind == PinnedEntryKind::Artificial && !IsPinned(entry.fileId))
            {
                continue;
            }
            std::string path = paths->GetEntryFullPath(entry.fileId).string();
            // The comparison must come before the move into the entry, or the old path would be
            // gone.
            replaced = replaced || path != entry.path;
            entry.path = std::move(path);
        }
        kept.push_back(std::move(entry));
    }
    pins.entries = std::move(kept);
    return replaced;
}

// Derives the whole list from the roots again, which makes it fit after changes that may touch any
// entry. The roots themselves and the setting are left alone, and no preloader is started.
void PinningManager::RebuildEntries()
{
    pins.entries.clear();
    const bool virtualTree = paths->IsVirtualTreeActive();
    for (const FileId& root : GetPinnedRootIds())
    {
        pins.entries.push_back(MakeRootEntry(root));
        if (virtualTree)
        {
            AddArtificialEntries(pins, root, paths->GetSharedDirIds());
        }
    }
}

void PinningManager::SetPause(PauseFlag flag)
{
    const Lock lock(mutex);
    // The reasons for a pause are separate bits, so they may overlap and end in any order. Setting
    // a flag that is already set changes nothing but still stops the preloaders.
    pauseFlags |= flag;
    StopAllPreloaders();
}

void PinningManager::ClearPause(PauseFlag flag)
{
    const Lock lock(mutex);
    pauseFlags &= static_cast<std::uint8_t>(~flag);
    // Another reason may still hold. If the cache was disabled while unmounted, mounting clears
    // one bit, the other remains, and the preloaders stay stopped until the cache is enabled.
    if (pauseFlags != 0)
    {
        StopAllPreloaders();
    }
    else
    {
        RepinList();
    }
}

void PinningManager::OnUnmounted()
{
    SetPause(Unmounted);
}

void PinningManager::OnMounted()
{
    ClearPause(Unmounted);
}

void PinningManager::OnCacheDisabled()
{
    SetPause(CacheDisabled);
}

void PinningManager::OnCacheEnabled()
{
    ClearPause(CacheDisabled);
}

void PinningManager::OnSyncStarted()
{
    logger.Log(LogLevel::Notice, "Sync started.");
    SetPause(FullSync);
}

void PinningManager::OnSyncFinished()
{
    // Waits before taking the lock, so that other events can still be handled while the debug
    // condition holds.
    while (IsDebugConditionSet("PinningPauseFullSyncEnd"))
    {
        owner->Sleep(100);
    }
    logger.Log(LogLevel::Notice, "Sync finished. Repinning all pinned data.");
    const Lock lock(mutex);
    pauseFlags &= static_cast<std::uint8_t>(~FullSync);
    // This is why ClearPause is not used: the roots must be read again from the setting before
    // they are repinned. After a finished sync an id unknown to the tree counts as deleted, and
    // Strict drops it.
    Reload(LoadMode::Strict);
    if (pauseFlags != 0)
    {
        StopAllPreloaders();
    }
    else
    {
        RepinList();
    }
}

void PinningManager::OnEntryMoved(const FileId& entry, const FileId& oldParent,
                                  const FileId& newParent)
{
    const Lock lock(mutex);
    if (pins.roots.empty())
    {
        return;
    }
    // Added before the refresh, so both the new and the older entries below the moved one end up
    // with current paths. A root that keeps its own pin is handled here too, whatever its parents
    // are.
    const bool added = IsPinned(entry) && AddArtificialEntriesUnder(entry);
    const bool refreshed = RefreshEntriesUnder(entry);
    if (added || refreshed)
    {
        RestartAllPreloaders();
    }
    // A rename within one directory cannot change what is pinned, so restarting the related
    // preloaders is enough.
    if (oldParent == newParent)
    {
        RestartRelated(entry);
        return;
    }
    const bool wasPinned = IsPinned(oldParent);
    const bool nowPinned = IsPinned(newParent);
    PreloadType type = PreloadType::Pin;
    // Equal states mean either that neither parent is pinned, with nothing to start or withdraw,
    // or that both are, and the entry is pinned again at its new place. Different states mean that
    // the entry entered or left a pinned subtree.
    if (wasPinned == nowPinned)
    {
        if (!wasPinned)
        {
            return;
        }
    }
    else
    {
        RestartParent(oldParent);
        if (wasPinned)
        {
            type = PreloadType::Unpin;
        }
        else if (pins.roots.erase(entry) != 0)
        {
            // Now covered by the root it moved under.
            RemoveEntriesUnder(pins, entry);
        }
        else
        {
            // The moved entry was no root, but roots may lie inside it. They are now covered from
            // above, and keeping them would break the rule that no root lies below another.
            RemoveNestedRoots(pins, entry);
        }
    }
    StartPreloader(entry, type);
}

// Unlike OnEntryMoved, this event brings no old parent, so the states before and after cannot be
// compared. The preloaders are restarted in any case, and the rest is decided from where the entry
// is now.
void PinningManager::OnRemoteEntryMoved(const FileId& entry)
{
    const Lock lock(mutex);
    if (pins.roots.empty())
    {
        return;
    }
    RestartAllPreloaders();
    if (IsPinned(entry))
    {
        AddArtificialEntriesUnder(entry);
    }
    RefreshEntriesUnder(entry);
    if (IsPinned(entry))
    {
        StartPreloader(entry, PreloadType::Pin);
        if (pins.roots.count(entry) != 0)
        {
            // A root that was moved below another root, say B moved to A/B with both pinned, gives
            // up its own place because A now covers it.
            if (PinningEventsLocal::AnyRootStrictlyAbove(*paths, pins.roots, entry))
            {
                pins.roots.erase(entry);
                RemoveEntriesUnder(pins, entry);
            }
        }
        else
        {
            RemoveNestedRoots(pins, entry);
        }
        return;
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Move occured. Starting unpinning of ",
                   AwaitGetFullPathSafe(entry));
    }
    // With a root still pinned somewhere inside the moved entry, no Unpin is started for the
    // entry.
    if (!PinningEventsLocal::AnyRootStrictlyBelow(*paths, pins.roots, entry))
    {
        StartPreloader(entry, PreloadType::Unpin);
    }
}

void PinningManager::OnEntryDeleted(const FileId& entry)
{
    const Lock lock(mutex);
    // Only the deletion of a root changes the list; deleting something inside a pinned directory
    // leaves the pin as it is.
    if (pins.roots.count(entry) == 0)
    {
        return;
    }
    // Stored first, as a pin is.
    std::unordered_set<FileId> roots = pins.roots;
    roots.erase(entry);
    // If storing throws, the roots and the list in memory are still unchanged and match the
    // setting.
    SavePinnedEntries(roots);
    pins.roots = std::move(roots);
    if (paths->IsVirtualTreeActive())
    {
        RebuildEntries();
    }
    else
    {
        RemoveEntriesUnder(pins, entry);
    }
}

void PinningManager::OnRemotePathChanged(const FileId& entry)
{
    if (!PinningEventsLocal::FromVersion4())
    {
        return;
    }
    const Lock lock(mutex);
    if (IsPinned(entry))
    {
        StartPreloader(entry, PreloadType::Pin);
    }
}

void PinningManager::RepinIfPinned(const FileId& entry)
{
    if (!pins.roots.empty() && IsPinned(entry))
    {
        StartPreloader(entry, PreloadType::Pin);
    }
}

void PinningManager::RepinAll()
{
    RepinList();
}

// Sends an Unpin even for a file that was never pinned, so the preloader always receives the state
// that holds now.
void PinningManager::RefreshPinState(const FileId& file)
{
    StartPreloader(file, IsPinned(file) ? PreloadType::Pin : PreloadType::Unpin);
}

void PinningManager::OnFsEntryCreated(const FileId& entry, FsEntry::Type type)
{
    if (!PinningEventsLocal::FromVersion4())
    {
        return;
    }
    const Lock lock(mutex);
    if (!IsPinned(entry))
    {
        return;
    }
    // A new entry needs no preload run: its own metadata range is pinned directly in the metadata
    // store. A directory also gets the range of its children.
    std::vector<TupleRange> ranges{keyBuilder->MakeEntryRange(entry)};
    if (type == FsEntry::Type::Directory)
    {
        ranges.push_back(keyBuilder->MakeDirEntriesRange(entry));
    }
    ExecuteSafe([&] {
        CallActor(owner->GetCurrentPriority(), metaStore, &MetaStoreCacheControl::PinRanges, ranges,
                  MetaStorePinType::SoftPin);
    });
}

void PinningManager::OnSharesChanged()
{
    if (pins.roots.empty())
    {
        return;
    }
    const Lock lock(mutex);
    // Copied before the rebuild, because the comparison below needs both the old and the new list.
    const std::vector<PinnedEntryInfo> old = pins.entries;
    RebuildEntries();
    // The list is current now, and the end of the pause will start it as a whole, so no single
    // preloader needs to be touched.
    if (pauseFlags != 0)
    {
        return;
    }
    using PinningEventsLocal::Find;
    const auto readable = [](const PinnedEntryInfo& entry) {
        return entry.kind != PinnedEntryKind::NotAccessible;
    };
    std::vector<FileId> newlyReadable;
    std::vector<FileId> noLongerReadable;
    for (const PinnedEntryInfo& entry : pins.entries)
    {
        const PinnedEntryInfo* before = Find(old, entry.fileId);
        if (readable(entry) && (before == nullptr || !readable(*before)))
        {
            newlyReadable.push_back(entry.fileId);
        }
        if (!readable(entry) && before != nullptr && readable(*before))
        {
            noLongerReadable.push_back(entry.fileId);
        }
    }
    // Entries that left the list altogether, such as a shared directory that is no longer shared,
    // are not seen by the loop above, which walks the new list only.
    for (const PinnedEntryInfo& entry : old)
    {
        if (Find(pins.entries, entry.fileId) == nullptr)
        {
            noLongerReadable.push_back(entry.fileId);
        }
    }
    // Stops come before starts, and each one is waited for, so stopping a subtree cannot end a
    // preload that is started for a readable entry inside it just below.
    if (const ActorRef manager = PreloadManagerRef())
    {
        for (const FileId& id : noLongerReadable)
        {
            // Not reported: a stop that fails leaves a preload that will fail to read anyway.
            try
            {
                CallActor(owner->GetCurrentPriority(), manager,
                          &PreloadManagerBase::StopPreloadsInSubtree, id);
            }
            catch (const std::exception&)
            {}
        }
    }
    for (const FileId& id : newlyReadable)
    {
        StartPreloader(id, PreloadType::Pin);
    }
}
