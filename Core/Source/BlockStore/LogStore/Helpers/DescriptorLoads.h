#pragma once

#include "Actors/ActorEvent.h"

#include <boost/uuid/uuid.hpp>

#include <map>
#include <memory>

namespace BlockStore {

// The descriptor objects the log store is reading from the object store now, by physical id.
// Reads of many blocks of one file miss the descriptor cache together (read-ahead sends tens at
// once), and each would fetch the same descriptor object: the first reads it, the others wait and
// then take its descriptors from the cache. A stored descriptor never changes, so what a waiter
// finds is what it would have read. Used only on the log store actor.
class DescriptorLoads
{
public:
    // Ends the load of one object: waiters wake, whether the load succeeded or failed.
    class Guard
    {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

    private:
        friend class DescriptorLoads;
        Guard(DescriptorLoads* loads, const boost::uuids::uuid& physId);
        void End() noexcept;

        DescriptorLoads* loads = nullptr;
        boost::uuids::uuid physId{};
    };

    // When a load of the object is in flight, waits until it ends and returns true; otherwise
    // returns false at once. Throws ActorStoppedException when the actor stops while waiting.
    bool AwaitLoad(const boost::uuids::uuid& physId);
    // Marks the object as being loaded until the guard ends. REQUIRES: no load of it in flight.
    Guard Begin(const boost::uuids::uuid& physId);

private:
    // The event is made only once a second read waits: an uncontended load costs a map entry.
    std::map<boost::uuids::uuid, std::shared_ptr<ActorEvent>> loads;
};

} // namespace BlockStore
