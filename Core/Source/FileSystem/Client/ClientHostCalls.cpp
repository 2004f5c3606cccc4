/*
 * Puts the clients' questions to the host and file-system actors from threads outside the actor
 * system, through ExternalQuery, whose awaited call holds the caller until the actor has answered.
 * Each function first tests whether there is an actor to ask and otherwise falls back or does
 * nothing. An unmount goes to the host OS, then to the actor, and last to the facade's counters.
 */
#include "FileSystem/Client/ClientHostCalls.h"

#include "Actors/ActorLiveness.h"
#include "Actors/ExternalMethodEventHandler.h"
#include "Actors/ExternalQuery.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemObservable.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"

#include <memory>
#include <string>

namespace {

using ObserverHandler =
    ExternalMethodEventHandler<FileSystemObserver, const FileSystemChangedArgs&>;

// Served by the host ahead of the change records queued at the default priority.
constexpr MessagePriority ObserverPriority = 10;

std::shared_ptr<FileSystemChangeHandler> MakeObserverHandler(FileSystemObserver* observer)
{
    // Equal for the same observer, so the removal finds the handler the registration made.
    return std::make_shared<ObserverHandler>(observer, &FileSystemObserver::OnFileSystemChanged);
}

} // namespace

FileSystemState AskObjectStoreState(const ActorSystem* system, const ActorRef& fileSystem)
{
    if (system == nullptr || !fileSystem)
    {
        return FileSystemState::Deactivated;
    }
    // The flag has two values, so Deactivated can come only from the test above, never from an
    // answer.
    return ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::IsObjectStoreConnected)
               ? FileSystemState::Connected
               : FileSystemState::NotConnected;
}

void RegisterObserverWithHost(const ActorRef& host, FileSystemObserver* observer)
{
    if (!host)
    {
        return;
    }
    ExternalQuery<>::AwaitCall(ObserverPriority, host, &FileSystemObservable::RegisterObserver,
                               MakeObserverHandler(observer));
}

// The observer pointer must be the one registered: a new handler is built here and matched by
// equality, not by identity.
void DeregisterObserverFromHost(const ActorRef& host, FileSystemObserver* observer)
{
    if (!host)
    {
        return;
    }
    ExternalQuery<>::AwaitCall(ObserverPriority, host, &FileSystemObservable::DeregisterObserver,
                               MakeObserverHandler(observer));
}

void NotifyUnmounted(HostOS& hostOs, const ActorRef& fileSystem, FileSystemAspects* facade,
                     const std::optional<MountError>& error)
{
    hostOs.OnUnmounted();
    // A file system that is neither starting nor running is passed over, yet the facade's counters
    // are still examined below.
    if (IsStartingOrRunning(fileSystem))
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::OnUnmounted, error);
    }
    if (facade == nullptr)
    {
        return;
    }
    // One reading serves both the test and the message, so the logged numbers are the ones that
    // caused the warning.
    const FileSystemPerformance performance = facade->GetPerformance();
    if ((performance.outstandingReads != 0 || performance.outstandingWrites != 0) &&
        facade->IsEnabled(LogLevel::Warning))
    {
        facade->Log(LogLevel::Warning,
                    "Unmounting with outstandingReads=", performance.outstandingReads,
                    ", outstandingWrites=", performance.outstandingWrites, " message='",
                    error ? error->message : std::string(), "'");
    }
}
