#pragma once

// What the hub-connected and the in-memory filespace clients do alike when a caller asks for the
// object store's state, subscribes to change records or reports an unmount, and how both treat a
// user session whose user has logged out. Every call runs on the caller's thread, outside the
// actor system, and blocks on the actor it asks.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <optional>
#include <type_traits>

class ActorSystem;
class FileSystemAspects;
class FileSystemObserver;
class HostOS;

// Deactivated without an actor system or a file-system actor (nothing is asked then); else the
// actor's object-store connection flag: Connected when set, NotConnected when clear. Passes on
// what the actor's answer throws.
FileSystemState AskObjectStoreState(const ActorSystem* system, const ActorRef& fileSystem);

// Registers, or removes, a handler that calls the observer with each change record of the host
// actor, at priority 10, so that once the removal returns the observer is called no more and may
// be freed. Without a host actor nothing happens.
void RegisterObserverWithHost(const ActorRef& host, FileSystemObserver* observer);
void DeregisterObserverFromHost(const ActorRef& host, FileSystemObserver* observer);

// Tells the host OS, then a starting or running file-system actor, that the filespace is being
// unmounted; when the facade (may be null) still counts reads or writes in flight, warns
// "Unmounting with outstandingReads=<n>, outstandingWrites=<n> message='<error's message>'" on
// the facade's logger.
void NotifyUnmounted(HostOS& hostOs, const ActorRef& fileSystem, FileSystemAspects* facade,
                     const std::optional<MountError>& error);

// Runs the question to the user session; without a session, or when the session answers that
// nobody is logged in, the empty result (nothing for a command) instead. Every other failure
// passes on. Nothing is sent without a session.
template <typename Ask>
auto AskUnlessLoggedOut(const ActorRef& userSession, Ask ask) -> decltype(ask())
{
    using Result = decltype(ask());
    if (!userSession)
    {
        return Result();
    }
    try
    {
        return ask();
    }
    catch (const LoggedOutUserException&)
    {
        return Result();
    }
}
