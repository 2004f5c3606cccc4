/*
 * Locks block intervals per object by keeping them in an ordered map and making a caller wait on
 * the event of the first overlapping one. Lock loops until no overlap is left, records the
 * interval and returns a Guard, whose Release calls Unlock to remove it and wake the waiters. The
 * per-object waiter count decides who may erase an object's entry.
 */
#include "BlockStore/Common/BlockRangeLocks.h"

#include <utility>

namespace BlockStore {

BlockRangeLocks::Guard::Guard(Guard&& other) noexcept
    : table(std::exchange(other.table, nullptr))
    , id(other.id)
    , blocks(other.blocks)
{}

BlockRangeLocks::Guard& BlockRangeLocks::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other)
    {
        Release();
        table = std::exchange(other.table, nullptr);
        id = other.id;
        blocks = other.blocks;
    }
    return *this;
}

BlockRangeLocks::Guard::~Guard()
{
    Release();
}

void BlockRangeLocks::Guard::Release() noexcept
{
    // An empty interval has a table but no map entry, so there is nothing to unlock.
    if (table != nullptr && !blocks.IsEmpty())
    {
        table->Unlock(id, blocks);
    }
    table = nullptr;
}

BlockRangeLocks::BlockRangeLocks(Actor* context)
    : context(context)
{}

BlockRangeLocks::RangeMap::const_iterator BlockRangeLocks::FindOverlap(const RangeMap& ranges,
                                                                       const BlockInterval& blocks)
{
    if (blocks.IsEmpty())
    {
        return ranges.end();
    }
    // This finds the first range ending after blocks.first. With [0, 4) and [8, 12) locked, a
    // request for [4, 8) skips the first (4 <= 4) and reaches the second, which starts too late to
    // overlap (8 < 8 is false).
    const auto candidate = ranges.lower_bound(blocks);
    if (candidate != ranges.end() && candidate->first.first < blocks.end)
    {
        return candidate;
    }
    return ranges.end();
}

bool BlockRangeLocks::IsLocked(const ExtendedObjectId& id, const BlockInterval& blocks) const
{
    const auto found = objects.find(id);
    return found != objects.end() &&
           FindOverlap(found->second.ranges, blocks) != found->second.ranges.end();
}

std::uint64_t BlockRangeLocks::GetWaiterCount(const ExtendedObjectId& id) const
{
    const auto found = objects.find(id);
    return found == objects.end() ? 0 : found->second.waiters;
}

BlockRangeLocks::Guard BlockRangeLocks::Lock(const ExtendedObjectId& id,
                                             const BlockInterval& blocks)
{
    Guard guard;
    guard.id = id;
    guard.blocks = blocks;
    if (blocks.IsEmpty())
    {
        guard.table = this;
        return guard;
    }
    // The entry stays in the map while this call waits in it (it counts as a waiter), so the
    // reference stays valid.
    RangeSet& set = objects[id];
    // One wait covers one range: with [0, 4) and [8, 12) locked, [2, 10) waits for the first, then
    // for the second.
    for (;;)
    {
        const auto overlap = FindOverlap(set.ranges, blocks);
        if (overlap == set.ranges.end())
        {
            break;
        }
        std::shared_ptr<ActorEvent>& event = set.ranges.find(overlap->first)->second;
        if (!event)
        {
            event = std::make_shared<ActorEvent>(ActorEvent::ForContext(context));
        }
        // Unlock erases the map node that `event` refers to, so the waiter needs a reference of
        // its own.
        const std::shared_ptr<ActorEvent> released = event;
        ++set.waiters;
        try
        {
            released->Await();
        }
        catch (...)
        {
            // A failed wait leaves no empty entry behind.
            if (--set.waiters == 0 && set.ranges.empty())
            {
                objects.erase(id);
            }
            throw;
        }
        --set.waiters;
    }
    // Nothing suspends between the last overlap check and this insertion, so no other fiber can
    // lock the interval in between.
    set.ranges.emplace(blocks, nullptr);
    guard.table = this;
    return guard;
}

void BlockRangeLocks::Unlock(const ExtendedObjectId& id, const BlockInterval& blocks) noexcept
{
    const auto found = objects.find(id);
    if (found == objects.end())
    {
        return;
    }
    RangeSet& set = found->second;
    // Locked ranges are disjoint, so the overlap found for a guard's interval is its own entry.
    const auto locked = FindOverlap(set.ranges, blocks);
    if (locked == set.ranges.end())
    {
        return;
    }
    const std::shared_ptr<ActorEvent> released = locked->second;
    set.ranges.erase(locked);
    if (set.ranges.empty() && set.waiters == 0)
    {
        objects.erase(found);
    }
    if (released)
    {
        // Set comes after the erase, so woken callers no longer find this range.
        released->Set();
    }
}

} // namespace BlockStore
