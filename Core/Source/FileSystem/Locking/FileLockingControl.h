#pragma once

#include "Actors/ActorRef.h"

#include <memory>

// Start, stop and a synchronisation point of the file-locking actor, whichever version it
// serves. Never deleted through a pointer of this type, hence no virtual destructor.
class FileLockingControl
{
public:
    // Enters the shutdown state; sent by the filespace client when the filespace stops.
    virtual void Shutdown() = 0;
    // Hands over the file-system actor and starts file locking; sent by the filespace client
    // when the file system starts.
    virtual void Initialize(const std::shared_ptr<ActorRefBase>& fileSystem) = 0;
    // Does nothing: awaiting it returns once the actor has handled it, after whatever its
    // mailbox serves before it.
    virtual void Sync() = 0;

protected:
    ~FileLockingControl() = default;
};
