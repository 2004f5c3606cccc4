/*
 * Lets one reader at a time load a descriptor object: Begin enters the id in a map, AwaitLoad
 * parks later readers on that entry's event, and the end of the Guard removes the entry and wakes
 * them.
 */
#include "BlockStore/LogStore/Helpers/DescriptorLoads.h"

#include <utility>

namespace BlockStore {

DescriptorLoads::Guard::Guard(DescriptorLoads* loads, const boost::uuids::uuid& physId)
    : loads(loads)
    , physId(physId)
{}

DescriptorLoads::Guard::Guard(Guard&& other) noexcept
    : loads(std::exchange(other.loads, nullptr))
    , physId(other.physId)
{}

DescriptorLoads::Guard& DescriptorLoads::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other)
    {
        // The load this guard already holds ends first; overwriting its fields would leave that
        // entry in the map and its waiters asleep.
        End();
        loads = std::exchange(other.loads, nullptr);
        physId = other.physId;
    }
    return *this;
}

DescriptorLoads::Guard::~Guard()
{
    End();
}

void DescriptorLoads::Guard::End() noexcept
{
    DescriptorLoads* owner = std::exchange(loads, nullptr);
    if (owner == nullptr)
    {
        return;
    }
    const auto found = owner->loads.find(physId);
    if (found == owner->loads.end())
    {
        return;
    }
    // The entry is erased before the event is set, so a woken reader that calls AwaitLoad again
    // does not find the finished load.
    const std::shared_ptr<ActorEvent> event = std::move(found->second);
    owner->loads.erase(found);
    if (event)
    {
        event->Set();
    }
}

bool DescriptorLoads::AwaitLoad(const boost::uuids::uuid& physId)
{
    const auto found = loads.find(physId);
    if (found == loads.end())
    {
        return false;
    }
    if (!found->second)
    {
        found->second = std::make_shared<ActorEvent>();
    }
    // The entry goes when the load ends: the event must outlive it for this wait.
    const std::shared_ptr<ActorEvent> event = found->second;
    event->Await();
    return true;
}

DescriptorLoads::Guard DescriptorLoads::Begin(const boost::uuids::uuid& physId)
{
    loads.emplace(physId, nullptr);
    return Guard(this, physId);
}

} // namespace BlockStore
