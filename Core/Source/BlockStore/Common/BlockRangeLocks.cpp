#include "BlockStore/MemCache/BlockRangeLocks.h"

#include "Common/BasicTypes/ScopedAction.h"

#include <utility>

namespace BlockStore {

namespace BlockRangeLocksLocal {

bool Overlap(const BlockInterval& left, const BlockInterval& right)
{
    return !left.IsEmpty() && !right.IsEmpty() && left.first < right.end && right.first < left.end;
}

} // namespace BlockRangeLocksLocal

BlockRangeLocks::Guard::Guard(Guard&& other) noexcept
    : table(std::exchange(other.table, nullptr))
    , id(other.id)
    , ticket(other.ticket)
{}

BlockRangeLocks::Guard& BlockRangeLocks::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other)
    {
        if (table != nullptr)
        {
            table->Release(id, ticket);
        }
        table = std::exchange(other.table, nullptr);
        id = other.id;
        ticket = other.ticket;
    }
    return *this;
}

BlockRangeLocks::Guard::~Guard()
{
    if (table != nullptr)
    {
        table->Release(id, ticket);
    }
}

BlockRangeLocks::BlockRangeLocks(Actor* context)
    : context(context)
{}

bool BlockRangeLocks::IsLocked(const ExtendedObjectId& id, const BlockInterval& blocks) const
{
    const auto found = objects.find(id);
    if (found == objects.end())
    {
        return false;
    }
    for (const Held& held : found->second.held)
    {
        if (BlockRangeLocksLocal::Overlap(held.blocks, blocks))
        {
            return true;
        }
    }
    return false;
}

BlockRangeLocks::Guard BlockRangeLocks::Lock(const ExtendedObjectId& id,
                                             const BlockInterval& blocks)
{
    for (;;)
    {
        Object& object = objects[id];
        std::shared_ptr<ActorEvent> blocker;
        for (const Held& held : object.held)
        {
            if (BlockRangeLocksLocal::Overlap(held.blocks, blocks))
            {
                blocker = held.released;
                break;
            }
        }
        if (!blocker)
        {
            Guard guard;
            guard.table = this;
            guard.id = id;
            guard.ticket = nextTicket++;
            object.held.push_back(
                Held{guard.ticket, blocks,
                     std::make_shared<ActorEvent>(ActorEvent::ForContext(context))});
            return guard;
        }
        ++object.waiters;
        // The entry may be rehashed while this call waits: look it up again afterwards.
        ScopedAction leave([this, &id] {
            auto found = objects.find(id);
            if (found != objects.end() && --found->second.waiters == 0 &&
                found->second.held.empty())
            {
                objects.erase(found);
            }
        });
        blocker->Await();
    }
}

void BlockRangeLocks::Release(const ExtendedObjectId& id, std::uint64_t ticket)
{
    auto found = objects.find(id);
    if (found == objects.end())
    {
        return;
    }
    Object& object = found->second;
    for (auto held = object.held.begin(); held != object.held.end(); ++held)
    {
        if (held->ticket == ticket)
        {
            std::shared_ptr<ActorEvent> released = held->released;
            object.held.erase(held);
            if (object.held.empty() && object.waiters == 0)
            {
                objects.erase(found);
            }
            released->Set();
            return;
        }
    }
}

} // namespace BlockStore
