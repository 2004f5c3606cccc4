#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"

namespace Auth::V6 {

// The principals' part of setting a filespace up: its first user, and single sign-on.
class AuthInitializer
{
public:
    virtual ~AuthInitializer() = default;

    // Creates the root user, the administrator that holds the new filespace's master key, and
    // its share of the whole filespace; logs nobody in.
    virtual CreatedLogin InitRootUser(const SecureString& rootPassword) = 0;
    virtual void InitSsoIntegration(const SecureString& ssoKey) const = 0;
};

} // namespace Auth::V6
