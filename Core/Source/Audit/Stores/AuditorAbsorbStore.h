#pragma once

// Drops repeats: within one window (the absorb period, ended by a periodic timer on the auditor's
// dispatcher, so at the granularity of the auditor's advance) only the first record of each
// absorbable type (reads, writes, attribute changes, pins) for an entry path is passed on. Other
// types always pass. The window's key is the entry path alone. An absorbed record is logged at
// debug level (logger "AuditAbsorbStore") with its control characters escaped.

#include "Audit/AuditOperation.h"
#include "Audit/Stores/AuditorStore.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class AuditorAbsorbStore : public AuditorStore, public Logger
{
public:
    // `period`: the window's length in milliseconds.
    explicit AuditorAbsorbStore(std::uint64_t period);
    // Removes the window's timer when Init registered it.
    ~AuditorAbsorbStore() override;

    // Registers the window's timer. Throws as TimerDispatcher::RegisterTimer does for period 0.
    void Init(const InitParams& params) override;
    void Put(std::unique_ptr<AuditRecord>& record) override;

private:
    std::uint64_t period;
    TimerDispatcher* timers = nullptr;
    TimerDispatcher::Handle timer = 0;
    // The types passed on for each entry path in the current window.
    std::unordered_map<std::string, std::vector<AuditOperation::Type>> seen;
};
