#pragma once

#include "Actors/PromiseMessage.h"

#include <future>
#include <memory>

namespace BlockStore {

class CacheStoreBase;

// One sync of the page file run on a worker of the actor system while the calling actor goes on
// with other work. A sync mostly waits for the device to take the pages written so far, which
// costs the process no CPU; run beside the writes and uploads, it lets the device write while
// they run, so that the sync a flush ends with finds little left to write.
//
// Never outlives its owner's use of the store: the destructor waits on the thread for a sync
// still running, and a sync the pool drops unrun counts as ended, so once the object is gone no
// sync touches the store, and the owner may close it.
class PageSyncBeside
{
public:
    // Starts the sync when `store` is persistent and the call runs on a resumable actor of an
    // actor system; otherwise starts nothing.
    explicit PageSyncBeside(std::shared_ptr<CacheStoreBase> store);
    // Waits on the thread for a sync still running; an outcome not taken is dropped.
    ~PageSyncBeside();

    PageSyncBeside(const PageSyncBeside&) = delete;
    PageSyncBeside& operator=(const PageSyncBeside&) = delete;

    // Whether the sync has ended, run or dropped, without waiting; true when none was started.
    bool HasEnded() const;

    // Suspends the calling call until the sync has ended, then as TakeOutcome. Returns at once
    // when nothing was started.
    void Await();

    // Rethrows what the sync threw; nothing for a sync that succeeded, was dropped unrun or was
    // never started, or whose outcome was taken already. A failed sync does not report its error
    // to the next one, so the owner must pass it on. REQUIRES: HasEnded().
    void TakeOutcome();

private:
    FutureRef<void> future;
    // Ready once the worker has let go of the sync's function; holds its failure.
    std::future<void> outcome;
};

} // namespace BlockStore
