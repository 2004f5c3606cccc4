#pragma once

// The calls the client metadata store actor sends to itself, and that the stages running on it
// post to it for later: work that must run as a message of that actor, never on a thread of its
// own.
class ClientMetaStoreInternal
{
public:
    virtual ~ClientMetaStoreInternal() = default;

    // Flushes the store, then sends the next delayed PeriodicFlush (also when the flush threw).
    virtual void PeriodicFlush() = 0;
    // Passes a stale-metadata notification down the store's stage chain.
    virtual void NotifyStaleMetadata() = 0;
    // Runs the metadata cache's access-time flush, which posts this call again for its next run.
    virtual void FlushAccessTimes() = 0;
};
