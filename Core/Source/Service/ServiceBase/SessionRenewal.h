#pragma once

#include <string>

// Served by the hub session actor ("ServerSession"): a new session in place of one the hub no
// longer knows. Every service proxy that takes its session token from the hub session asks it
// when the hub refuses a request for an expired or unknown session, then sends the request again
// with the token it gets.
class SessionRenewal
{
public:
    virtual ~SessionRenewal() = default;
    // The hub refused `refusedToken`. Logs in again unless the session has moved on to another
    // token already, or waits for the renewal under way; returns the session token afterwards.
    // Returns empty when no new session could be had: the heartbeat is down then, and the session
    // logs in again when the next connection check finds the hub.
    virtual std::string RenewRefusedSession(const std::string& refusedToken) = 0;
};
