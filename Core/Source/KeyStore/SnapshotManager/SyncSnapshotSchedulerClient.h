#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "KeyStore/SnapshotManager/SnapshotSchedulerClient.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The schedule client of threads outside the actor system (the snapshot entry point on the REST
// threads): its store blocks the calling thread on the metadata-store actor for every call, and
// each creation runs under an exclusive lock on the schedules range at the hub's key-range
// locking service, so that two clients of the filespace never both create one label.
//
// REQUIRES: never called on a thread that runs actors, which could then never answer.
class SyncSnapshotSchedulerClient : public SnapshotSchedulerClient
{
public:
    // metaStore serves TupleKeyStore and SynchronizerControl (called at priority 0);
    // keyRangeLocking serves KeyRangeLocking::KeyRangeLockingBase; nodeId names this client as the
    // lock's owner, whose lock id is always 0.
    SyncSnapshotSchedulerClient(const ActorRef& metaStore, ActorRef keyRangeLocking, NodeId nodeId);

    // LockSchedulesRange, a synchronisation of the store with the hub, the base Create, another
    // synchronisation, then UnlockSchedulesRange whatever those gave. After a successful creation
    // a failed release reaches the caller; after a failed step the release's own failure is
    // logged and the step's error reaches the caller.
    void Create(const SnapshotSchedule& schedule);

    // The base operations, without a lock.
    void Delete(const std::string& label);
    std::vector<SnapshotSchedule> List();
    // List, waiting at most `answerLimit` for the metadata store's answer; past it throws
    // TimeoutException naming the store (and logs it). The listing changes nothing, so a late
    // answer is only dropped.
    std::vector<SnapshotSchedule> List(std::chrono::milliseconds answerLimit) const;

    // Takes the exclusive lock on the schedules range (retention 60 s, the service retrying for
    // up to 30 s). Throws LockingException "Failed to lock the schedules range!" when it is not
    // granted, and the service's errors (TransportException, ...) as they come.
    void LockSchedulesRange() const;

    // Releases the schedules range; the service's errors pass through.
    void UnlockSchedulesRange();

private:
    // Pulls what the hub holds and pushes this node's changes; the store's errors pass through.
    void SynchronizeStore();

    ActorRef metaStore;
    ActorRef keyRangeLocking;
    NodeId nodeId;
    std::uint64_t lockId = 0;
};
