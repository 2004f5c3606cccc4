#pragma once

#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MutableBuffer.h"

#include <string>

// HMAC-SHA-1 of the data under the key: 20 bytes. Throws the numeric-conversion error
// "bad numeric conversion: positive overflow" when the key or the data exceeds 2^31 - 1 bytes,
// and CryptoException "HMAC failed: <error>" when the library fails. Thread-safe.
MutableBuffer HmacSha1(const Buffer& data, const std::string& key);
// The same with the key lent: no copy of it is made outside the thread's MAC context.
MutableBuffer HmacSha1(const Buffer& data, const Buffer& key);
