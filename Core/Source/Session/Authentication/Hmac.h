#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <string>

class CryptoHash;

// The keyed hash (HMAC, RFC 2104) of the data under the key with the hash's algorithm: as many
// bytes as the hash's digest (64 for SHA-512), whatever the key's length. The key is taken byte
// for byte. Throws CryptoException "HMAC_<hash name> failed: <library error>" when the library
// fails. Thread-safe.
SecureString Hmac(const CryptoHash& hash, const SecureString& key, const std::string& data);
