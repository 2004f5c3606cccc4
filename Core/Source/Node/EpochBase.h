#pragma once

// The epoch service as the client sees it. The hub keeps, for every node of a filespace, a chain
// of epochs: a node opens an epoch connection from the epoch it last stored and reports each new
// epoch on that connection; the service answers a report with the epoch it held before, so the
// node can tell whether its chain continues.

#include "Common/BasicTypes/Version.h"

#include <cstdint>
#include <functional>
#include <string>

// Called with the text of an epoch failure. The filespace client's handler records the failure
// and throws instead of returning; a handler that returns lets the caller go on.
using EpochFailureHandler = std::function<void(const std::string&)>;

// The interface of the epoch service, served by its proxy actor ("RemoteEpochService").
class EpochBase
{
public:
    virtual ~EpochBase() = default;

    // Opens an epoch connection for the node from `startEpoch`, the epoch it last stored, and
    // returns the connection, which the caller hands back in ReportEpoch.
    virtual std::uint64_t ConnectEpoch(NodeId nodeId, std::uint64_t startEpoch) = 0;

    // Reports the node's new epoch on an open connection and returns the epoch the service held
    // for the node before this report.
    virtual std::uint64_t ReportEpoch(NodeId nodeId, std::uint64_t epoch,
                                      std::uint64_t connection) = 0;
};
