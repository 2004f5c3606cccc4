#pragma once

namespace BlockStore {

// What the prefetcher control reports of the prefetching stage.
struct PrefetcherInfo
{
    // Whether prefetching is on: the user switch and the data cache's flag are both on.
    bool state = false;
};

} // namespace BlockStore
