#include "KeyStore/V3/VersionedKeyStore/WorkerPoolBackup.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <utility>

namespace V3 {

void AwaitBackupOnWorkerPool(Actor& owner, std::shared_ptr<ConsistentKeyStoreBase> underlying,
                             const boost::filesystem::path& destination)
{
    ActorSystem* system = owner.GetHost() != nullptr ? owner.GetHost()->GetActorSystem() : nullptr;
    if (system == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("A backup needs the actor system's worker pool."));
    }
    // The share is dropped on the worker before the answer, so the last release stays with the
    // owner.
    owner.Await(CallAsync(*system, [underlying = std::move(underlying), destination]() mutable {
        const std::shared_ptr<ConsistentKeyStoreBase> held = std::move(underlying);
        held->Backup(destination);
    }));
}

} // namespace V3
