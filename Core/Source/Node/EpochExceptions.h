#pragma once

#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/BasicTypes/Version.h"

#include <cstdint>
#include <string>

// The epoch service refused a node's epoch call: ReportEpochException with the refusal's result
// code, and the node named. Reads "<text> NodeId: <node> Error code: <code>", without the text
// and its blank when the text is empty.
class ReportEpochExtendedException : public ReportEpochException
{
public:
    ReportEpochExtendedException(NodeId nodeId, std::uint64_t errorCode, const std::string& text);

    NodeId GetNodeId() const { return nodeId; }

private:
    NodeId nodeId;
};
