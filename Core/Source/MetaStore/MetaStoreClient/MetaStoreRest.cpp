/*
 * Keeps the actor reference that derived REST handlers query.
 */
#include "MetaStore/MetaStoreClient/MetaStoreRest.h"

#include <utility>

MetaStoreRest::MetaStoreRest(ActorRef metaStore)
    : metaStore(std::move(metaStore))
{}
