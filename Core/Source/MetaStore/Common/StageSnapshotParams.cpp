/*
 * Adapts a filter on unboxed records to boxed ones, so that the wrapped filter can be called
 * without a null check.
 */
#include "MetaStore/Common/StageSnapshotParams.h"

StageSnapshotParams WrapSnapshotParams(const MetaStoreSnapshotParams& params)
{
    StageSnapshotParams wrapped;
    wrapped.count = params.count;
    if (!params.filter)
    {
        wrapped.filter = [](const ConstBoxedKey&, const ConstBoxedValue&) { return true; };
        return wrapped;
    }
    // The lambda holds its own copy of the filter, so it does not depend on `params` staying
    // alive.
    wrapped.filter = [filter = params.filter](const ConstBoxedKey& key,
                                              const ConstBoxedValue& value) {
        return filter(ConstKeyValue{key.GetKey(), value.GetValue()});
    };
    return wrapped;
}
