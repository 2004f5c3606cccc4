#pragma once

#include "Common/Time/TimeProvider.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/StageProcPerformance.h"
#include "MetaStore/Common/StageStoredProc.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

// The stage that keeps the store's stored procedures and runs them: a registry from name to
// procedure, one StageProcHost per call that holds the call's key-count and byte-size limits
// (from its parameters) and the stage's time budget, and per-procedure call statistics.
//
// The time budget ("ServerMaxProcessingTime" of section "MetaStore", in milliseconds) is
// unlimited until a settings notification carries it; a new budget applies to calls that start
// afterwards. Procedures stay registered until the stage is destroyed.
//
// Lives in one store and is called on the store's thread only; nothing is locked.
class MetaStoreProcedure final : public StageStoredProc,
                                 public StageProcControl,
                                 public MetaStoreStage,
                                 public StageProcPerformance,
                                 public StageConfigObserver
{
public:
    // clock: the steady time source of the calls' budgets and statistics; null for the
    // process's steady clock.
    explicit MetaStoreProcedure(const Logger& parent,
                                std::shared_ptr<TimeProvider> clock = nullptr);

    // Runs the procedure that params names with a new host and returns the host's answer. Every
    // call that reaches a procedure is counted and timed, also one that throws. Throws
    // NotImplementedException "Stored procedure does not exist" (nothing counted) for an unknown
    // name; whatever the procedure or the host throws propagates, and no partial answer is
    // returned. The origin plays no part here.
    StageProcResult InvokeProc(const ProcParams& params, ProcOrigin origin) override;

    // Forwards Init, then remembers the first stage below that observes settings.
    void Init() override;

    // Registers a copy of the definition under the name. Throws InternalErrorException "A
    // procedure with this name is already registered." when the name is taken (the first
    // registration stays) and InvalidArgumentException "A stored procedure needs a body." for an
    // empty definition; the registry is then unchanged.
    void RegisterProcedure(const std::string& name, const StageProcDefinition& definition) override;

    ProcPerformance GetPerformance() const override;

    // Takes the time budget from every setting "MetaStore"."ServerMaxProcessingTime", in order
    // (a later one overrides an earlier one); a setting whose value is not a number is logged as
    // an error and leaves the budget as it was. Then forwards the whole list to the next stage
    // below that observes settings.
    void OnSettingsChanged(const Config::SettingList& settings) override;

    // The budget handed to the next call's host, in milliseconds.
    std::int64_t GetMaxProcessingTime() const { return maxProcessingTime; }

private:
    struct ProcedureEntry
    {
        StageProcDefinition definition;
        std::uint64_t calls = 0;
        std::uint64_t microseconds = 0;
    };

    std::chrono::steady_clock::time_point Now() const;

    std::shared_ptr<TimeProvider> clock;
    StageConfigObserver* nextConfigObserver = nullptr;
    std::int64_t maxProcessingTime = std::numeric_limits<std::int64_t>::max();
    std::unordered_map<std::string, ProcedureEntry> procedures;
};
