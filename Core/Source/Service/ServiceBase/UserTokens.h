#pragma once

#include "Common/BasicTypes/SecureString.h"

// The client's token pair: "idToken" first, "accessToken" second (which may be empty); wiped
// when released.
struct UserTokens
{
    SecureString idToken;
    SecureString accessToken;
};
