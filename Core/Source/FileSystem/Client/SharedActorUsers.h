#pragma once

// The actors that the filespace clients of one actor system share by name ("ObjectStore",
// "RemoteCacheActor"): each client takes a use of the actor when it builds its chain and gives it
// back when it stops; the last use stops the actor. The creation and the stop of one name never
// overlap, so a stop that races a creation either stops nothing or waits for the creation and
// counts its use. Thread-safe.

#include "Actors/ActorRef.h"

#include <cstdint>
#include <functional>
#include <string>

class ActorSystem;

namespace SharedActorUsers {

// The running actor of that name, made by `create` when none runs, with one more use counted for
// the caller. An actor of that name made elsewhere is taken as it is. What `create` throws passes
// on and counts nothing; an empty reference from it counts nothing either.
ActorRef Acquire(ActorSystem& system, const std::string& name,
                 const std::function<ActorRef()>& create);
// Gives back one use of the actor of that name; the last one stops it within `timeoutSeconds`
// (the stop's failure passes on, the use is gone). Nothing when no use is counted.
void Release(ActorSystem& system, const std::string& name, std::uint64_t timeoutSeconds);
// The uses counted for the name.
std::uint32_t CountUsers(const ActorSystem& system, const std::string& name);

} // namespace SharedActorUsers
