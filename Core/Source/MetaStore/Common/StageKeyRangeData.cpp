/*
 * Moves its arguments into the members and leaves the covered range unset, so GetRange gives the
 * requested one.
 */
#include "MetaStore/Common/StageKeyRangeData.h"

StageKeyRangeData::StageKeyRangeData(BoxedRange requestedRange,
                                     std::unique_ptr<StageIterator> records, Tuple continuation)
    : requested(std::move(requestedRange))
    , data(std::move(records))
    , cursor(std::move(continuation))
{}
