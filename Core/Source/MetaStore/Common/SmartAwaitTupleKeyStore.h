#pragma once

#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreBase.h"

// The TupleKeyStore and the stored procedures of an actor, for callers of either kind: a call made
// on a resumable actor's task suspends that actor until the answer arrives; a call from any other
// thread blocks it.
class SmartAwaitTupleKeyStore final : public ActorTupleKeyStore<TupleKeyStoreWait::SuspendOrBlock>,
                                      public MetaStoreBase
{
public:
    using ActorTupleKeyStore::ActorTupleKeyStore;

    // Sent at priority 0 whatever the stored priority. `target` must serve MetaStoreBase too.
    MetaStoreProcResult InvokeProc(const ProcParams& params) override
    {
        return SendAt(0, &MetaStoreBase::InvokeProc, params);
    }
};
