#pragma once

#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/Common/MetaStoreSnapshotParams.h"

#include <cstdint>
#include <functional>

// The snapshot parameters as the snapshot stage applies them: the filter judges boxed records
// and is always set.
struct StageSnapshotParams
{
    std::uint32_t count = 0;
    std::function<bool(const ConstBoxedKey&, const ConstBoxedValue&)> filter;
};

// The same count; a filter that accepts every record when `params` has none, else asks it about
// the unboxed key and the value tuple.
StageSnapshotParams WrapSnapshotParams(const MetaStoreSnapshotParams& params);
