#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <string>

namespace Auth {

// The result of a workspace login: the workspace access token and the current member's
// encrypted keys (see WorkspaceMemberData).
struct WorkspaceLoginData
{
    SecureString accessToken;
    std::string workspaceId;
    std::string ePrivateKeyByUserKey;
    std::string eInvitationPrivateKeyByMemberKey;
    std::string eWorkspaceCommonKeyByInvitationKey;
};

} // namespace Auth
