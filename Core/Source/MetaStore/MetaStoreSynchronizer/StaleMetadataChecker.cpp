/*
 * Judges hub start times against remembered times, once SetKnownRemote has armed the checker.
 */
#include "MetaStore/MetaStoreSynchronizer/StaleMetadataChecker.h"

#include "MetaStore/Common/MetaStoreCacheInternal.h"

#include <algorithm>

bool StaleMetadataChecker::Check(const Version& start, const Version& known)
{
    if (!ready)
    {
        return false;
    }
    // Must precede the updates below: once maxStart includes start, the test can't be true.
    const bool stale = IsStale(start);
    if (stale)
    {
        logger.Log(LogLevel::Info, "Detected stale metadata. Known remote time is ", known,
                   ", but remote start time is ", start);
        if (cache != nullptr)
        {
            cache->MarkAllStale();
        }
    }
    knownRemote = std::max(knownRemote, known);
    // A start is reported once: with both times at 10, start 15 is stale, but a second 15 is not.
    maxStart = std::max(maxStart, start);
    return stale;
}

void StaleMetadataChecker::SetKnownRemote(const Version& known)
{
    // Plain assignment, so unlike Check this can lower the known time.
    knownRemote = known;
    ready = true;
}
