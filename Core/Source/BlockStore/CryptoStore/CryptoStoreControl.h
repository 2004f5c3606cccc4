#pragma once

#include "BlockStore/CryptoStore/CryptoPerformance.h"

namespace BlockStore {

// The control interface of the encryption stage.
class CryptoStoreControl
{
public:
    virtual ~CryptoStoreControl() = default;

    // A copy of the stage's counters.
    virtual CryptoPerformance GetPerformance() const = 0;
};

} // namespace BlockStore
