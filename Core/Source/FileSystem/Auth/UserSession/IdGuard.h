#pragma once

#include "Common/BasicTypes/SecureString.h"

namespace Auth {

struct FilespaceMemberData;

// Checks that a workspace token presented by a caller belongs to the logged-in member.
class IdGuard
{
public:
    virtual ~IdGuard() = default;

    // The member the token belongs to, with the login's admin flag. Throws UnauthorizedException
    // "You must link to the filespace first" before a login, "Invalid workspace token" for
    // another member's token, and the web service's failure.
    virtual FilespaceMemberData
    VerifyAndGetCurrentMember(const SecureString& workspaceToken) const = 0;
};

} // namespace Auth
