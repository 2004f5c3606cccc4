#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyRangeLocking/LockingManager.h"
#include "KeyStore/Common/TupleRange.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The version-3 file-locking client's picture of every file lock of the filespace, its own and
// every other client's. Each of the five bags is backed by the filespace's shared key store (the
// lock store): an interval added through the manager is written there as its lock record
// (FileLockKeys.h), an interval it removes is deleted there, and records that other clients write
// reach it through ApplyRemoteUpdate, which changes memory only.
//
// A record that cannot be read (too short, or of no lock type) is logged with its key and passed
// over wherever records are read, so that one bad record, whoever wrote it, cannot stop the
// locking of every client.
//
// Belongs to one resumable actor and is used from its fibers only; no lock of its own. Every
// store call is awaited on the calling fiber, so the state may change across any operation that
// touches the store. The manager's own reads and deletions travel at the priority of the message
// being handled, the bags' record writes and deletions at priority 0. Outside a resumable actor
// every store call throws InternalErrorException "Async/Await call outside the context of a
// resumable actor.".
class FileLockingManager : public KeyRangeLocking::LockingManager<KeyRangeLocking::LockedInterval>
{
public:
    using LockedInterval = KeyRangeLocking::LockedInterval;
    using LockOwner = KeyRangeLocking::LockOwner;
    using LockType = KeyRangeLocking::LockType;
    // Update kinds of ApplyRemoteUpdate: a record appeared; any other value means it went.
    static constexpr std::uint8_t PutUpdate = 1;
    static constexpr std::uint8_t DeleteUpdate = 2;

    // Five empty bags over the lock store, an actor serving TupleKeyStore.
    explicit FileLockingManager(std::shared_ptr<ActorRefBase> lockStore);
    ~FileLockingManager() override;

    // Takes the lock when nothing conflicts and writes its record; an owner's own ProtectedWrite
    // does not keep it from ProtectedRead, other owners' conflicting locks still do. Returns
    // whether it was granted; a refusal writes nothing. When the record cannot be written the
    // interval is taken out of memory again and the store's error propagates, so that no lock is
    // held that the other clients cannot see. Throws std::out_of_range ("array::at") for a type
    // above Exclusive.
    bool Lock(const LockedInterval& interval, LockType type);

    // Every distinct owner of an interval, in any bag, whose start key names the file: sorted by
    // node id, then by lock id.
    std::vector<LockOwner> GetLockOwners(const FileId& fileId) const;

    // A bag of `type` (ConcurrentRead to Exclusive) that persists through its own awaiting store
    // over `lockStore` at priority 0, holding `intervals` from the start without writing them.
    static Bag CreateLockedIntervalsBag(std::shared_ptr<ActorRefBase> lockStore, LockType type,
                                        std::vector<LockedInterval> intervals);

    // Follows a lock record that appeared (PutUpdate: the interval is appended, duplicates kept)
    // or went (any other kind: the first equal interval is removed, nothing when there is none)
    // in the lock store. Writes nothing. A malformed record key is logged and changes nothing.
    void ApplyRemoteUpdate(std::uint8_t kind, const ConstTuple& key);

    // Removes every lock of the node from memory and from the store, then deletes the node's
    // records still in the store that memory did not know ("Deleting dangling file lock: " at
    // notice level for each), byte-range records first, each in key order and in a commit of its
    // own. Records of other nodes are never touched. A store failure propagates; the records
    // deleted before it stay deleted.
    void UnlockNode(NodeId nodeId);

    // Replaces the five bags with the lock records in the store, byte-range records read first.
    // Nothing is written or deleted. A store failure propagates and leaves the bags as they were.
    void RebuildState();

private:
    using IntervalLists = std::array<std::vector<LockedInterval>, 5>;

    void DeleteDanglingLocks(NodeId nodeId);
    void DeleteRecordsInRange(const TupleRange& range);
    // Appends the interval of every well-formed record in the range to the list of its type.
    void LoadLockRecords(const TupleRange& range, IntervalLists& lists);
    // The interval and type of a record key; false, with a warning naming the key, for a key that
    // is too short or names no lock type.
    bool ReadRecordKey(const ConstTuple& key, LockedInterval& interval, LockType& type) const;

    std::shared_ptr<ActorRefBase> lockStore;
};
