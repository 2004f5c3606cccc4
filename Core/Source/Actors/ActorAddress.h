#pragma once

#include <string>

// The address of an actor of this process: "actor.direct://local/" + prefix + "/" + name.
std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name);
