#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

namespace Auth::V6 {

// A single sign-on key opened none of the filespace key entries. Deliberately no
// CryptoException: the login passes it on instead of turning it into wrong credentials, since
// the user's own secret was accepted by the hub.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidFilespaceKeyException, std::runtime_error,
                                  "Invalid Filespace key.");

} // namespace Auth::V6
