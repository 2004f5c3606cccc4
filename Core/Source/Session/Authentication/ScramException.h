#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

// A challenge of the hub's password login that the client refuses to answer (a nonce that is not
// the client's, an iteration count out of bounds).
ZT_DECLARE_EXCEPTION(ScramException, std::runtime_error);
