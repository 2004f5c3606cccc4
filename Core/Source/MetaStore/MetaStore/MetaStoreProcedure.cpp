/*
 * Runs stored procedures looked up by name and measures them. A call finds its registry entry,
 * gives the entry's body a new host built on this stage and takes the answer from that host
 * afterwards, so calls share no answer. The entry's counters are what the performance report later
 * adds up. A name has to be registered before its first call, and settings pass through here on
 * their way to the next observing stage.
 */
#include "MetaStore/MetaStore/MetaStoreProcedure.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "MetaStore/Common/StageProcHost.h"

#include <exception>

namespace {
const std::string SettingsSection = "MetaStore";
const std::string MaxProcessingTimeName = "ServerMaxProcessingTime";
} // namespace

MetaStoreProcedure::MetaStoreProcedure(const Logger& parent, std::shared_ptr<TimeProvider> clock)
    : MetaStoreStage(parent, "Procedure", 0)
    , clock(std::move(clock))
{}

StageProcResult MetaStoreProcedure::InvokeProc(const ProcParams& params, ProcOrigin /*origin*/)
{
    const auto found = procedures.find(params.procName);
    if (found == procedures.end())
    {
        THROW_EXCEPTION(NotImplementedException("Stored procedure does not exist"), params);
    }
    // The reference stays good even if the procedure registers others while it runs: a rehash of
    // an unordered_map moves no elements, and no entry is erased.
    ProcedureEntry& entry = found->second;

    const auto start = Now();
    auto host =
        std::make_shared<StageProcHost>(*this, params.maxKeys, params.maxSize,
                                        static_cast<std::uint64_t>(maxProcessingTime), clock);
    // Runs when the scope is left, so a throw from the body is measured too. Time spent in a
    // nested call through this stage counts for both procedures.
    const ScopedAction countCall([this, &entry, start] {
        ++entry.calls;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Now() - start).count();
        // A clock that steps back would give a negative count, and the cast would turn -1 into the
        // largest 64-bit number.
        entry.microseconds += elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    });
    entry.definition(host.get(), params);
    return host->TakeResult();
}

void MetaStoreProcedure::Init()
{
    MetaStoreStage::Init();
    nextConfigObserver = FindLowerStage<StageConfigObserver>();
}

void MetaStoreProcedure::RegisterProcedure(const std::string& name,
                                           const StageProcDefinition& definition)
{
    if (!definition)
    {
        THROW_EXCEPTION(InvalidArgumentException("A stored procedure needs a body."), name);
    }
    if (!procedures.try_emplace(name, ProcedureEntry{definition}).second)
    {
        THROW_EXCEPTION(InternalErrorException("A procedure with this name is already registered."),
                        name);
    }
}

ProcPerformance MetaStoreProcedure::GetPerformance() const
{
    ProcPerformance performance;
    for (const auto& [name, entry] : procedures)
    {
        performance.totalCalls += entry.calls;
        performance.totalMicroseconds += entry.microseconds;
        performance.procedures[name] = ProcPerformance::Entry{entry.calls, entry.microseconds};
    }
    return performance;
}

void MetaStoreProcedure::OnSettingsChanged(const Config::SettingList& settings)
{
    for (const Config::Setting& setting : settings)
    {
        if (setting.section != SettingsSection || setting.name != MaxProcessingTimeName)
        {
            continue;
        }
        try
        {
            // Assigned only after the conversion succeeds, which is what leaves the old budget in
            // place on a throw.
            maxProcessingTime = setting.AsUint32();
        }
        catch (const std::exception& error)
        {
            // The setting has no definition to check it; a bad value must not keep the
            // stages below from their settings.
            if (IsEnabled(LogLevel::Error))
            {
                Log(LogLevel::Error, "Ignoring ", setting.GetFullName(),
                    ": not a number of milliseconds: ", error.what());
            }
        }
    }
    if (nextConfigObserver != nullptr)
    {
        nextConfigObserver->OnSettingsChanged(settings);
    }
}

std::chrono::steady_clock::time_point MetaStoreProcedure::Now() const
{
    return clock != nullptr ? clock->Now() : std::chrono::steady_clock::now();
}
