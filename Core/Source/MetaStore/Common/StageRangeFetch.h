#pragma once

#include "MetaStore/Common/BoxedRange.h"

#include <vector>

// A stage that fetches ranges from the hub on a caller's demand, whatever it has cached, for a
// caller that must see the hub's latest records of them (a node that has just locked a file).
class StageRangeFetch
{
public:
    virtual ~StageRangeFetch() = default;

    // Fetches every range from the hub now and returns once every answer has been applied to the
    // local store: whether applying them met conflicts with this node's changes. Throws what a
    // fetch throws (no hub link, the hub's errors, time-outs, cancellation when the cache closes).
    virtual bool AwaitFetchRanges(const std::vector<BoxedRange>& ranges) = 0;
};
