#pragma once

#include "FileSystem/Auth/AccessRecords.h"
#include "FileSystem/Auth/Permissions.h"
#include "Session/Authentication/PrincipalKey.h"

#include <string>
#include <vector>

namespace Auth {

// Share grants of a user session: an administrator gives principals rights on directories and
// takes them back.
class ShareManager
{
public:
    virtual ~ShareManager() = default;

    virtual void GrantAccess(const PrincipalKey& principal, const std::string& path,
                             const Permissions& permissions) = 0;
    virtual void RevokeAccess(const PrincipalKey& principal, const std::string& path) = 0;
    virtual ShareInfo GetShareInfo(const std::string& path) = 0;
    // asStored: the shares as their records hold them, without folding the administrators'.
    virtual std::vector<ShareInfo> ListShares(bool asStored) = 0;
};

} // namespace Auth
