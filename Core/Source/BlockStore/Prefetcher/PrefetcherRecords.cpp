/*
 * Supplies the shared default configuration, the log texts of prefetcher records and the
 * arithmetic that merges and totals prefetch statistics.
 */
#include "BlockStore/Prefetcher/PrefetchRange.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"
#include "BlockStore/Prefetcher/PrefetcherStats.h"

#include <ostream>

namespace BlockStore {

const PrefetcherConfig& DefaultPrefetcherConfig()
{
    // Built on the first call and shared from then on; C++ makes that initialisation thread-safe.
    static const PrefetcherConfig config;
    return config;
}

std::ostream& operator<<(std::ostream& stream, PrefetcherType type)
{
    return stream << static_cast<std::uint32_t>(type);
}

std::ostream& operator<<(std::ostream& stream, const PrefetchRange& range)
{
    // The casts print numbers: 'kind' and 'overlap' would come out as characters if their types
    // were char-sized.
    return stream << "PrefetchRange(" << range.objectId << ", [" << range.start << ", "
                  << range.limit << "), kind=" << static_cast<unsigned>(range.kind)
                  << ", overlap=" << static_cast<unsigned>(range.overlap) << ')';
}

PrefetcherStats& PrefetcherStats::operator+=(const PrefetcherStats& other)
{
    productivePrefetches += other.productivePrefetches;
    productiveBytes += other.productiveBytes;
    unproductivePrefetches += other.unproductivePrefetches;
    unproductiveBytes += other.unproductiveBytes;
    // Adding totals directly keeps them equal to their parts only if both operands' totals were
    // current.
    totalBytes += other.totalBytes;
    totalPrefetches += other.totalPrefetches;
    return *this;
}

void PrefetcherStats::ComputeTotals()
{
    // For example, 3 productive and 1 unproductive prefetches give totalPrefetches 4.
    totalBytes = productiveBytes + unproductiveBytes;
    totalPrefetches = productivePrefetches + unproductivePrefetches;
}

} // namespace BlockStore
