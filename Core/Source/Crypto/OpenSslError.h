#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Crypto/CryptoException.h"

#include <string>

// The text of the oldest error in the calling thread's OpenSSL error queue, in the library's own
// one-line form; the rest of the queue is discarded so that a later failure does not report a
// stale error. Loads the library's error strings once per process on first use. Thread-safe
// (the queue is per thread).
std::string OpenSslErrorText();

// OpenSSL's text for an X.509 verification error code; "unknown certificate verification error"
// for a code it does not know. Thread-safe.
std::string CertificateErrorText(int errorCode);

// Throws CryptoException "<step> failed: " followed by OpenSslErrorText(), recording the caller's
// throw site.
#define THROW_OPENSSL_ERROR(step)                                                                  \
    THROW_EXCEPTION(CryptoException(std::string(step) + " failed: " + OpenSslErrorText()))
