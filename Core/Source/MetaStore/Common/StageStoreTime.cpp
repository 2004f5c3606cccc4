/*
 * Writes both versions on one line and returns the stream for chaining.
 */
#include "MetaStore/Common/StageStoreTime.h"

#include <ostream>

std::ostream& operator<<(std::ostream& stream, const StageStoreTime& time)
{
    return stream << "StoreTime(start=" << time.start << ", current=" << time.current << ')';
}
