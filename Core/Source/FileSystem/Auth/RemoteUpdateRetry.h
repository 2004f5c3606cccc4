#pragma once

#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <cstdint>
#include <exception>
#include <memory>

class Actor;

namespace Auth {

// Delays of a user session's retry of a remote update whose handling timed out, and of one that
// lost its connection.
inline constexpr std::int64_t RemoteUpdateTimeoutRetryMs = 1000;
inline constexpr std::int64_t RemoteUpdateTransportRetryMs = 5000;

// Logs "Failed to handle a remote update due to: <failure>" at warning level and sends the
// update to the session itself (UserSessionInternal::HandleRemoteUpdate) after the delay, at
// the priority of the call being served. There is no limit to the number of retries.
// REQUIRES: `session` is part of an actor system and serves UserSessionInternal.
void ScheduleRemoteUpdateRetry(Actor& session, const std::shared_ptr<MetaStoreRemoteUpdate>& update,
                               std::int64_t delayMs, const std::exception& failure);

} // namespace Auth
