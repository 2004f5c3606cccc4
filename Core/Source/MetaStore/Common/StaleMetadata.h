#pragma once

#include "Actors/ActorRef.h"

#include <cstdint>

// Served by the client metadata store actor: actors holding their own views of metadata register
// to learn, through StaleMetadataObserver, when stale metadata was invalidated.
class StaleMetadata
{
public:
    virtual ~StaleMetadata() = default;

    // Returns the registration id; ids start at 1 and are never reused.
    virtual std::uint32_t RegisterStaleMetaObserver(ActorRef observer) = 0;

    // Throws InvalidArgumentException "Invalid registration id" for an id not registered.
    virtual void DeregisterStaleMetaObserver(std::uint32_t id) = 0;
};
