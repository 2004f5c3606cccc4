/*
 * Passes pre-hydration requests to the preload actor as messages and translates its preloader
 * records into the records of the file-system interface. Both operations first turn the weak
 * reference into a strong one and hold it while they use the actor. Starting sends and returns,
 * while listing suspends the task until the answer is there and then resolves the paths one by
 * one.
 */
#include "FileSystem/PreHydration/PreHydrationManager.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"

std::string PreHydrationStateToString(PreHydrationState state)
{
    switch (state)
    {
    case PreHydrationState::InProgress:
        return "InProgress";
    case PreHydrationState::Completed:
        return "Completed";
    case PreHydrationState::Failed:
        return "Failed";
    }
    // Reached only by a number cast to the enum from outside its values: 7 gives "Unknown
    // PreHydrationState: 7". Without the throw, control would run off the end of a function that
    // must return a string.
    THROW_EXCEPTION(AssertionFailedException("Unknown PreHydrationState: " +
                                             std::to_string(static_cast<unsigned>(state))));
}

void PreHydrationManager::SetPreloadManager(ActorRefWeak manager)
{
    preloadManager = std::move(manager);
}

void PreHydrationManager::PreHydrate(const FileId& id) const
{
    const ActorRef manager = preloadManager.lock();
    if (!manager)
    {
        return;
    }
    // The running task's actor is the sender, and its current priority goes with the message.
    ResumableActor& owner = *CurrentActor();
    // The future is dropped: the file-system call does not wait for the preload actor.
    CallMethodAsync(owner, owner.GetCurrentPriority(), manager, &PreloadManagerBase::StartPreload,
                    id, PreloadType::PreHydration);
}

std::vector<PreHydrationEntryInfo>
PreHydrationManager::GetPreHydrationRoots(const PathResolver& resolver) const
{
    std::vector<PreHydrationEntryInfo> roots;
    const ActorRef manager = preloadManager.lock();
    if (!manager)
    {
        return roots;
    }
    const std::vector<PreloaderInfo> preloaders = Actor::AwaitCallAtCurrentPriority(
        manager, &PreloadManagerBase::GetPreloaders, PreloadGroup::PreHydration);
    for (const PreloaderInfo& info : preloaders)
    {
        PreHydrationEntryInfo root;
        root.fileId = info.entry.fileId;
        // Stands outside the try block: an unknown state fails the whole listing, whereas a
        // vanished entry costs only its own line.
        root.state = PreloadStateToPreHydrationState(info.state);
        try
        {
            root.path = resolver(root.fileId);
        }
        catch (const InvalidKeyException&)
        {
            // Deleted since it was pre-hydrated.
            continue;
        }
        if (root.path.empty())
        {
            root.path = "/";
        }
        roots.push_back(std::move(root));
    }
    return roots;
}

PreHydrationState PreHydrationManager::PreloadStateToPreHydrationState(PreloaderState state) const
{
    switch (state)
    {
    case PreloaderState::Running:
    // Aborting still counts as in progress because the preloader has not stopped yet; once it is
    // Aborted, the same root reads Failed.
    case PreloaderState::Aborting:
        return PreHydrationState::InProgress;
    case PreloaderState::Completed:
        return PreHydrationState::Completed;
    case PreloaderState::Aborted:
        return PreHydrationState::Failed;
    }
    THROW_EXCEPTION(AssertionFailedException("Unknown PreloaderState: " +
                                             std::to_string(static_cast<unsigned>(state))));
}
