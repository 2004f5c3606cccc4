#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"

#include <cstdint>

// The progress of the pull pass in percent: how far the local hub time has come from where the
// pull began (base) towards the hub's current time (target). Only the counters of the versions
// count. A local time at or below the base (after a rewind) gives 0 %.
class SyncProgress
{
public:
    explicit SyncProgress(const Logger& logger)
        : logger(logger)
    {}

    // At open: the hub's store time and the local hub time.
    void Begin(const Version& start, const Version& current, const Version& local);
    // After each pull fetch: the hub's store time of the answer.
    void OnFetch(const Version& start, const Version& current);
    void SetLocal(const Version& local);
    // At the end of a pull pass that was not stopped: local reaches the target.
    void Finish();
    std::int32_t GetPercent() const { return percent; }

private:
    void Recompute();

    Logger logger;
    std::int32_t percent = 100;
    Version base;
    Version target;
    Version local;
    Version start;
};
