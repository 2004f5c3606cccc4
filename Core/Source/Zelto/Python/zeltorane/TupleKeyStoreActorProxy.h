#pragma once

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"

#include <chrono>
#include <memory>
#include <mutex>

class ActorSystem;

// The filespace's shared key store ("GlobalKeystore") as a TupleKeyStore for a thread outside the
// actor system: every call is one external query at priority 0 that blocks the calling thread
// until the actor answers (the reads, CreateWriteBatch and GetIterator, at most the read limit:
// past it TimeoutException "The actor "GlobalKeystore" did not answer within <n> ms", also
// logged; a change waits for its answer, since a time-out would report as failed a change that
// then happens), and returns what the actor returned or rethrows what it threw. The
// batches and iterators handed back are the store's own; the caller fills a batch itself and
// hands it back through Commit, and reads an iterator on its own thread.
//
// The actor is looked up at the first call and kept for the proxy's lifetime. Thread-safe: the
// look-up is guarded, so two Python threads never race over the cached reference. Never call it
// on an actor's thread: the query would block that thread.
class TupleKeyStoreActorProxy final : public TupleKeyStore
{
public:
    static constexpr const char* KeyStoreActorName = "GlobalKeystore";

    // REQUIRES: the actor system, when not null, outlives the proxy.
    explicit TupleKeyStoreActorProxy(ActorSystem* actorSystem,
                                     std::chrono::milliseconds readLimit = BoundaryAnswerLimit);
    ~TupleKeyStoreActorProxy() override;

    // Each throws InitException "Initialization error." when there is no actor system or no
    // "GlobalKeystore" in it (nothing is cached then, so a later call looks again).
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

private:
    // The cached reference, looked up first when empty.
    ActorRef GetKeyStore() const;

    ActorSystem* const actorSystem;
    const std::chrono::milliseconds readLimit;
    mutable std::mutex mutex;
    // REQUIRES: mutex is held to read or fill it.
    mutable ActorRef keyStore;
};
