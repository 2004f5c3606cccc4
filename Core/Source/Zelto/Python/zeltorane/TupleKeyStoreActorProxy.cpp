#include "Zelto/Python/zeltorane/TupleKeyStoreActorProxy.h"

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"

namespace {

// The store's calls, blocking this thread; built per call over the cached reference, so that the
// proxy needs no second cache beside it.
using BlockingStore = ActorTupleKeyStore<TupleKeyStoreWait::Block>;
using BoundedStore = ActorTupleKeyStore<TupleKeyStoreWait::BlockWithin>;

} // namespace

TupleKeyStoreActorProxy::TupleKeyStoreActorProxy(ActorSystem* actorSystem,
                                                 std::chrono::milliseconds readLimit)
    : actorSystem(actorSystem)
    , readLimit(readLimit)
{}

TupleKeyStoreActorProxy::~TupleKeyStoreActorProxy() = default;

ActorRef TupleKeyStoreActorProxy::GetKeyStore() const
{
    std::lock_guard lock(mutex);
    if (!keyStore && actorSystem != nullptr)
    {
        keyStore = actorSystem->GetActor(KeyStoreActorName);
    }
    if (!keyStore)
    {
        THROW_EXCEPTION(InitException());
    }
    return keyStore;
}

std::shared_ptr<TupleWriteBatch> TupleKeyStoreActorProxy::CreateWriteBatch() const
{
    return BoundedStore(GetKeyStore(), 0, TupleKeyStoreWait::BlockWithin{readLimit})
        .CreateWriteBatch();
}

void TupleKeyStoreActorProxy::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    BlockingStore(GetKeyStore()).Commit(std::move(batch));
}

std::unique_ptr<TupleIterator>
TupleKeyStoreActorProxy::GetIterator(const KeyRangeQuery& query) const
{
    // The wrapper also drops the in-place flag: the iterator is read here, after the store's
    // call has returned.
    return BoundedStore(GetKeyStore(), 0, TupleKeyStoreWait::BlockWithin{readLimit})
        .GetIterator(query);
}

void TupleKeyStoreActorProxy::Flush()
{
    BlockingStore(GetKeyStore()).Flush();
}
