#pragma once

#include "KeyStore/Wrappers/ActorTupleKeyStore.h"

// The TupleKeyStore of an actor, for callers that are resumable actors: each call suspends the
// caller's fiber until the answer arrives. Called on any other thread, every operation throws
// InternalErrorException "Async/Await call outside the context of a resumable actor.".
class AwaitingTupleKeyStore : public ActorTupleKeyStore<TupleKeyStoreWait::Suspend>
{
public:
    using ActorTupleKeyStore::ActorTupleKeyStore;
};

// An AwaitingTupleKeyStore whose iterator queries are sent for the store's own snapshot: each
// query is rebuilt from the caller's range and its two limits, with the store's snapshot id; the
// caller's snapshot, resume key and flags are dropped. The snapshot id is the live data.
class AwaitingSnapshotTupleKeyStore final : public AwaitingTupleKeyStore
{
public:
    using AwaitingTupleKeyStore::AwaitingTupleKeyStore;

    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;

    std::uint32_t GetSnapshotId() const { return snapshotId; }

private:
    const std::uint32_t snapshotId = KeyRangeQuery::LiveSnapshot;
};
