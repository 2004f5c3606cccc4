/*
 * Wraps a request builder so that requests for snapshot ranges name plain keys, with the first
 * range deciding for the whole list.
 */
#include "MetaStore/MetaStoreSnapshot/SnapshotRequestBuilder.h"

#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

#include <utility>

StageRequestBuilder WrapSnapshotRequestBuilder(StageRequestBuilder builder)
{
    return [builder = std::move(builder)](const std::vector<BoxedRange>& ranges,
                                          std::uint32_t snapshot) {
        if (ranges.empty() || !SnapshotKeyWrap::IsSnapshotRange(ranges.front()))
        {
            return builder(ranges, snapshot);
        }
        std::vector<BoxedRange> plain;
        plain.reserve(ranges.size());
        for (const BoxedRange& range : ranges)
        {
            plain.push_back(SnapshotKeyWrap::UnwrapRange(range));
        }
        // Only the first range's id is read, so one call must not mix ranges of different
        // snapshots.
        return builder(plain, SnapshotKeyWrap::GetSnapshotId(ranges.front().begin));
    };
}
