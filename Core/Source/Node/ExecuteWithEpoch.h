#pragma once

#include "Common/Log/Logger.h"
#include "Node/EpochRequestParams.h"

#include <exception>
#include <functional>
#include <optional>

class EpochManager;

// Sends one update request: writes the epoch parameters into the request when given, then sends
// it and waits for the answer.
using EpochSendStep = std::function<void(const std::optional<EpochRequestParams>&)>;

// Runs `send` once under the node's epoch, as every update sender does. Without a manager it
// logs "Sending request without epoch" (debug) and sends without parameters. With one it takes
// NextEpoch, logs "Sending request with epoch <epoch>, connection: <connection>" (trace) and
// sends with (node id, epoch, connection); when the send fails with EpochServiceException (the
// hub refused the epoch, error type 7) the exception's text goes to the manager's failure
// handler instead of the caller. After the send, also when the handler was called (whether it
// returned or threw), the epoch is marked used (AcknowledgeEpoch). Any other failure of the send
// passes through and leaves the epoch unacknowledged, so the next request reuses it.
//
// Returns the EpochServiceException when the handler returned after it, so that a caller that
// needs the answer can fail instead of reading a missing one; null otherwise. Failures of
// NextEpoch and AcknowledgeEpoch (the epoch file) propagate.
std::exception_ptr ExecuteWithEpoch(const Logger& log, EpochManager* manager,
                                    const EpochSendStep& send);
