#pragma once

#include "Actors/ActorRef.h"

#include <chrono>
#include <string>

class ActorSystem;

namespace RendezvousHelper {

inline constexpr const char* ProxyName = "RendezvousProxy";
inline constexpr const char* ServiceName = "RendezvousService";
// The port of an address that names none.
inline constexpr unsigned DefaultPort = 443;
inline constexpr std::chrono::milliseconds CallTimeout{30000};
inline constexpr std::chrono::milliseconds RenewalInterval{600000};

// Creates the root actor "RendezvousProxy" of `system`, on its default dispatcher, for the
// service "actor.tcp://<address>/RendezvousService" (port 443 when the address names none), and
// returns its reference. `address` is a host name, optionally followed by ":" and a port.
// REQUIRES: the TCP actor transport is registered with the system. Throws what the URI parser
// throws for an address it rejects, and the actor system's error when the proxy exists already.
ActorRef CreateRendezvous(const std::string& address, ActorSystem* system);

} // namespace RendezvousHelper
