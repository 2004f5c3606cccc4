#pragma once

#include "KeyStore/Wrappers/ActorTupleKeyStore.h"

// The TupleKeyStore of an actor, for threads outside the actor system: each call blocks the
// calling thread until the answer arrives. Called on an actor's thread it blocks that thread
// too, so actors use AwaitingTupleKeyStore or SmartAwaitTupleKeyStore instead.
class BlockingTupleKeyStore final : public ActorTupleKeyStore<TupleKeyStoreWait::Block>
{
public:
    using ActorTupleKeyStore::ActorTupleKeyStore;
};
