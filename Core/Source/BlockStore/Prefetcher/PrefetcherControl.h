#pragma once

namespace BlockStore {

// The switch of the file store's prefetching stage, served by the file-store actor, which
// forwards it to the stage.
class PrefetcherControl
{
public:
    virtual ~PrefetcherControl() = default;

    // Enables or disables prefetching; a repeated value does nothing.
    virtual void SetEnabled(bool enabled) = 0;
};

} // namespace BlockStore
