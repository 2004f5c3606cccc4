#pragma once

#include "KeyStore/Common/KeyValue.h"

#include <cstdint>
#include <functional>

// What the snapshot stage is built with: how many snapshots it keeps (0: the stage's own default)
// and which user records a snapshot takes (empty: every record).
struct MetaStoreSnapshotParams
{
    std::uint32_t count = 0;
    std::function<bool(const ConstKeyValue&)> filter;
};
