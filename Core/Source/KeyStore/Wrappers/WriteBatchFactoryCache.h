#pragma once

#include "KeyStore/Common/TupleKeyStore.h"

#include <memory>
#include <mutex>
#include <utility>

// The write batch factory of a store reached through an actor, asked for once: an empty batch
// carries nothing of the store's state, so a round trip for each one would be a hand-off to
// another thread and back for nothing. A failed ask is passed on and made again next time; a
// store that offers no factory (an empty one) makes every batch through its own CreateWriteBatch.
// Thread-safe: callers on several threads may share one cache. The ask runs outside the lock (it
// may suspend a fiber, whose thread then serves other actors), so first callers at once may each
// ask; all get the same kind of batch.
class WriteBatchFactoryCache
{
public:
    // `ask` returns the store's factory (its GetWriteBatchFactory), `create` makes one batch
    // through the store (its CreateWriteBatch); either may throw, which reaches the caller.
    template <typename Ask, typename Create>
    std::shared_ptr<TupleWriteBatch> Make(const Ask& ask, const Create& create) const
    {
        std::shared_ptr<const TupleWriteBatchFactory> known;
        {
            std::lock_guard lock(mutex);
            known = factory;
        }
        if (!known)
        {
            known = std::make_shared<const TupleWriteBatchFactory>(ask());
            std::lock_guard lock(mutex);
            factory = known;
        }
        return *known ? (*known)() : create();
    }

private:
    mutable std::mutex mutex;
    // Null until an ask succeeded; then the factory, empty when the store offers none.
    mutable std::shared_ptr<const TupleWriteBatchFactory> factory;
};
