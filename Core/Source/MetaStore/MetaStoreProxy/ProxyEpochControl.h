#pragma once

#include <memory>

class EpochManager;

// How a hub store proxy that applies updates gets the node's epoch manager.
class ProxyEpochControl
{
public:
    virtual ~ProxyEpochControl() = default;

    // Replaces the held manager (`manager` may be empty: updates then go without an epoch). The
    // previous one is released at once; a call that is still waiting under it keeps it until
    // the call ends.
    virtual void SetEpochManager(std::unique_ptr<EpochManager> manager) = 0;
};
