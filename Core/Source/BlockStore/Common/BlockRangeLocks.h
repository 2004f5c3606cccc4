#pragma once

#include "Actors/ActorEvent.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Common/ExtendedObjectId.h"

#include <cstdint>
#include <map>
#include <memory>

class Actor;

namespace BlockStore {

// A table of locked block intervals per object, for the calls of one actor (its context): a call
// that locks an interval waits while an overlapping interval of the same object is locked, so
// two calls never work on the same blocks at once. Intervals that do not overlap, or belong to
// other objects (a snapshot is an object of its own), never wait for each other. An empty
// interval locks nothing. Releasing an interval wakes all its waiters at once; each looks at the
// whole table again, so it may find a new overlapping lock and wait again (no fairness). Used
// only from tasks of the context actor; waiting suspends the calling fiber.
class BlockRangeLocks
{
public:
    // Holds a locked interval until it ends; holds nothing after a move or for an empty
    // interval.
    class Guard
    {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        const BlockRangeLocks* GetTable() const { return table; }
        const ExtendedObjectId& GetId() const { return id; }
        const BlockInterval& GetBlocks() const { return blocks; }

    private:
        friend class BlockRangeLocks;
        void Release() noexcept;

        BlockRangeLocks* table = nullptr;
        ExtendedObjectId id;
        BlockInterval blocks;
    };

    explicit BlockRangeLocks(Actor* context);
    BlockRangeLocks(const BlockRangeLocks&) = delete;
    BlockRangeLocks& operator=(const BlockRangeLocks&) = delete;

    // Whether an interval of the object that overlaps `blocks` is locked now.
    bool IsLocked(const ExtendedObjectId& id, const BlockInterval& blocks) const;
    // Waits until no overlapping interval of the object is locked, then locks `blocks` until the
    // guard ends. Throws what the wait throws (ActorStoppedException when the actor stopped
    // while waiting); the call then holds nothing.
    Guard Lock(const ExtendedObjectId& id, const BlockInterval& blocks);

    // Objects with locked intervals or waiters.
    std::size_t GetObjectCount() const { return objects.size(); }
    // Calls waiting for an interval of the object now.
    std::uint64_t GetWaiterCount(const ExtendedObjectId& id) const;

private:
    // Locked intervals never overlap, so "ends at or before the start of" orders them, and an
    // interval is found by the first locked one that ends after its start.
    struct EndsBefore
    {
        bool operator()(const BlockInterval& left, const BlockInterval& right) const
        {
            return left.end <= right.first;
        }
    };
    // Each locked interval with the event set when it is released; its waiters share it. The
    // first waiter makes the event: most intervals are released before anyone asks for them, and
    // an event of their own cost every lock its allocations.
    using RangeMap = std::map<BlockInterval, std::shared_ptr<ActorEvent>, EndsBefore>;
    struct RangeSet
    {
        RangeMap ranges;
        std::uint64_t waiters = 0;
    };

    static RangeMap::const_iterator FindOverlap(const RangeMap& ranges,
                                                const BlockInterval& blocks);
    void Unlock(const ExtendedObjectId& id, const BlockInterval& blocks) noexcept;

    Actor* context;
    std::map<ExtendedObjectId, RangeSet> objects;
};

} // namespace BlockStore
