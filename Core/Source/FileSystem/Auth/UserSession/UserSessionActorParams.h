#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"

namespace Auth {

// What the filespace client builds the user session actor of version 7 and later from.
struct UserSessionActorParams
{
    // The filespace's metadata-store actor: the tuple key store of the access entries, the
    // observable of their changes and the metadata cache's control.
    ActorRef metaStore;
    // Where a logged-in session registers for stale-metadata notices; may be empty.
    ActorRef staleMetadata;
    // The hub session; this session does not use it.
    ActorRef serverSession;
    // The identity service actor ("IdServiceActor").
    ActorRef identityService;
    FilespaceVersion filespaceVersion{};
};

} // namespace Auth
