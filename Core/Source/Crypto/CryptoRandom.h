#pragma once

#include <cstddef>

// Fills `size` bytes at `data` from the operating system's cryptographic random source.
// Throws CryptoException "RAND_bytes failed: <error>" when the source fails. Thread-safe.
void FillCryptoRandom(void* data, std::size_t size);
