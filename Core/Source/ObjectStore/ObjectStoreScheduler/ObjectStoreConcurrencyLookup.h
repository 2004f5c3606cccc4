#pragma once

#include "Actors/ActorRef.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"

// The connection counts an object store's client library is built with before the scheduler
// exists: "MaxDownloadConns" and "MaxUploadConns" of section "ObjectScheduler" as the
// configuration manager answers them (the last entry of a name wins). A count the answer lacks is
// 0; the scheduler refuses 0 at its own start, so this lookup does not. Blocks the calling
// thread on an external query at priority 0: never call it on an actor's thread. Throws what the
// manager's query throws (a stopped manager, for instance).
ObjectStoreConcurrency GetObjectStoreConcurrency(const ActorRef& configManager);
