#include "FileSystem/Client/SharedActorUsers.h"

#include "Actors/ActorState.h"
#include "Actors/ActorSystem.h"

#include <map>
#include <mutex>
#include <utility>

namespace SharedActorUsersLocal {

struct Entry
{
    ActorRef actor;
    std::uint32_t users = 0;
};

// Made and not yet stopping: an actor just created may not have started yet.
bool IsLive(const ActorRef& actor)
{
    if (!actor)
    {
        return false;
    }
    const ActorState state = actor->GetState();
    return state == ActorState::Initial || state == ActorState::Starting ||
           state == ActorState::Running;
}

// One lock for every name: a creation or a stop holds it for its whole run.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::pair<const ActorSystem*, std::string>, Entry>& Entries()
{
    static std::map<std::pair<const ActorSystem*, std::string>, Entry> entries;
    return entries;
}

} // namespace SharedActorUsersLocal

namespace SharedActorUsers {

ActorRef Acquire(ActorSystem& system, const std::string& name,
                 const std::function<ActorRef()>& create)
{
    using namespace SharedActorUsersLocal;
    const std::lock_guard lock(Lock());
    Entry& entry = Entries()[{&system, name}];
    ActorRef running = system.GetActor(name);
    if (!IsLive(running) || (entry.actor && running != entry.actor))
    {
        // Uses counted for an actor that is gone (a system at a reused address, a stop from
        // elsewhere) do not belong to the one that replaces it.
        entry.users = 0;
    }
    if (!IsLive(running))
    {
        running = create();
    }
    if (running)
    {
        entry.actor = running;
        ++entry.users;
    }
    return running;
}

void Release(ActorSystem& system, const std::string& name, std::uint64_t timeoutSeconds)
{
    using namespace SharedActorUsersLocal;
    const std::lock_guard lock(Lock());
    const auto found = Entries().find({&system, name});
    if (found == Entries().end() || found->second.users == 0)
    {
        return;
    }
    if (--found->second.users > 0)
    {
        return;
    }
    const ActorRef actor = std::move(found->second.actor);
    Entries().erase(found);
    system.StopActor(actor, timeoutSeconds);
}

std::uint32_t CountUsers(const ActorSystem& system, const std::string& name)
{
    using namespace SharedActorUsersLocal;
    const std::lock_guard lock(Lock());
    const auto found = Entries().find({&system, name});
    return found == Entries().end() ? 0 : found->second.users;
}

} // namespace SharedActorUsers
