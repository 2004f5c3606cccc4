/*
 * Passes the base a message that already names the node, and keeps the id apart so handlers need
 * not parse it.
 */
#include "Node/EpochExceptions.h"

ReportEpochExtendedException::ReportEpochExtendedException(NodeId nodeId, std::uint64_t errorCode,
                                                           const std::string& text)
    : ReportEpochException(errorCode, (text.empty() ? text : text + " ") + "NodeId: " +
                                          std::to_string(static_cast<std::uint32_t>(nodeId)))
    , nodeId(nodeId)
{}
