#pragma once

// The base of the REST handlers in front of a metadata store actor: it keeps the actor's
// reference and serves no verb itself, so every request it does not pass on to a derived
// handler is refused with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Rest/HttpHandler.h"

class MetaStoreRest : public HttpHandler
{
public:
    // `metaStore` serves the metadata store's control interfaces.
    explicit MetaStoreRest(ActorRef metaStore);
    ~MetaStoreRest() override = default;

protected:
    const ActorRef metaStore;
};
