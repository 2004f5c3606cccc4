#include "Actors/ActorAddress.h"

std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name)
{
    return "actor.direct://local/" + prefix + "/" + name;
}

std::string MakeRemoteActorAddress(const std::string& prefix, const std::string& name,
                                   const std::string& scheme)
{
    return scheme + "://" + prefix + "/" + prefix + "/" + name;
}
