#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace BlockStore {

// The kinds of prefetcher the manager can ask about a client read.
enum class PrefetcherType : std::uint32_t
{
    // An ObjectPrefetcher or a CombinedObjectPrefetcher: one sequential stream in one object.
    Object = 1,
    // A DirectoryPrefetcher: the first blocks of the other files of a directory.
    Directory = 2,
};

// The number: "1", "2".
std::ostream& operator<<(std::ostream& stream, PrefetcherType type);

// How the manager and every prefetcher it creates read ahead. Nothing reads these from settings:
// the manager copies DefaultPrefetcherConfig() and each prefetcher copies the manager's copy when
// it is created, so a horizon the manager changed reaches only prefetchers created afterwards.
struct PrefetcherConfig
{
    // The kinds asked, in this order, for every client read.
    std::vector<PrefetcherType> prefetcherTypes{PrefetcherType::Object, PrefetcherType::Directory};
    // Most entries the manager keeps; also the capacity of each of its three caches.
    std::uint32_t maxPrefetchers = 64;
    // Initial limit of outstanding prefetch reads.
    std::uint32_t maxPrefetchRequests = 64;
    // Blocks (object prefetcher) or ranges (directory prefetcher) asked of one prefetcher per pass.
    std::uint32_t iosPerPrefetcher = 1;
    // After this long unused an entry is discarded (also the period of that check), and a
    // directory prefetcher forgets that a file was read.
    std::uint64_t inactivityMs = 30000;
    // How far past the last requested block a data-cache stream may prefetch.
    std::uint64_t prefetchHorizonBytes = 64ull << 20;
    // Divides the data-cache horizon while no client read of the stream is in flight; multiplies
    // the GET window in the manager's horizon formula.
    std::uint16_t horizonRampDivisor = 4;
    // Horizon of a memory-cache stream, and how far ahead of the reads a data-cache stream
    // starts. 0: no memory-cache prefetching (a plain data-cache object prefetcher instead).
    std::uint64_t memPrefetchHorizonBytes = 8ull << 20;
    // Continuing reads after a stream's first one until it counts as fully sequential.
    std::uint16_t dataSequentialSteps = 4;
    std::uint16_t memSequentialSteps = 1;
    // How much of the start of each other file a directory prefetcher fetches.
    std::uint64_t dirPrefetchBytesPerFile = 256ull << 10;
    // Files a directory prefetcher may start once fully ramped.
    std::uint32_t dirMaxPrefetchFiles = 64;
    // Files of a directory read before directory prefetching starts.
    std::uint32_t dirAccessThreshold = 3;
    // Ramp fraction per file read beyond the threshold.
    double dirRampStep = 0.25;
    // Most file ids asked of the directory provider for one directory.
    std::uint32_t maxDirectoryFiles = 1000;
};

// The built-in configuration, built once.
const PrefetcherConfig& DefaultPrefetcherConfig();

} // namespace BlockStore
