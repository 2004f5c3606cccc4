#pragma once

#include "MetaStore/Common/BoxedRange.h"

#include <vector>

// Remembers which cached ranges and single keys reads used recently, so that their cache times
// can be refreshed in shares and eviction can skip them. In memory only; used on the store actor
// only.
class AccessTimeCache
{
public:
    virtual ~AccessTimeCache() = default;

    // Records an access to a range (a single key when begin equals end).
    virtual void Touch(const BoxedRange& range) = 0;
    // Whether a remembered entry contains the range or lies within it.
    virtual bool IsRecentlyUsed(const BoxedRange& range) const = 0;
    // Removes and returns the most recently used ranges, most recent first, up to the configured
    // share of the capacity.
    virtual std::vector<BoxedRange> TakeRecentlyUsed() = 0;
    // The same up to the whole capacity.
    virtual std::vector<BoxedRange> TakeAllRecentlyUsed() = 0;
    // Forgets everything.
    virtual void Clear() = 0;
};
