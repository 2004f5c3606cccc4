#pragma once

#include "Actors/PromiseMessage.h"

#include <cstdint>
#include <memory>

namespace BlockStore {

class CacheStoreBase;

// One sync of the page file run on the page file's own threads (FlushBeside) while the calling
// actor goes on with other work. A sync mostly waits for the device to take the pages written so
// far, which costs the process no CPU; run beside the writes and uploads, it lets the device
// write while they run, so that the sync a flush ends with finds little left to write. No thread
// of the actors' dispatcher waits for it.
//
// The page file's Close waits for a sync still running, so the owner may let go of one it no
// longer waits for and close the store.
class PageSyncBeside
{
public:
    // Starts the sync when `store` is persistent and the call runs on a resumable actor, the one
    // that the sync's end is told to; otherwise starts nothing.
    explicit PageSyncBeside(std::shared_ptr<CacheStoreBase> store);

    PageSyncBeside(const PageSyncBeside&) = delete;
    PageSyncBeside& operator=(const PageSyncBeside&) = delete;

    // Whether the sync has ended and its end reached the starting actor, without waiting; true
    // when none was started. Called on the starting actor.
    bool HasEnded() const;

    // Suspends the calling call until the sync has ended, then rethrows what it threw (through
    // the store's FinishFlush); returns at once when the sync has ended already, was never
    // started, or its outcome was taken already. A failed sync does not report its error to the
    // next one, so the owner must pass it on.
    void Await();

private:
    std::shared_ptr<CacheStoreBase> store;
    FutureRef<std::uint64_t> future;
};

} // namespace BlockStore
