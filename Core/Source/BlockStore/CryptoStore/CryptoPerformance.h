#pragma once

#include <cstdint>

namespace BlockStore {

// The counters of the encryption stage ("CryptoStore"), as its control interface reports them
// and the local REST service shows them under these names. They start at 0 with the stage, are
// never reset and wrap on overflow.
struct CryptoPerformance
{
    // Sum of the data sizes of the blocks the stage encrypted.
    std::uint64_t totalBytesEncrypted = 0;
    // Sum of the data sizes of the blocks the stage decrypted; blocks returned unchanged
    // because they carry no encryption entries do not count.
    std::uint64_t totalBytesDecrypted = 0;
    // Encryptions in flight.
    std::uint32_t concurrentEncrypts = 0;
    // Decryptions in flight.
    std::uint32_t concurrentDecrypts = 0;
    // Get calls that failed because of a decryption error.
    std::uint64_t totalDecryptFailures = 0;
};

} // namespace BlockStore
