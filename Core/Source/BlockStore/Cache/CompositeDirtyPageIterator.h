#pragma once

#include "BlockStore/Cache/DirtyPageIterator.h"

#include <utility>
#include <vector>

namespace BlockStore {

// Chains dirty-page sources in priority order: every Next asks them from the first on and takes
// the first page offered, so a later source is asked only while the earlier ones have nothing.
// Does not own its sources; they must outlive it.
class CompositeDirtyPageIterator : public DirtyPageIterator
{
public:
    explicit CompositeDirtyPageIterator(std::vector<DirtyPageIterator*> iterators = {})
        : iterators(std::move(iterators))
    {}

    // Restarts every source, in order.
    void Restart() override;
    // The first entry with a page, unchanged, or the empty entry when no source has one.
    DirtyPageEntry Next() override;

private:
    std::vector<DirtyPageIterator*> iterators;
};

} // namespace BlockStore
