/*
 * Joins MetaStoreActor and ClientSynchronizerControl in one CallableActor and passes the control's
 * three calls on to the store that GetMetaStore returns, so the actor holds no synchronisation
 * state of its own.
 */
#pragma once

#include "Actors/CallableActor.h"
#include "MetaStore/Common/ClientSynchronizerControl.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"

#include <memory>
#include <utility>

namespace SyncTest {

// The metadata store actor of a client, which also serves its synchronisation passes.
class ClientStoreActor : public CallableActor<MetaStoreActor, ClientSynchronizerControl>
{
public:
    // The caller gives up the store here: it is moved on into the base.
    explicit ClientStoreActor(std::unique_ptr<MetaStoreInterfaces> store)
        : CallableActor<MetaStoreActor, ClientSynchronizerControl>(std::move(store), nullptr)
    {}

    void Synchronize() override { GetMetaStore()->Synchronize(); }
    void StopSynchronization() override { GetMetaStore()->StopSynchronization(); }
    SynchronizerControl::SyncStatus GetSyncStatus() const override
    {
        return GetMetaStore()->GetSyncStatus();
    }
};

} // namespace SyncTest
