#pragma once

#include "Common/Log/Logger.h"

#include <exception>
#include <utility>

namespace Auth {

// Runs a user session's logout at the session's stop. A failure (the identity service or the
// metadata store already gone) is logged at warning level and swallowed: the stop goes on to
// the children whatever the session's peers answer, or the actor would never stop.
template <typename Logout>
void LogoutAtStop(const Logger& log, Logout&& logout)
{
    try
    {
        std::forward<Logout>(logout)();
    }
    catch (const std::exception& error)
    {
        log.Log(LogLevel::Warning, "Logout at stop failed: ", error.what());
    }
}

} // namespace Auth
