/*
 * Takes a block-range lock through its `lock` member and traces it at debug level: the LOCKED line
 * follows the acquisition, the UNLOCKING line precedes the member's release.
 */
#include "BlockStore/Cache/Interfaces/AwaitableBlockRangeGuard.h"

#include "Common/Log/Logger.h"

namespace BlockStore {

AwaitableBlockRangeGuard::AwaitableBlockRangeGuard(BlockRangeLocks& table,
                                                   const ExtendedObjectId& id,
                                                   const BlockInterval& range)
    : lock(table.Lock(id, range))
{
    // The member already holds the range here, so an exception from the logging destroys it and
    // frees the range before reaching the caller.
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "[", static_cast<const void*>(&table), "][",
                static_cast<const void*>(this), "] LOCKED block range id=", id, ", range=", range);
    }
}

AwaitableBlockRangeGuard::~AwaitableBlockRangeGuard()
{
    try
    {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "[", static_cast<const void*>(this),
                    "] UNLOCKING block range");
        }
    }
    catch (...)
    {
        // A lost log line must not keep the range locked.
    }
}

} // namespace BlockStore
