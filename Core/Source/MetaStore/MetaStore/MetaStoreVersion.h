#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/DefaultConflictResolver.h"
#include "MetaStore/Common/MetaStoreConflict.h"
#include "MetaStore/Common/MetaStoreConflictResolver.h"
#include "MetaStore/Common/MetaStoreModTime.h"
#include "MetaStore/Common/MetaStoreNotificationProvider.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ConflictResolutionProvider;
class StageProcContext;
struct ProcParams;

// The stage that gives every application record (key spaces up to 20) a modification time
// (mTime: this node and its counter) and a life state, named "Version".
//
// Local update sets ("Local" and "ConflictResolution") consume one time each: every value of the
// set without an mTime is stamped with it and marked live. Remote sets move the counter up to
// this node's highest mTime they carry. A delete of an App record reaches the lower stages as a
// put of a tombstone that keeps the record's last content with state DELETED; readers through
// this stage never see tombstones or the stages' own key spaces (unless a query asks for the
// raw records), and garbage collection is offered the tombstones.
//
// The counter survives restarts through this node's time record (key space VerModTime): it is
// written ahead of use, 10000 times at a time, so that after a crash the stage goes on from a
// mark at or above every time it handed out; a clean Stop writes the exact time.
//
// Conflicts between a local and a remote transaction are resolved by the registered strategies
// (asked through the provider, in registration order) or by the default resolver.
//
// Needs a lower stage offering StageAccessor and MetaStoreUpdater. Not thread-safe: the store
// serialises every call.
class MetaStoreVersion : public MetaStoreStage,
                         public StageAccessor,
                         public StageFirstRecordFinder,
                         public MetaStoreNotificationProvider,
                         public MetaStoreUpdater,
                         public MetaStoreModTime,
                         public MetaStoreConflictResolver,
                         public MetaStoreConflict
{
public:
    // The stored procedure that tells a key's life state: called with the App key as a sub-tuple
    // in element 0 of its first argument tuple, it sets the status to (uint8 state) of the stored
    // record, tombstones included (0 when the record has no state), and no status when the key
    // holds nothing. Throws InvalidArgumentException when element 0 is missing or no sub-tuple.
    static constexpr const char* KeyStateProcedure = "GetKeyState";

    // How far ahead of the current time the time record is written.
    static constexpr std::uint64_t ReservationStep = 10000;

    // stageFlags: a low byte other than 0 makes the stage read-only: it then neither loads nor
    // writes its time record and registers no garbage-collection filter.
    MetaStoreVersion(const Logger& parent, NodeId node, int stageFlags);

    // Passes Init on, then finds the lower accessor and updater.
    void Init() override;

    // Opens the chain below; unless read-only registers the tombstone filter with the first
    // garbage-collecting stage below, loads the time and writes the mark time + 10000; then
    // registers GetKeyState with the first procedure stage below (a refused registration is
    // logged, and the stage works on without it). Throws
    // VersionError when the mark would pass the largest counter, InvalidStateException without
    // a lower accessor or updater, and what the lower stages throw.
    void Open() override;

    // Unless read-only, and when the stage was opened, writes the exact current time as the mark;
    // then passes Stop on.
    void Stop() override;

    // Iterators over the live App records of the range (the records as stored when the query has
    // the Unfiltered flag; reverse iterators are always filtered), standing on the first (last)
    // live record. Throw InvalidStateException without a lower accessor.
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // The stage below's records, passing over those the version iterator hides (records of the
    // stages' own key spaces, deleted ones) unless the query is Unfiltered.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // Passed on unchanged. Throws InvalidStateException without a lower updater.
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Once opened: stamps local sets, follows the times of remote sets and finalises the sets
    // (FinalizeUpdates); then, also before Open, passes them on. Throws BadValueException,
    // before anything is stamped or written, when a set holds a malformed key or value;
    // VersionError when the counter would pass its largest value.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    void Flush() override;

    // Appends a strategy and returns its id (0, 1, 2, ... in registration order).
    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;

    // Removes the strategy with the id; an unknown id changes nothing.
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    void SetConflictResolutionProvider(ConflictResolutionProvider* provider) override;

    // Drops the pairs that are no conflict (two puts of byte-equal values); offers the rest to
    // the first strategy whose filter accepts the unboxed key of one of our sides and, when it
    // answers nothing, to the next; falls back to the default resolver, or, under the Reject
    // policy, throws ConflictExtendedException carrying `ours`. The answer is appended to `out`
    // as "Local" sets of App updates without version data. Returns false, touching nothing,
    // when no pair conflicts.
    // Throws InvalidArgumentException for a null `out`, InvalidStateException when a strategy's
    // filter matches but no provider is set,
    // std::bad_function_call for a strategy without filter, BadValueException for a malformed
    // key or value, and what the provider and the resolvers throw; `out` is then unchanged.
    bool Resolve(std::vector<ConflictedKeyPair>&& conflicts, std::vector<BoxedKeyValue>&& ours,
                 std::vector<BoxedKeyValue>&& theirs, ConflictResolutionPolicy policy,
                 std::vector<MetaStoreUpdates>* out) override;

    // Copies of the updates of application key spaces that carry a previous value or have an
    // unboxed key, accepted by the predicate when one is given. A put of a live value is reported
    // as a put, anything else (tombstone puts included) as a delete.
    std::vector<std::shared_ptr<MetaStoreUpdate>>
    GetNotifications(const MetaStoreUpdates& updates, bool withPrevious,
                     const NotificationPredicate& predicate) override;

    Version GetModTime() const override { return currentTime; }

protected:
    // Called by CommitUpdates once the sets are stamped: turns the deletes of App records of
    // every set into tombstone puts.
    virtual void FinalizeUpdates(const std::vector<MetaStoreUpdates*>& updates);

    // Turns a delete into a put of a tombstone: for a local set, with the previous value's
    // content and the version data the delete's value was stamped with; state DELETED. A put is
    // left alone.
    virtual void CreateDeletionRecord(MetaStoreUpdates::UpdateOrigin origin,
                                      MetaStoreUpdate& update);

    // Reads this node's time record into the current time; without one the time starts at
    // (node, 0).
    virtual void LoadModTime();

    NodeId GetNodeId() const { return nodeId; }
    void SetModTime(const Version& time) { currentTime = time; }

private:
    struct StrategyEntry
    {
        std::uint32_t id;
        std::function<bool(const ConstTuple&)> filter;
        std::shared_ptr<ActorRefBase> actor;
    };

    bool IsReadOnly() const { return (GetStageFlags() & 0xFF) != 0; }
    StageAccessor& RequireAccessor() const;
    MetaStoreUpdater& RequireUpdater() const;

    void RegisterGCFilter();
    void RegisterKeyStateProcedure();
    static void GetKeyState(StageAccessor* accessor, StageProcContext& context,
                            const ProcParams& params);
    // Writes the mark as this node's time record, below this stage, and keeps it.
    void ReserveModTime(const Version& mark);
    // Reserves the next mark when the current time has reached or passed the reserved one.
    void ReserveWhenMarkReached();
    Version NextModTime();
    void StampUpdates(MetaStoreUpdates& updates, const Version& time);
    // Moves the counter up to this node's highest mTime among the set's values.
    void FollowRemoteTimes(const MetaStoreUpdates& updates);
    std::shared_ptr<MetaStoreUpdate> MakeNotification(const MetaStoreUpdate& update,
                                                      bool withPrevious) const;
    std::vector<MetaStoreUpdates>
    MakeResolvedUpdates(const std::vector<TransactionUpdates>& resolved) const;

    NodeId nodeId;
    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    MetaStoreUpdater* lowerUpdater = nullptr;
    ConflictResolutionProvider* resolutionProvider = nullptr;
    std::uint32_t nextStrategyId = 0;
    std::vector<StrategyEntry> strategies;
    std::unique_ptr<DefaultConflictResolver> defaultResolver;
    bool opened = false;
    Version currentTime;
    Version reservedMark;
};
