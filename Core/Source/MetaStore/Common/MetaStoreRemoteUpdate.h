#pragma once

#include "Common/Tuple/Tuple.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One committed change that came from the hub, as observers outside the store see it: unboxed
// key, the new value for a put, and the value before the change when the store knew it.
struct MetaStoreRemoteUpdate
{
    // 1 a put, 2 a delete.
    std::uint8_t kind = 0;
    Tuple key;
    std::optional<Tuple> value;
    std::optional<Tuple> previousValue;
    std::optional<std::uint8_t> previousState;
};

// The updates of one committed transaction, shared among every observer that selected them.
using MetaStoreTransaction = std::vector<std::shared_ptr<MetaStoreRemoteUpdate>>;
