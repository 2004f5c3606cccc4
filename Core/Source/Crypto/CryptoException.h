#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

// The exception of every failure of the crypto layer. A failed OpenSSL step reports the step's
// name, " failed: " and the library's error line (see OpenSslError.h).
ZT_DECLARE_EXCEPTION(CryptoException, std::runtime_error);

// A passphrase or password that does not open a private key (or a login that fails); its
// standard message is the one shown to users.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(WrongCredentialsException, CryptoException,
                                  "Hmm, that didn't work. Please check your username / password.");
