// The preload manager's restarts, targeted stops and reports.

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Preloader/PreloadManager.h"

#include <algorithm>

// Works in two rounds under the list mutex: first every matching preloader is aborted and waited
// for, then each is built anew from its saved parameters. The mutex is held across the waits, so
// RemoveFinishedPreloaders cannot change the list in between.
void PreloadManager::RestartActivePreloaders(const std::function<bool(const Preloader&)>& predicate)
{
    listMutex.Lock();
    ScopedAction unlock([this] { listMutex.Unlock(); });
    std::vector<Preloader::Params> kept;
    ForEachActivePreloader([&](const EntryRef& entry) {
        Preloader& preloader = *entry->preloader;
        if (!predicate(preloader))
        {
            return;
        }
        // The parameters are saved before the abort, as they are all the second round has to
        // rebuild the preloader from.
        kept.push_back(preloader.GetParams());
        preloader.AwaitAbort();
    });
    // The entry, path and key are fetched again by file id, so the new preloader starts with their
    // present values and not with those its predecessor was given.
    for (Preloader::Params& params : kept)
    {
        const FileId id = params.entry.entry.fileId;
        FileContext context(id, id, -1);
        params.entry.entry =
            AwaitCall(PreloadPriority, fileSystem,
                      &FileSystemExtended::GetEntryByIdOptionallyDecrypted, context);
        params.entry.path = AwaitGetEntryFullPath(id).string();
        params.entry.key = AwaitGetAccessData(id);
        EntryRef entry = MakeEntry(CreatePreloader(params));
        // Taken before the move below, which leaves the local reference empty. The preloader is
        // listed before it starts, so reports and IO passes can find it from its first step.
        Preloader& preloader = *entry->preloader;
        preloaders.push_back(std::move(entry));
        preloader.Start();
    }
    // One request after all restarts is enough, since a pass serves every listed entry.
    SendIssueIos();
}

// AwaitIsInSubtree takes the ancestor first. For an entry /a/b, a preloader rooted at /a is
// restarted, while one rooted at /a/b itself is not.
void PreloadManager::RestartParentPreloads(const FileId& id)
{
    RestartActivePreloaders([this, &id](const Preloader& preloader) {
        return AwaitIsInSubtree(preloader.GetRoot().entry.fileId, id);
    });
}

void PreloadManager::RestartRelatedPreloaders(const FileId& id)
{
    RestartActivePreloaders([this, &id](const Preloader& preloader) {
        const FileId& root = preloader.GetRoot().entry.fileId;
        // Equality is tested on its own because the subtree test is strict. It also comes first,
        // sparing up to two waiting calls.
        return root == id || AwaitIsInSubtree(id, root) || AwaitIsInSubtree(root, id);
    });
}

void PreloadManager::RestartAllRunningPreloads()
{
    RestartActivePreloaders([](const Preloader&) { return true; });
}

// Leaves finished preloaders alone and does not wait: a preloader with IOs outstanding may still
// be Aborting on return.
void PreloadManager::StopUnfinished(Preloader& preloader)
{
    if (!IsFinished(preloader.GetState()))
    {
        preloader.Abort();
    }
}

void PreloadManager::StopPreload(const FileId& id)
{
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    // Walks a copy, so a change to the list during the loop cannot invalidate the iteration.
    for (const EntryRef& entry : std::vector<EntryRef>(preloaders))
    {
        if (entry->preloader->GetRoot().entry.fileId == id)
        {
            StopUnfinished(*entry->preloader);
        }
    }
}

// Each subtree test may suspend, so what was checked before it, the manager's state and the
// preloader's, has to be checked again after it.
void PreloadManager::StopPreloadsInSubtree(const FileId& id)
{
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    for (const EntryRef& entry : std::vector<EntryRef>(preloaders))
    {
        Preloader& preloader = *entry->preloader;
        // Tested first to spare finished preloaders the waiting call below.
        if (IsFinished(preloader.GetState()))
        {
            continue;
        }
        const FileId& root = preloader.GetRoot().entry.fileId;
        if (root != id && !AwaitIsInSubtree(id, root))
        {
            continue;
        }
        // The manager may have begun to stop during the subtree test; the loop then ends as it
        // would have at the top.
        if (state == PreloadManagerState::Stopping)
        {
            return;
        }
        // Checks the state once more, since the preloader may have finished during the wait.
        StopUnfinished(preloader);
    }
}

// Takes the list mutex, so it waits for a restart in progress. A running IO pass is not disturbed,
// as it holds its own references to the entries.
void PreloadManager::RemoveFinishedPreloaders()
{
    listMutex.Lock();
    ScopedAction unlock([this] { listMutex.Unlock(); });
    std::erase_if(preloaders,
                  [](const EntryRef& entry) { return IsFinished(entry->preloader->GetState()); });
}

std::vector<PreloaderInfo> PreloadManager::GetPreloaders(PreloadGroup group) const
{
    std::vector<PreloaderInfo> infos;
    for (const EntryRef& entry : preloaders)
    {
        const Preloader& preloader = *entry->preloader;
        if (GetPreloadGroup(preloader.GetType()) != group)
        {
            continue;
        }
        PreloaderInfo info;
        info.entry = preloader.GetRoot().entry;
        info.state = preloader.GetState();
        info.totalBytes = preloader.GetTotalBytes();
        info.totalFetches = preloader.GetTotalFetches();
        info.totalFiles = preloader.GetTotalFiles();
        info.totalDirs = preloader.GetTotalDirs();
        info.outstandingFetches = preloader.GetOutstandingFetches();
        info.outstandingReadDirs = preloader.GetOutstandingReadDirs();
        // Simulations share the Standard group with pins and unpins; this flag lets the caller
        // tell them apart.
        info.simulated = preloader.GetType() == PreloadType::Simulation;
        infos.push_back(std::move(info));
    }
    return infos;
}

// Adds the listed preloaders' counts to a copy of the stored figures, so asking twice does not
// count anything twice. Simulations are left out of what is added.
PreloadManagerPerformance PreloadManager::GetPerformance() const
{
    PreloadManagerPerformance result = performance;
    result.activePreloaders = 0;
    for (const EntryRef& entry : preloaders)
    {
        const Preloader& preloader = *entry->preloader;
        if (preloader.GetType() == PreloadType::Simulation)
        {
            continue;
        }
        result.totalFetches += preloader.GetTotalFetches();
        result.totalBytesFetched += preloader.GetTotalBytes();
        result.totalFilesPreloaded += preloader.GetTotalFiles();
        result.totalDirsScanned += preloader.GetTotalDirs();
        // An aborting preloader adds to the totals above but no longer counts as active.
        if (preloader.GetState() == PreloaderState::Running)
        {
            ++result.activePreloaders;
        }
    }
    return result;
}

std::vector<PreloadEntryState>
PreloadManager::GetPreloadEntryStates(const std::vector<boost::filesystem::path>& paths)
{
    std::vector<PreloadEntryState> states;
    states.reserve(paths.size());
    for (const boost::filesystem::path& path : paths)
    {
        // Done is the answer for a path that no unfinished pin concerns; unpins, pre-hydrations
        // and simulations do not change it.
        PreloadEntryState result = PreloadEntryState::Done;
        for (const EntryRef& entry : preloaders)
        {
            const Preloader& preloader = *entry->preloader;
            if (preloader.GetType() != PreloadType::Pin || IsFinished(preloader.GetState()))
            {
                continue;
            }
            const PreloadEntryState busy =
                entry->retrying ? PreloadEntryState::Retrying : PreloadEntryState::InProgress;
            const boost::filesystem::path rootPath(preloader.GetRoot().path);
            // Containment in this direction settles the answer at once. In the other, the
            // preloader itself is asked about the path.
            if (FsUtils::IsSubPath(path, rootPath))
            {
                result = busy;
                break;
            }
            if (FsUtils::IsSubPath(rootPath, path))
            {
                // The cast relies on CheckPendingPath numbering its answers like
                // PreloadEntryState. InProgress ends the search, as Retrying if the entry is
                // retrying; another answer is kept while the search goes on, because a later pin
                // may still be busy on the path.
                result = static_cast<PreloadEntryState>(preloader.CheckPendingPath(path));
                if (result == PreloadEntryState::InProgress)
                {
                    result = busy;
                    break;
                }
            }
        }
        states.push_back(result);
    }
    return states;
}
