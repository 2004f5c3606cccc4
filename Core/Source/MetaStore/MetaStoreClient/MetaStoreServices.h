#pragma once

#include "Actors/ActorRef.h"

// Called by the metadata services host when it starts and stops its services.
class MetaStoreServices
{
public:
    virtual ~MetaStoreServices() = default;
    // Fetches and applies the store's settings from the configuration manager, then resumes
    // synchronisation.
    virtual void StartServices(ActorRef configManager) = 0;
    // Suspends synchronisation.
    virtual void StopServices() = 0;
};
