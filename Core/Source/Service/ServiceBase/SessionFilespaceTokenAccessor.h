#pragma once

#include "Service/ServiceBase/UserTokens.h"

// Served by the hub session actor ("ServerSession"): the filespace token that the web-service
// requests carry.
class SessionFilespaceTokenAccessor
{
public:
    virtual ~SessionFilespaceTokenAccessor() = default;
    // The active filespace token as the second token of the pair (the first is empty). Throws
    // what the filespace login control throws (InvalidSessionException "No active session"
    // before a filespace login).
    virtual UserTokens GetFilespaceTokens() = 0;
};
