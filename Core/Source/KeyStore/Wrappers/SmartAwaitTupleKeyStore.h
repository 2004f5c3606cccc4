#pragma once

#include "KeyStore/Wrappers/ActorTupleKeyStore.h"

// The TupleKeyStore of an actor for callers of either kind: a call made on a resumable actor's
// task suspends that actor until the answer arrives; a call from any other thread blocks it.
class SmartAwaitTupleKeyStore final : public ActorTupleKeyStore<TupleKeyStoreWait::SuspendOrBlock>
{
public:
    using ActorTupleKeyStore::ActorTupleKeyStore;
};
