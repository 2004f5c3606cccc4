#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Client/FileSystemObservable.h"
#include "FileSystem/Client/HostOS.h"

#include <memory>
#include <mutex>

class ActorSystem;

// The filespace client's way to the host: always a usable HostOS. A NullHostOS until Create
// starts the "OSXHost" actor and installs a HostOSAdapter to it; Stop stops the actor and puts a
// NullHostOS back, so calls made before the start or after the stop are ignored. Thread-safe.
class HostOSHolder
{
public:
    HostOSHolder();

    // Creates the actor "OSXHost" in the system, releasing a previous reference, and installs an
    // adapter to it. Throws what creating the actor throws (the holder is then unchanged).
    void Create(ActorSystem& system);

    // Stops the host actor (waiting up to 300 seconds), installs a NullHostOS and releases the
    // actor. Nothing happens when no actor exists. Adapters taken earlier with Get still post
    // their calls, which the stopped actor loses.
    void Stop(ActorSystem& system);

    std::shared_ptr<HostOS> Get() const;
    // The host actor, empty before Create and after Stop.
    ActorRef GetActor() const;

    // Registers / deregisters the observer's OnFileSystemChanged with the host actor as a blocking
    // call at priority 10, and rethrows the actor's exception; nothing happens when no host actor
    // exists. The observer must outlive its registration.
    // REQUIRES: called from outside the actor system.
    void AddFileSystemObserver(FileSystemObserver& observer) const;
    void RemoveFileSystemObserver(FileSystemObserver& observer) const;

private:
    mutable std::mutex mutex;
    std::shared_ptr<HostOS> host;
    ActorRef actor;
};
