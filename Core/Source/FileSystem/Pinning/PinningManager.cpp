/*
 * Keeps the set of pinned roots and the list of entries derived from it, stores the roots in the
 * local configuration, and tells the preload manager what to fetch or release. A change is built
 * on a copy, written to the setting, then made current, and only after that are preloaders
 * started. Whether an entry is pinned is not stored for it but found by walking up its parents to
 * a root, so no root may lie below another. Pause flags hold back most preloader starts. Init has
 * to supply the preload manager first: without it, Pin, Unpin and Reload return at once.
 */
#include "FileSystem/Pinning/PinningManager.h"

#include "Actors/Actor.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Utils/FsUtils.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"

#include <algorithm>
#include <utility>

namespace PinningManagerLocal {

const char* TypeWord(PreloadType type)
{
    return type == PreloadType::Pin ? "Pin" : "Unpin";
}

// Lookups that count a vanished id as "not below".
bool IsBelow(PinningPathManager& paths, const FileId& ancestor, const FileId& id)
{
    try
    {
        return paths.IsInSubtree(ancestor, id);
    }
    catch (const InvalidKeyException&)
    {
        return false;
    }
}

// A preload that has not started yet already counts as Pinning, and one that is being retried is
// shown as Failed although it may still succeed.
EntryPinState FromPreloadState(PreloadEntryState state)
{
    switch (state)
    {
    case PreloadEntryState::NotStarted:
    case PreloadEntryState::InProgress:
        return EntryPinState::Pinning;
    case PreloadEntryState::Done:
        return EntryPinState::Pinned;
    case PreloadEntryState::Retrying:
        return EntryPinState::Failed;
    }
    return EntryPinState::NotPinned;
}

} // namespace PinningManagerLocal

// Holds the mutex for a scope, so that it is released on early returns and when a call such as
// SavePinnedEntries throws.
PinningManager::Lock::Lock(Mutex& mutex)
    : mutex(mutex)
{
    mutex.Lock();
}

PinningManager::Lock::~Lock()
{
    mutex.Unlock();
}

// The paths, keyBuilder and owner pointers must stay valid for as long as this object is used.
PinningManager::PinningManager(ActorRef configManager, PinningPathManager* paths,
                               const NodeKvHelper* keyBuilder, Actor* owner, ActorRef metaStore)
    : configManager(std::move(configManager))
    , metaStore(std::move(metaStore))
    , paths(paths)
    , keyBuilder(keyBuilder)
    , owner(owner)
    , mutex(owner)
{}

PinningManager::~PinningManager() = default;

bool PinningManager::HasPreloadManager() const
{
    return PreloadManagerRef() != nullptr;
}

// The manager is held weakly. The returned reference keeps it alive for the call at hand, so test
// and use the same reference instead of asking twice.
ActorRef PinningManager::PreloadManagerRef() const
{
    return preloadManager.lock();
}

void PinningManager::Init(ActorRefWeak manager)
{
    const Lock lock(mutex);
    preloadManager = std::move(manager);
    // Try keeps ids that the tree does not know yet, listed as not accessible. Nothing is
    // preloaded here; Reload only fills the roots and the list.
    Reload(LoadMode::Try);
}

void PinningManager::Pin(const FileId& id)
{
    if (!HasPreloadManager())
    {
        return;
    }
    const Lock lock(mutex);
    // True also when a directory above is pinned, so a root is never added below another one.
    if (IsPinned(id))
    {
        return;
    }
    // Built aside and stored first: a pin the setting does not hold would be lost at the next
    // start while the user was told it is pinned.
    Pins next = pins;
    // Roots inside the new one are folded into it: with A/B and A/C pinned, pinning A leaves A
    // alone. Their entries go too, which lets the shared directories below be added again without
    // duplicates.
    RemoveNestedRoots(next, id);
    next.roots.insert(id);
    next.entries.push_back({paths->GetEntryFullPath(id).string(), id, PinnedEntryKind::Ordinary});
    const std::vector<FileId> artificial = AddArtificialEntries(next, id, paths->GetSharedDirIds());
    SavePinnedEntries(next.roots);
    pins = std::move(next);
    for (const FileId& shared : artificial)
    {
        StartPreloader(shared, PreloadType::Pin);
    }
    StartPreloader(id, PreloadType::Pin);
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, id.ToString(), " pinned");
    }
}

// Three cases, shown with A/B as the only root: unpinning A/B removes it, unpinning its parent A
// removes the roots inside A and thus A/B as well, and unpinning A/B/f throws, because a part of a
// pinned directory cannot be released by itself. An id with no pin at, above or below it is
// ignored.
void PinningManager::Unpin(const FileId& id)
{
    if (!HasPreloadManager())
    {
        return;
    }
    const Lock lock(mutex);
    Pins next = pins;
    std::vector<FileId> unpinned;
    if (next.roots.erase(id) != 0)
    {
        RemoveEntriesUnder(next, id);
        unpinned.push_back(id);
    }
    else
    {
        unpinned = RemoveNestedRoots(next, id);
        if (unpinned.empty())
        {
            if (IsPinned(id))
            {
                THROW_EXCEPTION(
                    InvalidStateException("Unpinning child of a pinned entry is not allowed"));
            }
            return;
        }
    }
    // Stored first, as for Pin: a refusal keeps the roots the setting still holds.
    SavePinnedEntries(next.roots);
    pins = std::move(next);
    for (const FileId& root : unpinned)
    {
        StartPreloader(root, PreloadType::Unpin);
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, root.ToString(), " unpinned");
        }
    }
}

bool PinningManager::IsPinned(const FileId& id)
{
    return IsPinnedIn(pins, id);
}

// Climbs from id towards the root and stops at the first pinned ancestor, so the cost grows with
// depth and not with the number of pins. A parent that has vanished ends the climb without an
// error.
bool PinningManager::IsPinnedIn(const Pins& state, const FileId& id)
{
    if (state.roots.empty())
    {
        return false;
    }
    FileId current = id;
    try
    {
        while (!current.IsRoot())
        {
            if (state.roots.count(current) != 0)
            {
                return true;
            }
            current = paths->GetParentId(current);
        }
    }
    catch (const InvalidKeyException&)
    {}
    // The loop ends before testing the root directory itself, which can be pinned too, so it is
    // tested here.
    return state.roots.count(current) != 0;
}

std::vector<FileId> PinningManager::GetPinnedRootIds() const
{
    return {pins.roots.begin(), pins.roots.end()};
}

std::vector<PinnedEntryInfo> PinningManager::GetPinnedRootsInfo() const
{
    return pins.entries;
}

std::vector<EntryPinState>
PinningManager::GetPinnedState(const std::vector<boost::filesystem::path>& entryPaths)
{
    // A path outside the listed entries stays NotPinned, whatever the preload manager says about
    // it.
    std::vector<EntryPinState> result(entryPaths.size(), EntryPinState::NotPinned);
    if (pins.roots.empty())
    {
        return result;
    }
    const ActorRef manager = PreloadManagerRef();
    // Failed stands for covered paths about which nothing better is known: the manager is gone,
    // its answer is shorter than the request, or the cache is stopped.
    std::vector<EntryPinState> chosen(entryPaths.size(), EntryPinState::Failed);
    if (manager && pauseFlags == 0)
    {
        const std::vector<PreloadEntryState> states =
            CallActor(owner->GetCurrentPriority(), manager,
                      &PreloadManagerBase::GetPreloadEntryStates, entryPaths);
        for (std::size_t i = 0; i < chosen.size() && i < states.size(); ++i)
        {
            chosen[i] = PinningManagerLocal::FromPreloadState(states[i]);
        }
    }
    else if (manager && pauseFlags == FullSync)
    {
        std::fill(chosen.begin(), chosen.end(), EntryPinState::Pinning);
    }
    // The list is read after the wait: it is what holds now.
    const std::vector<PinnedEntryInfo> entries = pins.entries;
    for (std::size_t i = 0; i < entryPaths.size(); ++i)
    {
        const bool covered =
            std::any_of(entries.begin(), entries.end(), [&](const PinnedEntryInfo& entry) {
                return entry.kind != PinnedEntryKind::NotAccessible &&
                       FsUtils::IsSubPath(FsUtils::NormalizePath(entry.path),
                                          FsUtils::NormalizePath(entryPaths[i]));
            });
        if (covered)
        {
            result[i] = chosen[i];
        }
    }
    return result;
}

boost::filesystem::path PinningManager::AwaitGetFullPathSafe(const FileId& id)
{
    return ExecuteSafe([this, &id] { return paths->GetEntryFullPath(id); });
}

void PinningManager::StartPreloader(const FileId& id, PreloadType type)
{
    // In a pause only an Unpin during a full sync gets through. A Pin may be dropped, because the
    // list is repinned when the pause ends, but that pass starts only Pin and would not make up
    // for a lost Unpin.
    if (pauseFlags != 0 && !(type == PreloadType::Unpin && (pauseFlags & FullSync) != 0))
    {
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Starting preloader for ", AwaitGetFullPathSafe(id),
                       " with type ", PinningManagerLocal::TypeWord(type),
                       " not executed due to stopped cache.");
        }
        return;
    }
    if (pauseFlags == 0 && type == PreloadType::Pin)
    {
        // The virtual root is never preloaded: its shared directories are, as listed entries.
        if (!IsAccessible(id) || (paths->IsVirtualTreeActive() && id.IsRoot()))
        {
            return;
        }
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Starting preloader for ", AwaitGetFullPathSafe(id),
                   " with type ", PinningManagerLocal::TypeWord(type));
    }
    if (const ActorRef manager = PreloadManagerRef())
    {
        CallActorNoWait(owner->GetCurrentPriority(), manager, &PreloadManagerBase::StartPreload, id,
                        type);
    }
}

bool PinningManager::IsAccessible(const FileId& id)
{
    try
    {
        paths->GetEntryById(id);
        return true;
    }
    catch (const CryptoException&)
    {
        return false;
    }
    catch (const AuthorizationException&)
    {
        return false;
    }
}

// Replaces the stored value with the whole set, so an empty set clears it. The call is waited for,
// and a failure reaches the caller, which is what lets Pin, Unpin and OnEntryDeleted store first
// and change memory afterwards.
void PinningManager::SavePinnedEntries(const std::unordered_set<FileId>& roots)
{
    Config::MultiString texts;
    texts.reserve(roots.size());
    for (const FileId& root : roots)
    {
        texts.push_back(root.ToString());
    }
    const Config::SettingList settings{
        Config::Setting(std::string(SettingSection) + "." + SettingName, texts)};
    CallActor(owner->GetCurrentPriority(), configManager, &ConfigManagerBase::SetLocalConfig,
              settings, ConfigManagerBase::CallerKind::Internal);
}

// Removes the roots below id, with their entries, and returns them. It relies on an id not being
// below itself: RemoveNestedPinnedEntries passes ids that are roots, and these must survive their
// own call.
std::vector<FileId> PinningManager::RemoveNestedRoots(Pins& state, const FileId& id)
{
    std::vector<FileId> removed;
    for (const FileId& root : state.roots)
    {
        if (PinningManagerLocal::IsBelow(*paths, id, root))
        {
            removed.push_back(root);
        }
    }
    // A second pass, because erasing from the set during the loop above would invalidate its
    // iterator.
    for (const FileId& root : removed)
    {
        RemoveEntriesUnder(state, root);
        state.roots.erase(root);
    }
    return removed;
}

void PinningManager::RemoveEntriesUnder(Pins& state, const FileId& id)
{
    std::erase_if(state.entries, [&](const PinnedEntryInfo& entry) {
        // The entry itself is matched by id first, so it is found even after a deletion, when the
        // tree lookup fails.
        return entry.fileId == id || PinningManagerLocal::IsBelow(*paths, id, entry.fileId);
    });
}

// Does not look for duplicates: callers pass a list that has no artificial entries below root yet.
// A shared directory that is itself the root gets none, since its Ordinary entry covers it.
std::vector<FileId> PinningManager::AddArtificialEntries(Pins& state, const FileId& root,
                                                         const std::vector<FileId>& sharedDirs)
{
    std::vector<FileId> added;
    if (!paths->IsVirtualTreeActive())
    {
        return added;
    }
    for (const FileId& shared : sharedDirs)
    {
        if (PinningManagerLocal::IsBelow(*paths, root, shared))
        {
            state.entries.push_back(
                {paths->GetEntryFullPath(shared).string(), shared, PinnedEntryKind::Artificial});
            added.push_back(shared);
        }
    }
    return added;
}

PinnedEntryInfo PinningManager::MakeRootEntry(const FileId& root)
{
    try
    {
        return {paths->GetEntryFullPath(root).string(), root, PinnedEntryKind::Ordinary};
    }
    catch (const CryptoException&)
    {}
    catch (const AuthorizationException&)
    {}
    // A root the user cannot read stays listed without a path, so the pin survives and can take
    // effect again when access returns.
    return {std::string(), root, PinnedEntryKind::NotAccessible};
}

// The flag is only ever set to true, so the caller must initialise it to false.
std::vector<FileId> PinningManager::AwaitReadPinnedEntries(bool* dropped)
{
    const Config::SettingList settings = CallActor(owner->GetCurrentPriority(), configManager,
                                                   &ConfigManagerBase::GetSettings, SettingSection);
    std::vector<FileId> ids;
    for (const Config::Setting& setting : settings)
    {
        if (setting.section != SettingSection || setting.name != SettingName)
        {
            continue;
        }
        for (const std::string& text : setting.AsMultiString())
        {
            // One damaged text must not cost every other pin: it is dropped and the setting
            // written again without it.
            try
            {
                ids.push_back(FileId::FromString(text));
            }
            catch (const std::exception& error)
            {
                if (logger.IsEnabled(LogLevel::Warning))
                {
                    logger.Log(LogLevel::Warning, "Stored pinned entry \"", text,
                               "\" is no entry id and is dropped: ", error.what());
                }
                *dropped = true;
            }
        }
    }
    return ids;
}

void PinningManager::Reload(LoadMode mode)
{
    if (!HasPreloadManager())
    {
        return;
    }
    bool changed = false;
    // Built aside, because reading the setting and the paths may suspend, and until the swap
    // others should see the complete old list.
    Pins loaded;
    for (const FileId& id : AwaitReadPinnedEntries(&changed))
    {
        PinnedEntryInfo entry{std::string(), id, PinnedEntryKind::NotAccessible};
        try
        {
            entry = {paths->GetEntryFullPath(id).string(), id, PinnedEntryKind::Ordinary};
        }
        catch (const CryptoException&)
        {}
        catch (const AuthorizationException&)
        {}
        catch (const InvalidKeyException&)
        {
            // In Try mode the id falls through and keeps the not accessible entry prepared above.
            // In Strict mode it is dropped, and the setting is written again without it.
            if (mode == LoadMode::Strict)
            {
                changed = true;
                continue;
            }
        }
        // The same id stored twice yields one root and one entry.
        if (loaded.roots.insert(id).second)
        {
            loaded.entries.push_back(entry);
        }
    }
    pins = std::move(loaded);
    if (changed)
    {
        SavePinnedEntries(pins.roots);
    }
    // Must precede the artificial entries. With A and A/B both stored, a shared directory below
    // A/B would otherwise be listed for each root and then lost entirely when A/B is removed with
    // its entries.
    RemoveNestedPinnedEntries();
    if (paths->IsVirtualTreeActive())
    {
        const std::vector<FileId> roots = GetPinnedRootIds();
        const std::vector<FileId> shared = paths->GetSharedDirIds();
        for (const FileId& root : roots)
        {
            AddArtificialEntries(pins, root, shared);
        }
    }
}

void PinningManager::RemoveNestedPinnedEntries()
{
    // Walks a copy of the ids, as roots are erased on the way. The order does not matter: from A,
    // A/B and A/B/C, visiting A/B first removes A/B/C, then A removes A/B. Visiting a root that is
    // already gone does no harm, because whatever lies below it also lies below the one that
    // remains.
    for (const FileId& root : GetPinnedRootIds())
    {
        for (const FileId& removed : RemoveNestedRoots(pins, root))
        {
            if (logger.IsEnabled(LogLevel::Info))
            {
                logger.Log(LogLevel::Info, "Removed nested pinned entry: ", removed.ToString());
            }
        }
    }
}
