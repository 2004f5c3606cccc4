#pragma once

// What the file-system actor owns to reach the preload actor for pre-hydrations: it starts the
// pre-hydration of an entry and lists the pre-hydration roots with their states. It keeps no
// record of its own (every state is the preload actor's at the moment of asking) and holds the
// preload actor weakly: before it is given one, and once that actor is gone, nothing is started
// and no root is listed.
//
// Every operation runs on a task of the owning actor, at the priority of the call being served;
// there is no lock.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Preloader/PreloadTypes.h"

#include <functional>
#include <string>
#include <vector>

// "InProgress", "Completed", "Failed". Throws AssertionFailedException "Unknown
// PreHydrationState: <number>" for any other value.
std::string PreHydrationStateToString(PreHydrationState state);

class PreHydrationManager
{
public:
    // The path of an entry inside the filespace, empty for the root; throws InvalidKeyException
    // for an entry that no longer exists.
    using PathResolver = std::function<std::string(const FileId&)>;

    virtual ~PreHydrationManager() = default;

    // Replaces the preload actor the manager reaches.
    void SetPreloadManager(ActorRefWeak preloadManager);

    // Sends the start of a pre-hydration of the entry and returns without waiting: what the
    // start meets is the preload actor's, never the caller's. Nothing without a preload actor.
    // REQUIRES: called on a task of the owning actor.
    void PreHydrate(const FileId& id) const;

    // Every pre-hydration preloader the preload actor lists, finished ones included, in its
    // order: a root pre-hydrated twice is listed twice. A root that no longer resolves is left
    // out; "/" names the filespace root. Empty without a preload actor. Suspends until the
    // preload actor answers; its failures and the resolver's other failures propagate.
    // REQUIRES: called on a task of the owning actor.
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots(const PathResolver& resolver) const;

    // Running and Aborting are InProgress, Completed Completed, Aborted Failed. Throws
    // AssertionFailedException "Unknown PreloaderState: <number>" for any other value.
    PreHydrationState PreloadStateToPreHydrationState(PreloaderState state) const;

private:
    ActorRefWeak preloadManager;
};
