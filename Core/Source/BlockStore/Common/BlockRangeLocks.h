#pragma once

#include "Actors/ActorEvent.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Common/ExtendedObjectId.h"

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

class Actor;

namespace BlockStore {

// Intervals of blocks being fetched, per object, for the calls of one actor: a call that locks an
// interval waits while another call holds an overlapping interval of the same object, so two
// reads of the same blocks never fetch them twice at once. Intervals that do not overlap, or
// belong to other objects, never wait for each other. Used only from tasks of the context actor.
class BlockRangeLocks
{
public:
    // Releases the interval when it ends, on success or failure.
    class Guard
    {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class BlockRangeLocks;
        BlockRangeLocks* table = nullptr;
        ExtendedObjectId id;
        std::uint64_t ticket = 0;
    };

    explicit BlockRangeLocks(Actor* context);

    // Whether an interval of the object that overlaps `blocks` is held now.
    bool IsLocked(const ExtendedObjectId& id, const BlockInterval& blocks) const;
    // Waits until no overlapping interval of the object is held, then holds `blocks` until the
    // guard ends. An empty interval is held without waiting. Throws ActorStoppedException when
    // the actor stopped while waiting.
    Guard Lock(const ExtendedObjectId& id, const BlockInterval& blocks);

    // Objects with held intervals or waiters.
    std::size_t GetObjectCount() const { return objects.size(); }

private:
    struct Held
    {
        std::uint64_t ticket;
        BlockInterval blocks;
        std::shared_ptr<ActorEvent> released;
    };
    struct Object
    {
        std::list<Held> held;
        std::uint32_t waiters = 0;
    };

    void Release(const ExtendedObjectId& id, std::uint64_t ticket);

    Actor* context;
    std::uint64_t nextTicket = 1;
    std::unordered_map<ExtendedObjectId, Object> objects;
};

} // namespace BlockStore
