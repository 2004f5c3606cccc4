#pragma once

#include "Common/BasicTypes/Version.h"

#include <cstdint>

// What a metadata update request carries of its node's epoch chain: the node, the epoch the epoch
// manager handed out for the request and the epoch connection of the handshake. Senders without
// an epoch manager send none.
struct EpochRequestParams
{
    NodeId nodeId;
    std::uint64_t epoch = 0;
    std::uint64_t connection = 0;
};
