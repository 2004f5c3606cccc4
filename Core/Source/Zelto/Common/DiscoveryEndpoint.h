#pragma once

#include <string>

// The default of the process setting `rendezvousAddress`: the build's discovery host (by default
// "discovery." and the hub domain suffix) and port 443, as "host:443".
std::string GetDefaultDiscoveryEndpoint();
