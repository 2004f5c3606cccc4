#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/MetaStoreStaleNotifications.h"
#include "MetaStore/Common/StaleMetadata.h"

#include <cstdint>
#include <map>

// The actors that keep their own views of metadata and must drop or reload them once stale
// metadata has been invalidated. The client metadata store actor serves its StaleMetadata
// operations and hands it to the synchroniser as the outside stale-metadata listener.
//
// An invalidation is passed on only once the synchroniser has armed the registry: one that comes
// earlier is remembered and delivered by the arming call. After arming, every invalidation
// reaches every observer, by an asynchronous StaleMetadataObserver::OnStaleMetadataInvalidated
// call in ascending id order.
//
// Used from the thread of the actor that owns it: no locks.
class StaleMetaObserversRegistry : public StaleMetadata,
                                   public MetaStoreStaleNotifications,
                                   public Logger
{
public:
    StaleMetaObserversRegistry();

    StaleMetaObserversRegistry(const StaleMetaObserversRegistry&) = delete;
    StaleMetaObserversRegistry& operator=(const StaleMetaObserversRegistry&) = delete;

    // Returns the new id; ids start at 1 and are never reused.
    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override;

    // Throws InvalidArgumentException "Invalid registration id" for an id not registered; nothing
    // changes then.
    void DeregisterStaleMetaObserver(std::uint32_t id) override;

    // Remembers the invalidation; when armed, notifies every observer. REQUIRES (with observers,
    // when armed): runs on an actor's task; throws InternalErrorException otherwise.
    void OnStaleMetadataInvalidated() override;

    // Arms the registry, once; the arming call notifies every observer when an invalidation came
    // before. Same requirement as OnStaleMetadataInvalidated.
    void ArmStaleNotifications() override;

private:
    void NotifyObservers();

    std::map<std::uint32_t, ActorRef> observers;
    std::uint32_t nextId = 1;
    bool invalidated = false;
    bool armed = false;
};
