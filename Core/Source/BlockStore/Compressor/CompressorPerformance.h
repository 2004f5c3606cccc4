#pragma once

#include <cstdint>

namespace BlockStore {

// The compression stage's counters. Only blocks really compressed or decompressed count in the
// byte sums, which start at 0, are never reset and wrap on overflow.
struct CompressorPerformance
{
    std::uint64_t totalCompressedBytesRead = 0;
    std::uint64_t totalUncompressedBytesRead = 0;
    std::uint64_t totalCompressedBytesWritten = 0;
    std::uint64_t totalUncompressedBytesWritten = 0;
    // Read plus written.
    std::uint64_t totalCompressedBytes = 0;
    std::uint64_t totalUncompressedBytes = 0;
    // In flight now.
    std::uint32_t concurrentCompresses = 0;
    std::uint32_t concurrentDecompresses = 0;
};

} // namespace BlockStore
