#pragma once

#include <cstddef>
#include <cstdint>

// Random numbers from the operating system's cryptographic random source, for identifiers that
// must not collide between clients (object names, key ids, request ids). Thread-safe.

// Fills size bytes at data. Throws InternalErrorException "RAND_bytes failed: " and the
// library's error text when the random source fails.
void FillRandomBytes(void* data, std::size_t size);

// A uniformly distributed 32-bit number; throws as FillRandomBytes.
std::uint32_t RandomUInt32();

// A uniformly distributed 64-bit number; throws as FillRandomBytes.
std::uint64_t RandomUInt64();
