#pragma once

// Makes sure the audit directory ".zelto_audit" exists at the filespace root with its reserved
// id, as the audit trail is switched on. Lives for one Create call; keeps no state.

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"

class AuditDirCreator : public Logger
{
public:
    AuditDirCreator();

    // Creates the directory through the file-system actor when it is missing (the actor's id
    // generator gives it the reserved id); does nothing when it is present. Throws
    // InvalidAuditDirId when a directory of that name has another id (a user's own folder), and
    // passes the actor's exceptions unchanged. Suspends the calling fiber, or blocks a thread
    // outside the actor system.
    void Create(const ActorRef& fileSystem) const;
};
