#pragma once

#include <cstddef>
#include <string>

// Produces the 12-byte initialisation vectors of AES-GCM encryptions under keys that encrypt
// many values (file blocks, records, settings). Every IV is drawn afresh from the operating
// system's random source, so IVs from any number of generators, processes and clients sharing a
// key do not repeat (a 96-bit random IV collides with probability about n^2 / 2^97 after n
// encryptions). Thread-safe; each thread draws from its own buffer of random bytes, which a
// forked child discards.
class IVGenerator
{
public:
    static constexpr std::size_t IvSize = 12;

    // 12 random bytes. Throws CryptoException "RAND_bytes failed: <error>" when the random source
    // fails.
    std::string Generate() const;
};
