#pragma once

#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreBase.h"

// The TupleKeyStore and the stored procedures of an actor, for threads outside the actor system:
// each call blocks the calling thread until the answer arrives, every one at the stored priority.
// Called on an actor's thread it blocks that thread too, so actors use AwaitingTupleKeyStore or
// SmartAwaitTupleKeyStore instead.
class BlockingTupleKeyStore final : public ActorTupleKeyStore<TupleKeyStoreWait::Block>,
                                    public MetaStoreBase
{
public:
    using ActorTupleKeyStore::ActorTupleKeyStore;

    // `target` must serve MetaStoreBase too.
    MetaStoreProcResult InvokeProc(const ProcParams& params) override
    {
        return Send(&MetaStoreBase::InvokeProc, params);
    }
};
