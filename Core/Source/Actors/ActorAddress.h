#pragma once

#include <string>

// The address of an actor of this process: "actor.direct://local/" + prefix + "/" + name.
std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name);

// The address of an actor of another process, reached through the transport of the scheme:
// scheme + "://" + prefix + "/" + prefix + "/" + name.
std::string MakeRemoteActorAddress(const std::string& prefix, const std::string& name,
                                   const std::string& scheme);
