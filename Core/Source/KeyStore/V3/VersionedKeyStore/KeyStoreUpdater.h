#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace V3 {

// What a caller of FetchUpdates asks for beyond the changes: the optional key prefixes it wants
// fetched too, and which of the store's two skip lists applies.
struct FetchUpdatesOptions
{
    std::vector<Tuple> optionalKeys;
    bool useAltSkippedPrefixes = false;
};

// Which of the store's two skip lists a FetchRanges applies.
struct FetchRangesOptions
{
    bool useAltSkippedPrefixes = false;
};

// How two version-3 versioned key stores exchange changes: a peer asks for the changes made
// after a version vector or for the current records of key ranges, and applies what it received.
// Served by the versioned key store and by the proxy of the hub's key-store service. Records
// travel as raw records of the store's layout: each key's element 0 is its record kind.
class KeyStoreUpdater
{
public:
    virtual ~KeyStoreUpdater() = default;

    // A copy of the store's sync time: per node, the highest version whose changes it holds.
    virtual VersionVector GetSyncTime() = 0;

    // The changes after *startTime up to *endTime (empty: the store's sync time), at most about
    // `maxFetchSize` bytes; moves *startTime to where the returned batch ends, sets *endTime and,
    // when the store keeps one, *gcTime.
    virtual std::unique_ptr<TupleIterator>
    FetchUpdates(VersionVector* startTime, VersionVector* endTime, std::uint64_t maxFetchSize,
                 VersionVector* gcTime, const FetchUpdatesOptions& options) = 0;

    // Applies fetched changes that bring the store to `updateTime`; returns how many applied.
    virtual std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                       const VersionVector& endTime) = 0;

    // One iterator over the live records of all the ranges, in the store's key order; sets
    // *syncTime to the store's sync time.
    virtual std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                                       VersionVector* syncTime,
                                                       const FetchRangesOptions& options) = 0;

    // Applies records fetched with FetchRanges as of `syncTime`; the store's sync time stays.
    virtual void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) = 0;
};

} // namespace V3
