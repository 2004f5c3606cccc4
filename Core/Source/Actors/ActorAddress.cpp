#include "Actors/ActorAddress.h"

std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name)
{
    return "actor.direct://local/" + prefix + "/" + name;
}
