#pragma once

// What the preload actor "Preloader" serves to the pinning manager, the pre-hydration manager
// and the preloader REST route. Served through method calls; every implementation keeps the
// operations in this order. "Running" means listed and neither completed nor aborted.

#include "Common/FileId/FileId.h"
#include "FileSystem/Preloader/PreloadTypes.h"

#include <boost/filesystem/path.hpp>

#include <vector>

class PreloadManagerBase
{
public:
    virtual ~PreloadManagerBase() = default;

    // Builds, inserts and starts one preloader for the entry; nothing once the actor stops.
    virtual void StartPreload(const FileId& id, PreloadType type) = 0;
    // Restarts every running non-simulation preloader rooted at a strict ancestor of the entry.
    virtual void RestartParentPreloads(const FileId& id) = 0;
    // ... rooted at the entry, at a strict ancestor or at a strict descendant of it.
    virtual void RestartRelatedPreloaders(const FileId& id) = 0;
    virtual void RestartAllRunningPreloads() = 0;
    // Stops, without waiting, every unfinished preloader rooted exactly at the entry.
    virtual void StopPreload(const FileId& id) = 0;
    // Stops all but the unpin preloaders, waits for every unfinished one and empties the list.
    virtual void StopAllPreloads() = 0;
    // Stops, without waiting, every unfinished preloader rooted at the entry or below it.
    virtual void StopPreloadsInSubtree(const FileId& id) = 0;
    // One state per path, in the order given.
    virtual std::vector<PreloadEntryState>
    GetPreloadEntryStates(const std::vector<boost::filesystem::path>& paths) = 0;
    // Every listed preloader of the group, finished ones included, in list order.
    virtual std::vector<PreloaderInfo> GetPreloaders(PreloadGroup group) const = 0;
    virtual PreloadManagerPerformance GetPerformance() const = 0;
    // Drops every completed or aborted preloader from the list.
    virtual void RemoveFinishedPreloaders() = 0;
};

// The messages the preload manager sends to itself.
class PreloadManagerInternal
{
public:
    virtual ~PreloadManagerInternal() = default;

    virtual bool IsRetrying() const = 0;
    // One IO pass.
    virtual void IssueIos() = 0;
    // The delayed removal of a finished preloader, named by the serial number the manager gave
    // it, so that a removal never reaches a preloader listed after the named one went.
    virtual void RemovePreloader(std::uint64_t serial) = 0;
    // Disarms the retry timer, then runs one IO pass.
    virtual void RetryIssueIos() = 0;
};
