#pragma once

#include <functional>
#include <memory>

class Actor;

// Makes a new actor; the host that runs the actor takes it over. Must not return null.
using ActorBuilder = std::function<std::unique_ptr<Actor>()>;
